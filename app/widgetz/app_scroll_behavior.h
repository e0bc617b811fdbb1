// The application's scroll behaviour: every scroll area can be dragged with kinetic scrolling and
// overscrolled, also when its content fits, and springs back.
#pragma once

class QAbstractScrollArea;

// The spring the overscroll settles with. Qt's QScroller takes no spring figures, so these
// set the overshoot times and resistance it does take (a stiff, well-damped spring: about
// 0.2 s to settle).
struct LessBouncyScrollPhysics {
  static constexpr double kMass = 0.5;
  static constexpr double kStiffness = 250;
  static constexpr double kDamping = 20;
};

class AppScrollBehavior {
 public:
  static void apply(QAbstractScrollArea* area);
};
