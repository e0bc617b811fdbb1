// The popup menu at a tap position: a card of rows over a dimmed barrier that closes it. A
// row's tap closes the menu first, then runs the item's action.
#pragma once

#include <QCoro/QCoroTask>
#include <QtCore/QPoint>
#include <QtCore/QSize>
#include <QtGui/QIcon>
#include <QtWidgets/QWidget>
#include <functional>
#include <vector>

struct StyledMenuItem {
  QIcon icon;  // drawn in the row's colour
  QString label;
  std::function<void()> onTap;
  bool isDestructive = false;
  // A disabled entry is drawn muted and cannot be chosen.
  bool enabled = true;
};

class StyledPopupMenuContent final : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kMinWidth = 200;
  static constexpr int kRowHeight = 48;
  static constexpr int kVerticalPadding = 8;

  StyledPopupMenuContent(const std::vector<StyledMenuItem>& items,
                         std::function<void(int index)> onClose, QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* e) override;
};

class StyledPopupMenu {
 public:
  // Shows the menu with its top-left corner at `placement`; returns once it has closed and the
  // tapped item's action (if any) has run.
  static QCoro::Task<void> show(QWidget* page, std::vector<StyledMenuItem> items,
                                QPoint tapInWindow);
  // Where the menu's top-left corner goes for a tap at `tap` in a window of `window` size.
  static QPoint placement(QPoint tap, QSize window, int itemCount);
};
