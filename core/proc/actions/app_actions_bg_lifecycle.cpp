// Suspend and wake, close and reset of the background service, and the replays of parked
// inbound messages after a wake.
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <exception>
#include <filesystem>
#include <stdexcept>
#include <typeinfo>

#include "core/async/detached.h"
#include "core/bloc/channel_state.h"
#include "core/bloc/conn_state.h"
#include "core/data/my_vessa.h"
#include "core/data/records/channel_data.h"
#include "core/proc/actions/ack_pending_replay.h"
#include "core/proc/actions/app_actions_bg.h"
#include "core/proc/attachments/app_actions_bg_attachments.h"
#include "core/proc/bg/action_handler.h"
#include "core/proc/engine/proc_bg_msg.h"
#include "core/proc/msg/proc_lifecycle_exceptions.h"
#include "core/proc/msg/proc_lifecycle_orchestrator.h"
#include "core/proc/msg/proc_lifecycle_serial_executor.h"
#include "core/proc/msg/proc_processing_coordinator.h"

namespace {

// A step action from a plain call.
ProcLifecycleAction now(std::function<void()> call) {
  // The call runs when the step is invoked, not when the step list is built. It finishes before
  // the coroutine could suspend, so the captured function is not needed once the task is returned,
  // and an exception it throws travels through the task like that of an asynchronous step.
  return [call = std::move(call)]() -> QCoro::Task<void> {
    call();
    co_return;
  };
}

std::string lifecycleStepErrorText(const std::exception_ptr& error) {
  return lifecycleErrorText(error).toStdString();
}

// "<error>" + line break + what can be told of where it came from (its type).
std::string errorWithOrigin(const std::exception& e) {
  // typeid on a reference to a polymorphic object gives the thrown type rather than
  // std::exception; how the name is spelled depends on the compiler.
  return std::string(e.what()) + "\n" + typeid(e).name();
}

// Channels appear in ascending dbid order because the map is sorted: counts of 2 for channel 3 and
// 1 for channel 7 give "{3: 2, 7: 1}", and an empty map gives "{}".
std::string countsText(const std::map<int64_t, int64_t>& counts) {
  std::string out = "{";
  for (const auto& [channel, count] : counts) {
    // A length above 1 means an entry already follows the opening brace, so the first entry gets
    // no separator.
    if (out.size() > 1) out += ", ";
    out += std::to_string(channel) + ": " + std::to_string(count);
  }
  return out + "}";
}

}  // namespace

// ---- the engine's suspend drain and parked-message replay ----

QCoro::Task<void> AppActionsBG::drainEngineQueues() { return procMsg->drainMessageQueuesToVessa(); }

// Builds the dbid lookup afresh from the live channels at each call and hands it over to the
// engine. The shared pointers keep those channel states alive while the map exists, even if a
// channel is removed meanwhile. Entries without channel data have no dbid to file under and are
// left out.
QCoro::Task<void> AppActionsBG::replayPendingMessages() {
  std::map<int64_t, std::shared_ptr<ChannelState>> states;
  for (const auto& channel : connState->channels()) {
    if (channel && channel->channelData) states[channel->channelData->dbid] = channel;
  }
  return procMsg->processPendingMessages(std::move(states));
}

// ---- suspend and resume ----

QCoro::Task<void> AppActionsBG::runLifecycleOperation(ProcLifecycleOperation operation,
                                                      ProcLifecycleAction core, std::string name,
                                                      std::string startText) {
  Qlog::log().info("[AABG] " + name + "() " + startText);
  auto guard = scope_.enter();
  std::exception_ptr failure;
  try {
    co_await lifecycleExecutor->enqueue(operation, std::move(core));
  } catch (...) {
    // The failure is only stored here so that the guard check below runs on both paths after the
    // wait, before procMsg is touched.
    failure = std::current_exception();
  }
  guard.check();
  if (failure) {
    // The lifecycle is marked as failed before the same exception goes on to the caller, so
    // whoever handles it already finds the error state. The "complete" line is then not logged.
    procMsg->markLifecycleError(lifecycleStepErrorText(failure));
    std::rethrow_exception(failure);
  }
  Qlog::log().info("[AABG] " + name + "() complete");
}

QCoro::Task<void> AppActionsBG::desktopSuspend() {
  return runLifecycleOperation(
      ProcLifecycleOperation::suspend, [this] { return suspendCore(); }, "desktopSuspend",
      "starting");
}
// Does the same work as desktopSuspend; only the name in the log differs. closeCmd uses this one.
QCoro::Task<void> AppActionsBG::isolateSuspend() {
  return runLifecycleOperation(
      ProcLifecycleOperation::suspend, [this] { return suspendCore(); }, "isolateSuspend",
      "starting");
}
QCoro::Task<void> AppActionsBG::desktopWake() {
  return runLifecycleOperation(
      ProcLifecycleOperation::resume, [this] { return resumeCore(); }, "desktopWake", "restarting");
}

