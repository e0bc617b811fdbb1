// Runs whole suspend and resume operations strictly one at a time, in the order they were
// enqueued. Commands of the worker arrive concurrently; this keeps their step sequences from
// interleaving. A failed operation does not stop the ones queued after it.
#pragma once

#include <QCoro/QCoroTask>
#include <coroutine>
#include <memory>
#include <vector>

#include "core/async/task_scope.h"
#include "core/proc/msg/proc_lifecycle_orchestrator.h"
#include "core/proc/msg/proc_log_sink.h"
#include "core/proc/msg/processing_states.h"

class ProcLifecycleSerialExecutor {
 public:
  explicit ProcLifecycleSerialExecutor(ProcLogSink log);
  // The service's sink: "[ALFQ] " and the line at info level.
  static ProcLogSink serviceLogSink();

  // Runs `action` once every operation enqueued before it has finished. The task completes
  // when the action has run, or fails with `ProcLifecycleOperationException`. The operation
  // runs whether or not the caller awaits the task; when nothing runs, it starts at once.
  QCoro::Task<void> enqueue(ProcLifecycleOperation operation, ProcLifecycleAction action);

  // Operations enqueued and not yet started.
  int waitingCount() const { return waiting_; }

 private:
  // Opens when one operation has finished; the next one waits on it.
  struct Gate {
    bool open = false;
    std::vector<std::coroutine_handle<>> waiters;
    void openNow();
  };
  // Holds a raw pointer only (see core/async/README.md on awaiting temporaries).
  struct GateAwaiter {
    Gate* gate;
    bool await_ready() const noexcept { return gate->open; }
    void await_suspend(std::coroutine_handle<> h) { gate->waiters.push_back(h); }
    void await_resume() const noexcept {}
  };

  void log(const QString& line) const;

  ProcLogSink log_;
  std::shared_ptr<Gate> tail_;
  int waiting_ = 0;
  TaskScope scope_{"ProcLifecycleSerialExecutor"};
};
