/*
 * Turns on drag scrolling for a scroll area's viewport and sets how its overscroll behaves. The
 * spring constants are reduced to one settling time, the form in which QScroller accepts them.
 */
#include "app/widgetz/app_scroll_behavior.h"

#include <QtWidgets/QAbstractScrollArea>
#include <QtWidgets/QScroller>
#include <QtWidgets/QScrollerProperties>
#include <cmath>

void AppScrollBehavior::apply(QAbstractScrollArea* area) {
  QWidget* viewport = area->viewport();
  QScroller::grabGesture(viewport, QScroller::LeftMouseButtonGesture);
  QScroller* scroller = QScroller::scroller(viewport);
  // This is a copy, so the changes take effect only with setScrollerProperties() at the end.
  QScrollerProperties props = scroller->scrollerProperties();
  const QVariant always = QVariant::fromValue(QScrollerProperties::OvershootAlwaysOn);
  props.setScrollMetric(QScrollerProperties::VerticalOvershootPolicy, always);
  props.setScrollMetric(QScrollerProperties::HorizontalOvershootPolicy, always);
  // Settling time of the damped spring: about 4 / (zeta * omega).
  const double omega =
      std::sqrt(LessBouncyScrollPhysics::kStiffness / LessBouncyScrollPhysics::kMass);
  // With the constants given, omega is about 22.4 and zeta about 0.89. Their product is 20, so the
  // overshoot time becomes 4 / 20 = 0.2 s.
  const double zeta =
      LessBouncyScrollPhysics::kDamping /
      (2 * std::sqrt(LessBouncyScrollPhysics::kStiffness * LessBouncyScrollPhysics::kMass));
  props.setScrollMetric(QScrollerProperties::OvershootScrollTime, 4 / (zeta * omega));
  // Picked directly and not derived from the spring.
  props.setScrollMetric(QScrollerProperties::OvershootDragResistanceFactor, 0.5);
  scroller->setScrollerProperties(props);
}
