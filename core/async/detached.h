// Starting a task that nobody waits for. What it throws goes to `onError` (a closed owner's
// `TaskScopeClosed` is the expected end and is dropped); `keepAlive` is held until the task
// ends, for a task that works on an object its starter does not own.
#pragma once

#include <QCoro/QCoroTask>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "core/async/task_scope.h"

inline void startDetached(QCoro::Task<void> task,
                          std::function<void(const std::string& error)> onError,
                          std::shared_ptr<void> keepAlive = nullptr) {
  [](QCoro::Task<void> t, std::function<void(const std::string&)> report,
     std::shared_ptr<void>) -> QCoro::Task<void> {
    try {
      co_await t;
    } catch (const TaskScopeClosed&) {
    } catch (const std::exception& e) {
      if (report) report(e.what());
    }
  }(std::move(task), std::move(onError), std::move(keepAlive));
}
