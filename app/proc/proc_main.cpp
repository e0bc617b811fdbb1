/*
 * Starts the background worker through a launcher, turns the messages it sends into settled waits
 * or calls on the sink, and replaces or closes it. Callbacks of the child process enter at
 * isoMsgRcv, isoDone and workerExited. From there replies settle entries in waits_, while
 * notifications go to sink_. Losses found by the health probe, by an exit or by a desktop resume
 * or wake meet in workerLost, which schedules reCreateIsolate after a back-off. That path fails
 * the old waits, kills the old worker, runs createIsolate again and waits for the new worker's
 * notice. The coroutines share member state, so each enters scope_ and checks its guard after a
 * suspension before touching members.
 */
#include "app/proc/proc_main.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "app/proc/bg_worker_process.h"
#include "app/proc/proc_main_sink.h"
#include "app/ui_utilz/global_ui_alert.h"
#include "core/async/detached.h"
#include "core/async/next_loop_turn.h"
#include "core/async/time_limit.h"
#include "core/proc/bg/proc_bg_entry.h"
#include "core/proc/cmd/iso_cmd_codec.h"
#include "core/proc/cmd/iso_cmds.h"
#include "core/proc/cmd/iso_failure_reply.h"
#include "core/utilz/qlog.h"

namespace {

// One logger for the whole process, built at first use and shared by all ProcMain objects, which
// is why log() and setLog() can be static.
std::shared_ptr<LevelLogger>& procMainLogger() {
  static std::shared_ptr<LevelLogger> logger = Qlog::logErrorsOnly();
  return logger;
}

// What a detached task of the bridge reports when it fails.
void procMainDetachedError(const std::string& error) {
  ProcMain::log().error("[MAIN] ERR: " + error);
}

// Used for the log text alone; whether a refresh may run is decided by the canForceRefreshFcmToken
// hook.
constexpr int64_t kProcFcmCooldownMinutes = 60;

}  // namespace

// The reference stays valid until setLog replaces the logger, so fetch it anew for each line
// instead of keeping it.
LevelLogger& ProcMain::log() { return *procMainLogger(); }

// A null logger restores the errors-only default, so log() has an object to return after this call
// too.
void ProcMain::setLog(std::shared_ptr<LevelLogger> logger) {
  procMainLogger() = logger ? std::move(logger) : Qlog::logErrorsOnly();
}

// clock_ is a reference: a clock passed in the options must outlive this object. The launcher
// default is filled into options_ itself, because each re-creation starts its worker through the
// same launcher.
ProcMain::ProcMain(Options options)
    : options_(std::move(options)),
      clock_(options_.clock ? *options_.clock : Clock::system()),
      sink_(options_.sink ? options_.sink : std::make_shared<ProcMainSink>()) {
  if (!options_.launcher) options_.launcher = std::make_shared<BgWorkerProcessLauncher>();
  // By default a worker error goes to requestError; setRequestErrorHandler replaces this function
  // as a whole.
  requestErrorHandler_ = [this](int64_t id, const std::string& text) { requestError(id, text); };
}

// The scope closes first, so that coroutines woken by the failing waits stop at their guard and do
// not use members that are going away. The worker's callbacks capture this and are therefore
// removed before worker_ is destroyed.
ProcMain::~ProcMain() {
  scope_.close();
  healthCheckTimer_.reset();
  failPendingWaits(kClosedText);
  if (pendingExit_) pendingExit_->fail(kClosedText);
  if (worker_) {
    worker_->onMessage(nullptr);
    worker_->onClosed(nullptr);
    worker_->onExited(nullptr);
  }
}

QCoro::Task<std::unique_ptr<ProcMain>> ProcMain::create(std::optional<std::string> dataDir,
                                                        Options options) {
  // The constructor is private, so std::make_unique could not reach it.
  std::unique_ptr<ProcMain> main(new ProcMain(std::move(options)));
  main->dataDir_ = std::move(dataDir);
  co_await main->createIsolate(false);
  co_return main;
}

// ---- spawn and handshake ----

