// The handle of a mounted top-level page, as the alert queue (and deep links and resets) use
// it: whether the page is still mounted, the page itself (its route and navigator are found from
// it), the colour roles of its theme, its top safe-area inset and the widget that hosts its
// overlays.
#pragma once

#include <QtCore/QPointer>
#include <QtGui/QColor>
#include <QtWidgets/QWidget>
#include <optional>

// The colour roles the alert kinds take (tertiary is optional in a scheme).
struct AlertColorRoles {
  QColor primary, onPrimary;
  QColor secondary, onSecondary;
  std::optional<QColor> tertiary, onTertiary;
  QColor error, onError;
};

class PageContext {
 public:
  virtual ~PageContext() = default;
  virtual bool mounted() const = 0;
  // The page widget; null once it is gone.
  virtual QWidget* page() const = 0;
  virtual AlertColorRoles colorRoles() const = 0;
  // The top safe-area inset of the page's window (0 on the desktop); throws when the page's
  // media data cannot be read.
  virtual int topSafeAreaInset() const = 0;
  // Where overlay entries of the page go; null when it has none.
  virtual QWidget* overlayHost() const = 0;
};

// A page that is a widget: mounted while the widget lives; roles from its palette (primary:
// highlight; secondary: dark with bright text; error: a fixed red, which palettes lack; no
// tertiary) until themes provide them; the page itself hosts its overlays.
class WidgetPageContext final : public PageContext {
 public:
  explicit WidgetPageContext(QWidget* page) : page_(page) {}

  bool mounted() const override { return !page_.isNull(); }
  QWidget* page() const override { return page_.data(); }
  AlertColorRoles colorRoles() const override;
  int topSafeAreaInset() const override;
  QWidget* overlayHost() const override { return page_.data(); }

 private:
  QPointer<QWidget> page_;
};
