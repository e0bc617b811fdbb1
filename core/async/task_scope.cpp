#include "core/async/task_scope.h"

#include <QtCore/QTimer>
#include <utility>

struct TaskScope::State {
  std::string owner;
  bool closed = false;
  int running = 0;
  // Waiters of `drained`, resumed when the last guard goes.
  std::vector<std::coroutine_handle<>> idleWaiters;

  void wakeIdleWaiters(const std::shared_ptr<State>& self) {
    for (auto waiter : std::exchange(idleWaiters, {})) resumeLater(waiter, self);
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

void TaskScope::close() { state_->closed = true; }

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

void TaskScope::resumeLater(std::coroutine_handle<> waiter, std::shared_ptr<void> keepAlive) {
  QTimer::singleShot(0, [waiter, keepAlive = std::move(keepAlive)] { waiter.resume(); });
}
