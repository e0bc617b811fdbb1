// A frameless vertical scroll area that asks for its content's whole height: a sheet or popup
// that holds it grows with its content up to its own limit, and only then does the area scroll.
// A change of the content's layout (an error text, a picked file, an opened panel) tells the
// holder at once, so the holder lays itself out again without waiting for a window resize.
#pragma once

#include <QtWidgets/QScrollArea>

class FittingScrollArea final : public QScrollArea {
  Q_OBJECT

 public:
  explicit FittingScrollArea(QWidget* content, QWidget* parent = nullptr);

  // The content's height at the area's width (its own width before the first layout).
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  bool eventFilter(QObject* watched, QEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;

 private:
  void fitContent();

  int lastWidth_ = -1;
};
