// The one way to put a time limit on an asynchronous operation: race its task against a timer.
//
//   QCoro::Task<Reply> limited = withTimeLimit(client.call(request), kRegisterTimeLimit);
//
// Whichever finishes first decides: the task's value (or its failure), or `TimeLimitExceeded`.
// The limit abandons the wait only; the task keeps running and whatever it gives later is
// dropped. Limits are named constants where they are used (never bare numbers at call sites).
//
// Must be awaited on the thread that runs the task's completion (every task in this code base
// completes on its own worker's thread), because the timer lives there.
#pragma once

#include <QCoro/QCoroTask>
#include <chrono>
#include <coroutine>
#include <exception>
#include <memory>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <variant>

#include "core/async/clock.h"

// "Timed out after <n> ms".
class TimeLimitExceeded : public std::runtime_error {
 public:
  explicit TimeLimitExceeded(std::chrono::milliseconds limit);
  std::chrono::milliseconds limit() const { return limit_; }

 private:
  std::chrono::milliseconds limit_;
};

namespace async_detail {

struct NoValue {};

template <typename T>
using RaceValue = std::conditional_t<std::is_void_v<T>, NoValue, T>;

template <typename T>
struct Race {
  std::variant<std::monostate, RaceValue<T>, std::exception_ptr> outcome;
  bool settled = false;
  std::coroutine_handle<> waiter;
  std::unique_ptr<TimerHandle> timer;

  template <typename V>
  void settle(V&& v) {
    if (settled) return;
    settled = true;
    if (timer) timer->cancel();
    outcome = std::forward<V>(v);
    if (auto h = std::exchange(waiter, {})) h.resume();
  }
};

// Trivially destructible on purpose: GCC 12 destroys a temporary awaitable twice when QCoro's
// await_transform passes it through by reference.
template <typename T>
struct RaceAwaiter {
  Race<T>* race;
  bool await_ready() const noexcept { return race->settled; }
  void await_suspend(std::coroutine_handle<> h) noexcept { race->waiter = h; }
  void await_resume() const noexcept {}
};

// Awaits the task and settles the race with what it gives. Its own task is dropped at once:
// QCoro keeps a running coroutine alive until it finishes.
template <typename T>
QCoro::Task<void> watch(QCoro::Task<T> task, std::shared_ptr<Race<T>> race) {
  try {
    if constexpr (std::is_void_v<T>) {
      co_await task;
      race->settle(NoValue{});
    } else {
      T value = co_await task;
      race->settle(std::move(value));
    }
  } catch (...) {
    race->settle(std::current_exception());
  }
}

}  // namespace async_detail

// `clock` runs the timer: the system clock by default, a virtual one in tests.
template <typename T>
QCoro::Task<T> withTimeLimit(QCoro::Task<T> task, std::chrono::milliseconds limit,
                             Clock& clock = Clock::system()) {
  auto race = std::make_shared<async_detail::Race<T>>();
  std::weak_ptr<async_detail::Race<T>> weak = race;
  race->timer = clock.singleShot(limit, [weak, limit] {
    // Held while settling: resuming the waiter may drop its reference.
    if (auto r = weak.lock()) r->settle(std::make_exception_ptr(TimeLimitExceeded(limit)));
  });
  async_detail::watch(std::move(task), race);
  co_await async_detail::RaceAwaiter<T>{race.get()};
  if (auto* error = std::get_if<std::exception_ptr>(&race->outcome)) std::rethrow_exception(*error);
  if constexpr (!std::is_void_v<T>)
    co_return std::move(std::get<async_detail::RaceValue<T>>(race->outcome));
}
