/*
 * Provides timers and an awaitable sleep over two kinds of clock: one driven by Qt's event loop,
 * and a virtual one that moves only when advance() is called. sleep() is written once on top of
 * singleShot(), so it works with either. A timer lives as long as its handle, so dropping the
 * handle cancels the callback.
 */
#include "core/async/clock.h"

#include <QtCore/QElapsedTimer>
#include <QtCore/QTimer>

namespace {

class QtTimerHandle final : public TimerHandle {
 public:
  QtTimerHandle(std::chrono::milliseconds delay, std::function<void()> fn) : fn_(std::move(fn)) {
    timer_.setSingleShot(true);
    timer_.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      // The callback may destroy this handle: take what it needs first.
      auto fn = std::move(fn_);
      // A moved-from std::function has an unspecified value, so it is emptied explicitly.
      fn_ = nullptr;
      if (fn) fn();
    });
    timer_.start(delay);
  }
  void cancel() override {
    timer_.stop();
    fn_ = nullptr;
  }
  bool active() const override { return timer_.isActive(); }

 private:
  QTimer timer_;
  std::function<void()> fn_;
};

class SystemClock final : public Clock {
 public:
  SystemClock() { elapsed_.start(); }
  QDateTime now() const override { return QDateTime::currentDateTimeUtc(); }
  std::chrono::milliseconds steadyNow() const override {
    // Counts from this clock's construction, so only differences between readings carry meaning.
    return std::chrono::milliseconds(elapsed_.elapsed());
  }
  std::unique_ptr<TimerHandle> singleShot(std::chrono::milliseconds delay,
                                          std::function<void()> fn) override {
    return std::make_unique<QtTimerHandle>(delay, std::move(fn));
  }

 private:
  QElapsedTimer elapsed_;
};

// Shared between the sleeping coroutine and its timer callback; owns nothing that the
// awaiter's (trivial) destruction could free twice.
struct SleepState {
  bool done = false;
  std::coroutine_handle<> waiter;
};

struct SleepAwaiter {
  SleepState* state;
  // Skips suspending if the timer has already fired, since no later callback would resume the
  // coroutine.
  bool await_ready() const noexcept { return state->done; }
  void await_suspend(std::coroutine_handle<> h) noexcept { state->waiter = h; }
  void await_resume() const noexcept {}
};

}  // namespace

Clock& Clock::system() {
  static SystemClock clock;
  return clock;
}

QCoro::Task<void> Clock::sleep(std::chrono::milliseconds delay) {
  auto state = std::make_shared<SleepState>();
  std::weak_ptr<SleepState> weak = state;
  auto timer = singleShot(delay, [weak] {
    // The coroutine frame owns the state. If the frame is destroyed while asleep, the lock fails
    // and no dead handle is resumed.
    auto s = weak.lock();
    if (!s) return;
    s->done = true;
    // The handle is cleared before resuming, so it cannot be resumed twice. Resuming may finish
    // the coroutine and free its frame, and s keeps the state alive until this callback returns.
    if (auto h = std::exchange(s->waiter, {})) h.resume();
  });
  co_await SleepAwaiter{state.get()};
}

// Names its timer by key instead of pointing at the entry, so cancelling after it fired finds
// nothing to remove. The weak alive_ tells whether clock_ may still be used.
class VirtualClock::Handle final : public TimerHandle {
 public:
  Handle(VirtualClock* clock, std::weak_ptr<bool> alive, Key key)
      : clock_(clock), alive_(std::move(alive)), key_(key) {}
  ~Handle() override { cancel(); }
  void cancel() override {
    if (!alive_.expired()) clock_->cancelKey(key_);
  }
  bool active() const override {
    return !alive_.expired() && clock_->timers_.count(key_) != 0;
  }

 private:
  VirtualClock* clock_;
  std::weak_ptr<bool> alive_;
  Key key_;
};

VirtualClock::VirtualClock()
    : VirtualClock(QDateTime(QDate(2026, 1, 1), QTime(0, 0), Qt::UTC)) {}

VirtualClock::VirtualClock(QDateTime start)
    : start_(start.toUTC()), alive_(std::make_shared<bool>(true)) {}

VirtualClock::~VirtualClock() = default;

QDateTime VirtualClock::now() const {
  return start_.addMSecs(steady_.count() + wallOffsetMs_);
}

std::unique_ptr<TimerHandle> VirtualClock::singleShot(std::chrono::milliseconds delay,
                                                      std::function<void()> fn) {
  if (delay.count() < 0) delay = std::chrono::milliseconds(0);
  // The sequence number keeps keys unique and orders equal due times: two 5 ms timers set at time
  // 0 fire in the order they were made.
  Key key{steady_ + delay, seq_++};
  timers_.emplace(key, Entry{std::move(fn)});
  return std::make_unique<Handle>(this, alive_, key);
}

int VirtualClock::advance(std::chrono::milliseconds span) {
  const auto target = steady_ + std::max(span, std::chrono::milliseconds(0));
  int fired = 0;
  // The earliest timer is looked up afresh each turn, so timers added by callbacks count too. With
  // advance(10), a timer at 4 that sets another for 3 ms later fires at 4, the new one at 7, and
  // the result is 2.
  while (!timers_.empty() && timers_.begin()->first.first <= target) {
    auto it = timers_.begin();
    steady_ = std::max(steady_, it->first.first);
    auto fn = std::move(it->second.fn);
    // Removed before the call, so the callback sees its own timer as inactive and may drop the
    // handle.
    timers_.erase(it);
    ++fired;
    if (fn) fn();
  }
  steady_ = target;
  return fired;
}

void VirtualClock::setWallTime(QDateTime t) {
  // Shifts only the wall time, leaving timers alone. With 5000 ms elapsed and t one minute after
  // the start, the offset is 60000 - 5000 = 55000, and now() adds both back to 60000.
  wallOffsetMs_ = start_.msecsTo(t.toUTC()) - steady_.count();
}

std::chrono::milliseconds VirtualClock::nextDue() const {
  // -1 means no timer is waiting, whereas 0 means one is due already.
  if (timers_.empty()) return std::chrono::milliseconds(-1);
  return timers_.begin()->first.first - steady_;
}
