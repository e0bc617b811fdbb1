/*
 * Measures and paints a button by hand from its Look instead of leaving it to the widget style.
 * sizeHint() and paintEvent() both take their font from labelFont(), so the measured and the
 * painted width agree. While processing is on, the extra widget replaces icon and label: it sets
 * the width, mouse presses are refused, and painting stops after the background.
 */
#include "app/widgetz/kit_button.h"

#include <QtGui/QPainter>
#include <QtGui/QPainterPath>

#include "app/theme/theme_factory.h"

KitButton::KitButton(const QIcon& icon, const QString& label, Look look, QWidget* parent)
    : QAbstractButton(parent), look_(look) {
  setIcon(icon);
  setText(label);
  setCursor(Qt::PointingHandCursor);
  setFixedHeight(look_.height);
  setSizePolicy(look_.shrinkWrap ? QSizePolicy::Fixed : QSizePolicy::Expanding, QSizePolicy::Fixed);
  setAccessibleName(label);
}

QFont KitButton::labelFont() const {
  QFont f = font();
  f.setPixelSize(look_.fontSize);
  f.setWeight(static_cast<QFont::Weight>(look_.fontWeight));
  return f;
}

QSize KitButton::sizeHint() const {
  const QFontMetrics fm(labelFont());
  // With the default Look, an icon and a 60-pixel label give 60 + 18 + 8 = 86, plus 2 * 16
  // padding, so 118 by 40. An icon alone gets no gap.
  int w = fm.horizontalAdvance(text());
  if (!icon().isNull()) w += look_.iconSize + (text().isEmpty() ? 0 : look_.iconGap);
  if (processing_ && processingWidget_) w = processingWidget_->sizeHint().width();
  return {w + 2 * look_.hPadding, look_.height};
}

QSize KitButton::minimumSizeHint() const {
  return look_.shrinkWrap ? sizeHint() : QSize(look_.height, look_.height);
}

// The button becomes the parent of `processingWidget` and deletes the one it had before. Passing
// null keeps the earlier widget, so it can be shown again without being rebuilt.
void KitButton::setProcessing(bool on, QWidget* processingWidget) {
  processing_ = on;
  if (processingWidget && processingWidget != processingWidget_) {
    delete processingWidget_;
    processingWidget_ = processingWidget;
    processingWidget_->setParent(this);
  }
  if (processingWidget_) {
    processingWidget_->setVisible(on);
    // Turning processing on may leave the button's size unchanged, and then Qt sends no resize
    // event; the direct call centres the widget anyway. The handler doesn't use its argument, so
    // null is fine.
    resizeEvent(nullptr);
  }
  updateGeometry();
  update();
}

void KitButton::resizeEvent(QResizeEvent*) {
  if (!processingWidget_) return;
  const QSize s = processingWidget_->sizeHint();
  processingWidget_->setGeometry(
      QRect(QPoint((width() - s.width()) / 2, (height() - s.height()) / 2), s));
}

bool KitButton::hitButton(const QPoint& pos) const {
  return !processing_ && QAbstractButton::hitButton(pos);
}

void KitButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // A disabled button is drawn faded, whatever its look: it must not read as tappable.
  if (!isEnabled()) p.setOpacity(kDisabledOpacity);
  // The half-pixel inset puts the 1-pixel border on whole pixels and keeps it inside the widget.
  const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  QPainterPath shape;
  shape.addRoundedRect(box, look_.radius, look_.radius);
  if (look_.kind == Kind::filled || look_.kind == Kind::tonal) {
    p.fillPath(shape, look_.background);
  } else if (look_.kind == Kind::outlined) {
    p.setPen(QPen(look_.border, 1));
    p.drawPath(shape);
  }
  if (isDown() && !processing_) p.fillPath(shape, ThemeFactory::current().highlightColor);
  if (processing_) return;

  const QFont f = labelFont();
  const QFontMetrics fm(f);
  const bool hasIcon = !icon().isNull();
  const int textW = fm.horizontalAdvance(text());
  const int contentW =
      textW + (hasIcon ? look_.iconSize + (text().isEmpty() ? 0 : look_.iconGap) : 0);
  // Icon and label are centred as one block: 118 wide with 86 of content starts the icon at 16 and
  // the label at 42.
  int x = (width() - contentW) / 2;
  if (hasIcon) {
    icon().paint(&p, QRect(x, (height() - look_.iconSize) / 2, look_.iconSize, look_.iconSize));
    x += look_.iconSize + look_.iconGap;
  }
  p.setPen(look_.foreground);
  p.setFont(f);
  p.drawText(QRect(x, 0, width() - x, height()), Qt::AlignLeft | Qt::AlignVCenter,
             fm.elidedText(text(), Qt::ElideRight, width() - x - 4));
}