QCoro::Task<void> ProcMain::createIsolate(bool isReCreate) {
  // The rule for the coroutines here: after a co_await, call guard.check() before using a member,
  // because the object may have been destroyed during the wait. It then throws TaskScopeClosed,
  // which broad catch blocks must pass on.
  auto guard = scope_.enter();
  log().warning("[MAIN] Creating new isolate");
  backgroundSendPort_ = nullptr;
  workerHandle_ = nullptr;
  stopHealthCheckTimer();
  // A replaced worker has exited (re-creation waits for that) or never started.
  worker_.reset();
  // The flag describes the previous worker. Left set, it would make workerExited ignore the end of
  // the new one.
  workerKilled_ = false;
  knocksSent_ = knocksAnswered_ = 0;
  awaitingReady_ = isReCreate;

  CreateIsoParamsCmd params;
  params.appDataDir = dataDir_.value_or("");
  params.isReCreate = isReCreate;
  params.nativeConverter = CreateIsoParamsCmd::kPluginNativeImageConverter;
  std::unique_ptr<BgWorkerChild> child;
  try {
    child = options_.launcher->start(params);
  } catch (const std::exception& e) {
    log().error(std::string("[MAIN] Background isolate ERROR: ") + e.what());
    startupError(std::string("Background service could not start: ") + e.what());
    co_return;
  }
  // The callbacks use raw for comparison alone. A late message or close from a replaced worker no
  // longer matches worker_ and is dropped; workerExited makes the same comparison itself.
  BgWorkerChild* raw = child.get();
  child->onMessage([this, raw](vessa::Value message) {
    if (worker_.get() == raw) isoMsgRcv(std::move(message));
  });
  child->onClosed([this, raw] {
    if (worker_.get() == raw) isoDone();
  });
  child->onExited([this, raw](BgWorkerExit exit) { workerExited(raw, exit); });
  worker_ = std::move(child);
  workerHandle_ = raw;

  if (!backgroundSendPort_) {
    // The local copy keeps the wait alive, since the handshake, workerExited and failPendingWaits
    // take it out of pendingSendPort_ before they settle it.
    auto wait = std::make_shared<ReplyWait>();
    pendingSendPort_ = wait;
    bool timedOut = false;
    try {
      co_await withTimeLimit(ReplyWait::wait(wait), kStartupLimit, clock_);
    } catch (const TimeLimitExceeded&) {
      timedOut = true;
    } catch (const BgServiceError&) {
      // Ended before its port: the start-up error path has the reason.
      guard.check();
      pendingSendPort_.reset();
      co_return;
    }
    guard.check();
    pendingSendPort_.reset();
    if (timedOut) {
      // Running out of time does not settle the wait itself, so it is failed here by hand.
      wait->fail(kStartupTimeoutText);
      log().error(std::string("[MAIN] ") + kStartupTimeoutText);
      startupError(kStartupTimeoutText);
      co_return;
    }
  }
  // Reached with a port only. After a failed start no checks run, unless reCreateIsolate starts
  // them for its retry.
  startHealthCheckTimer();
}

QCoro::Task<std::shared_ptr<const IsoInitResult>> ProcMain::getIsoInitResult() {
  auto guard = scope_.enter();
  // A start-up error that came before this call is thrown once and then forgotten; it wins over a
  // buffered result.
  if (bufferedStartupError_) {
    const std::string text = *bufferedStartupError_;
    bufferedStartupError_.reset();
    throw BgServiceError(text);
  }
  // The snapshot may arrive before or after this call: handleCommand buffers it when nobody waits,
  // and otherwise it completes the wait below. Taking it empties the buffer, so a second call
  // waits for another snapshot and fails after 15 s without one.
  std::shared_ptr<const IsoInitResult> result = std::exchange(bufferedInitResult_, nullptr);
  if (!result) {
    auto wait = waits_.expect(IsoCmdType::IsoInitResult, 0);
    bool timedOut = false;
    ReplyWait::Reply reply;
    try {
      reply = co_await withTimeLimit(ReplyWait::wait(wait), kStartupLimit, clock_);
    } catch (const TimeLimitExceeded&) {
      timedOut = true;
    }
    guard.check();
    if (timedOut) {
      waits_.forget(wait);
      wait->fail(kStartupTimeoutText);
      log().error(std::string("[MAIN] ") + kStartupTimeoutText);
      throw BgServiceError(kStartupTimeoutText);
    }
    result = std::static_pointer_cast<const IsoInitResult>(reply);
  }
  // A missing port is logged but does not fail the call: the snapshot is still returned.
  if (!backgroundSendPort_)
    log().error("[MAIN] Background service not initialized (_backgroundSendPort is null)");
  co_return result;
}

// ---- receive loop ----

void ProcMain::isoMsgRcv(vessa::Value message) {
  // A failure ends the handling of this one message and does not travel back into the child's
  // callback.
  try {
    handleMessage(message);
  } catch (const std::exception& e) {
    log().error(std::string("[MAIN] ERR handling a background message: ") + e.what());
  }
}

