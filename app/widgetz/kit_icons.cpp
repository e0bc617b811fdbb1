/*
 * Draws line icons as vector paths on a 24-unit grid and turns them into pixmaps of the wanted
 * size and colour. kitIconPath() holds only the geometry, while kitIconPixmap() sets up scale and
 * pen and can also run a caller's own drawing.
 */
#include "app/widgetz/kit_icons.h"

#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtGui/QPixmap>

QPixmap kitIconPixmap(QColor color, int size, const std::function<void(QPainter&)>& draw) {
  constexpr int kScale = 2;  // drawn at twice the size for sharp edges on dense screens
  // For size 16 this is 32 by 32 real pixels that count as 16 by 16; a grid unit is then 16 / 24
  // of a logical pixel, and the pen scales along with it.
  QPixmap pm(size * kScale, size * kScale);
  pm.setDevicePixelRatio(kScale);
  // A new pixmap has undefined content, so it's cleared before painting.
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  p.scale(size / 24.0, size / 24.0);  // drawn on a 24-unit grid
  p.setPen(QPen(color, 2.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  draw(p);
  p.end();
  return pm;
}

// Each moveTo() starts a separate stroke, so parts such as the two bars of the cross aren't joined
// by a line.
QPainterPath kitIconPath(KitIcon icon) {
  QPainterPath path;
  switch (icon) {
    case KitIcon::close:
      path.moveTo(6, 6), path.lineTo(18, 18), path.moveTo(18, 6), path.lineTo(6, 18);
      break;
    case KitIcon::check:
      path.moveTo(5, 12.5), path.lineTo(10, 17.5), path.lineTo(19, 7);
      break;
    case KitIcon::backArrow:
      path.moveTo(20, 12), path.lineTo(5, 12), path.moveTo(11, 6), path.lineTo(5, 12),
          path.lineTo(11, 18);
      break;
    case KitIcon::edit:
      path.moveTo(5, 19), path.lineTo(6, 15), path.lineTo(16, 5), path.lineTo(19, 8),
          path.lineTo(9, 18), path.closeSubpath();
      break;
    case KitIcon::remove:
      path.moveTo(5, 7), path.lineTo(19, 7), path.moveTo(10, 7), path.lineTo(10, 4.5),
          path.lineTo(14, 4.5), path.lineTo(14, 7), path.moveTo(7, 7), path.lineTo(8, 20),
          path.lineTo(16, 20), path.lineTo(17, 7);
      break;
    case KitIcon::share:
      path.addEllipse(QPointF(17, 5.5), 2.5, 2.5);
      path.addEllipse(QPointF(6, 12), 2.5, 2.5);
      path.addEllipse(QPointF(17, 18.5), 2.5, 2.5);
      // The lines start about 2.5 units from the circle centres, so they meet the rims without
      // crossing the circles.
      path.moveTo(8.2, 10.8), path.lineTo(14.8, 6.8), path.moveTo(8.2, 13.2),
          path.lineTo(14.8, 17.2);
      break;
    case KitIcon::add:
      path.moveTo(12, 5), path.lineTo(12, 19), path.moveTo(5, 12), path.lineTo(19, 12);
      break;
  }
  return path;
}

QIcon kitIcon(KitIcon icon, QColor color, int size) {
  return QIcon(kitIconPixmap(color, size, [icon](QPainter& p) { p.drawPath(kitIconPath(icon)); }));
}
