/*
 * Builds two cubic Bézier easing curves, each once on first call, and returns copies, so a
 * caller's changes never reach the shared one.
 */
#include "qex_loading_animations/cubic_curves.h"

#include <QtCore/QPointF>

namespace {
QEasingCurve cubicBezierCurve(QPointF c1, QPointF c2) {
  QEasingCurve curve(QEasingCurve::BezierSpline);
  // The segment starts at the implicit (0, 0); ending at (1, 1) lets the animation finish on its
  // end value.
  curve.addCubicBezierSegment(c1, c2, QPointF(1, 1));
  return curve;
}
}  // namespace

QEasingCurve easeInCubicCurve() {
  static const QEasingCurve curve = cubicBezierCurve({0.55, 0.055}, {0.675, 0.19});
  return curve;
}

QEasingCurve easeOutCubicCurve() {
  static const QEasingCurve curve = cubicBezierCurve({0.215, 0.61}, {0.355, 1.0});
  return curve;
}
