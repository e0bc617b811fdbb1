// The two looping loading indicators. Each widget owns its loop: the loop starts when the widget
// is shown, stops when it is hidden or removed, and ticks on the project's Clock.
#pragma once

#include <QtGui/QColor>
#include <QtWidgets/QWidget>
#include <chrono>
#include <memory>
#include <utility>
#include <vector>

#include "core/async/clock.h"
#include "qex_loading_animations/loading_geometry.h"

// A repeating 0..1 cycle on a Clock: while running it asks for a tick every frame and tells
// `onTick` the position in the cycle. Dropping it cancels the pending tick.
class LoadingLoop {
 public:
  LoadingLoop(Clock& clock, std::chrono::milliseconds period, std::function<void()> onTick);
  void start();
  void stop();
  bool running() const { return tick_ != nullptr; }
  double value() const;
  int ticks() const { return ticks_; }

 private:
  void schedule();

  Clock& clock_;
  std::chrono::milliseconds period_;
  std::function<void()> onTick_;
  std::chrono::milliseconds startedAt_{0};
  std::unique_ptr<TimerHandle> tick_;
  int ticks_ = 0;
};

class LoadingAnimationWidget : public QWidget {
 public:
  const LoadingLoop& loop() const { return loop_; }
  QColor color() const { return color_; }

 protected:
  LoadingAnimationWidget(QColor color, int size, std::chrono::milliseconds period, Clock& clock,
                         QWidget* parent);
  void showEvent(QShowEvent* e) override;
  void hideEvent(QHideEvent* e) override;
  void paintEvent(QPaintEvent* e) override;
  // The boxes to fill at the loop's position, each with its placement.
  virtual std::vector<std::pair<QTransform, RoundedRectangle>> shapes() const = 0;

  QColor color_;
  double size_;
  LoadingLoop loop_;
};

class StretchedDots final : public LoadingAnimationWidget {
 public:
  static constexpr std::chrono::milliseconds kCycle{2000};
  StretchedDots(QColor color, int size, Clock& clock = Clock::system(), QWidget* parent = nullptr);
  double innerHeight() const { return size_ / 1.3; }
  double dotWidth() const { return size_ / 8; }

 protected:
  std::vector<std::pair<QTransform, RoundedRectangle>> shapes() const override;
};

class DotsTriangle final : public LoadingAnimationWidget {
 public:
  static constexpr std::chrono::milliseconds kCycle{1200};
  DotsTriangle(QColor color, int size, Clock& clock = Clock::system(), QWidget* parent = nullptr);

 protected:
  std::vector<std::pair<QTransform, RoundedRectangle>> shapes() const override;
};

class LoadingAnimations {
 public:
  static StretchedDots* stretchedDots(QColor color, int size, Clock& clock = Clock::system());
  static DotsTriangle* dotsTriangle(QColor color, int size, Clock& clock = Clock::system());
};
