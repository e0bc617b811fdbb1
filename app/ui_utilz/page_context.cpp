/*
 * Reads an alert's colours and top inset from a page widget that may already have been destroyed.
 */
#include "app/ui_utilz/page_context.h"

#include <QtGui/QPalette>
#include <stdexcept>

namespace {
const QColor kPageErrorColor(0xB3, 0x26, 0x1E);
const QColor kPageOnErrorColor(0xFF, 0xFF, 0xFF);
}  // namespace

AlertColorRoles WidgetPageContext::colorRoles() const {
  // Once the page is gone, the default palette stands in, so asking for colours still works where
  // asking for the inset throws.
  const QPalette palette = page_ ? page_->palette() : QPalette();
  AlertColorRoles roles;
  roles.primary = palette.color(QPalette::Highlight);
  roles.onPrimary = palette.color(QPalette::HighlightedText);
  roles.secondary = palette.color(QPalette::Dark);
  roles.onSecondary = palette.color(QPalette::BrightText);
  roles.error = kPageErrorColor;
  roles.onError = kPageOnErrorColor;
  return roles;
}

int WidgetPageContext::topSafeAreaInset() const {
  if (!page_) throw std::runtime_error("the page is gone");
  return 0;  // desktop windows have no safe-area insets
}
