/*
 * Keeps the scroll position of a list and tells its listeners when it changes. Jumps, drags,
 * animations and corrections all end in setPixels(), which runs the layout hook before the
 * listeners. A drag may pull past the maximum, and a timer then starts the run back to it.
 */
#include "app/widgetz/list_scroll_controller.h"

#include <algorithm>

#include "app/bloc/chat_column_state.h"
#include "app/widgetz/animation_controller.h"

ListScrollController::ListScrollController(Clock* clock)
    : clock_(clock ? *clock : AnimationController::defaultClock()) {}

ListScrollController::~ListScrollController() = default;

void ListScrollController::setPixels(double p) {
  if (p == pixels_) return;
  pixels_ = p;
  if (layoutHook_) layoutHook_();
  // Listeners may add or remove listeners while they run, so the loop goes over copied ids and
  // looks each one up again. A removed one is skipped, a new one waits for the next change, and
  // the copied function survives its own removal.
  std::vector<ListenerId> ids;
  for (const auto& e : listeners_) ids.push_back(e.first);
  for (ListenerId id : ids) {
    const auto it = std::find_if(listeners_.begin(), listeners_.end(),
                                 [id](const auto& e) { return e.first == id; });
    if (it == listeners_.end()) continue;
    const auto listener = it->second;
    listener();
  }
}

ListScrollController::ListenerId ListScrollController::addListener(std::function<void()> l) {
  listeners_.push_back({++lastId_, std::move(l)});
  return lastId_;
}

void ListScrollController::removeListener(ListenerId id) {
  std::erase_if(listeners_, [id](const auto& e) { return e.first == id; });
}

void ListScrollController::jumpTo(double offset) {
  if (motion_) motion_->stop();
  setPixels(std::clamp(offset, 0.0, maxExtent_));
}

bool ListScrollController::isAnimating() const { return motion_ && motion_->isAnimating(); }

void ListScrollController::animateTo(double offset, std::chrono::milliseconds length,
                                     const QEasingCurve& curve) {
  // A pending settle is dropped so that it can't replace this run with its own.
  settle_.reset();
  motion_ = std::make_unique<AnimationController>(length, nullptr, &clock_);
  // Set before the signal is connected, so the starting value doesn't pass through setPixels().
  motion_->setValue(pixels_);
  // The target is read again on every tick: a maximum that grows while rows are measured
  // still ends the run inside the list.
  QObject::connect(motion_.get(), &AnimationController::valueChanged,
                   [this](double v) { setPixels(std::clamp(v, 0.0, std::max(maxExtent_, 0.0))); });
  motion_->animateTo(std::clamp(offset, 0.0, maxExtent_), curve);
}

void ListScrollController::scrollBy(double delta) {
  if (motion_) motion_->stop();
  const double p = std::clamp(pixels_ + delta, 0.0, maxExtent_ + kMaxOverpull);
  setPixels(p);
  scheduleSettle();
}

void ListScrollController::scheduleSettle() {
  settle_ = clock_.singleShot(kSettleDelay, [this] {
    // animateTo() resets settle_, which would destroy the timer whose callback is running; the
    // local handle keeps it until the end.
    auto self = std::move(settle_);
    if (pixels_ > maxExtent_) animateTo(maxExtent_, kSettleLength, QEasingCurve::OutCubic);
  });
}

void ListScrollController::setMaxScrollExtent(double extent) {
  maxExtent_ = std::max(0.0, extent);
  // During a pull or a run the position may stay beyond the new maximum by up to kMaxOverpull;
  // otherwise it's cut to the maximum at once.
  const bool overpulling = (settle_ && settle_->active()) || isAnimating();
  const double limit = overpulling ? maxExtent_ + kMaxOverpull : maxExtent_;
  if (pixels_ > limit) setPixels(limit);
}

void ListScrollController::correctBy(double delta) {
  if (delta == 0) return;
  // Only the lower end is limited here; setMaxScrollExtent() applies the upper one.
  setPixels(std::max(0.0, pixels_ + delta));
}

// The chat controller's two scrolls live here, beside the controller they drive.

void ChatWidgetController::scrollToBottom() {
  // Offset 0 is the bottom of the chat and the maximum is its top.
  scrollController->animateTo(0, kScrollToBottomLength, QEasingCurve::OutQuad);
}

void ChatWidgetController::scrollToTop() {
  scrollController->animateTo(scrollController->maxScrollExtent(), kScrollToTopLength,
                              QEasingCurve::InOutQuad);
}