void ProcMain::handleMessage(const vessa::Value& message) {
  if (const auto* map = message.getIf<vessa::Map>()) {
    const vessa::Value* port = map->find(vessa::Value(ProcBgEntry::kPortKey));
    // The handshake is a map with an integer under the port key and no class key. The integer's
    // value is not used: what is stored as the port is the child object. The probe counters
    // restart here, so they cover one connection.
    if (port && port->isInt() && !map->find(vessa::Value(IsoCmd::kClassKey))) {
      backgroundSendPort_ = worker_.get();
      knocksSent_ = knocksAnswered_ = 0;
      if (auto wait = std::exchange(pendingSendPort_, nullptr)) wait->complete(nullptr);
      log().info("[MAIN] Background service connected.");
      return;
    }
  }
  IsoDecoded decoded = IsoCmdCodec::decode(message);
  if (auto* refusal = std::get_if<IsoRefusal>(&decoded)) {
    // Only kinds and keys are shown: a message may carry secrets.
    switch (refusal->reason) {
      case IsoRefusal::Reason::actionMap:
      case IsoRefusal::Reason::unknownClass:
        log().error("[MAIN] Message from background: " + IsoCmdCodec::describe(message));
        break;
      case IsoRefusal::Reason::malformed:
        log().fatal("[MAIN] Unknown message: " + refusal->text + " (type: malformed command)");
        break;
      case IsoRefusal::Reason::notAMap:
        log().fatal("[MAIN] Unknown message: " + refusal->text +
                    " (type: " + IsoCmdCodec::describe(message) + ")");
        break;
    }
    return;
  }
  // Shared ownership lets the waits and the init buffer keep the reply after this call has
  // returned.
  std::shared_ptr<const IsoCmd> cmd = std::move(std::get<std::unique_ptr<IsoCmd>>(decoded));
  try {
    handleCommand(cmd);
  } catch (const std::exception& e) {
    // A reply whose handling failed still ends the request waiting for it, with the error:
    // nothing else would (requests have no time limit).
    const std::string text = e.what();
    log().error("[MAIN] ERR handling " + std::string(cmd->className()) + ": " + text);
    // Waits for a shared package are ended whatever their id, just as handleCommand completes
    // them.
    if (cmd->type() == IsoCmdType::IsoSharePkgResult)
      waits_.failEvery(IsoCmdType::IsoSharePkgResult, text);
    else
      waits_.fail(cmd->type(), cmd->id, text);
  }
}


