// A page for the alert queue's tests: mounted until told otherwise, fixed colour roles, a top
// inset (or media data that cannot be read) and an overlay widget of its own.
#pragma once

#include <QtWidgets/QWidget>
#include <memory>
#include <optional>
#include <stdexcept>

#include "app/ui_utilz/page_context.h"

namespace vornel_test {

class FakePage : public PageContext {
 public:
  FakePage() : overlay(std::make_unique<QWidget>()) { overlay->resize(500, 800); }

  bool isMounted = true;
  int inset = 0;
  bool mediaUnreadable = false;
  bool withTertiary = false;
  std::unique_ptr<QWidget> overlay;

  bool mounted() const override { return isMounted; }
  QWidget* page() const override { return overlay.get(); }
  AlertColorRoles colorRoles() const override {
    AlertColorRoles roles;
    roles.primary = QColor(1, 0, 0);
    roles.onPrimary = QColor(1, 1, 0);
    roles.secondary = QColor(2, 0, 0);
    roles.onSecondary = QColor(2, 1, 0);
    if (withTertiary) {
      roles.tertiary = QColor(3, 0, 0);
      roles.onTertiary = QColor(3, 1, 0);
    }
    roles.error = QColor(4, 0, 0);
    roles.onError = QColor(4, 1, 0);
    return roles;
  }
  int topSafeAreaInset() const override {
    if (mediaUnreadable) throw std::runtime_error("no media data");
    return inset;
  }
  QWidget* overlayHost() const override { return overlay.get(); }
};

}  // namespace vornel_test
