// The scroll position of one list view, shared with whoever owns it (a chat page keeps it
// across rebuilds of its column). Offsets run from 0 (the list's start: the newest end of a
// reversed list) to the maximum extent that the attached list view reports.
//
// Over-pull: user input (`scrollBy`) may carry the offset up to kMaxOverpull past the maximum
// extent (never below 0); kSettleDelay after the last input the offset is drawn back to the
// maximum. `jumpTo` and `animateTo` stay within [0, maximum]. Everything runs on the project's
// Clock, so a VirtualClock drives the settling and the animations.
#pragma once

#include <QtCore/QEasingCurve>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "core/async/clock.h"

class AnimationController;

class ListScrollController {
 public:
  static constexpr double kMaxOverpull = 100;
  static constexpr std::chrono::milliseconds kSettleDelay{150};
  static constexpr std::chrono::milliseconds kSettleLength{200};

  using ListenerId = uint64_t;

  // `clock`: none takes the animations' default clock.
  explicit ListScrollController(Clock* clock = nullptr);
  ~ListScrollController();
  ListScrollController(const ListScrollController&) = delete;
  ListScrollController& operator=(const ListScrollController&) = delete;

  double pixels() const { return pixels_; }
  double maxScrollExtent() const { return maxExtent_; }
  // How far the offset is past the maximum (0 unless over-pulled).
  double overpull() const { return pixels_ > maxExtent_ ? pixels_ - maxExtent_ : 0; }

  void jumpTo(double offset);
  void animateTo(double offset, std::chrono::milliseconds length, const QEasingCurve& curve);
  bool isAnimating() const;

  // Runs on every change of the offset (not of the maximum alone).
  ListenerId addListener(std::function<void()> listener);
  void removeListener(ListenerId id);

  // --- for the list view ---
  // User input (wheel, drag): stops an animation, allows the over-pull, restarts the settle.
  void scrollBy(double delta);
  // The list's maximum changed; an offset past it (beyond an over-pull that input made) is
  // clamped.
  void setMaxScrollExtent(double extent);
  // Moves the offset without any rule (keeping rows in place while heights change).
  void correctBy(double delta);
  // Runs first on every change, before the listeners (the attached list view lays out). One
  // list view at a time; a view that goes clears only its own hook.
  void setLayoutHook(const void* owner, std::function<void()> hook) {
    hookOwner_ = owner;
    layoutHook_ = std::move(hook);
  }
  void clearLayoutHook(const void* owner) {
    if (hookOwner_ != owner) return;
    hookOwner_ = nullptr;
    layoutHook_ = nullptr;
  }

 private:
  void setPixels(double p);
  void scheduleSettle();

  Clock& clock_;
  double pixels_ = 0;
  double maxExtent_ = 0;
  std::unique_ptr<AnimationController> motion_;
  std::unique_ptr<TimerHandle> settle_;
  std::function<void()> layoutHook_;
  const void* hookOwner_ = nullptr;
  std::vector<std::pair<ListenerId, std::function<void()>>> listeners_;
  ListenerId lastId_ = 0;
};
