// The processing lifecycle: which moves are expected, the fixed step order of suspend and
// resume, a failing step, and the serial executor that keeps whole operations apart.
#include <gtest/gtest.h>

#include <exception>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "core/async/clock.h"
#include "core/proc/msg/proc_lifecycle_exceptions.h"
#include "core/proc/msg/proc_lifecycle_orchestrator.h"
#include "core/proc/msg/proc_lifecycle_serial_executor.h"
#include "core/proc/msg/proc_processing_coordinator.h"

namespace {

using namespace std::chrono_literals;
using S = ProcessingLifecycleState;
using Lines = std::vector<std::string>;

// The table test below pairs this list with itself, giving 7 x 7 = 49 moves, the seven that stay
// put included. A state left out here goes untested without any failure to show it.
const std::vector<S> kStates = {S::starting,  S::online,          S::suspendPreparing,
                                S::suspended, S::resumeReplaying, S::shuttingDown,
                                S::error};

std::string text(S s) { return enumText(s).toStdString(); }

TEST(ProcLifecycle, EveryTransitionOfTheTable) {
  // Moves that are expected to log no warning. No entry leads to or from error: the check below
  // excuses error as a target from wherever the move starts, while leaving it, as in error ->
  // online, is expected to warn.
  const std::set<std::pair<S, S>> expected = {
      {S::starting, S::online},           {S::online, S::suspendPreparing},
      {S::online, S::shuttingDown},       {S::suspendPreparing, S::suspended},
      {S::suspended, S::resumeReplaying}, {S::resumeReplaying, S::online}};
  for (S from : kStates) {
    for (S to : kStates) {
      SCOPED_TRACE(text(from) + " -> " + text(to));
      Lines lines;
      // Each pair gets its own coordinator, so no earlier move can colour the result. The sink
      // writes into lines by reference, which is why lines is declared first and so outlives the
      // coordinator.
      ProcProcessingCoordinator c([&](const QString& l) { lines.push_back(l.toStdString()); });
      c.transitionLifecycle(from);
      // Reaching the start state is itself a transition and may log, with a warning for a jump
      // such as starting -> suspended. Clearing here leaves just the lines of the move under test.
      lines.clear();
      c.transitionLifecycle(to);
      EXPECT_EQ(c.lifecycleState(), to);  // carried out in every case
      const std::string move = text(from) + " -> " + text(to);
      Lines want;
      // A move to the same state expects no line at all. Otherwise online -> suspended expects the
      // warning and then the plain line, while online -> error expects the plain line alone.
      if (from != to) {
        if (to != S::error && !expected.count({from, to})) {
          want.push_back("lifecycle WARNING: invalid transition " + move);
        }
        want.push_back("lifecycle " + move);
      }
      EXPECT_EQ(lines, want);
      // The pause flag depends on the target state alone, not on where the move began. Starting,
      // online, resumeReplaying and error are expected to run unpaused.
      const bool paused = to == S::suspendPreparing || to == S::suspended || to == S::shuttingDown;
      EXPECT_EQ(c.isProcessingPaused(), paused);
    }
  }
}

TEST(ProcLifecycle, ReasonsFollowBothLines) {
  Lines lines;
  ProcProcessingCoordinator c([&](const QString& l) { lines.push_back(l.toStdString()); });
  EXPECT_EQ(c.lifecycleState(), S::starting);
  c.transitionLifecycle(S::online);
  c.transitionLifecycle(S::resumeReplaying, QStringLiteral("wake"));
  c.transitionLifecycle(S::suspendPreparing);
  // The walk to suspendPreparing used the reason "wake" on the way. The expectation below shows
  // that it does not stick: the next line carries "boom" alone, and no warning, since the target
  // is error.
  lines.clear();
  c.transitionLifecycle(S::error, QStringLiteral("boom"));
  EXPECT_EQ(lines, (Lines{"lifecycle ProcessingLifecycleState.suspendPreparing -> "
                          "ProcessingLifecycleState.error (boom)"}));
  ProcProcessingCoordinator d([&](const QString& l) { lines.push_back(l.toStdString()); });
  d.transitionLifecycle(S::online);
  lines.clear();
  d.transitionLifecycle(S::resumeReplaying, QStringLiteral("wake"));
  EXPECT_EQ(lines, (Lines{"lifecycle WARNING: invalid transition ProcessingLifecycleState.online "
                          "-> ProcessingLifecycleState.resumeReplaying (wake)",
                          "lifecycle ProcessingLifecycleState.online -> "
                          "ProcessingLifecycleState.resumeReplaying (wake)"}));
}

// ---- orchestrator ----------------------------------------------------------------------------

// Records the step actions it hands out; one step may fail, one may take virtual time.
struct StepRecorder {
  explicit StepRecorder(VirtualClock& c) : clock(c) {}
  VirtualClock& clock;
  std::vector<std::string> ran;
  std::string failing;
  std::string slow;

