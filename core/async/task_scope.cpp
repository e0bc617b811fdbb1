#include "core/async/task_scope.h"

#include <QtCore/QTimer>
#include <utility>

namespace {

// One `TaskScope::sleep`, shared by the sleeping task, its timer and the scope; whichever of
// the timer and the closing comes first resumes the sleeper, once.
struct TaskScopeSleeper {
  bool done = false;
  std::coroutine_handle<> waiter;
  std::unique_ptr<TimerHandle> timer;
};

// Trivially destructible: see the compiler caveat in README.md.
struct TaskScopeSleepAwaiter {
  TaskScopeSleeper* sleeper;
  bool await_ready() const noexcept { return sleeper->done; }
  void await_suspend(std::coroutine_handle<> h) noexcept { sleeper->waiter = h; }
  void await_resume() const noexcept {}
};

}  // namespace

struct TaskScope::State {
  std::string owner;
  bool closed = false;
  int running = 0;
  // Waiters of `drained`, resumed when the last guard goes.
  std::vector<std::coroutine_handle<>> idleWaiters;
  // Tasks in `sleep`, woken when the scope closes.
  std::vector<std::weak_ptr<TaskScopeSleeper>> sleepers;

  void wakeIdleWaiters(const std::shared_ptr<State>& self) {
    for (auto waiter : std::exchange(idleWaiters, {})) resumeLater(waiter, self);
  }
  void wakeSleepers() {
    for (const auto& weak : std::exchange(sleepers, {})) {
      auto sleeper = weak.lock();
      if (!sleeper || sleeper->done) continue;
      sleeper->done = true;
      sleeper->timer.reset();
      if (auto waiter = std::exchange(sleeper->waiter, {})) resumeLater(waiter, sleeper);
    }
  }
};

TaskScope::TaskScope(std::string owner) : state_(std::make_shared<State>()) {
  state_->owner = std::move(owner);
}

TaskScope::~TaskScope() { close(); }

TaskScope::Guard::Guard(std::shared_ptr<State> state) : state_(std::move(state)) {
  ++state_->running;
}

TaskScope::Guard::~Guard() {
  if (!state_) return;  // moved from
  if (--state_->running == 0) state_->wakeIdleWaiters(state_);
}

void TaskScope::Guard::check() const {
  if (state_->closed) throw TaskScopeClosed(state_->owner);
}

bool TaskScope::Guard::closed() const { return state_->closed; }

TaskScope::Guard TaskScope::enter() {
  if (state_->closed) throw TaskScopeClosed(state_->owner);
  return Guard(state_);
}

void TaskScope::close() {
  state_->closed = true;
  state_->wakeSleepers();
}

bool TaskScope::closed() const { return state_->closed; }

int TaskScope::running() const { return state_->running; }

const std::string& TaskScope::owner() const { return state_->owner; }

namespace {

// Trivially destructible: see the compiler caveat in README.md.
struct IdleAwaiter {
  std::vector<std::coroutine_handle<>>* waiters;
  const int* running;
  bool await_ready() const noexcept { return *running == 0; }
  void await_suspend(std::coroutine_handle<> h) { waiters->push_back(h); }
  void await_resume() const noexcept {}
};

}  // namespace

QCoro::Task<bool> TaskScope::drained(std::chrono::milliseconds limit, Clock& clock) {
  auto state = state_;  // the scope may go while this waits
  if (state->running == 0) co_return true;
  bool timedOut = false;
  std::coroutine_handle<> self;
  struct Capture {
    std::coroutine_handle<>* slot;
    bool await_ready() const noexcept { return false; }
    bool await_suspend(std::coroutine_handle<> h) noexcept {
      *slot = h;
      return false;
    }
    void await_resume() const noexcept {}
  };
  co_await Capture{&self};
  auto timer = clock.singleShot(limit, [state, &timedOut, &self] {
    // The idle waiter is taken off the list, so only one of the two resumes this task.
    auto& waiters = state->idleWaiters;
    for (auto it = waiters.begin(); it != waiters.end(); ++it) {
      if (*it == self) {
        waiters.erase(it);
        timedOut = true;
        self.resume();
        return;
      }
    }
  });
  co_await IdleAwaiter{&state->idleWaiters, &state->running};
  co_return !timedOut;
}

QCoro::Task<void> TaskScope::sleep(Clock& clock, std::chrono::milliseconds delay) {
  auto state = state_;  // the scope may go while this sleeps
  if (state->closed) co_return;
  auto sleeper = std::make_shared<TaskScopeSleeper>();
  std::weak_ptr<TaskScopeSleeper> weak = sleeper;
  sleeper->timer = clock.singleShot(delay, [weak] {
    auto s = weak.lock();
    if (!s || s->done) return;
    s->done = true;
    if (auto waiter = std::exchange(s->waiter, {})) waiter.resume();
  });
  auto& sleepers = state->sleepers;
  std::erase_if(sleepers, [](const auto& w) { return w.expired(); });
  sleepers.push_back(weak);
  co_await TaskScopeSleepAwaiter{sleeper.get()};
}

void TaskScope::resumeLater(std::coroutine_handle<> waiter, std::shared_ptr<void> keepAlive) {
  QTimer::singleShot(0, [waiter, keepAlive = std::move(keepAlive)] { waiter.resume(); });
}