// Three groups pass through the switch: messages tied to the worker's life, notifications for the
// sink, and replies of the request table. The last have no case of their own and continue below
// it.
void ProcMain::handleCommand(std::shared_ptr<const IsoCmd> cmd) {
  const IsoCmd& c = *cmd;
  switch (c.type()) {
    case IsoCmdType::IsoInitResult:
      if (!waits_.complete(cmd))
        bufferedInitResult_ = std::static_pointer_cast<const IsoInitResult>(cmd);
      log().info("[MAIN] Background service initialized");
      return;
    case IsoCmdType::MiscError: {
      const std::string& text = isoAs<MiscError>(c)->error;
      log().error("[MAIN] Error from isolate: " + text);
      // A pending request is looked up before the id is judged. Id 7 with a request waiting goes
      // to the handler, id 7 without one is just logged, and id 0 or -1 without one counts as a
      // start-up error.
      if (waits_.hasRequest(c.id)) {
        requestErrorHandler_(c.id, text);
        return;
      }
      // Requests carry ids from 1: an error for one that has already ended is only logged.
      if (c.id > 0) return;
      startupError(text);
      return;
    }
    case IsoCmdType::KnockKnockResult:
      // The counts decide, not the order of arrival. With one probe sent, the first result gives 1
      // > 1, not ready; the second gives 2 > 1, ready, whichever of the two was the worker's own
      // notice.
      ++knocksAnswered_;
      // The worker answers every probe; one answer more than probes sent is a re-created
      // worker's own notice that its services are up.
      if (awaitingReady_ && knocksAnswered_ > knocksSent_) {
        awaitingReady_ = false;
        workerReady();
      }
      // Comes after awaitingReady_ is cleared, so that waitIsoReady, once woken, finds its loop
      // condition false and returns.
      waits_.completeEvery(IsoCmdType::KnockKnockResult, cmd);
      log().trace(std::string("[MAIN] Background service knockKnock: ") +
                  (isoAs<KnockKnockResult>(c)->alive ? "true" : "false"));
      return;
    case IsoCmdType::CloseResult:
      waits_.completeEvery(IsoCmdType::CloseResult, cmd);
      log().info("[MAIN] Background service closed successfully");
      return;
    case IsoCmdType::BgLogMessage:
      Qlog::appendToLogList(isoAs<BgLogMessage>(c)->line);
      return;
    case IsoCmdType::UIForceRefreshFCMTokenCmd:
      // This handler is synchronous while the refresh has to wait, so it runs detached and reports
      // a failure through procMainDetachedError.
      startDetached(procUIForceRefreshFcmToken(isoAs<UIForceRefreshFCMTokenCmd>(c)->relayDbid),
                    procMainDetachedError);
      return;
    case IsoCmdType::UISendMsgCmd: {
      const auto& data = isoAs<UISendMsgCmd>(c)->data;
      sink_->inMessageProc(data.channelDbid, data.msg());
      return;
    }
    case IsoCmdType::UINewMsgCountCmd: {
      const auto* m = isoAs<UINewMsgCountCmd>(c);
      sink_->procNewMsgCount(m->channelDbid, m->newMsgCount);
      return;
    }
    case IsoCmdType::UISentStatusCmd: {
      const auto* m = isoAs<UISentStatusCmd>(c);
      sink_->procSentStatus(m->channel, m->ts, m->success, m->localSerial);
      return;
    }
    case IsoCmdType::UITotalMsgCountCmd: {
      const auto* m = isoAs<UITotalMsgCountCmd>(c);
      sink_->procTotalMsgCount(m->relayDbid, m->totalMsgCount);
      return;
    }
    case IsoCmdType::UIRelaySyncStartCmd: {
      const auto* m = isoAs<UIRelaySyncStartCmd>(c);
      sink_->procRelaySyncStart(m->relayDbid, m->totalMsgCount);
      return;
    }
    case IsoCmdType::UIRelaySyncDoneCmd:
      sink_->procRelaySyncDone(isoAs<UIRelaySyncDoneCmd>(c)->relayDbid);
      return;
    case IsoCmdType::UIBgActivityCmd:
      sink_->procBgActivity(*isoAs<UIBgActivityCmd>(c));
      return;
    case IsoCmdType::UISomebodyAliasUpdateCmd:
      sink_->procSomebodyAliasUpdate(*isoAs<UISomebodyAliasUpdateCmd>(c));
      return;
    case IsoCmdType::UIChannelReactionCmd:
      sink_->procUIChannelReaction(*isoAs<UIChannelReactionCmd>(c));
      return;
    case IsoCmdType::UIAttachmentProgressCmd:
      sink_->procUIAttachmentProgress(*isoAs<UIAttachmentProgressCmd>(c));
      return;
    case IsoCmdType::UIAttachmentReceivedCmd:
      sink_->procUIAttachmentReceived(*isoAs<UIAttachmentReceivedCmd>(c));
      return;
    case IsoCmdType::UIClearChannelMessagesCmd:
      sink_->procClearChannelMessagesCmd(*isoAs<UIClearChannelMessagesCmd>(c));
      return;
    case IsoCmdType::UIChannelReadOnlyCmd:
      sink_->procChannelReadOnlyCmd(*isoAs<UIChannelReadOnlyCmd>(c));
      return;
    case IsoCmdType::IsoRelayState:
      sink_->procIsoRelayState(*isoAs<IsoRelayState>(c));
      return;
    case IsoCmdType::RelayConnectionStateResult:
      sink_->procRelayConnectionState(*isoAs<RelayConnectionStateResult>(c));
      return;
    case IsoCmdType::RelayConnectionErrorResult:
      sink_->procRelayConnectionError(*isoAs<RelayConnectionErrorResult>(c));
      return;
    case IsoCmdType::IsoSharePkgResult: {
      const auto* result = isoAs<IsoSharePkgResult>(c);
      // An error that is present but empty is still a failure; it gets a substitute text so that
      // the waiting side has something to show.
      if (result->error) {
        // A failed import: the model takes nothing, the waiting acceptance gets the reason.
        const std::string text = result->error->empty() ? "Unknown error" : *result->error;
        log().error("[MAIN] Background service shared channel import failed: " + text);
        waits_.failEvery(IsoCmdType::IsoSharePkgResult, text);
        return;
      }
      // The sink takes the channel before the waits complete, so whoever waits resumes with the
      // model already updated. If the sink throws, handleMessage fails those waits with the error.
      sink_->procIsoSharePkgResult(*result);
      waits_.completeEvery(IsoCmdType::IsoSharePkgResult, cmd);
      return;
    }
    default:
      break;
  }
  // Logged before the lookup, so the line is written for a reply that nobody waits for any more as
  // well.
  logRequestReply(c);
  if (waits_.complete(cmd)) return;
  if (c.type() == IsoCmdType::SendMsgResult) {
    log().warning("[MAIN] SendMsgResult id=" + std::to_string(c.id) +
                  ": no matching completer (already completed or missing)");
    return;
  }
  if (IsoFailureReply::modeOf(c.type())) {  // a command: the worker never sends one
    log().fatal("[MAIN] Unknown message: " + c.toString() + " (type: " + c.className() + ")");
    return;
  }
  log().trace("[MAIN] Reply without a waiting request: " + std::string(c.className()) +
              " id=" + std::to_string(c.id));
}

// The end of the stream is not counted as a loss here. worker_ stays until its exit is reported;
// if that does not come, the next health probe cannot be sent without a port and reports the loss.
void ProcMain::isoDone() {
  log().fatal("[PROC] isolate messages stream 'isDone' called, IPS message stream closed");
  workerHandle_ = nullptr;
  backgroundSendPort_ = nullptr;
}

