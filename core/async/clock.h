// The one source of time for every rule with a duration (knocks, back-offs, limits, purges,
// the activity tracker): a clock that tells the time and runs timers on the caller's thread.
//
//   Clock& clock = Clock::system();          // production: wall clock + QTimer
//   co_await clock.sleep(kKnockPeriod);       // resumes on this thread
//   auto t = clock.singleShot(250ms, [&] { ... });   // dropping `t` cancels the timer
//
// Tests hand a `VirtualClock` to the object under test and move time with `advance`: due
// timers fire in order of their deadline (then of their creation), synchronously inside
// `advance`, so no test sleeps for a rule's real length.
//
// Objects keep a `Clock&` that outlives them (the system clock lives for the process; a test's
// virtual clock for the test). Everything here is used on one thread.
#pragma once

#include <QCoro/QCoroTask>
#include <QtCore/QDateTime>
#include <chrono>
#include <coroutine>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <utility>

// A pending timer; destroying it or calling `cancel` stops it. Safe to drop from inside its
// own callback.
class TimerHandle {
 public:
  virtual ~TimerHandle() = default;
  virtual void cancel() = 0;
  virtual bool active() const = 0;
};

class Clock {
 public:
  virtual ~Clock() = default;

  // Wall-clock time, UTC.
  virtual QDateTime now() const = 0;
  qint64 nowMs() const { return now().toMSecsSinceEpoch(); }
  // Monotonic time for measuring spans (never jumps with the wall clock).
  virtual std::chrono::milliseconds steadyNow() const = 0;

  // Calls `fn` once, `delay` from now, on this thread's event loop.
  [[nodiscard]] virtual std::unique_ptr<TimerHandle> singleShot(std::chrono::milliseconds delay,
                                                                std::function<void()> fn) = 0;

  // Resumes the awaiting coroutine after `delay`.
  QCoro::Task<void> sleep(std::chrono::milliseconds delay);

  // The process-wide real clock.
  static Clock& system();
};

// Deterministic time for tests. Starts at 2026-01-01T00:00:00Z unless told otherwise.
class VirtualClock final : public Clock {
 public:
  VirtualClock();
  explicit VirtualClock(QDateTime start);
  ~VirtualClock() override;

  QDateTime now() const override;
  std::chrono::milliseconds steadyNow() const override { return steady_; }
  std::unique_ptr<TimerHandle> singleShot(std::chrono::milliseconds delay,
                                          std::function<void()> fn) override;

  // Moves time forward by `span`, firing every timer that falls due on the way (a timer made
  // by a callback fires too when it falls due within the span). Returns how many fired.
  int advance(std::chrono::milliseconds span);
  // Fires whatever is due now (zero-delay timers) without moving time.
  int runDue() { return advance(std::chrono::milliseconds(0)); }
  // Moves the wall clock alone (a user changing the system time); timers are not affected.
  void setWallTime(QDateTime t);
  // Timers still pending.
  int pendingTimers() const { return static_cast<int>(timers_.size()); }
  // Time left until the next timer, or -1 ms when none is pending.
  std::chrono::milliseconds nextDue() const;

 private:
  struct Entry {
    std::function<void()> fn;
  };
  class Handle;
  using Key = std::pair<std::chrono::milliseconds, std::uint64_t>;

  void cancelKey(const Key& key) { timers_.erase(key); }

  std::chrono::milliseconds steady_{0};
  qint64 wallOffsetMs_ = 0;
  QDateTime start_;
  std::uint64_t seq_ = 0;
  std::map<Key, Entry> timers_;
  std::shared_ptr<bool> alive_;
};
