#include "app/widgetz/fitting_scroll_area.h"

#include <QtCore/QEvent>
#include <QtGui/QResizeEvent>
#include <QtWidgets/QScrollBar>

FittingScrollArea::FittingScrollArea(QWidget* content, QWidget* parent) : QScrollArea(parent) {
  setFrameShape(QFrame::NoFrame);
  setWidgetResizable(true);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setWidget(content);
}

QSize FittingScrollArea::sizeHint() const {
  QWidget* content = widget();
  if (!content) return QScrollArea::sizeHint();
  const int frame = 2 * frameWidth();
  const QSize hint = content->sizeHint();
  const int w = viewport()->width() > 0 ? viewport()->width() : hint.width();
  const int h = content->hasHeightForWidth() ? content->heightForWidth(w) : hint.height();
  return {hint.width() + frame, std::max(h, content->minimumSizeHint().height()) + frame};
}

QSize FittingScrollArea::minimumSizeHint() const {
  // Small enough to give way to the controls around it; it scrolls instead.
  const QSize base = QScrollArea::minimumSizeHint();
  return {base.width(), std::min(base.height(), sizeHint().height())};
}

void FittingScrollArea::fitContent() {
  QWidget* content = widget();
  if (!content || viewport()->width() <= 0) return;
  // Never squeezed below what its rows need: the area scrolls over the whole content instead.
  const int w = viewport()->width();
  const int needed = content->hasHeightForWidth() ? content->heightForWidth(w)
                                                  : content->sizeHint().height();
  if (content->minimumHeight() != needed) content->setMinimumHeight(needed);
}

bool FittingScrollArea::eventFilter(QObject* watched, QEvent* e) {
  // The content's layout changed: the holder needs the new height.
  if (watched == widget() && e->type() == QEvent::LayoutRequest) {
    fitContent();
    updateGeometry();
  }
  return QScrollArea::eventFilter(watched, e);
}

void FittingScrollArea::resizeEvent(QResizeEvent* e) {
  QScrollArea::resizeEvent(e);
  // Wrapped text takes another height at another width.
  if (e->size().width() != lastWidth_) {
    lastWidth_ = e->size().width();
    fitContent();
    if (widget() && widget()->hasHeightForWidth()) updateGeometry();
  }
}
