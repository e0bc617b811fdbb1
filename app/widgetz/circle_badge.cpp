/*
 * Draws a filled disc of fixed size and then its text on top, using the colours and pixel size
 * stored at construction.
 */
#include "app/widgetz/circle_badge.h"

#include <QtGui/QPainter>

CircleBadge::CircleBadge(const QString& text, QColor fill, QColor textColor, int diameter,
                         int fontSize, QWidget* parent)
    : QWidget(parent), text_(text), fill_(fill), textColor_(textColor), fontSize_(fontSize) {
  setFixedSize(diameter, diameter);
  // The text is painted, not held by a label, so assistive tools get it from here.
  setAccessibleName(text);
}

void CircleBadge::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(fill_);
  p.drawEllipse(rect());
  QFont f = font();
  f.setPixelSize(fontSize_);
  f.setWeight(QFont::Bold);
  p.setFont(f);
  p.setPen(textColor_);
  // drawText takes the text as it is: never rich text.
  p.drawText(rect(), Qt::AlignCenter, text_);
}
