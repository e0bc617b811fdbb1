// The kit's painted button: filled, tonal, outlined or text style, an optional icon before the
// label, and a processing state that shows another widget and takes no taps. A pressed button
// is tinted with the theme's highlight colour (no ripple).
#pragma once

#include <QtGui/QColor>
#include <QtGui/QIcon>
#include <QtWidgets/QAbstractButton>
#include <optional>

class KitButton : public QAbstractButton {
  Q_OBJECT

 public:
  enum class Kind { filled, tonal, outlined, text };
  struct Look {
    Kind kind = Kind::text;
    QColor background;  // filled and tonal
    QColor foreground;
    QColor border;  // outlined
    int height = 40;
    double radius = 20;
    int iconSize = 18;
    int iconGap = 8;
    int fontSize = 14;
    int fontWeight = 500;
    int hPadding = 16;
    bool shrinkWrap = true;  // as wide as the content; else as wide as the row allows
  };

  // How strongly a disabled button is drawn.
  static constexpr double kDisabledOpacity = 0.38;

  KitButton(const QIcon& icon, const QString& label, Look look, QWidget* parent = nullptr);

  void setProcessing(bool on, QWidget* processingWidget = nullptr);
  bool isProcessing() const { return processing_; }
  const Look& look() const { return look_; }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;
  bool hitButton(const QPoint& pos) const override;

 private:
  QFont labelFont() const;

  Look look_;
  bool processing_ = false;
  QWidget* processingWidget_ = nullptr;
};
