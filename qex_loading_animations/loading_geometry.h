// What the two loading animations draw at a point of their cycle: pure functions of the widget's
// size and the cycle position v (0..1), in the widget's own coordinates.
#pragma once

#include <QtCore/QLineF>
#include <QtCore/QRectF>
#include <QtGui/QTransform>
#include <array>
#include <optional>

// A filled box whose corners are rounded by its width (vertical) or height, capped at half the
// shorter side, so a thin box is a pill.
struct RoundedRectangle {
  QRectF rect;
  bool vertical = true;
  double radius() const;
};

// The value of an interval curve: 0 before `begin`, 1 after `end`, the curve in between.
double loadingIntervalValue(double v, double begin, double end, bool easeIn);

struct StretchedDotsGeometry {
  double innerHeight = 0;  // size / 1.3
  double dotWidth = 0;     // size / 8
  QRectF band;
  // One box per dot: the layer of the dot that is shown at v.
  std::array<RoundedRectangle, 4> dots;
};

StretchedDotsGeometry stretchedDotsGeometry(double size, double v);

struct TriangleSide {
  RoundedRectangle pill;  // in the side's row coordinates
  QTransform toWidget;    // row coordinates -> widget coordinates (placement and rotation)
  QPointF centre() const { return toWidget.map(pill.rect.center()); }
  double length() const { return pill.rect.width(); }
};

struct DotsTriangleGeometry {
  double maxLength = 0;               // size / 2
  double dotSize = 0;                 // size / 8
  std::array<TriangleSide, 3> sides;  // bottom, right, left
  // The triangle's corners (dot centres): bottom-left, bottom-right, top.
  std::array<QPointF, 3> corners;
};

DotsTriangleGeometry dotsTriangleGeometry(double size, double v);