void ProcMain::workerExited(BgWorkerChild* child, BgWorkerExit exit) {
  // Stands before the workerKilled_ test, because a killed worker's exit is exactly what
  // killWorker waits for.
  if (pendingExit_ && child == worker_.get()) pendingExit_->complete(nullptr);
  // The end of a replaced worker or of one we killed is expected: no error text, no alert and no
  // counted loss.
  if (child != worker_.get() || workerKilled_) return;
  std::string text;
  if (exit.clean()) {
    log().error("[MAIN] Background isolate EXITED (onExit received)");
    text = "Background isolate exited unexpectedly during startup";
  } else {
    log().error("[MAIN] Background isolate ERROR: " + exit.text());
    text = "Background isolate crashed: " + exit.text();
  }
  startupError(text);
  // A worker that ends before its port ends the wait for it at once.
  if (auto wait = std::exchange(pendingSendPort_, nullptr)) wait->fail(text);
  // Before the application is initialised, or after close, the exit leads to no re-creation.
  if (!options_.hooks.isInitialized() || closed_) return;  // start-up: its error path has it
  backgroundSendPort_ = nullptr;
  // The exit is heard at once, whatever the window's state: the health check may be paused.
  if (reCreating_) {
    // A re-created worker that ended before it was ready: the re-creation counts it.
    waits_.failEvery(IsoCmdType::KnockKnockResult, text);
    return;
  }
  workerLost(LossKind::stopped);
}

// The text reaches getIsoInitResult either way: it fails the call already waiting, or is kept for
// the next one. A later error overwrites a kept one.
void ProcMain::startupError(const std::string& text) {
  if (!waits_.fail(IsoCmdType::IsoInitResult, 0, text)) bufferedStartupError_ = text;
}

// pendingExit_ is left out on purpose of order: reCreateIsolate and close call this before they
// wait in killWorker for the exit.
void ProcMain::failPendingWaits(const std::string& text) {
  waits_.failAll(text);
  failAttachmentMetaLoads(text);
  if (auto wait = std::exchange(pendingSendPort_, nullptr)) wait->fail(text);
}

// Nothing is queued for a later worker. A missing port and a refused write give the caller the
// same error.
void ProcMain::send(const IsoCmd& cmd) {
  if (!backgroundSendPort_) throw BgServiceError(kNotConnectedText);
  if (!backgroundSendPort_->send(cmd.toMap())) throw BgServiceError(kNotConnectedText);
}

void ProcMain::setRequestErrorHandler(
    std::function<void(int64_t id, const std::string& text)> handler) {
  requestErrorHandler_ = std::move(handler);
}

int64_t ProcMain::workerProcessId() const { return worker_ ? worker_->processId() : 0; }

// ---- health check ----

bool ProcMain::healthCheckRunning() const {
  // After a failed check the timer object still exists but holds no next tick, which counts as not
  // running.
  return healthCheckTimer_ && healthCheckTimer_->next && healthCheckTimer_->next->active();
}

// Replaces a timer that may still be there, so two series of ticks cannot run side by side. The
// first probe comes 15 s from now, not at once.
void ProcMain::startHealthCheckTimer() {
  healthCheckTimer_.emplace();
  armHealthTick();
  log().info("[MAIN] Health check timer started (15s interval)");
}

void ProcMain::stopHealthCheckTimer() { healthCheckTimer_.reset(); }

void ProcMain::armHealthTick() {
  // Arming before probing keeps the period at 15 s however long the probe takes. A probe ends
  // within its 3 s limit, well before the next tick.
  healthCheckTimer_->next = clock_.singleShot(kHealthCheckPeriod, [this] {
    armHealthTick();  // periodic: the next tick is due 15 s after this one
    startDetached(healthTick(), procMainDetachedError);
  });
}

QCoro::Task<void> ProcMain::healthTick() {
  auto guard = scope_.enter();
  const bool alive = co_await isIsolateAlive(kHealthProbeLimit);
  guard.check();
  if (alive) {
    log().trace("[MAIN] Isolate health check passed");
    co_return;
  }
  log().error("[MAIN] Isolate health check FAILED - isolate is unresponsive");
  // Cancelled but kept: only a pause and a resume start the checks again.
  if (healthCheckTimer_) healthCheckTimer_->next.reset();
  workerLost(LossKind::unresponsive);
}

// Stops future ticks. A probe already under way still finishes and can still report a loss.
void ProcMain::pauseHealthCheck() {
  if (!healthCheckTimer_) return;
  healthCheckTimer_.reset();
  log().info("[MAIN] Health check timer PAUSED");
}

void ProcMain::resumeHealthCheck() {
  // After a failed restart there is no worker, and the checks are what tries again.
  if (healthCheckTimer_ || closed_ || (!workerHandle_ && !restartFailed_)) return;
  startHealthCheckTimer();
  log().info("[MAIN] Health check timer RESUMED");
}

// No answer in time and a probe that could not be sent both come back as false; TaskScopeClosed
// alone passes through.
QCoro::Task<bool> ProcMain::isIsolateAlive(std::chrono::milliseconds timeout) {
  auto guard = scope_.enter();
  std::string error;
  try {
    const bool alive = co_await isoKnockKnock(timeout);
    guard.check();
    co_return alive;
  } catch (const TaskScopeClosed&) {
    throw;
  } catch (const std::exception& e) {
    error = e.what();
  }
  guard.check();
  log().error("[MAIN] Knock-knock check failed: " + error);
  co_return false;
}