QCoro::Task<void> AppActionsBG::suspendCore() {
  auto guard = scope_.enter();
  // Taken before any step runs, so it records which relays were syncing before the steps close
  // them. Each suspend replaces the set of the previous one.
  const auto syncing = procMsg->coordinator().syncingRelayDbids();
  suspendSyncingRelayDbids = std::set<int64_t>(syncing.begin(), syncing.end());
  ProcBgMsg* engine = procMsg.get();
  ConnState* conn = connState.get();
  ProcBgConn* loop = procConn.get();
  MyVessa* store = myVessa.get();
  // The assignments only fill slots; runSuspend decides when each one runs. The raw pointers stay
  // valid because the services are set once and belong to this object.
  ProcSuspendActions steps;
  steps.beginSuspendPreparation = now([engine] { engine->beginSuspendPreparation(); });
  steps.cancelReconnects = now([loop] { loop->cancellAll(); });
  steps.pauseProcessing = now([engine] { engine->pauseProcessing(); });
  steps.closeRelays = [conn] { return conn->closeAllRelays(); };
  steps.drainDurableWork = [this] { return drainEngineQueues(); };
  steps.ackPendingReplay = [conn, engine]() -> QCoro::Task<void> {
    return ackPendingReplayOnInboundIdle(*conn, *engine);
  };
  steps.closeStorage = now([store] { store->closeAllBoxes(); });
  steps.markSuspended = now([engine] { engine->markSuspended(); });
  co_await lifecycleOrchestrator->runSuspend(std::move(steps));
  guard.check();
}

QCoro::Task<void> AppActionsBG::resumeCore() {
  auto guard = scope_.enter();
  // A copy, since the reconnect step needs the set during the resume while the member is cleared
  // at the end. If relays 3 and 5 were syncing at suspend, both go to connectAllRelayPools as
  // preferred and stay in lastResumePreferredRelayDbids afterwards.
  const std::set<int64_t> preferred = suspendSyncingRelayDbids;
  lastResumePreferredRelayDbids = preferred;
  ProcBgMsg* engine = procMsg.get();
  ConnState* conn = connState.get();
  MyVessa* store = myVessa.get();
  ProcResumeActions steps;
  steps.beginResumeReplay = now([engine] { engine->beginResumeReplay(); });
  steps.reopenStorage = now([store] { store->resume(); });
  steps.processPendingMessages = [this] { return replayPendingMessages(); };
  steps.reconnectRelays = [conn, preferred] { return conn->connectAllRelayPools(true, preferred); };
  steps.resumeProcessing = now([engine] { engine->resumeProcessing(); });
  steps.markLifecycleOnline = now([engine] { engine->markLifecycleOnline(); });
  co_await lifecycleOrchestrator->runResume(std::move(steps));
  guard.check();

  // Reached only when every awaited step succeeded. After a failed resume no replay is scheduled
  // and suspendSyncingRelayDbids keeps its content, so another wake still prefers the same relays.
  schedulePostResumePendingReplay();
  suspendSyncingRelayDbids.clear();
  // Renewal of expiring certificates, then a pass over every ultra pool; nothing waits.
  startDetached(orchActions->afterResume(), [](const std::string& error) {
    Qlog::log().error("[AABG] after-resume orchestrator work error: " + error);
  });
}

// Starts three independent tasks whose delays all count from this moment, not from one another,
// and returns without waiting. An error in one is logged and leaves the other two running.
void AppActionsBG::schedulePostResumePendingReplay() {
  for (const auto delay : kPostResumeReplayDelays) {
    startDetached(postResumePendingReplay(delay), [](const std::string& error) {
      Qlog::log().error("[AABG] post-resume pending replay error: " + error);
    });
  }
}

QCoro::Task<void> AppActionsBG::postResumePendingReplay(std::chrono::milliseconds delay) {
  auto guard = scope_.enter();
  co_await scope_.sleep(clock_, delay);
  guard.check();
  // A reset meanwhile erased the store; reading it now would reopen nothing but fail.
  if (connState->isShuttingDown()) co_return;
  // Read after the sleep, so the pass acts on what is parked now rather than at scheduling time.
  // With nothing parked it ends without a log line or a call into the engine.
  const auto counts = myVessa->getPendingMsgCountsByChannel();
  if (counts.empty()) co_return;
  Qlog::log().info("[AABG] post-resume pending replay after " + std::to_string(delay.count()) +
                   "ms: " + countsText(counts));
  // The counts only decide whether to replay and what to log; the replay itself covers every live
  // channel that has data.
  co_await replayPendingMessages();
  guard.check();
  procMsg->resumeProcessing();
}

// ---- reset ----

