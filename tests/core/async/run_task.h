// Runs a coroutine to its end from a test: the event loop turns until the task is done, and
// its value comes back or its failure is thrown again. (QCoro::waitFor alone never returns
// from a task that fails, and needs results with a default constructor.)
#pragma once

#include <QCoro/QCoroTask>
#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

#include "tests/core/qt_test_app.h"

namespace vornel_test {

template <typename T>
T runTask(QCoro::Task<T> task) {
  qtApp();
  std::exception_ptr failure;
  if constexpr (std::is_void_v<T>) {
    QCoro::waitFor([](QCoro::Task<T> t, std::exception_ptr& f) -> QCoro::Task<void> {
      try {
        co_await t;
      } catch (...) {
        f = std::current_exception();
      }
    }(std::move(task), failure));
    if (failure) std::rethrow_exception(failure);
  } else {
    std::optional<T> out;
    QCoro::waitFor(
        [](QCoro::Task<T> t, std::optional<T>& o, std::exception_ptr& f) -> QCoro::Task<void> {
          try {
            o.emplace(co_await t);
          } catch (...) {
            f = std::current_exception();
          }
        }(std::move(task), out, failure));
    if (failure) std::rethrow_exception(failure);
    return std::move(*out);
  }
}

}  // namespace vornel_test