QCoro::Task<bool> ProcMain::isoKnockKnock(std::chrono::milliseconds timeout) {
  auto guard = scope_.enter();
  // Registered before sending, so that the answer finds a wait whenever it arrives. If the send
  // throws, the wait is removed again.
  auto wait = waits_.expect(IsoCmdType::KnockKnockResult, 0);
  try {
    send(KnockKnockCmd(0));
  } catch (...) {
    waits_.forget(wait);
    throw;
  }
  // Counted after a successful send, since an unsent probe gets no answer and would hold back the
  // readiness test. A probe that times out stays counted, because its late answer will be counted
  // too.
  ++knocksSent_;
  bool timedOut = false;
  try {
    co_await withTimeLimit(ReplyWait::wait(wait), timeout, clock_);
  } catch (const TimeLimitExceeded&) {
    timedOut = true;
  }
  guard.check();
  if (timedOut) {
    waits_.forget(wait);
    wait->fail("timed out");
    log().fatal("[MAIN] _isoKnockKnock timed out");
    co_return false;
  }
  // Any KnockKnockResult that arrives in time means alive, including a late answer to an earlier
  // probe; the flag it carries is just logged.
  co_return true;
}

// ---- re-creation ----

std::chrono::milliseconds ProcMain::reCreateDelay(int failuresInRow) {
  // Losses 1, 2, 3 and 4 in a row give 0, 1000, 2000 and 4000 ms. The eighth would reach 64000 and
  // is cut to 60000. The loop ends once the maximum is reached, so a long row cannot overflow the
  // delay.
  if (failuresInRow <= 1) return std::chrono::milliseconds(0);
  std::chrono::milliseconds delay = kReCreateFirstBackoff;
  for (int n = 2; n < failuresInRow && delay < kReCreateMaxBackoff; ++n) delay *= 2;
  return std::min(delay, kReCreateMaxBackoff);
}

void ProcMain::workerLost(LossKind kind) {
  if (closed_ || !options_.hooks.isInitialized()) return;
  // One dead worker can be reported by its exit, a probe and a resume. Reports after the first are
  // dropped here and do not lengthen the row.
  if (reCreating_ || reCreatePending_) {
    log().warning("[MAIN] Background service re-creation already running; request ignored");
    return;
  }
  // Cancelled before counting, or the lost worker's timer could later set the row back to 0.
  healthyTimer_.reset();
  ++failuresInRow_;
  const std::chrono::milliseconds delay = reCreateDelay(failuresInRow_);
  log().error("[MAIN] Background service lost " + std::to_string(failuresInRow_) +
              " time(s) in a row; re-created in " + std::to_string(delay.count()) + " ms");
  if (kind == LossKind::stopped && failuresInRow_ == 1)
    GlobalUIAlert::showError(QString::fromUtf8(kStoppedAlert));
  // Equality shows this alert once per row, at the third loss. The wait is then 2000 ms, and (2000
  // + 999) / 1000 gives "2 s"; part seconds are rounded up.
  if (failuresInRow_ == kKeepsStoppingAfter)
    GlobalUIAlert::showError(QString::fromUtf8(kKeepsStoppingAlert) +
                             QString::number((delay.count() + 999) / 1000) + QStringLiteral(" s"));
  // Set before anything is scheduled, so that a second report in the meantime is ignored.
  reCreatePending_ = true;
  if (delay.count() == 0) {
    // Not from inside the exit's own handler: the re-creation drops that worker's handle.
    startDetached(reCreateOnNextTurn(kind), procMainDetachedError);
    return;
  }
  reCreateTimer_ = clock_.singleShot(
      delay, [this, kind] { startDetached(reCreateOnNextTurn(kind), procMainDetachedError); });
}

QCoro::Task<void> ProcMain::reCreateOnNextTurn(LossKind kind) {
  auto guard = scope_.enter();
  // The extra turn also lets the back-off timer's callback return before its handle is dropped
  // below.
  co_await NextLoopTurn{};
  guard.check();
  reCreatePending_ = false;
  reCreateTimer_.reset();
  co_await reCreateIsolate(kind);
}

QCoro::Task<bool> ProcMain::killWorker() {
  auto guard = scope_.enter();
  if (!worker_ || worker_->exited()) co_return true;
  // Set before kill(), so that workerExited already takes the exit as ours when it is reported.
  workerKilled_ = true;
  // An unsettled wait is shared: close() called during a re-creation waits for the same exit. A
  // settled one cannot be used again and is replaced.
  if (!pendingExit_ || pendingExit_->settled()) pendingExit_ = std::make_shared<ReplyWait>();
  auto wait = pendingExit_;
  worker_->kill();
  bool exited = true;
  try {
    co_await withTimeLimit(ReplyWait::wait(wait), kExitLimit, clock_);
  } catch (const TimeLimitExceeded&) {
    exited = false;
  }
  guard.check();
  if (!exited) wait->fail("not exited");
  co_return exited;
}

