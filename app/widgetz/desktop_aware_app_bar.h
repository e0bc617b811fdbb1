// The page's app bar: title centred, actions at the end, 56 high. When the bar may imply a
// leading control and the page says its route can pop, a back arrow stands 80 from the left edge
// (clear of the window's own buttons; the leading area is 136 wide) and a tap on it asks the page
// to pop; the page connects `popRequested` to its way back. A bar that may not imply one never
// shows the arrow (a page without a way back shows none).
#pragma once

#include <QtWidgets/QWidget>

class QToolButton;
class QHBoxLayout;

// What a page tells the views inside it about its route.
class RouteInfo {
 public:
  // Marks `page`'s route as one that can (or cannot) be popped; its app bars follow.
  static void setCanPop(QWidget* page, bool canPop);
  // Whether the nearest page above `w` said its route can pop (false when none did).
  static bool canPop(const QWidget* w);
};

class DesktopAwareAppBar : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kHeight = 56;
  static constexpr int kLeadingIndent = 80;
  static constexpr int kLeadingWidth = 136;

  DesktopAwareAppBar(QWidget* title, QList<QWidget*> actions, bool centerTitle = true,
                     bool automaticallyImplyLeading = true, QWidget* parent = nullptr);

  // The back arrow, or null when the route cannot pop.
  QToolButton* backButton() const;
  // Re-reads whether the route can pop.
  void refreshLeading();

 signals:
  void popRequested();

 protected:
  void paintEvent(QPaintEvent* e) override;
  void showEvent(QShowEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;
  bool event(QEvent* e) override;

 private:
  void place();
  // The labels the bar holds itself (a page's title) take the theme's title colour, readable on
  // the bar's background.
  void refreshTextColor();

  QWidget* title_;
  QList<QWidget*> actions_;
  bool centerTitle_;
  bool implyLeading_;
  QToolButton* back_ = nullptr;
};
