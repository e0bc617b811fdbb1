/*
 * Moves a number towards a target in clock-driven steps and reports every step through a signal.
 * animateTo() notes the start value, the curve and the start time and books one single-shot timer.
 * tick() works out the value from the time passed, not from a count of frames, and books the next
 * timer until the length is used up. A late tick therefore skips ahead and does not stretch the
 * run. The pending timer handle also marks a run as active, so stop() ends it by dropping that
 * handle together with the completion callback.
 */
#include "app/widgetz/animation_controller.h"

#include <QtWidgets/QScrollBar>
#include <algorithm>
#include <cmath>

namespace {
constexpr std::chrono::milliseconds kAnimationFrame{16};
// Not owned. Controllers keep a reference to the clock they were built with, so this one must
// outlive them, and a later change affects new controllers only.
Clock* animationClockOverride = nullptr;
bool animationZeroLength = false;
}  // namespace

QEasingCurve easeOutCurve() {
  QEasingCurve curve(QEasingCurve::BezierSpline);
  curve.addCubicBezierSegment(QPointF(0, 0), QPointF(0.58, 1), QPointF(1, 1));
  return curve;
}

AnimationController::AnimationController(std::chrono::milliseconds duration, QObject* parent,
                                         Clock* clock)
    : QObject(parent), duration_(duration), clock_(clock ? *clock : defaultClock()) {}

AnimationController::~AnimationController() = default;

Clock& AnimationController::defaultClock() {
  return animationClockOverride ? *animationClockOverride : Clock::system();
}
void AnimationController::setDefaultClock(Clock* clock) { animationClockOverride = clock; }
bool AnimationController::zeroLength() { return animationZeroLength; }
void AnimationController::setZeroLength(bool on) { animationZeroLength = on; }

void AnimationController::setValue(double v) {
  stop();
  value_ = v;
  emit valueChanged(value_);
}

void AnimationController::stop() {
  tick_.reset();
  done_ = nullptr;
}

// Replaces a run in progress and starts from the value reached so far, so a change of direction
// halfway does not jump.
void AnimationController::animateTo(double target, const QEasingCurve& curve,
                                    std::function<void()> done) {
  stop();
  from_ = value_;
  to_ = target;
  curve_ = curve;
  done_ = std::move(done);
  startedAt_ = clock_.steadyNow();
  // A length of zero must end here, because tick() divides by the duration.
  if (zeroLength() || duration_.count() <= 0) {
    value_ = to_;
    // The callback leaves the member before the signal goes out. A slot that starts another run
    // then sets its own callback without touching this one.
    auto finished = std::move(done_);
    done_ = nullptr;
    emit valueChanged(value_);
    if (finished) finished();
    return;
  }
  tick_ = clock_.singleShot(nextFrame(), [this] { tick(); });
}

// A frame, but never past the end: the run ends exactly at its length.
std::chrono::milliseconds AnimationController::nextFrame() const {
  // For a length of 300 ms with 290 ms gone, the next tick comes after 10 ms, not 16. The lower
  // bound of 1 ms covers a time left of zero or less.
  const auto left = duration_ - (clock_.steadyNow() - startedAt_);
  return std::clamp(left, std::chrono::milliseconds(1), kAnimationFrame);
}

void AnimationController::tick() {
  const double t = std::clamp(static_cast<double>((clock_.steadyNow() - startedAt_).count()) /
                                  static_cast<double>(duration_.count()),
                              0.0, 1.0);
  value_ = from_ + (to_ - from_) * curve_.valueForProgress(t);
  if (t < 1) {
    // The next tick is booked before the signal, so a slot that calls stop() or setValue() really
    // cancels it.
    tick_ = clock_.singleShot(nextFrame(), [this] { tick(); });
    emit valueChanged(value_);
    return;
  }
  // Sets the exact target, free of the rounding in the curve.
  value_ = to_;
  tick_.reset();
  auto finished = std::move(done_);
  done_ = nullptr;
  emit valueChanged(value_);
  if (finished) finished();
}

void animateScrollBarTo(AnimationController& motion, QScrollBar* bar, int to) {
  const double from = bar->value();
  motion.stop();
  // Drops every receiver of this controller's signal, including the previous call's. This must
  // come before setValue(0), which would otherwise send the bar back to the old start. With from
  // 100 and to 300, a value of 0.5 puts the bar at 200.
  QObject::disconnect(&motion, &AnimationController::valueChanged, nullptr, nullptr);
  motion.setValue(0);
  QObject::connect(&motion, &AnimationController::valueChanged, bar, [bar, from, to](double t) {
    bar->setValue(static_cast<int>(std::lround(from + (to - from) * t)));
  });
  motion.animateTo(1.0, easeOutCurve());
}
