// What the diagnostic pages (the log viewers, the crypto benchmark and the self test) share: a
// title bar whose back action pops the page, icon actions for it, and the line icons they draw.
#pragma once

#include <QtGui/QColor>
#include <QtGui/QIcon>
#include <QtGui/QPixmap>
#include <QtWidgets/QWidget>
#include <functional>

class DesktopAwareAppBar;
class QToolButton;

enum class DiagIcon {
  refresh,
  clearAll,
  copy,
  share,
  info,
  checkCircle,
  cancel,
  warning,
  error,
  play
};

QPixmap diagIconPixmap(DiagIcon icon, QColor color, int size = 24);
QIcon diagIcon(DiagIcon icon, QColor color, int size = 24);
// The colour of title-bar icons in the theme in force.
QColor diagBarIconColor();
// An icon action with a tooltip; disabled actions are drawn faded.
QToolButton* diagBarButton(DiagIcon icon, const QString& tooltip, std::function<void()> onPressed);
// The page's title bar: its title and actions; its back action pops the page's navigator.
DesktopAwareAppBar* diagAppBar(QWidget* page, const QString& title, QList<QWidget*> actions);

class QLabel;
struct TextStyle;

// A card: a rounded box in `background` whose children's text is `foreground` by default.
QWidget* diagCard(const QString& objectName, QColor background, QColor foreground);
// `preferred`, or `fallback` where `preferred` would hardly show on `background` (themes whose
// container colour is their accent colour).
QColor diagInkOn(QColor preferred, QColor background, QColor fallback);
// An icon as a label.
QLabel* diagIconLabel(DiagIcon icon, QColor color, int size);
// Plain text of at most `maxLines` lines, cut with an ellipsis.
class DiagElidedText final : public QWidget {
 public:
  DiagElidedText(const QString& text, const TextStyle& style, int maxLines,
                 QWidget* parent = nullptr);
  const QString& text() const { return text_; }
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  QString text_;
  QColor color_;
  int maxLines_;
};