QCoro::Task<bool> AppActionsBG::resetApp() {
  auto guard = scope_.enter();
  try {
    // Nothing may reconnect, take in messages or write boxes into the folder being wiped: the
    // flag stops every connect attempt, queued reconnects go, the engine's loop stops.
    connState->beginShutdown();
    // Reconnects are cancelled after the shutdown flag is set, so an attempt that starts in
    // between already meets the flag.
    procConn->cancellAll();
    procMsg->coordinator().transitionLifecycle(ProcessingLifecycleState::shuttingDown);
    co_await connState->closeAllRelays();
    guard.check();
    // Erasing comes after the wait for the relays to close, so they are no longer delivering into
    // the store.
    myVessa->deleteAll();
  } catch (const TaskScopeClosed&) {
    // Caught ahead of the general handler so that a closed scope ends the operation instead of
    // being reported as a failed reset.
    throw;
  } catch (const std::exception& e) {
    Qlog::log().error(std::string("[AABG] resetApp() error:\n") + e.what());
    // Leaves before the cleanup below, so the log files and exported attachments stay, and the
    // shutdown begun above is not undone here.
    co_return false;
  }
  deleteResetArtifacts();
  co_return true;
}

// Best effort: each file has its own try block, so a failure on one is logged and the next is
// still attempted. Such a failure does not change the result of resetApp.
void AppActionsBG::deleteResetArtifacts() {
  for (const char* name : {"qex_bg.log", "qex_ui.log"}) {
    try {
      const std::filesystem::path path = std::filesystem::path(appDataDir) / name;
      std::error_code ec;
      // With an error code, exists returns false instead of throwing, so a path that cannot be
      // examined is skipped like a missing one.
      if (!std::filesystem::exists(path, ec)) continue;
      // remove also returns false when the file has vanished since the check, but then without an
      // error code; only a real error counts as a failure.
      if (!std::filesystem::remove(path, ec) && ec) throw std::runtime_error(ec.message());
    } catch (const std::exception& e) {
      Qlog::log().warning(std::string("[AABG] reset artifact cleanup skipped for ") + name + ": " +
                          e.what());
    }
  }
  // Exported attachments are decrypted copies: they must not outlive the reset either.
  if (attachmentActions) attachmentActions->cleanupTempAttachments();
}

// ---- handlers ----

// Runs a suspend or a wake for a command and answers `Result` with the command's id and
// whether it succeeded.
template <typename Result>
QCoro::Task<void> lifecycleCmd(int64_t id, std::string name,
                               std::function<QCoro::Task<void>()> operation,
                               AppActionsBG::Reply reply) {
  // The arguments are taken by value and so live in the coroutine while the operation is awaited.
  // An ordinary error becomes a reply with success false, whereas a closed scope is passed on and
  // no reply is sent.
  Qlog::log().trace("[PBGi] ISO -> " + name + "()");
  bool success = true;
  try {
    co_await operation();
  } catch (const TaskScopeClosed&) {
    throw;
  } catch (const std::exception& e) {
    Qlog::log().error("[PBGi] _" + name + "() error: " + e.what());
    success = false;
  }
  reply(Result(id, success));
}

// Not a coroutine itself: it copies the id out of cmd and returns the task, so cmd is not needed
// after the call.
QCoro::Task<void> AppActionsBG::desktopSuspendCmd(const DesktopSuspendCmd& cmd, Reply reply) {
  return lifecycleCmd<DesktopSuspendResult>(
      cmd.id, "desktopSuspendCmd", [this] { return desktopSuspend(); }, std::move(reply));
}

QCoro::Task<void> AppActionsBG::desktopWakeCmd(const DesktopWakeCmd& cmd, Reply reply) {
  return lifecycleCmd<DesktopWakeResult>(
      cmd.id, "desktopWakeCmd", [this] { return desktopWake(); }, std::move(reply));
}

QCoro::Task<void> AppActionsBG::closeCmd(const CloseCmd&, Reply reply) {
  try {
    co_await isolateSuspend();
  } catch (const TaskScopeClosed&) {
    throw;
  } catch (const std::exception& e) {
    // A failed suspend is only logged; closing goes on, because the UI worker still needs its
    // close notice.
    Qlog::log().error("[PBGi] Error during isolateSuspend on close: " + errorWithOrigin(e));
  }
  try {
    // Closed after the suspend, so the lines logged during it can still reach the file.
    Qlog::closeFileLogger();
  } catch (const std::exception& e) {
    Qlog::log().error("[PBGi] Error closing file logger: " + errorWithOrigin(e));
  }
  // Always id 0: the UI waits for the close notice, not for an answer to its command.
  reply(CloseResult());
  Qlog::log().info("[PBGi] Background isolate closed.");
}

QCoro::Task<void> AppActionsBG::resetAppCmd(const ResetAppCmd& cmd, Reply reply) {
  // Copied before the wait, because cmd is a reference that may not outlive the suspension.
  const int64_t id = cmd.id;
  const bool success = co_await resetApp();
  reply(ResetAppResult(id, success));
}

void AppActionsBG::registerLifecycleHandlers(ProcBgEntry& entry,
                                             std::function<AppActionsBG*()> actions) {
  // The getter is copied into each registration rather than moved, as the following ones need it
  // too.
  registerActionHandler(entry, actions, &AppActionsBG::desktopSuspendCmd);
  registerActionHandler(entry, actions, &AppActionsBG::desktopWakeCmd);
  registerActionHandler(entry, actions, &AppActionsBG::closeCmd);
  registerActionHandler(entry, actions, &AppActionsBG::resetAppCmd);
}