  // The returned lambda is a coroutine whose captures live in the lambda object and not in the
  // coroutine frame. Whoever runs the action must keep that object alive until its task ends,
  // which matters for a step that sleeps.
  ProcLifecycleAction action(std::string name) {
    return [this, name]() -> QCoro::Task<void> {
      // The name is recorded before the sleep and the throw, so ran lists steps that began,
      // including one that still waits or has failed.
      ran.push_back(name);
      // Both names are read when the step runs, not when the action is made, so a test can set
      // them at any time before that. A step that is slow and failing sleeps for its 2 s first and
      // then throws.
      if (name == slow) co_await clock.sleep(2s);
      if (name == failing) throw std::runtime_error("step broke");
    };
  }
  // The braces fill the actions by position. A swapped pair would run under the wrong step name
  // and break the order and log checks below.
  ProcSuspendActions suspend() {
    return {action("beginSuspendPreparation"),
            action("cancelReconnects"),
            action("pauseProcessing"),
            action("closeRelays"),
            action("drainDurableWork"),
            action("ackPendingReplay"),
            action("closeStorage"),
            action("markSuspended")};
  }
  ProcResumeActions resume() {
    return {action("beginResumeReplay"),      action("reopenStorage"),
            action("processPendingMessages"), action("reconnectRelays"),
            action("resumeProcessing"),       action("markLifecycleOnline")};
  }
};

// Awaits `task`, keeping its failure.
QCoro::Task<void> keepFailure(QCoro::Task<void> task, std::exception_ptr& failure, bool& done) {
  // The exception ends here and is handed over as a pointer, so the test can look at it after the
  // coroutine has finished. Both out-parameters are references and must outlive the returned task.
  try {
    co_await std::move(task);
  } catch (...) {
    failure = std::current_exception();
  }
  // Reached after success and after failure alike; done says that the task ended, and failure says
  // how.
  done = true;
}

struct LifecycleFixture : ::testing::Test {
  VirtualClock clock;
  // The recorder keeps a reference to the clock, so the clock has to be declared above it. In the
  // same way the orchestrator is built from sink and must follow it.
  StepRecorder steps{clock};
  Lines lines;
  ProcLogSink sink = [this](const QString& l) { lines.push_back(l.toStdString()); };
  ProcLifecycleOrchestrator orchestrator{sink};
};

TEST_F(LifecycleFixture, FlowsRunTheirStepsInOrderEachWaitedFor) {
  struct Row {
    ProcLifecycleFlow flow;
    std::vector<std::string> order;
  };
  const std::vector<Row> rows = {
      {ProcLifecycleFlow::suspend,
       {"beginSuspendPreparation", "cancelReconnects", "pauseProcessing", "closeRelays",
        "drainDurableWork", "ackPendingReplay", "closeStorage", "markSuspended"}},
      {ProcLifecycleFlow::resume,
       {"beginResumeReplay", "reopenStorage", "processPendingMessages", "reconnectRelays",
        "resumeProcessing", "markLifecycleOnline"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(enumText(row.flow).toStdString());
    steps.ran.clear();
    lines.clear();
    // Index 2 is pauseProcessing for the suspend row and processPendingMessages for the resume
    // row, so both flows stop partway with steps on either side.
    steps.slow = row.order[2];
    std::exception_ptr failure;
    bool done = false;
    // A QCoro task starts running at once. When this call returns, the flow has already recorded
    // three steps and is waiting in the third one's sleep.
    auto task = keepFailure(row.flow == ProcLifecycleFlow::suspend
                                ? orchestrator.runSuspend(steps.suspend())
                                : orchestrator.runResume(steps.resume()),
                            failure, done);
    // The slow third step holds back the rest.
    EXPECT_EQ(steps.ran, std::vector<std::string>(row.order.begin(), row.order.begin() + 3));
    // Moving the virtual clock by the length of the sleep resumes the flow inside this call, so
    // the rest can be checked right after it without an event loop.
    clock.advance(2s);
    ASSERT_TRUE(done);
    EXPECT_FALSE(failure);
    EXPECT_EQ(steps.ran, row.order);
    // A start and a complete line per step: 16 lines for the eight suspend steps and 12 for the
    // six resume steps.
    Lines want;
    for (const auto& step : row.order) {
      const std::string prefix = "lifecycle flow=" + enumText(row.flow).toStdString() +
                                 " step=ProcLifecycleStep." + step + " ";
      want.push_back(prefix + "start");
      want.push_back(prefix + "complete");
    }
    EXPECT_EQ(lines, want);
  }
}

TEST_F(LifecycleFixture, FailingStepStopsItsFlow) {
  steps.failing = "closeRelays";
  std::exception_ptr failure;
  bool done = false;
  auto task = keepFailure(orchestrator.runSuspend(steps.suspend()), failure, done);
  // No step is slow in this test, so the flow has run to its failure before runSuspend returns and
  // the clock need not move.
  ASSERT_TRUE(done);
  // Four of the eight steps began, the failing one among them; drainDurableWork and what follows
  // it were not started.
  EXPECT_EQ(steps.ran, (std::vector<std::string>{"beginSuspendPreparation", "cancelReconnects",
                                                 "pauseProcessing", "closeRelays"}));
  EXPECT_EQ(lines.back(),
            "lifecycle flow=ProcLifecycleFlow.suspend step=ProcLifecycleStep.closeRelays failed "
            "error=step broke");
  ASSERT_TRUE(failure);
  try {
    // Another exception type would pass the handler below and fail the test, so the rethrow checks
    // the type as well as the fields.
    std::rethrow_exception(failure);
  } catch (const ProcLifecycleStepException& e) {
    EXPECT_EQ(e.flow(), ProcLifecycleFlow::suspend);
    EXPECT_EQ(e.step(), ProcLifecycleStep::closeRelays);
    EXPECT_STREQ(e.what(),
                 "ProcLifecycleStepException(flow: ProcLifecycleFlow.suspend, step: "
                 "ProcLifecycleStep.closeRelays, cause: step broke)");
  }
}

// ---- serial executor -------------------------------------------------------------------------

TEST_F(LifecycleFixture, ExecutorRunsOperationsOneAtATimeAndSurvivesAFailure) {
  // Kept apart from the fixture's lines, which receive the orchestrator's step log, so the queue's
  // own log can be compared whole.
  Lines queueLines;
  ProcLifecycleSerialExecutor executor(
      [&](const QString& l) { queueLines.push_back(l.toStdString()); });
  // A resume that fails in its slow step, a suspend queued behind it, and another resume.
  steps.slow = "processPendingMessages";
  steps.failing = "processPendingMessages";
  std::exception_ptr resumeFailure, suspendFailure, lastFailure;
  bool resumeDone = false, suspendDone = false, lastDone = false;
  // With nothing ahead of it, this operation starts inside enqueue and gets as far as the sleep in
  // its third step.
  auto resume =
      keepFailure(executor.enqueue(ProcLifecycleOperation::resume,
                                   [&] { return orchestrator.runResume(steps.resume()); }),
                  resumeFailure, resumeDone);
  // This callback is not called until the resume has ended. It captures by reference, so the
  // fixture and the locals must still exist then. None of its steps has the slow or failing name,
  // so it runs through without a wait.
  auto suspend =
      keepFailure(executor.enqueue(ProcLifecycleOperation::suspend,
                                   [&] { return orchestrator.runSuspend(steps.suspend()); }),
                  suspendFailure, suspendDone);
  auto last = keepFailure(
      executor.enqueue(ProcLifecycleOperation::resume, [&]() -> QCoro::Task<void> { co_return; }),
      lastFailure, lastDone);
  // The running resume is not counted; the two that wait are the suspend and the empty last
  // operation.
  EXPECT_EQ(executor.waitingCount(), 2);
  EXPECT_EQ(steps.ran, (std::vector<std::string>{"beginResumeReplay", "reopenStorage",
                                                 "processPendingMessages"}));
  EXPECT_FALSE(suspendDone);

  // One advance finishes all three: the resume wakes and throws, then the suspend and the last
  // operation run without sleeping.
  clock.advance(2s);
  ASSERT_TRUE(resumeDone && suspendDone && lastDone);
  EXPECT_EQ(steps.ran.size(), 3u + 8u);  // the suspend ran whole after the failed resume
  EXPECT_EQ(steps.ran[3], "beginSuspendPreparation");
  EXPECT_FALSE(suspendFailure);
  EXPECT_FALSE(lastFailure);
  // The pending number includes the operation just added, and remaining is what is left once one
  // is taken out. The first resume therefore logs pending=1 and then remaining=0 at once, and the
  // suspend starts with remaining=1 because the last operation still waits.
  EXPECT_EQ(queueLines,
            (Lines{"lifecycle queue enqueue operation=ProcLifecycleOperation.resume pending=1",
                   "lifecycle queue start operation=ProcLifecycleOperation.resume remaining=0",
                   "lifecycle queue enqueue operation=ProcLifecycleOperation.suspend pending=1",
                   "lifecycle queue enqueue operation=ProcLifecycleOperation.resume pending=2",
                   "lifecycle queue failed operation=ProcLifecycleOperation.resume "
                   "error=ProcLifecycleStepException(flow: ProcLifecycleFlow.resume, step: "
                   "ProcLifecycleStep.processPendingMessages, cause: step broke)",
                   "lifecycle queue start operation=ProcLifecycleOperation.suspend remaining=1",
                   "lifecycle queue complete operation=ProcLifecycleOperation.suspend",
                   "lifecycle queue start operation=ProcLifecycleOperation.resume remaining=0",
                   "lifecycle queue complete operation=ProcLifecycleOperation.resume"}));
  ASSERT_TRUE(resumeFailure);
  try {
    // The failure arrives in two layers: the executor's exception names the operation, and its
    // cause holds the orchestrator's step exception, which has to be rethrown separately.
    std::rethrow_exception(resumeFailure);
  } catch (const ProcLifecycleOperationException& e) {
    EXPECT_EQ(e.operation(), ProcLifecycleOperation::resume);
    try {
      std::rethrow_exception(e.cause());
    } catch (const ProcLifecycleStepException& step) {
      EXPECT_EQ(step.step(), ProcLifecycleStep::processPendingMessages);
    }
  }
}

}  // namespace