QCoro::Task<void> ProcMain::reCreateIsolate(LossKind kind) {
  auto guard = scope_.enter();
  if (closed_ || !options_.hooks.isInitialized()) co_return;
  if (reCreating_) {
    log().warning("[MAIN] Background service re-creation already running; request ignored");
    co_return;
  }
  reCreating_ = true;
  if (kind == LossKind::unresponsive)
    GlobalUIAlert::showError(QString::fromUtf8(kUnresponsiveAlert));
  options_.hooks.resetUI();
  stopHealthCheckTimer();
  // The port goes before the waits fail, so a request made in response to such a failure is
  // refused at once instead of going to the dying worker.
  backgroundSendPort_ = nullptr;
  failPendingWaits(kRestartedText);
  // The old worker goes first: it holds the store's file locks until it has exited.
  const bool stopped = co_await killWorker();
  guard.check();
  // No second worker is started beside one that is still running, because the old one may still
  // hold the store's locks.
  if (!stopped) {
    reCreating_ = false;
    log().error(std::string("[MAIN] ") + kNotStoppedText);
    GlobalUIAlert::showError(QString::fromUtf8(kNotStoppedText));
    co_return;
  }
  // close() may have run during the wait for the exit; a worker started now would have nobody to
  // stop it.
  if (closed_) {
    reCreating_ = false;
    co_return;
  }
  co_await createIsolate(true);
  guard.check();
  // createIsolate returns normally after a failed start too, so the port is the test for success.
  if (!backgroundSendPort_) {
    // The worker could not start or never sent its port. The user is told, and it is tried
    // again after its back-off; the health check runs on meanwhile.
    reCreating_ = false;
    // Lets resumeHealthCheck start the checks although there is no worker handle.
    restartFailed_ = true;
    const std::string reason =
        std::exchange(bufferedStartupError_, std::nullopt).value_or(kStartupTimeoutText);
    log().error(std::string("[MAIN] ") + kNotRestartedText + ": " + reason);
    GlobalUIAlert::showError(QString::fromUtf8(kNotRestartedText) + QStringLiteral(": ") +
                             QString::fromStdString(reason));
    if (!closed_) startHealthCheckTimer();
    // reCreating_ has to be false by now, or workerLost would ignore this call and no retry would
    // be scheduled.
    workerLost(LossKind::notStarted);
    co_return;
  }
  restartFailed_ = false;
  // reCreating_ stays true during this wait, so an exit in this phase is left by workerExited to
  // the test at the end and is counted once.
  co_await waitIsoReady();
  guard.check();
  reCreating_ = false;
  // Ended before it was ready. One not ready in time is left to the health check; its notice
  // still counts when it comes later.
  if (!worker_ || worker_->exited()) workerLost(LossKind::notStarted);
}

void ProcMain::workerReady() {
  // The row ends 60 s after the notice, not at the notice itself. A worker that becomes ready and
  // dies after 10 s therefore still lengthens it.
  healthyTimer_ = clock_.singleShot(kHealthyRun, [this] {
    healthyTimer_.reset();
    failuresInRow_ = 0;
  });
  // The new worker knows nothing of what the window shows: it is told, and asked for it again.
  options_.hooks.reCreated();
}

QCoro::Task<void> ProcMain::waitIsoReady() {
  auto guard = scope_.enter();
  // One deadline covers all turns of the loop. If an answer to a probe wakes it after 4 s, the
  // next wait gets the remaining 11 s.
  const std::chrono::milliseconds deadline = clock_.steadyNow() + kStartupLimit;
  // Answers to probes come on the same slot: wait on until the worker's own notice.
  while (awaitingReady_) {
    const std::chrono::milliseconds left = deadline - clock_.steadyNow();
    auto wait = waits_.expect(IsoCmdType::KnockKnockResult, 0);
    bool timedOut = left.count() <= 0;
    try {
      if (!timedOut) co_await withTimeLimit(ReplyWait::wait(wait), left, clock_);
    } catch (const TimeLimitExceeded&) {
      timedOut = true;
    } catch (const BgServiceError& e) {
      // Raised when the worker exits or the waits are failed by close. The method still returns
      // normally, so reCreateIsolate checks the worker afterwards.
      guard.check();
      log().error(std::string("[MAIN] Background service not ready: ") + e.what());
      co_return;
    }
    guard.check();
    if (timedOut) {
      waits_.forget(wait);
      wait->fail("timed out");
      log().error("[MAIN] Background service not ready within 15 s after its restart");
      co_return;
    }
  }
}

// ---- desktop resume, sleep and wake ----

QCoro::Task<void> ProcMain::appResumeDesktop() {
  auto guard = scope_.enter();
  // Uses the default limit of 2 s, shorter than the 3 s of the periodic check.
  const bool alive = co_await isIsolateAlive();
  guard.check();
  if (alive)
    log().info("[MAIN] Desktop has focus also, isolate is healthy");
  else
    workerLost(LossKind::unresponsive);
}

QCoro::Task<void> ProcMain::appSleepDesktop() {
  auto guard = scope_.enter();
  try {
    co_await desktopSleep();
  } catch (const TaskScopeClosed&) {
    throw;
  } catch (const std::exception& e) {
    log().error(std::string("[MAIN] desktopSleep failed: ") + e.what());
  }
}

