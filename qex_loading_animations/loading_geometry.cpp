/*
 * Computes the boxes of both indicators from size and cycle position alone, keeping no state
 * between calls. The dots grow from one edge of a band and shrink into the other; the triangle's
 * pills are worked out in an unrotated row and then turned into place. Neighbouring phases meet in
 * nearly the same shape, and v = 1 looks like v = 0, so the loop shows no jump.
 */
#include "qex_loading_animations/loading_geometry.h"

#include <algorithm>
#include <cmath>

#include "qex_loading_animations/cubic_curves.h"

double RoundedRectangle::radius() const {
  const double r = vertical ? rect.width() : rect.height();
  // A box 10 wide and 40 high gives min(10, 5) = 5, a half-circle at each end.
  return std::min(r, std::min(rect.width(), rect.height()) / 2);
}

double loadingIntervalValue(double v, double begin, double end, bool easeIn) {
  if (v <= begin) return 0;
  if (v >= end) return 1;
  const double t = (v - begin) / (end - begin);
  return easeIn ? easeInCubicCurve().valueForProgress(t) : easeOutCubicCurve().valueForProgress(t);
}

namespace {
double loadingLerp(double a, double b, double t) { return a + (b - a) * t; }
}  // namespace

StretchedDotsGeometry stretchedDotsGeometry(double size, double v) {
  StretchedDotsGeometry g;
  g.innerHeight = size / 1.3;
  g.dotWidth = size / 8;
  g.band = QRectF(0, (size - g.innerHeight) / 2, size, g.innerHeight);
  const double w = g.dotWidth, h = g.innerHeight;
  const double longest = h / 1.7, shift = h / 4.85;
  // Four dots and three gaps fill the width: at size 80 the dots are 10 wide and the last starts
  // at 70.
  const double gap = (size - 4 * w) / 3;
  const double top = g.band.top(), bottom = g.band.bottom();
  for (int i = 0; i < 4; ++i) {
    const double x = i * (w + gap);
    // Each dot runs 0.05 behind its left neighbour. The last one finishes at 0.15 + 0.80 = 0.95,
    // so all four rest at the bottom before the cycle wraps.
    const double start = i * 0.05;
    const double end1 = start + 0.15, end2 = start + 0.30, start3 = start + 0.50,
                 end3 = start + 0.65, end4 = start + 0.80;
    auto fromBottom = [&](double height, double offset) {
      return QRectF(x, bottom + offset - height, w, height);
    };
    auto fromTop = [&](double height, double offset) { return QRectF(x, top + offset, w, height); };
    QRectF r;
    if (v < end1) {  // stretches up from the bottom
      const double e = loadingIntervalValue(v, start, end1, true);
      r = fromBottom(loadingLerp(w, longest, e), loadingLerp(0, -shift, e));
    } else if (v < end2) {  // contracts into the top
      // The anchor changes from the bottom edge to the top one here. The box stays put only
      // because longest + 2 * shift is almost exactly h (0.588 + 0.412), so the divisors 1.7 and
      // 4.85 have to change together.
      const double e = loadingIntervalValue(v, end1, end2, false);
      r = fromTop(loadingLerp(longest, w, e), loadingLerp(shift, 0, e));
    } else if (v < end3) {  // rests at the top, then stretches down
      const double e = loadingIntervalValue(v, start3, end3, true);
      r = fromTop(loadingLerp(w, longest, e), loadingLerp(0, shift, e));
    } else {  // contracts into the bottom and rests there
      const double e = loadingIntervalValue(v, end3, end4, false);
      r = fromBottom(loadingLerp(longest, w, e), loadingLerp(-shift, 0, e));
    }
    g.dots[static_cast<size_t>(i)] = RoundedRectangle{r, true};
  }
  return g;
}

namespace {
// The pill of one side in its row's coordinates (row: [0, rowWidth] x [0, d]).
QRectF trianglePill(double rowWidth, double d, double maxLength, double v, bool forward) {
  const double first = std::clamp(v / 0.4, 0.0, 1.0);
  const double second = std::clamp((v - 0.4) / 0.4, 0.0, 1.0);
  auto atStart = [&](double len, double off) { return QRectF(off, 0, len, d); };
  auto atEnd = [&](double len, double off) { return QRectF(rowWidth - len + off, 0, len, d); };
  // At 0.4 both halves place the full-length pill alike: with rowWidth 80 and maxLength 40 it
  // spans 20 to 60 either way, which needs maxLength to be half of rowWidth. From 0.8 on it rests
  // as a dot at the far end.
  if (v < 0.4) {
    const double len = loadingLerp(d, maxLength, first);
    const double off = loadingLerp(0, maxLength / 2, first);
    return forward ? atStart(len, off) : atEnd(len, -off);
  }
  const double len = loadingLerp(maxLength, d, second);
  const double off = loadingLerp(maxLength / 2, 0, second);
  return forward ? atEnd(len, -off) : atStart(len, off);
}

QTransform triangleRowTransform(QPointF place, QPointF pivot, double degrees) {
  QTransform rotation;
  rotation.translate(pivot.x(), pivot.y());
  rotation.rotate(degrees);
  rotation.translate(-pivot.x(), -pivot.y());
  // Qt applies the left factor first: the row turns about the pivot in its own coordinates and is
  // then moved to its place.
  return rotation * QTransform::fromTranslate(place.x(), place.y());
}
}  // namespace

DotsTriangleGeometry dotsTriangleGeometry(double size, double v) {
  DotsTriangleGeometry g;
  g.maxLength = size / 2;
  g.dotSize = size / 8;
  const double d = g.dotSize;
  // Roughly one dot plus the height of an equilateral triangle with side 7/8 of size: 0.125 +
  // 0.875 * 0.866 is about 0.883.
  const double boxHeight = 0.884 * size;
  const double boxTop = (size - boxHeight) / 2, boxBottom = boxTop + boxHeight;
  const double endDot = 7.0 / 16 * size;  // from the row's centre to an end dot's centre
  const QPointF rowCentre(size / 2, d / 2);
  const QPointF bottomPlace(0, boxBottom - d);
  const QPointF leftPlace(endDot, boxTop);
  struct SideSetup {
    QPointF place, pivot;
    double degrees;
    bool forward;
  };
  // The pills travel bottom-left to bottom-right, bottom-right to top, and top to bottom-left.
  // Each ends on the corner where the next begins, which hides the wrap; flipping one forward flag
  // would leave one corner empty and another doubled.
  const std::array<SideSetup, 3> setups = {{
      {bottomPlace, rowCentre, 0, true},
      {bottomPlace, rowCentre + QPointF(endDot, 0), 60, false},
      {leftPlace, rowCentre - QPointF(endDot, 0), 120, true},
  }};
  for (size_t i = 0; i < setups.size(); ++i) {
    const SideSetup& s = setups[i];
    g.sides[i].pill = RoundedRectangle{trianglePill(size, d, g.maxLength, v, s.forward), false};
    g.sides[i].toWidget = triangleRowTransform(s.place, s.pivot, s.degrees);
  }
  g.corners = {QPointF(size / 2 - endDot, boxBottom - d / 2),
               QPointF(size / 2 + endDot, boxBottom - d / 2), QPointF(size / 2, boxTop + d / 2)};
  return g;
}
