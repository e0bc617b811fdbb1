// The running coroutines of one object, so that closing or destroying the object never lets
// one of them resume into freed memory, and no operation queued on it is silently dropped.
//
//   class Store {
//     QCoro::Task<int> read() {
//       auto guard = scope_.enter();          // throws TaskScopeClosed once closed
//       int n = co_await pool.run(...);       // may outlive this object
//       guard.check();                        // after every co_await, before touching `this`
//       return n + offset_;
//     }
//     TaskScope scope_{"Store"};              // closed by ~Store (or by `close`)
//   };
//
// A guard keeps the scope's shared state alive, so checking it after the owner is gone is
// safe. `close` marks the scope closed: every guard's next `check` throws TaskScopeClosed,
// and `enter` refuses new tasks. Resumptions that an owner hands out while closing go
// through `resumeLater`, from the event loop, never inside the closing call (whose caller may
// be in the middle of a destructor). `drained` lets an owner wait (bounded) for its running
// tasks instead of cancelling them.
#pragma once

#include <QCoro/QCoroTask>
#include <chrono>
#include <coroutine>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/async/clock.h"

// The owner of a task was closed (reset, shutdown, a store replaced) while the task waited:
// "<owner> is closed".
class TaskScopeClosed : public std::runtime_error {
 public:
  explicit TaskScopeClosed(const std::string& owner) : std::runtime_error(owner + " is closed") {}
};

class TaskScope {
  struct State;

 public:
  explicit TaskScope(std::string owner);
  // Closes the scope.
  ~TaskScope();
  TaskScope(const TaskScope&) = delete;
  TaskScope& operator=(const TaskScope&) = delete;

  // A running task's pass: it counts as running while the guard lives.
  class Guard {
   public:
    explicit Guard(std::shared_ptr<State> state);
    Guard(Guard&& other) noexcept = default;
    Guard& operator=(Guard&&) = delete;
    Guard(const Guard&) = delete;
    ~Guard();
    // Throws TaskScopeClosed when the owner was closed meanwhile.
    void check() const;
    bool closed() const;

   private:
    std::shared_ptr<State> state_;
  };

  // Throws TaskScopeClosed when the scope is closed.
  [[nodiscard]] Guard enter();
  // Refuses every later `enter` and fails every guard's next `check`. Idempotent.
  void close();
  bool closed() const;
  // Tasks holding a guard now.
  int running() const;
  const std::string& owner() const;

  // Resumes when no task of the scope runs any more (true), or after `limit` (false).
  QCoro::Task<bool> drained(std::chrono::milliseconds limit, Clock& clock = Clock::system());

  // Resumes after `delay` on `clock`, or earlier when the scope closes: its timer is cancelled
  // and the sleeper resumes from the event loop (`resumeLater`), so that its `check` ends it.
  // A task's sleep that nothing else would end once its owner is gone (a retry pause, a
  // delayed pass) sleeps here, not on the clock alone, or it stays suspended for good.
  QCoro::Task<void> sleep(Clock& clock, std::chrono::milliseconds delay);

  // Resumes `waiter` from this thread's event loop; `keepAlive` lives until then.
  static void resumeLater(std::coroutine_handle<> waiter, std::shared_ptr<void> keepAlive = {});

 private:
  std::shared_ptr<State> state_;
};
