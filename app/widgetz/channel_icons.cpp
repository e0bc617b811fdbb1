/*
 * Builds each icon as a painter path in coordinates written for a 24-unit square, y growing
 * downwards, and paints it in one colour. The small path functions hold shapes that several icons
 * share; chanIconDraw picks or extends one, then either fills or strokes the result.
 * channelIconPixmap sets the pen before that step, so the stroked icons take their line width and
 * round ends from it. channelIcon wraps the same pixmap for widgets that want a QIcon, and
 * channelIconByName turns a stored name into an id without painting.
 */
#include "app/widgetz/channel_icons.h"

#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <array>
#include <cmath>
#include <numbers>
#include <utility>

#include "app/widgetz/kit_icons.h"

namespace {

// A five-pointed star centred at (12, 12.5).
QPainterPath chanIconStarPath(double outer = 9.5, double inner = 4.2) {
  // Ten points, 36 degrees apart, alternate between the outer and the inner radius. With the
  // defaults, i = 0 gives the top tip (12, 3), i = 1 the notch at about (14.47, 9.10), and i = 5
  // the bottom notch (12, 16.7).
  QPainterPath path;
  for (int i = 0; i < 10; ++i) {
    const double r = (i % 2 == 0) ? outer : inner;
    // Starting at minus a quarter turn puts the first tip straight up, because y grows downwards.
    const double a = -std::numbers::pi / 2 + i * std::numbers::pi / 5;
    const QPointF pt(12 + r * std::cos(a), 12.5 + r * std::sin(a));
    if (i == 0) {
      path.moveTo(pt);
    } else {
      path.lineTo(pt);
    }
  }
  // Draws the edge from the tenth point back to the first; a stroked star would otherwise have a
  // gap there.
  path.closeSubpath();
  return path;
}

QPainterPath chanIconCloudPath() {
  QPainterPath path;
  // Runs clockwise from the lower left over three bulges to (17, 18); closing the path draws the
  // flat base back to (7, 18).
  path.moveTo(7, 18);
  path.cubicTo(3.5, 18, 2.5, 13.5, 6, 12.5);
  path.cubicTo(6.5, 7.5, 13.5, 5.5, 16, 10);
  path.cubicTo(21, 9.5, 22.5, 18, 17, 18);
  path.closeSubpath();
  return path;
}

QPainterPath chanIconTagPath() {
  QPainterPath path;
  path.moveTo(3, 12), path.lineTo(11, 4), path.lineTo(20, 4), path.lineTo(20, 13),
      path.lineTo(12, 21), path.closeSubpath();
  // The hole is a subpath of its own, so it is stroked as a small ring near the tag's corner.
  path.addEllipse(QPointF(16, 8), 1.3, 1.3);
  return path;
}

QPainterPath chanIconLabelPath() {
  QPainterPath path;
  path.moveTo(3, 7), path.lineTo(16, 7), path.lineTo(21, 12), path.lineTo(16, 17),
      path.lineTo(3, 17), path.closeSubpath();
  return path;
}

QPainterPath chanIconHeartPath() {
  QPainterPath path;
  // Starts and ends at the bottom tip, so no closing line is needed. The right half mirrors the
  // left about x = 12: the control point at 2.5 answers to 21.5, and the end point at 4.5 to 19.5.
  path.moveTo(12, 20);
  path.cubicTo(4, 14, 2.5, 10, 4.5, 7);
  path.cubicTo(6.5, 4, 10.5, 4.5, 12, 8);
  path.cubicTo(13.5, 4.5, 17.5, 4, 19.5, 7);
  path.cubicTo(21.5, 10, 20, 14, 12, 20);
  return path;
}

void chanIconDraw(QPainter& p, ChannelIcon icon, const QColor& color) {
  QPainterPath path;
  bool fill = false;
  // There is no default case: a new ChannelIcon value needs its own case here, or its path stays
  // empty and nothing is drawn.
  switch (icon) {
    case ChannelIcon::lightBulbOutline:
      path.moveTo(9, 17), path.lineTo(9, 15);
      path.cubicTo(4, 12, 5.5, 3.5, 12, 3.5);
      path.cubicTo(18.5, 3.5, 20, 12, 15, 15);
      path.lineTo(15, 17), path.closeSubpath();
      path.moveTo(9.5, 20.5), path.lineTo(14.5, 20.5);
      break;
    case ChannelIcon::labelOutline:
      path = chanIconLabelPath();
      break;
    case ChannelIcon::labelOff:
    case ChannelIcon::labelOffOutline:
      // Both ids give the same picture: the label with a diagonal stroke across it.
      path = chanIconLabelPath();
      path.moveTo(4, 4), path.lineTo(20, 20);
      break;
    case ChannelIcon::priceTag:
      path = chanIconTagPath();
      break;
    case ChannelIcon::star:
      path = chanIconStarPath();
      fill = true;
      break;
    case ChannelIcon::starOutline:
      path = chanIconStarPath();
      break;
    case ChannelIcon::starHalf: {
      path = chanIconStarPath();
      // Fills the part of the star left of x = 12, its axis of symmetry. Since `fill` stays false,
      // the whole outline is stroked over it at the end.
      QPainterPath half;
      half.addRect(0, 0, 12, 24);
      p.fillPath(path.intersected(half), color);
      break;
    }
    case ChannelIcon::cloud:
      path = chanIconCloudPath();
      break;
    case ChannelIcon::cloudDone:
      path = chanIconCloudPath();
      // The moveTo begins a new subpath, so the tick is not joined to the closed cloud.
      path.moveTo(9, 13.5), path.lineTo(11.5, 16), path.lineTo(15.5, 11.5);
      break;
    case ChannelIcon::cloudOff:
      path = chanIconCloudPath();
      path.moveTo(3, 4), path.lineTo(21, 21);
      break;
    case ChannelIcon::envelopeOutline:
      path.addRoundedRect(3, 5.5, 18, 13, 1.5, 1.5);
      path.moveTo(3.5, 7), path.lineTo(12, 13), path.lineTo(20.5, 7);
      break;
    case ChannelIcon::doneAll:
      path.moveTo(2, 12.5), path.lineTo(7, 17.5), path.lineTo(16, 7);
      path.moveTo(11.5, 16.5), path.lineTo(12.5, 17.5), path.lineTo(21.5, 7);
      break;
    case ChannelIcon::router:
      path.addRoundedRect(3, 13, 18, 7, 1.5, 1.5);
      path.moveTo(7, 16.5), path.lineTo(8, 16.5), path.moveTo(11, 16.5), path.lineTo(12, 16.5);
      path.moveTo(16, 13), path.lineTo(16, 8);
      path.moveTo(13, 6.5), path.quadTo(16, 3.5, 19, 6.5);
      break;
    case ChannelIcon::sortByAlpha:
      path.moveTo(3, 17), path.lineTo(6.5, 6), path.lineTo(10, 17);
      path.moveTo(4.3, 13), path.lineTo(8.7, 13);
      path.moveTo(13, 7), path.lineTo(20, 7), path.lineTo(13, 17), path.lineTo(20, 17);
      break;
    case ChannelIcon::clock:
      path.addEllipse(QPointF(12, 12), 9, 9);
      path.moveTo(12, 7), path.lineTo(12, 12), path.lineTo(15.5, 14);
      break;
    case ChannelIcon::history:
      // Qt measures arc angles in degrees, anticlockwise from three o'clock, so the negative sweep
      // runs clockwise. From 200 it covers 340 degrees and leaves a gap of 20 at the lower left,
      // beside the arrow head. arcMoveTo goes to the start first; arcTo alone would draw a line in
      // from the origin.
      path.arcMoveTo(QRectF(4, 3, 18, 18), 200);
      path.arcTo(QRectF(4, 3, 18, 18), 200, -340);
      path.moveTo(2.5, 10), path.lineTo(4.8, 14), path.lineTo(8, 11);
      path.moveTo(13, 8), path.lineTo(13, 12.5), path.lineTo(16, 14.5);
      break;
    case ChannelIcon::moreHoriz:
    case ChannelIcon::moreVert: {
      const bool vertical = icon == ChannelIcon::moreVert;
      // Three dots at 6, 12 and 18 along the chosen axis, with the other coordinate kept at 12.
      for (const double d : {-6.0, 0.0, 6.0})
        path.addEllipse(vertical ? QPointF(12, 12 + d) : QPointF(12 + d, 12), 1.6, 1.6);
      fill = true;
      break;
    }
    case ChannelIcon::supportAgentOutline:
      path.moveTo(4, 14), path.lineTo(4, 11);
      path.cubicTo(4, 1.5, 20, 1.5, 20, 11);
      path.lineTo(20, 15);
      path.addRoundedRect(3, 11, 3, 5, 1, 1);
      path.addRoundedRect(18, 11, 3, 5, 1, 1);
      path.moveTo(19.5, 16), path.quadTo(19, 19.5, 13, 19.5);
      path.addEllipse(QPointF(12, 11.5), 3.5, 4);
      break;
    case ChannelIcon::infoOutline:
      path.addEllipse(QPointF(12, 12), 9, 9);
      path.moveTo(12, 11), path.lineTo(12, 17);
      // A line only 0.1 long: the pen's round caps turn it into the dot of the "i".
      path.moveTo(12, 7.5), path.lineTo(12, 7.6);
      break;
    case ChannelIcon::settings: {
      path.addEllipse(QPointF(12, 12), 3, 3);
      // Eight teeth, 45 degrees apart, run from radius 6 to radius 9. For i = 1 the line goes from
      // about (16.24, 16.24) to (18.36, 18.36). The circle of radius 6 added afterwards is the
      // ring they stand on.
      for (int i = 0; i < 8; ++i) {
        const double a = i * std::numbers::pi / 4;
        path.moveTo(12 + 6 * std::cos(a), 12 + 6 * std::sin(a));
        path.lineTo(12 + 9 * std::cos(a), 12 + 9 * std::sin(a));
      }
      path.addEllipse(QPointF(12, 12), 6, 6);
      break;
    }
    case ChannelIcon::shareOutline:
      path = kitIconPath(KitIcon::share);
      break;
    case ChannelIcon::rotateRight:
      // A positive sweep of 270 degrees from 60 runs anticlockwise to 330, leaving the right
      // quarter open; the arrow head sits at the 60-degree end.
      path.arcMoveTo(QRectF(4, 5, 15, 15), 60);
      path.arcTo(QRectF(4, 5, 15, 15), 60, 270);
      path.moveTo(13, 3), path.lineTo(16, 6.5), path.lineTo(12, 8.5);
      break;
    case ChannelIcon::autoDelete:
      path.moveTo(3, 6), path.lineTo(14, 6), path.moveTo(6.5, 6), path.lineTo(6.5, 3.5),
          path.lineTo(10.5, 3.5), path.lineTo(10.5, 6);
      // The bin's outline stops at x = 10, because the clock's circle begins at x = 11 and the
      // lines would otherwise cross.
      path.moveTo(4.5, 6), path.lineTo(5.5, 19), path.lineTo(10, 19);
      path.addEllipse(QPointF(16, 15), 5, 5);
      path.moveTo(16, 12.5), path.lineTo(16, 15), path.lineTo(17.8, 16.2);
      break;
    case ChannelIcon::visibility:
      // A quadratic curve goes only halfway towards its control point, so controls at y = 1 and y
      // = 23 put the eyelids at 6.5 and 17.5.
      path.moveTo(2, 12), path.quadTo(12, 1, 22, 12), path.quadTo(12, 23, 2, 12);
      path.addEllipse(QPointF(12, 12), 3.2, 3.2);
      break;
    case ChannelIcon::deleteOutline:
      path = kitIconPath(KitIcon::remove);
      break;
    case ChannelIcon::chatBubbleOutline:
      path.addRoundedRect(3, 4, 18, 13, 2, 2);
      path.moveTo(7, 17), path.lineTo(7, 21), path.lineTo(11, 17);
      break;
    case ChannelIcon::lockOutline:
      path.addRoundedRect(5, 10, 14, 11, 1.5, 1.5);
      path.moveTo(8, 10), path.lineTo(8, 7.5), path.cubicTo(8, 2, 16, 2, 16, 7.5),
          path.lineTo(16, 10);
      path.addEllipse(QPointF(12, 15.5), 1.3, 1.3);
      break;
    case ChannelIcon::peopleOutline:
      path.addEllipse(QPointF(9, 8), 3, 3);
      path.moveTo(3, 19), path.cubicTo(3, 12, 15, 12, 15, 19);
      path.addEllipse(QPointF(16.5, 8.5), 2.5, 2.5);
      path.moveTo(16, 13), path.cubicTo(20, 13, 21, 16, 21, 19);
      break;
    case ChannelIcon::favoriteBorder:
      path = chanIconHeartPath();
      break;
    case ChannelIcon::handshakeOutline:
      path.moveTo(2, 10), path.lineTo(6, 6), path.lineTo(10, 8), path.lineTo(14, 6),
          path.lineTo(18, 6), path.lineTo(22, 10);
      path.moveTo(4, 12), path.lineTo(11, 19), path.lineTo(20, 12);
      path.moveTo(10, 8), path.lineTo(14, 12);
      path.moveTo(8.5, 16.5), path.lineTo(12, 13.5);
      break;
    case ChannelIcon::interestsOutline:
      path.addEllipse(QPointF(7.5, 7.5), 4, 4);
      path.addRect(13, 13, 8, 8);
      path.moveTo(12.5, 11), path.lineTo(17, 3), path.lineTo(21.5, 11), path.closeSubpath();
      path.moveTo(7.5, 20.5), path.lineTo(3.5, 16.5), path.lineTo(7.5, 12.5),
          path.lineTo(11.5, 16.5), path.closeSubpath();
      break;
    case ChannelIcon::chevronUp:
      path.moveTo(6, 15), path.lineTo(12, 9), path.lineTo(18, 15);
      break;
    case ChannelIcon::chevronDown:
      path.moveTo(6, 9), path.lineTo(12, 15), path.lineTo(18, 9);
      break;
  }
  // fillPath takes the colour directly and ignores the pen, while drawPath uses the pen set by
  // channelIconPixmap.
  if (fill) {
    p.fillPath(path, color);
  } else {
    p.drawPath(path);
  }
}

// The array size is written out, so it has to change together with the number of rows.
constexpr std::array<std::pair<std::string_view, ChannelIcon>, 6> kChanIconNames = {{
    {"chat_bubble_outline", ChannelIcon::chatBubbleOutline},
    {"lock_outline", ChannelIcon::lockOutline},
    {"people_alt_outlined", ChannelIcon::peopleOutline},
    {"favorite_border", ChannelIcon::favoriteBorder},
    {"handshake_outlined", ChannelIcon::handshakeOutline},
    {"interests_outlined", ChannelIcon::interestsOutline},
}};

}  // namespace

QPixmap channelIconPixmap(ChannelIcon icon, QColor color, int size) {
  return kitIconPixmap(color, size, [icon, color](QPainter& p) {
    // The round caps are part of the drawings: very short lines, such as the dot in infoOutline,
    // show only through them.
    p.setPen(QPen(color, 1.9, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    chanIconDraw(p, icon, color);
  });
}

QIcon channelIcon(ChannelIcon icon, QColor color, int size) {
  // The icon holds this one pixmap, and QIcon does not enlarge a pixmap, so `size` should be the
  // largest size at which it will be shown.
  return QIcon(channelIconPixmap(icon, color, size));
}

ChannelIcon channelIconByName(std::string_view name) {
  // The comparison is exact, including case: "lock_outline" finds the lock, while "Lock_Outline"
  // falls through to the chat bubble.
  for (const auto& [n, icon] : kChanIconNames)
    if (n == name) return icon;
  return ChannelIcon::chatBubbleOutline;
}
