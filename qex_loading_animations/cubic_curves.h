// The standard cubic ease-in and ease-out curves as cubic Béziers. Qt's QEasingCurve::InCubic and
// OutCubic are polynomial curves that differ from these.
#pragma once

#include <QtCore/QEasingCurve>

// Cubic Bézier (0.55, 0.055, 0.675, 0.19).
QEasingCurve easeInCubicCurve();
// Cubic Bézier (0.215, 0.61, 0.355, 1.0).
QEasingCurve easeOutCubicCurve();
