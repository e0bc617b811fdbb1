// Older name of runTask, kept for the tests that wait on tasks under it.
#pragma once

#include "tests/core/async/run_task.h"

namespace vornel_test {

template <typename T>
T awaitTask(QCoro::Task<T> task) {
  return runTask(std::move(task));
}

}  // namespace vornel_test
