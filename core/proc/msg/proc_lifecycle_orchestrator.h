// Runs the suspend and resume sequences as fixed lists of named steps, one after another, each
// waited for before the next. The actions are the background service's; a failing step stops
// its flow (no later step runs) and is raised as `ProcLifecycleStepException`. Moving the
// lifecycle to error after a failure is the caller's business.
#pragma once

#include <QCoro/QCoroTask>
#include <functional>

#include "core/async/task_scope.h"
#include "core/proc/msg/proc_log_sink.h"
#include "core/proc/msg/processing_states.h"

// A step's action: no arguments; it may complete at once or later, and fails by throwing.
using ProcLifecycleAction = std::function<QCoro::Task<void>()>;

struct ProcSuspendActions {
  ProcLifecycleAction beginSuspendPreparation;
  ProcLifecycleAction cancelReconnects;
  ProcLifecycleAction pauseProcessing;
  ProcLifecycleAction closeRelays;
  ProcLifecycleAction drainDurableWork;
  ProcLifecycleAction ackPendingReplay;
  ProcLifecycleAction closeStorage;
  ProcLifecycleAction markSuspended;
};

struct ProcResumeActions {
  ProcLifecycleAction beginResumeReplay;
  ProcLifecycleAction reopenStorage;
  ProcLifecycleAction processPendingMessages;
  ProcLifecycleAction reconnectRelays;
  ProcLifecycleAction resumeProcessing;
  ProcLifecycleAction markLifecycleOnline;
};

class ProcLifecycleOrchestrator {
 public:
  explicit ProcLifecycleOrchestrator(ProcLogSink log) : log_(std::move(log)) {}
  // The service's sink: "[ALFC] " and the line at info level.
  static ProcLogSink serviceLogSink();

  QCoro::Task<void> runSuspend(ProcSuspendActions actions);
  QCoro::Task<void> runResume(ProcResumeActions actions);

 private:
  QCoro::Task<void> runStep(ProcLifecycleFlow flow, ProcLifecycleStep step,
                            const ProcLifecycleAction& action);
  void log(const QString& line) const;

  ProcLogSink log_;
  TaskScope scope_{"ProcLifecycleOrchestrator"};
};
