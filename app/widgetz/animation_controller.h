// A value that moves from where it is to a target over a fixed length, on the project's Clock.
// QVariantAnimation runs on wall time, which tests cannot move; this one ticks through
// Clock::singleShot, so a VirtualClock drives it, and `setZeroLength(true)` makes every
// animation jump to its end at once (tests that do not look at motion).
//
//   auto* c = new AnimationController(300ms, this);
//   connect(c, &AnimationController::valueChanged, this, [this] { relayout(); });
//   c->animateTo(1.0, easeOutCubicCurve(), [this] { opened(); });
#pragma once

#include <QtCore/QEasingCurve>
#include <QtCore/QObject>
#include <chrono>
#include <functional>
#include <memory>

#include "core/async/clock.h"

// The usual ease-out: a cubic Bézier through (0, 0) and (0.58, 1).
QEasingCurve easeOutCurve();

class QScrollBar;

class AnimationController : public QObject {
  Q_OBJECT

 public:
  AnimationController(std::chrono::milliseconds duration, QObject* parent = nullptr,
                      Clock* clock = nullptr);
  ~AnimationController() override;

  // The current value (the curve applied), 0..1 for the usual animations.
  double value() const { return value_; }
  void setValue(double v);
  bool isAnimating() const { return tick_ != nullptr; }

  // Moves to `target` over the duration with `curve`; `done` runs once the target is reached
  // (not when the animation is stopped or replaced).
  void animateTo(double target, const QEasingCurve& curve, std::function<void()> done = {});
  void stop();

  // The clock every controller made without one uses (the system clock unless a test sets one).
  static Clock& defaultClock();
  static void setDefaultClock(Clock* clock);
  static bool zeroLength();
  static void setZeroLength(bool on);

 signals:
  void valueChanged(double value);

 private:
  void tick();
  std::chrono::milliseconds nextFrame() const;

  std::chrono::milliseconds duration_;
  Clock& clock_;
  double value_ = 0;
  double from_ = 0, to_ = 0;
  QEasingCurve curve_;
  std::chrono::milliseconds startedAt_{0};
  std::function<void()> done_;
  std::unique_ptr<TimerHandle> tick_;
};

// Moves `bar` from where it is to `to` with `motion`, which is kept for this and restarted,
// easing out.
void animateScrollBarTo(AnimationController& motion, QScrollBar* bar, int to);
