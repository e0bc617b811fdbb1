/*
 * Runs the suspend and resume sequences as fixed lists of steps, strictly one after another. Both
 * flows pass each action to one step runner, which logs its start and outcome and wraps a failure
 * with its flow and step. That exception leaves the loop, so no later step runs and nothing
 * already done is undone here.
 */
#include "core/proc/msg/proc_lifecycle_orchestrator.h"

#include <exception>
#include <stdexcept>
#include <utility>
#include <vector>

#include "core/proc/msg/proc_lifecycle_exceptions.h"

namespace {
using Step = ProcLifecycleStep;
}

ProcLogSink ProcLifecycleOrchestrator::serviceLogSink() {
  return qlogInfoSink(QStringLiteral("[ALFC] "));
}

void ProcLifecycleOrchestrator::log(const QString& line) const {
  if (log_) log_(line);
}

QCoro::Task<void> ProcLifecycleOrchestrator::runStep(ProcLifecycleFlow flow, ProcLifecycleStep step,
                                                     const ProcLifecycleAction& action) {
  const QString prefix =
      QStringLiteral("lifecycle flow=%1 step=%2 ").arg(enumText(flow), enumText(step));
  auto guard = scope_.enter();
  log(prefix + QStringLiteral("start"));
  std::exception_ptr failure;
  try {
    // An empty action fails its step instead of being skipped, so a forgotten one stops the flow.
    if (!action) throw std::logic_error("no action given for this step");
    co_await action();
  } catch (...) {
    // Kept rather than handled here, so that the scope check below comes before any logging on
    // both outcomes.
    failure = std::current_exception();
  }
  guard.check();  // the log sink is the orchestrator's
  if (failure) {
    log(prefix + QStringLiteral("failed error=") + lifecycleErrorText(failure));
    throw ProcLifecycleStepException(flow, step, failure);
  }
  log(prefix + QStringLiteral("complete"));
}

QCoro::Task<void> ProcLifecycleOrchestrator::runSuspend(ProcSuspendActions a) {
  // The pointers lead into `a`, which was taken by value and so lives in the coroutine frame
  // across every wait. The list order is the running order: if closeRelays fails, storage is not
  // closed and markSuspended never runs.
  const std::vector<std::pair<Step, ProcLifecycleAction*>> steps = {
      {Step::beginSuspendPreparation, &a.beginSuspendPreparation},
      {Step::cancelReconnects, &a.cancelReconnects},
      {Step::pauseProcessing, &a.pauseProcessing},
      {Step::closeRelays, &a.closeRelays},
      {Step::drainDurableWork, &a.drainDurableWork},
      {Step::ackPendingReplay, &a.ackPendingReplay},
      {Step::closeStorage, &a.closeStorage},
      {Step::markSuspended, &a.markSuspended}};
  for (const auto& [step, action] : steps) {
    co_await runStep(ProcLifecycleFlow::suspend, step, *action);
  }
}

QCoro::Task<void> ProcLifecycleOrchestrator::runResume(ProcResumeActions a) {
  // Storage reopens before pending messages are processed, and relays reconnect only after that; a
  // failed reopenStorage therefore leaves the relays unconnected by this flow.
  const std::vector<std::pair<Step, ProcLifecycleAction*>> steps = {
      {Step::beginResumeReplay, &a.beginResumeReplay},
      {Step::reopenStorage, &a.reopenStorage},
      {Step::processPendingMessages, &a.processPendingMessages},
      {Step::reconnectRelays, &a.reconnectRelays},
      {Step::resumeProcessing, &a.resumeProcessing},
      {Step::markLifecycleOnline, &a.markLifecycleOnline}};
  for (const auto& [step, action] : steps) {
    co_await runStep(ProcLifecycleFlow::resume, step, *action);
  }
}