QCoro::Task<void> ProcMain::appWakeDesktop() {
  auto guard = scope_.enter();
  // Probed first: a worker that does not answer is replaced, and no wake command is sent to it.
  const bool alive = co_await isIsolateAlive();
  guard.check();
  if (!alive) {
    workerLost(LossKind::unresponsive);
    co_return;
  }
  try {
    co_await desktopWake();
  } catch (const TaskScopeClosed&) {
    throw;
  } catch (const std::exception& e) {
    log().error(std::string("[MAIN] desktopWake failed: ") + e.what());
  }
}

QCoro::Task<bool> ProcMain::desktopSleep() {
  return lifecycleRequest(DesktopSuspendCmd(0), IsoCmdType::DesktopSuspendResult);
}

QCoro::Task<bool> ProcMain::desktopWake() {
  return lifecycleRequest(DesktopWakeCmd(0), IsoCmdType::DesktopWakeResult);
}

// cmd refers to a temporary of desktopSleep or desktopWake, so it must not be used after the first
// co_await. The wait has no time limit: it ends with the reply, or with an error when a
// re-creation or close fails the waits.
QCoro::Task<bool> ProcMain::lifecycleRequest(const IsoCmd& cmd, IsoCmdType replyType) {
  auto guard = scope_.enter();
  auto wait = waits_.expect(replyType, 0);
  try {
    send(cmd);
  } catch (...) {
    waits_.forget(wait);
    throw;
  }
  ReplyWait::Reply reply = co_await ReplyWait::wait(wait);
  guard.check();
  if (const auto* r = isoAs<DesktopSuspendResult>(*reply)) co_return r->success;
  if (const auto* r = isoAs<DesktopWakeResult>(*reply)) co_return r->success;
  co_return false;
}

// ---- close ----

QCoro::Task<void> ProcMain::close() {
  auto guard = scope_.enter();
  if (closed_) co_return;
  // Set before the first wait, so that losses, a resumed health check and a running re-creation
  // see it and start nothing new.
  closed_ = true;
  stopHealthCheckTimer();
  failPendingWaits(kClosedText);
  if (worker_) {
    if (backgroundSendPort_) {
      // Registered after failPendingWaits, which would otherwise have failed this wait as well.
      auto wait = waits_.expect(IsoCmdType::CloseResult, 0);
      bool timedOut = false;
      std::string error;
      try {
        send(CloseCmd(0));
        co_await withTimeLimit(ReplyWait::wait(wait), kCloseLimit, clock_);
      } catch (const TimeLimitExceeded&) {
        timedOut = true;
      } catch (const TaskScopeClosed&) {
        throw;
      } catch (const std::exception& e) {
        error = e.what();
      }
      guard.check();
      waits_.forget(wait);
      wait->fail(kClosedText);
      if (timedOut)
        log().error(
            "[MAIN] close() timed out after 15s waiting for background isolate — forcing "
            "shutdown");
      else if (!error.empty())
        log().error("[MAIN] ERR during close: " + error);
    }
    // Without a port there is nothing to wait for: the worker is stopped at once.
    worker_->closePort();
    // The result is not used: close() completes even if the worker has not gone within 5 s. With
    // the 15 s for the reply, the two limits add up to 20 s.
    co_await killWorker();
    guard.check();
  }
  workerHandle_ = nullptr;
  backgroundSendPort_ = nullptr;
  log().error("[MAIN] ProcBG closed");
}

// ---- push token ----

QCoro::Task<void> ProcMain::procUIForceRefreshFcmToken(int64_t relayDbid) {
  auto guard = scope_.enter();
  const std::string dbid = std::to_string(relayDbid);
  log().info("[MAIN] FCM_ERROR received from relay dbid: " + dbid +
             " - checking if refresh needed");
  if (options_.hooks.canForceRefreshFcmToken()) {
    log().info("[MAIN] FCM token force refresh triggered by relay dbid: " + dbid);
    // A local copy keeps the callable alive while its coroutine is suspended, even if this object
    // and its hooks are destroyed meanwhile.
    auto refresh = options_.hooks.forceRefreshFcmToken;
    const std::optional<std::string> token = co_await refresh();
    guard.check();
    if (!token)
      log().warning("[MAIN] FCM token refresh failed or not supported on this platform");
    else
      log().info("[MAIN] FCM token refreshed successfully, new token will be sent to relays");
    co_return;
  }
  // Without a recorded refresh the time counts from the epoch, so the logged minutes become very
  // large. A refresh 1500000 ms ago gives 25.
  const int64_t last = options_.hooks.fcmTokenLastRefreshedMs().value_or(0);
  const int64_t minutes = (clock_.nowMs() - last) / 60000;
  log().info("[MAIN] FCM token refresh skipped - last refresh was " + std::to_string(minutes) +
             " minutes ago (cooldown: " + std::to_string(kProcFcmCooldownMinutes) + " min)");
}
