/*
 * Stores the insets as a dynamic property on the window, so each page inside it reads the same
 * value.
 */
#include "app/widgetz/safe_area.h"

#include <QtCore/QVariant>
#include <QtWidgets/QWidget>

namespace {
constexpr const char* kSafeAreaProperty = "vornelSafeAreaInsets";
}

QMargins SafeArea::insets(const QWidget* page) {
  if (!page) return {};
  const QVariant v = page->window()->property(kSafeAreaProperty);
  return v.isValid() ? v.value<QMargins>() : QMargins();
}

// Pass the top-level window, since insets looks only there.
void SafeArea::setInsets(QWidget* window, QMargins insets) {
  window->setProperty(kSafeAreaProperty, QVariant::fromValue(insets));
}
