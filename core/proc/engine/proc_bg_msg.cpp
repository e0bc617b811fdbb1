// The engine's set-up, entry points, processing loop, relay sync callbacks, seen marks,
// lifecycle steps and diagnostics. Outbound steps: proc_bg_msg_outbound.cpp; deferred drafts
// and resends: proc_bg_msg_deferred.cpp.
#include "core/proc/engine/proc_bg_msg.h"

#include <QtCore/QString>
#include <algorithm>
#include <sstream>
#include <utility>

#include "core/bloc/channel_state.h"
#include "core/crypto/crypto_zaq.h"
#include "core/data/my_vessa.h"
#include "core/data/records/msg_data_out_cache.h"
#include "core/proc/engine/proc_bg_msg_cold_start_decrypt.h"
#include "core/proc/engine/proc_bg_msg_inbound.h"
#include "core/proc/engine/proc_bg_msg_ratchet_sync_service.h"
#include "core/utilz/qlog.h"
#include "core/utilz/secret_fingerprint.h"

namespace {

QString q(const std::string& text) { return QString::fromStdString(text); }

std::string queueDetail(size_t in, size_t out, size_t retry) {
  return "Inbound " + std::to_string(in) + ", outbound " + std::to_string(out) + ", retry " +
         std::to_string(retry);
}

// "{a, b}" / "{k: v, ...}": the ordinary text form of sets and maps in the summary.
template <typename C, typename F>
std::string braced(const C& items, F&& text) {
  // An empty container gives "{}"; two map entries 3 and 5 with counts 2 and 1 give "{3: 2, 5:
  // 1}".
  std::string out = "{";
  bool first = true;
  for (const auto& item : items) {
    out += (first ? "" : ", ") + text(item);
    first = false;
  }
  return out + "}";
}

// The bare value name of an enumeration's text ("RelaySyncState.ackPending" -> "ackPending").
template <typename E>
std::string bareName(E value) {
  const std::string text = enumText(value).toStdString();
  // Text without a dot comes back whole: find then yields npos, and npos + 1 wraps to 0.
  return text.substr(text.find('.') + 1);
}

// Gives -1 when the message has no channel state or the state has no record;
// isInboundAlreadyStored relies on a negative id for "no channel".
int64_t channelOf(const InMsgData& msg) {
  return msg.channelState && msg.channelState->channelData ? msg.channelState->channelData->dbid
                                                           : -1;
}

}  // namespace

// Builds an engine around an inbound step supplied by the caller. The engine keeps only a pointer
// to that step, so the step has to outlive it.
std::unique_ptr<ProcBgMsg> ProcBgMsg::init(MyVessa& myVessa, NetworkSendAbstract& connState,
                                           UISendAbstract& appActions,
                                           ProcMsgInStepAbstract& inStep, Clock& clock,
                                           std::shared_ptr<CryptoAbstract> crypto) {
  if (!crypto) crypto = std::make_shared<CryptoZaq>(std::make_shared<CryptoIsolateManager>());
  std::unique_ptr<ProcBgMsg> engine(
      new ProcBgMsg(myVessa, connState, appActions, &inStep, clock, std::move(crypto)));
  Qlog::log().info("[PMSG] Crypto provider initialized: CryptoZaq (provider rotation active)");
  return engine;
}

// Builds an engine that creates and owns its inbound step. This form also wires the ratchet sync
// sender to the engine's own pushOwnRatchetKeys.
std::unique_ptr<ProcBgMsg> ProcBgMsg::init(MyVessa& myVessa, NetworkSendAbstract& connState,
                                           UISendAbstract& appActions, Clock& clock,
                                           std::shared_ptr<CryptoAbstract> crypto) {
  if (!crypto) crypto = std::make_shared<CryptoZaq>(std::make_shared<CryptoIsolateManager>());
  std::unique_ptr<ProcBgMsg> engine(
      new ProcBgMsg(myVessa, connState, appActions, nullptr, clock, std::move(crypto)));
  // The raw pointer stays valid for the callback because the callback is stored inside the engine
  // it points to.
  engine->setRatchetSyncSender(
      [e = engine.get()](int64_t channelDbid) { return e->pushOwnRatchetKeys(channelDbid); });
  Qlog::log().info("[PMSG] Crypto provider initialized: CryptoZaq (provider rotation active)");
  return engine;
}

ProcBgMsg::ProcBgMsg(MyVessa& myVessa, NetworkSendAbstract& networkSend, UISendAbstract& uiSend,
                     ProcMsgInStepAbstract* inStep, Clock& clock,
                     std::shared_ptr<CryptoAbstract> crypto)
    : myVessa_(myVessa),
      networkSend_(networkSend),
      uiSend_(uiSend),
      inStep_(inStep),
      clock_(clock),
      crypto_(std::move(crypto)),
      coordinator_(ProcProcessingCoordinator::engineLogSink()),
      contexts_(myVessa, myVessa.ratchetStateManager()) {
  // Shares the crypto provider and the ratchet state manager with the engine, so a cold start
  // decrypts against the same ratchet positions as the normal path.
  coldStartDecrypt_ =
      std::make_unique<ProcBgMsgColdStartDecrypt>(myVessa, myVessa.ratchetStateManager());
  coldStartDecrypt_->crypto = crypto_;
  ratchetSyncService_ = std::make_unique<ProcBgMsgRatchetSyncService>(*this);
  // A null step means that the engine brings its own. ownInbound_ holds it, and inStep_ is the
  // pointer used everywhere else, so the loop does not care which kind it has.
  if (!inStep_) {
    ownInbound_ = std::make_unique<ProcBgMsgInbound>(*this);
    inStep_ = ownInbound_.get();
  }
}

// The scope closes first, so that suspended tasks which wake later find it closed and leave
// instead of touching members. The timers go next because their callbacks capture this, and the
// send chains are closed last.
ProcBgMsg::~ProcBgMsg() {
  scope_.close();
  ownInbound_.reset();
  ackPollTimer_.reset();
  kickTimer_.reset();
  for (auto& [channel, chain] : sendChains_) chain->close();
}

// Joins the error text and the dynamic type name of the exception on two lines; no call stack is
// included.
std::string ProcBgMsg::errorWithTrace(const std::exception& e) {
  return std::string(e.what()) + "\n" + vessa::demangledName(typeid(e));
}

// ---------------------------------------------------------------------------------------------
// Entry points

void ProcBgMsg::procMsgIn(InMsgData msg) {
  // Stamps the message with the relay's stream at arrival. If new stream headers come while it is
  // still queued, the old stamp tells isOutsideReplayWindow which numbering its sequence belongs
  // to.
  if (msg.relayDbid >= 0) msg.relayStream = relayNumbering_[msg.relayDbid].stream;
  inMsgQue_.push_back(std::move(msg));
  coordinator_.noteInboundWorkQueued();
  coordinator_.noteInboundQueued();
  // While processing is paused the message just stays queued, and resumeProcessing picks it up.
  if (!coordinator_.isProcessingPaused()) startLoop();
}

void ProcBgMsg::procMsgOut(std::shared_ptr<OutMsgData> msg) {
  if (!msg) return;
  const int64_t channel = msg->channelDbid;
  // Queued before startLoop, because a QCoro task runs at once up to its first suspension and the
  // first pass may take the queue during that call.
  outMsgQue_.push_back(std::move(msg));
  // A blocked channel is only noted here. The message is queued all the same, and the pass that
  // takes it encrypts and defers it if the block still holds.
  if (isChannelBlockedByProcessingRun(channel))
    coordinator_.noteChannelBlocked(channel, ChannelBlockReason::relaySyncing);
  else
    coordinator_.beginOutboundRelease();
  startLoop();
}

// Null entries are dropped. Moving the elements out does not shrink the vector, so the check after
// the loop still tells whether anything was passed in.
void ProcBgMsg::queueOutboundRetry(std::vector<std::shared_ptr<MsgDataOutCache>> messages) {
  for (auto& m : messages)
    if (m) retryMsgQue_.push_back(std::move(m));
  if (!messages.empty()) coordinator_.beginOutboundRetry();
  startLoop();
}

// Handles a relay's count of cached messages. A count of 1 or more opens a sync and returns; zero
// ends one and releases outbound work that waited for it. When no replay was draining and nothing
// is deferred for the relay, the UI is told that the sync is done and the loop is not started.
void ProcBgMsg::procMsgOutTotalCount(int64_t relayDbid, int64_t count) {
  auto& log = Qlog::log();
  const std::string relay = std::to_string(relayDbid);
  if (count >= 1) {
    coordinator_.updateRelayPendingCount(relayDbid, count);
    ratchetSyncRequested_.clear();
    uiSend_.sendUIRelaySyncStart(relayDbid, count);
    uiSend_.sendUITotalMsgCount(relayDbid, count);
    log.info("[PMSG] Relay " + relay + " sync started — " + std::to_string(count) + " cached msgs");
    return;
  }
  // Runs before the coordinator learns of the zero count, so a replay whose numbering was never
  // checked does not leave acknowledgements for this relay blocked.
  settleUncheckedReplay(relayDbid);
  const bool draining = coordinator_.updateRelayPendingCount(relayDbid, count);
  uiSend_.sendUITotalMsgCount(-1, 0);
  if (draining) {
    // The last argument asks for an acknowledgement: a drained replay has received messages to
    // confirm. The branch without a replay passes false.
    coordinator_.queueRelayForOutboundRelease(
        relayDbid, QStringLiteral("replay drained, waiting to release deferred outbound"), true);
    uiSend_.sendUIRelaySyncDone(relayDbid);
    log.info("[PMSG] Relay " + relay + " sync done — draft drain deferred to procLoop");
  } else if (hasDeferredOutboundForRelay(relayDbid)) {
    coordinator_.queueRelayForOutboundRelease(
        relayDbid, QStringLiteral("no replay pending; release deferred outbound immediately"),
        false);
    uiSend_.sendUIRelaySyncDone(relayDbid);
    log.info("[PMSG] Relay " + relay + " sync done with no replay — releasing deferred outbound");
  } else {
    uiSend_.sendUIRelaySyncDone(relayDbid);
    return;
  }
  startLoop();
  // startLoop does nothing when a loop is already running, and that loop may be in its last steps;
  // the kick makes sure that another start is tried afterwards.
  kickProcLoopSoon();
}

void ProcBgMsg::procRelaySyncFailed(int64_t relayDbid) {
  // Read before markRelayFailed, which changes the state being asked about. A relay that was not
  // syncing has held nothing back, so there is nothing to release for it.
  const bool wasActive = coordinator_.isRelaySyncActive(relayDbid);
  coordinator_.markRelayFailed(relayDbid);
  uiSend_.sendUITotalMsgCount(-1, 0);
  if (!wasActive) return;
  coordinator_.queueRelayForOutboundRelease(
      relayDbid, QStringLiteral("relay failed; release deferred outbound to avoid stuck drafts"),
      false);
  uiSend_.sendUIRelaySyncDone(relayDbid);
  Qlog::log().warning("[PMSG] Relay " + std::to_string(relayDbid) +
                      " sync failed — draining deferred outbound to avoid stuck drafts");
  startLoop();
}

void ProcBgMsg::preActivateSyncGuard(int64_t relayDbid) {
  coordinator_.preActivateRelaySync(relayDbid);
  Qlog::log().info("[PMSG] Pre-activated sync guard for relay " + std::to_string(relayDbid));
}

std::set<int64_t> ProcBgMsg::syncingRelays() const {
  const auto relays = coordinator_.syncingRelayDbids();
  return {relays.begin(), relays.end()};
}

// Both views have to agree: the coordinator must allow an acknowledgement, and at least one
// boundary must survive the numbering check in ackPendingReplayBoundaries.
bool ProcBgMsg::canAckPendingReplay() const {
  return coordinator_.canAckPendingReplay() && !ackPendingReplayBoundaries().empty();
}

// A second callback is refused while one is set, but passing an empty one clears it, after which a
// new one is accepted.
void ProcBgMsg::setOutMsgQueCallback(std::function<void()> callback) {
  if (outMsgQueCallback_ && callback) {
    Qlog::log().error("[PMSG] outMsgQueCallback is being overwritten");
    return;
  }
  outMsgQueCallback_ = std::move(callback);
}

// Unlike the outbound setter, this refuses every later call once a callback is set, an empty one
// included.
void ProcBgMsg::setInMsgQueCallback(std::function<void()> callback) {
  if (inMsgQueCallback_) {
    Qlog::log().error("[PMSG] inMsgQueCallback is being overwritten");
    return;
  }
  inMsgQueCallback_ = std::move(callback);
}

void ProcBgMsg::setRatchetSyncSender(std::function<QCoro::Task<void>(int64_t)> sender) {
  ratchetSyncSender_ = std::move(sender);
}

// ---------------------------------------------------------------------------------------------
// The loop

void ProcBgMsg::startLoop() {
  // The flag is set inside procLoop before its first suspension, so two calls in a row cannot
  // start two loops.
  if (loopRunning_ || coordinator_.isProcessingPaused()) return;
  // Detached: the task lives on by itself until the loop ends.
  auto loop = runLoopLogged();
}

QCoro::Task<void> ProcBgMsg::runLoopLogged() {
  // The scope's state outlives the engine, so the check below is safe after it is gone.
  auto guard = scope_.enter();
  try {
    co_await procLoop();
  } catch (const TaskScopeClosed&) {
    // The engine is gone; nothing may be touched.
  } catch (const std::exception& e) {
    guard.check();
    Qlog::log().error(std::string("[PMSG] procLoop ended by an error: ") + e.what());
  }
}

// Repeats runPass until a pass leaves no work. Each way out, except closure of the engine's own
// scope, goes through finish, which ends the UI activity and clears loopRunning_; without that no
// later loop could start.
QCoro::Task<void> ProcBgMsg::procLoop() {
  if (loopRunning_ || coordinator_.isProcessingPaused()) co_return;
  auto guard = scope_.enter();
  loopRunning_ = true;
  // Totals add up over successive loops while the UI still shows activity, and start again from
  // zero only after it has gone idle.
  if (uiSend_.isBgActivityIdle()) totalInbound_ = totalOutbound_ = totalRetry_ = 0;
  uiSend_.beginBackgroundActivity(
      kActivityId, queueDetail(inMsgQue_.size(), outMsgQue_.size(), retryMsgQue_.size()),
      kActivityLabel);
  auto finish = [this] {
    uiSend_.endBackgroundActivity(kActivityId, "Total: " + std::to_string(totalInbound_) +
                                                   " inbound, " + std::to_string(totalOutbound_) +
                                                   " outbound, " + std::to_string(totalRetry_) +
                                                   " retry");
    loopRunning_ = false;
  };
  try {
    while (loopRunning_) {
      co_await runPass();
      guard.check();
    }
  } catch (const TaskScopeClosed& e) {
    // The same exception type has two sources. When the engine's own scope is closed its members
    // must not be touched, so not even finish may run.
    if (guard.closed()) throw;
    // Not the engine's own closure (message boxes a resume replaced): the loop ends as after
    // a pass, and runs again for what is left.
    Qlog::log().warning(std::string("[PMSG] procLoop pass ended early: ") + e.what());
    finish();
    if (hasWork()) kickProcLoopSoon();
    co_return;
  } catch (...) {
    finish();
    throw;
  }
  finish();
}

// One pass in a fixed order: inbound, loading of released drafts and resends, resends, new
// outbound, late inbound, local copies of what was sent, then the status callbacks. Inbound goes
// first so that a replay can advance before channels are tested for a block.
QCoro::Task<void> ProcBgMsg::runPass() {
  auto guard = scope_.enter();
  auto& log = Qlog::log();
  log.info("[PMSG] procLoop  inQ=" + std::to_string(inMsgQue_.size()) + " outQ=" +
           std::to_string(outMsgQue_.size()) + " retryQ=" + std::to_string(retryMsgQue_.size()) +
           " syncDrain=" + std::to_string(coordinator_.pendingOutboundReleaseRelayCount()));
  // Taking the whole queue leaves an empty one behind, so messages that arrive while this pass
  // waits do not disturb the iteration and are handled later.
  std::deque<InMsgData> inBatch = std::exchange(inMsgQue_, {});
  // What the pass has not begun stays where a suspend's drain finds it (`passOutBatch_`).
  passOutBatch_ = std::exchange(outMsgQue_, {});
  std::deque<std::shared_ptr<MsgDataOutCache>> retryBatch = std::exchange(retryMsgQue_, {});
  uiSend_.updateBackgroundActivity(
      kActivityId, queueDetail(inBatch.size(), passOutBatch_.size(), retryBatch.size()));

  // Inbound.
  if (!inBatch.empty()) coordinator_.beginInboundProcessing();
  const size_t inCount = inBatch.size();
  for (auto& msg : inBatch) {
    co_await processInbound(std::move(msg), false);
    guard.check();
  }
  totalInbound_ += static_cast<int64_t>(inCount);

  // Release stage of relays whose replay ended.
  const auto requests = coordinator_.consumeRelaysReadyForOutboundRelease();
  if (!requests.empty()) {
    coordinator_.beginDeferredOutboundReleaseStage(requests);
    std::vector<std::shared_ptr<OutMsgData>> drafts;
    std::vector<std::shared_ptr<MsgDataOutCache>> retries;
    for (const auto& request : requests) {
      // Only requests queued with the acknowledgement flag move the relay on to ack-pending; a
      // release after a failed sync has nothing to confirm.
      if (request.requiresAck) coordinator_.markRelayAckPending(request.relayDbid);
      auto relayDrafts = drainDraftQueue(request.relayDbid);
      auto relayRetries = drainRetryCacheForRelay(request.relayDbid);
      // Remembers which relay caused the release of each item, so that its outcome can be reported
      // against that relay when the item is done.
      for (const auto& d : relayDrafts) deferredReleaseRelayForOutMsg_.set(d, request.relayDbid);
      for (const auto& r : relayRetries) deferredReleaseRelayForRetryMsg_.set(r, request.relayDbid);
      coordinator_.noteDeferredOutboundReleaseItemsLoaded(
          request.relayDbid, static_cast<int64_t>(relayDrafts.size() + relayRetries.size()));
      drafts.insert(drafts.end(), relayDrafts.begin(), relayDrafts.end());
      retries.insert(retries.end(), relayRetries.begin(), relayRetries.end());
    }
    if (!drafts.empty()) {
      log.info("[PMSG] Deferred drain: merging " + std::to_string(drafts.size()) +
               " drafts into current batch");
      // Inserted at the front: drafts were written earlier than the messages now in the batch and
      // should leave before them.
      passOutBatch_.insert(passOutBatch_.begin(), drafts.begin(), drafts.end());
    }
    if (!retries.empty()) {
      log.info("[PMSG] Deferred drain: merging " + std::to_string(retries.size()) +
               " retry items into current batch");
      retryBatch.insert(retryBatch.begin(), retries.begin(), retries.end());
    }
  }

  // Resends.
  if (!retryBatch.empty()) coordinator_.beginOutboundRetry();
  for (const auto& item : retryBatch) {
    const auto tag = deferredReleaseRelayForRetryMsg_.find(item);
    // Tested again for each item, because an earlier await in this pass may have let a relay begin
    // to sync. A blocked item goes back to the stored outgoing queue and does not stop the items
    // after it.
    if (isChannelBlockedByProcessingRun(item->channelDbid)) {
      coordinator_.noteChannelBlocked(item->channelDbid, ChannelBlockReason::retryReblocked);
      myVessa_.addMsgOutToQueue(item);
      log.info("[PMSG] Retry deferred — relay syncing: channelDbid=" +
               std::to_string(item->channelDbid));
      if (tag) {
        coordinator_.noteDeferredOutboundReleaseResult(
            *tag, DeferredOutboundReleaseResultSignal::reblocked,
            QStringLiteral("retry item still blocked after release-stage drain"));
      }
      continue;
    }
    coordinator_.clearChannelBlock(item->channelDbid);
    const auto signal = co_await procMsgOutRetry(item);
    guard.check();
    if (tag) {
      coordinator_.noteDeferredOutboundReleaseResult(
          *tag, signal, QStringLiteral("retry release-stage item completed"));
    }
    // Erased only after the send has finished and its result was reported; the entry is of no use
    // once the item is done.
    deferredReleaseRelayForRetryMsg_.erase(item);
  }
  totalRetry_ += static_cast<int64_t>(retryBatch.size());

  // New outbound (released drafts first).
  const size_t outCount = passOutBatch_.size();
  if (outCount > 0) coordinator_.beginOutboundRelease();
  while (!passOutBatch_.empty()) {
    // Taken off the batch before the send is awaited, so that a suspend which drains passOutBatch_
    // meanwhile does not find a message already being sent.
    const std::shared_ptr<OutMsgData> msg = std::move(passOutBatch_.front());
    passOutBatch_.pop_front();
    if (isChannelBlockedByProcessingRun(msg->channelDbid)) {
      coordinator_.noteChannelBlocked(msg->channelDbid, ChannelBlockReason::releaseStageDraining);
      // The message is encrypted now and kept as a draft. Its completer is not called from this
      // loop, since the send has no outcome yet.
      co_await encryptAndDefer(msg);
      guard.check();
      continue;
    }
    coordinator_.clearChannelBlock(msg->channelDbid);
    const auto tag = deferredReleaseRelayForOutMsg_.find(msg);
    const OutMsgProcessResult result = co_await procMsgOutStep(msg);
    guard.check();
    if (tag && result.releaseSignal) {
      coordinator_.noteDeferredOutboundReleaseResult(
          *tag, *result.releaseSignal, QStringLiteral("outgoing release-stage item completed"));
    }
    deferredReleaseRelayForOutMsg_.erase(msg);
    // Called last, when the relay's release bookkeeping already reflects this message, so a
    // producer that reacts at once meets a settled state.
    msg->complete(result);
  }
  totalOutbound_ += static_cast<int64_t>(outCount);

  // Closes the stage opened above under the same condition, so a pass without release requests
  // neither opens nor closes one.
  if (!requests.empty()) coordinator_.completeDeferredOutboundReleaseStage();

  // Inbound that arrived while this pass sent gets its local serials before the local copies
  // of what the pass sent.
  if (!pendingOutboundStores_.empty()) {
    // Only needed when local copies are waiting; otherwise late inbound simply stays in the queue
    // for the next pass.
    std::deque<InMsgData> late = std::exchange(inMsgQue_, {});
    if (!late.empty()) {
      log.info("[PMSG] step 3.5: draining " + std::to_string(late.size()) +
               " late inbound before flushing " + std::to_string(pendingOutboundStores_.size()) +
               " deferred outbound stores");
      const size_t lateCount = late.size();
      for (auto& msg : late) {
        co_await processInbound(std::move(msg), true);
        guard.check();
      }
      totalInbound_ += static_cast<int64_t>(lateCount);
    }
    co_await flushPendingOutboundStore();
    guard.check();
  }

  // Runs before hasWork is asked, so anything that a callback queues keeps the loop going.
  statusCallbacks();

  const bool more = hasWork();
  coordinator_.settleRun(more);
  if (!more) loopRunning_ = false;
}

// Takes one message through the numbering check, the duplicate check, the inbound step and the
// bookkeeping of its result. With late set, a failure is settled at once and no retry is
// scheduled, because the local copies of sent messages wait for this step.
QCoro::Task<void> ProcBgMsg::processInbound(InMsgData msg, bool late) {
  auto guard = scope_.enter();
  co_await checkRelayNumbering(msg);
  guard.check();
  // A message of a relay's old numbering is stored (once) like any other, but its key names
  // nothing in the replay window of the new numbering: it neither holds nor takes an
  // acknowledgement there.
  const bool earlier = isOutsideReplayWindow(msg);
  const auto key = earlier ? std::nullopt : inboundKey(msg);
  const int64_t channel = channelOf(msg);
  bool exempt = false;
  // A scheduled retry comes back under a key that the window already holds as accepted or
  // processing. Without this exemption markInboundSeen would take it for a duplicate and drop it.
  if (!late && msg.retryCount > 0 && key) {
    const auto state = coordinator_.inboundReplayItemState(*key);
    exempt =
        state == InboundReplayItemState::accepted || state == InboundReplayItemState::processing;
  }
  if (!exempt && !earlier && !markInboundSeen(msg)) {
    finishInbound(late ? QStringLiteral("dedup skipped late inbound (3.5)")
                       : QStringLiteral("dedup skipped live inbound"));
    co_return;
  }
  if (key) coordinator_.noteInboundReplayProcessing(*key, channel);
  const InboundStepResult result = co_await inboundStep(msg, guard);
  if (result.handled) {
    // The key is marked committed before the relay is examined, since maybeFinalizeDrainingRelay
    // looks at the state of each item of that relay.
    if (key) coordinator_.noteInboundReplayCommitted(*key, channel);
    finishInbound(late ? QStringLiteral("late inbound committed (3.5)")
                       : QStringLiteral("live inbound committed"));
    if (msg.relayDbid >= 0) maybeFinalizeDrainingRelay(msg.relayDbid);
    co_return;
  }
  // Leaves without finishInbound: the message is not done, and its key stays in the window for the
  // retry to find.
  if (!late && inStep_->scheduleInboundRetry(msg)) co_return;
  // A local failure is no fault of the message, so it is parked and can be tried again from this
  // device. Other failures are noted in the window with their kind.
  if (key && result.failureKind == InboundReplayFailureKind::local) {
    // Detached: it ends when the message is parked or no longer held.
    auto parking = parkLocalFailure(*key, channel, msg);
  } else if (key) {
    coordinator_.noteInboundReplayFailed(*key, channel, result.failureKind);
  } else if (earlier && result.failureKind == InboundReplayFailureKind::local) {
    // Its relay will not replay it (it kept nothing, or numbers anew): the pending box keeps it.
    storeInPendingBox(msg);
  }
  finishInbound(late ? QStringLiteral("late inbound failed (3.5)")
                     : QStringLiteral("live inbound failed"));
}

// Turns an interruption of the step into an ordinary failed result, so that the caller's retry and
// parking rules apply to it. The message and guard are references into the caller's frame, which
// stays alive while it awaits this task.
QCoro::Task<InboundStepResult> ProcBgMsg::inboundStep(InMsgData& msg,
                                                     const TaskScope::Guard& guard) {
  try {
    InboundStepResult result = co_await inStep_->procMsgInStep(msg);
    guard.check();
    co_return result;
  } catch (const TaskScopeClosed& e) {
    if (guard.closed()) throw;
    // Something the step waited on was closed under it (message boxes a resume replaced):
    // nothing was stored, a local failure.
    Qlog::log().warning("[PMSG] inbound step interrupted relay=" + std::to_string(msg.relayDbid) +
                        " seq=" + std::to_string(msg.relaySequence) + ": " + e.what());
    co_return InboundStepResult{false, InboundReplayFailureKind::local};
  }
}

void ProcBgMsg::finishInbound(const QString& reason) {
  coordinator_.noteInboundWorkCompleted(reason);
}

bool ProcBgMsg::hasWork() const {
  return !inMsgQue_.empty() || !outMsgQue_.empty() || !retryMsgQue_.empty() ||
         !pendingOutboundStores_.empty() || coordinator_.pendingOutboundReleaseRelayCount() > 0;
}

void ProcBgMsg::statusCallbacks() {
  // Acknowledgements are asked for only once the inbound queue is empty, when the boundary covers
  // as much of the replay as possible. The stale count is corrected first.
  if (inMsgQue_.empty()) {
    coordinator_.reconcileStalePendingInboundWork(
        QStringLiteral("status callback with empty inbound queue"));
    if (inMsgQueCallback_ && canAckPendingReplay()) {
      inMsgQueCallback_();
      // The callback may not lead to a release straight away. The poll starts another pass, which
      // comes back here and asks again for as long as something is still waiting to be
      // acknowledged.
      scheduleAckRetryPoll();
    }
  }
  if (outMsgQue_.empty() && outMsgQueCallback_) outMsgQueCallback_();
}

void ProcBgMsg::scheduleAckRetryPoll() {
  // One poll at a time. The flag is cleared when the timer fires, before the loop starts, so the
  // new pass can schedule the next poll.
  if (ackRetryPollScheduled_ || coordinator_.isProcessingPaused()) return;
  ackRetryPollScheduled_ = true;
  ackPollTimer_ = clock_.singleShot(kAckRetryPoll, [this] {
    ackRetryPollScheduled_ = false;
    if (!coordinator_.isProcessingPaused()) startLoop();
  });
}

void ProcBgMsg::kickProcLoopSoon() {
  if (kickTimer_) return;  // one pending kick starts the loop for all
  kickTimer_ = clock_.singleShot(std::chrono::milliseconds(0), [this] {
    // Moving the timer out does two things: it keeps the timer object alive until its own callback
    // returns, and it empties kickTimer_ so that a kick requested from within startLoop is
    // accepted.
    auto self = std::move(kickTimer_);
    if (!coordinator_.isProcessingPaused()) startLoop();
  });
}

// Uses the relays that the channel is routed over at present, so the answer can change between two
// calls in the same pass.
bool ProcBgMsg::isChannelBlockedByProcessingRun(int64_t channelDbid) {
  const auto route = networkSend_.getRouteRelayDbidsForChannel(channelDbid);
  return coordinator_.shouldBlockOutboundForRoute({route.begin(), route.end()});
}

// Looks at the relays configured for the channel's pool, not at the current route, so work can be
// matched to a relay that is offline. A missing channel or pool counts as not using it.
bool ProcBgMsg::channelUsesRelay(int64_t channelDbid, int64_t relayDbid) const {
  const auto& channels = myVessa_.channelDataMap();
  auto c = channels.find(channelDbid);
  if (c == channels.end() || !c->second) return false;
  const auto& pools = myVessa_.relayPoolDataMap();
  auto p = pools.find(c->second->relayPoolDbid);
  if (p == pools.end() || !p->second) return false;
  const auto& relays = p->second->relayDbIdList;
  return std::find(relays.begin(), relays.end(), relayDbid) != relays.end();
}

// Looks in both places where outbound work can wait: drafts held in memory and messages in the
// stored outgoing queue.
bool ProcBgMsg::hasDeferredOutboundForRelay(int64_t relayDbid) const {
  for (const auto& [channel, drafts] : deferredDrafts_)
    if (!drafts.empty() && channelUsesRelay(channel, relayDbid)) return true;
  for (const auto& [channel, items] : myVessa_.msgDataOutMap())
    if (!items.empty() && channelUsesRelay(channel, relayDbid)) return true;
  return false;
}

// Moves a draining relay on to ack-pending once none of its replay items is in flight, and
// releases outbound work held for it. Called after each committed message, since that may have
// been the last one. A relay in another state than draining or ack-pending is left alone.
void ProcBgMsg::maybeFinalizeDrainingRelay(int64_t relayDbid) {
  if (relayDbid < 0) return;
  const auto snapshot = coordinator_.snapshot();
  std::optional<RelaySyncState> state;
  for (const auto& [relay, sync] : snapshot.relayStates)
    if (relay == relayDbid) state = sync.state;
  if (state == RelaySyncState::ackPending) {
    coordinator_.markRelayAckPending(relayDbid);
    return;
  }
  if (state != RelaySyncState::draining) return;
  bool anyAckPending = false;
  for (const auto& [key, item] : snapshot.inboundItems) {
    if (key.relayDbid != relayDbid) continue;
    // A parked item reads as stored but waits in the pending box: it is not in flight.
    if (item.isParked()) continue;
    // One unfinished item is enough to wait. With sequences 5 and 6 ack-pending and 7 still
    // processing, nothing happens until the commit of 7 calls this again.
    if (item.state == InboundReplayItemState::accepted ||
        item.state == InboundReplayItemState::processing ||
        item.state == InboundReplayItemState::committed)
      return;
    if (item.state == InboundReplayItemState::ackPending) anyAckPending = true;
  }
  // When an item is already ack-pending the relay is not marked again, but its deferred outbound
  // is still queued for release below.
  if (!anyAckPending) coordinator_.markRelayAckPending(relayDbid);
  if (hasDeferredOutboundForRelay(relayDbid)) {
    coordinator_.queueRelayForOutboundRelease(
        relayDbid, QStringLiteral("late replay commit finished while relay already draining"),
        false);
  }
}

void ProcBgMsg::resumeProcessing() {
  Qlog::log().info("[PMSG] resumeProcessing — inQ=" + std::to_string(inMsgQue_.size()) +
                   " outQ=" + std::to_string(outMsgQue_.size()) +
                   " retryQ=" + std::to_string(retryMsgQue_.size()) +
                   " pendingStore=" + std::to_string(pendingOutboundStores_.size()) +
                   " syncDrain=" + std::to_string(coordinator_.pendingOutboundReleaseRelayCount()));
  // Without waiting work no loop is started, so no activity appears in the UI. startLoop itself
  // refuses while the coordinator is paused, so the lifecycle has to move on before this call has
  // an effect.
  if (!hasWork()) return;
  startLoop();
}

// ---------------------------------------------------------------------------------------------
// Seen marks and acknowledgement release

std::optional<InboundReplayItemKey> ProcBgMsg::inboundKey(const InMsgData& msg) const {
  // A local stand-in sequence is never a relay origin.
  if (msg.relaySequenceIsLocal || msg.relayDbid < 0) return std::nullopt;
  return ProcProcessingCoordinator::buildInboundReplayItemKey(msg.relayDbid, msg.relaySequence);
}

// Returns true when the message should be processed and, if it has a replay key, enters that key
// in the window. False means that the window already holds the key for it.
bool ProcBgMsg::markInboundSeen(const InMsgData& msg) {
  const auto key = inboundKey(msg);
  // Without a key the replay window cannot tell duplicates apart, so the message is let through.
  if (!key) return true;
  const int64_t channel = channelOf(msg);
  const std::string identity = inboundIdentity(msg.senderUuid, msg.senderCounter);
  if (coordinator_.isRelayReleased(key->relayDbid)) {
    // Not held for an acknowledgement, yet the item stays in the window if the relay goes
    // offline while it is processed: whose message it was is kept like any other.
    noteSeenIdentity(*key, identity);
    return true;
  }
  if (!coordinator_.canAcceptInboundReplayItem(*key)) {
    // Another message under a key the window holds: the relay numbers anew, and what the
    // window holds of it belongs to the old numbering.
    auto seen = seenIdentities_.find(*key);
    const auto& numbering = relayNumbering_[key->relayDbid];
    // The stream has to be newer than the window's start. The first such conflict moves the start
    // up to this stream, so a second one in the same stream is treated as a duplicate and does not
    // drop the window again.
    if (seen != seenIdentities_.end() && seen->second != identity &&
        msg.relayStream > numbering.windowFrom) {
      relayStartedOver(key->relayDbid, msg.relayStream,
                       "seq=" + std::to_string(key->relaySequence) + " came for " +
                           secretFingerprint(identity) + " while the replay window held it for " +
                           secretFingerprint(seen->second));
    }
  }
  // Asked a second time because relayStartedOver may just have emptied the window, in which case
  // the same key is now free.
  if (coordinator_.canAcceptInboundReplayItem(*key)) {
    coordinator_.noteInboundReplayAccepted(*key, channel);
    noteSeenIdentity(*key, identity);
    return true;
  }
  const auto state = coordinator_.inboundReplayItemState(*key);
  Qlog::log().warning(
      "[PMSG] inbound DEDUP - skipping already-seen relay=" + std::to_string(key->relayDbid) +
      " seq=" + std::to_string(key->relaySequence) + " channelDbid=" + std::to_string(channel) +
      " state=" + (state ? enumText(*state).toStdString() : "null"));
  return false;
}

void ProcBgMsg::noteSeenIdentity(const InboundReplayItemKey& key, const std::string& identity) {
  // Entries of keys the window let go are dropped as it grows.
  if (seenIdentities_.size() > 4096) {
    // Only keys unknown to the window are removed, so the map can stay above the limit while that
    // many items are really held.
    std::erase_if(seenIdentities_, [&](const auto& entry) {
      return !coordinator_.inboundReplayItemState(entry.first).has_value();
    });
  }
  seenIdentities_[key] = identity;
}

// The sender "abc" with counter 12 gives "abc#12". It names a message independently of the number
// that a relay gave it.
std::string ProcBgMsg::inboundIdentity(const std::string& sender, int64_t counter) {
  return sender + "#" + std::to_string(counter);
}

namespace {
// Relay 4 with sequence 17 gives "4:17", the form used as key in storedInboundRelayKeys_.
std::string relayKeyText(int64_t relayDbid, int64_t relaySequence) {
  return std::to_string(relayDbid) + ":" + std::to_string(relaySequence);
}
}  // namespace

QCoro::Task<void> ProcBgMsg::loadStoredInboundKeys(int64_t channel) {
  // Each channel is read once; afterwards noteInboundStored keeps the index up to date.
  if (storedInboundRelayKeys_.contains(channel)) co_return;
  auto guard = scope_.enter();
  std::map<std::string, std::vector<std::string>> keys;
  std::map<int64_t, std::pair<int64_t, int64_t>> newest;
  auto index = myVessa_.getOrCreateMsgBoxManagerData(channel);
  if (index && index->totalMsgs > 0) {
    const auto stored = co_await myVessa_.msgBoxManager().getMsgsRangeEnc(channel, index->totalMsgs);
    guard.check();
    for (const auto& m : stored) {
      // Messages without a relay origin, or with a sequence below 1, cannot be replayed under a
      // relay key and are left out.
      if (!m || !m->relayDbid || !m->relaySequence || *m->relaySequence < 1) continue;
      keys[relayKeyText(*m->relayDbid, *m->relaySequence)].push_back(
          inboundIdentity(m->sender.value_or(""), m->counter.value_or(0)));
      auto& last = newest[*m->relayDbid];
      // A sequence of 0 marks an entry just created, since smaller numbers were skipped above.
      // After that the highest local serial wins: serial 90 with sequence 3 replaces serial 80
      // with sequence 200.
      if (last.second == 0 || m->serial > last.first) last = {m->serial, *m->relaySequence};
    }
  }
  // Reactions applied before their identity was kept beside the key name nobody: an empty
  // identity, which no message matches.
  for (auto& key : appliedReactionKeys(channel, kAppliedRelay)) keys[key];
  // An entry such as "4:17=abc#12" is split at its first equals sign into the relay key and the
  // identity; entries without the sign are skipped.
  for (const auto& entry : appliedReactionKeys(channel, kAppliedRelayFrom)) {
    const auto split = entry.find('=');
    if (split == std::string::npos) continue;
    keys[entry.substr(0, split)].push_back(entry.substr(split + 1));
  }
  // Another flow may have built it while this one read.
  storedInboundRelayKeys_.try_emplace(channel, std::move(keys));
  newestStoredFromRelay_.try_emplace(channel, std::move(newest));
}

// Needs the same relay key and the same sender identity. The key alone is not enough: a relay that
// started its numbering over may use 4:17 again for a different message, and that one must not be
// dropped.
QCoro::Task<bool> ProcBgMsg::isInboundAlreadyStored(const InMsgData& msg) {
  const int64_t channel = channelOf(msg);
  if (!inboundKey(msg) || channel < 0) co_return false;
  auto guard = scope_.enter();
  co_await loadStoredInboundKeys(channel);
  guard.check();
  const auto& keys = storedInboundRelayKeys_[channel];
  auto it = keys.find(relayKeyText(msg.relayDbid, msg.relaySequence));
  // A counter below 1 does not identify a message, so such a message is never reported as stored.
  if (it == keys.end() || msg.senderCounter < 1) co_return false;
  const std::string identity = inboundIdentity(msg.senderUuid, msg.senderCounter);
  co_return std::find(it->second.begin(), it->second.end(), identity) != it->second.end();
}

// Adds the message to the channel's index and returns the different identities already held under
// the same relay key, which shows the caller that the relay used this number before.
std::vector<std::string> ProcBgMsg::noteInboundStored(int64_t channelDbid, int64_t relayDbid,
                                                      int64_t relaySequence,
                                                      const std::string& identity) {
  if (relayDbid < 0 || relaySequence < 1) return {};
  auto it = storedInboundRelayKeys_.find(channelDbid);
  // If the index was not loaded yet nothing is recorded; it is built from the store when first
  // needed.
  if (it == storedInboundRelayKeys_.end()) return {};
  auto& identities = it->second[relayKeyText(relayDbid, relaySequence)];
  std::vector<std::string> others;
  for (const auto& held : identities)
    if (held != identity) others.push_back(held);
  identities.push_back(identity);
  return others;
}

// Raises the newest known sequence as messages are stored. Messages of an old numbering are left
// out, since their higher numbers would make the relay's new ones look like another restart.
void ProcBgMsg::noteRelaySequenceStored(const InMsgData& msg) {
  if (!inboundKey(msg) || isOutsideReplayWindow(msg)) return;
  auto& numbering = relayNumbering_[msg.relayDbid];
  // An unset value stays unset, so that latestStoredRelaySequence still reads the store instead of
  // trusting this single message.
  if (numbering.latestSeq) numbering.latestSeq = std::max(*numbering.latestSeq, msg.relaySequence);
}

// With windowFrom at 3, a message stamped with stream 2 is outside, even if it is taken from the
// queue after stream 3 began.
bool ProcBgMsg::isOutsideReplayWindow(const InMsgData& msg) const {
  if (msg.relayDbid < 0) return false;
  auto it = relayNumbering_.find(msg.relayDbid);
  return it != relayNumbering_.end() && msg.relayStream < it->second.windowFrom;
}

// Holds back acknowledgements for this relay until noteRelayStreamHeaders clears the flag.
void ProcBgMsg::noteRelayRegistered(int64_t relayDbid) {
  relayNumbering_[relayDbid].awaitingHeaders = true;
}

void ProcBgMsg::noteRelayStreamHeaders(int64_t relayDbid, int64_t totalCount, int64_t lastSeq) {
  auto& numbering = relayNumbering_[relayDbid];
  numbering.awaitingHeaders = false;
  // Raised before anything else uses it: messages that arrive from now on carry the new number,
  // and those already queued keep the old one.
  ++numbering.stream;
  numbering.streamTotal = totalCount;
  numbering.streamLastSeq = lastSeq;
  // The first keyed message of this stream that is processed runs the check; until then no
  // acknowledgement goes to this relay.
  numbering.streamChecked = false;
  // The relay keeps nothing for this device: nothing of the window waits for an acknowledgement
  // there, and the numbers of what it sends next may be anything.
  if (totalCount <= 0) restartReplayWindow(relayDbid, numbering.stream);
}

void ProcBgMsg::settleUncheckedReplay(int64_t relayDbid) {
  auto it = relayNumbering_.find(relayDbid);
  // Nothing to settle for a relay without headers, for a stream already checked, or for one that
  // announced no retained messages.
  if (it == relayNumbering_.end() || it->second.streamChecked || it->second.streamTotal <= 0) return;
  const uint64_t stream = it->second.stream;
  const bool waiting = std::any_of(inMsgQue_.begin(), inMsgQue_.end(), [&](const InMsgData& m) {
    return m.relayDbid == relayDbid && m.relayStream == stream;
  });
  // A queued message of this stream will run the check itself when its turn comes.
  if (waiting) return;
  // None of the replay waits for its check (none reached the engine, or all are under way):
  // the window starts anew rather than stay shut. What it held is stored; a relay that goes on
  // numbering replays it again and it is acknowledged then.
  it->second.streamChecked = true;
  restartReplayWindow(relayDbid, stream);
}

// Drops the relay's replay items and returns how many there were. The maximum keeps the start of
// the window from moving back when an older stream is passed in.
int ProcBgMsg::restartReplayWindow(int64_t relayDbid, uint64_t stream) {
  auto& numbering = relayNumbering_[relayDbid];
  numbering.windowFrom = std::max(numbering.windowFrom, stream);
  return coordinator_.forgetInboundReplayItemsOfRelay(relayDbid);
}

// Returns the coordinator's boundary sequence per relay, without the relays whose numbering cannot
// be relied on yet. A relay with no numbering record passes unfiltered.
std::map<int64_t, int64_t> ProcBgMsg::ackPendingReplayBoundaries() const {
  auto boundaries = coordinator_.ackPendingReplayBoundaries();
  // Not before the numbering of the relay's newest stream was checked against the store, nor
  // between its registration and its new stream's headers (a relay that restarted answers the
  // registration with nothing yet to tell whether it started over): an acknowledgement through
  // an old number would let a relay that started over drop new messages under it.
  std::erase_if(boundaries, [&](const auto& entry) {
    auto it = relayNumbering_.find(entry.first);
    return it != relayNumbering_.end() &&
           (!it->second.streamChecked || it->second.awaitingHeaders);
  });
  return boundaries;
}

QCoro::Task<int64_t> ProcBgMsg::latestStoredRelaySequence(int64_t relayDbid) {
  auto guard = scope_.enter();
  // A known 0 is an answer too: relayStartedOver sets it, and the store must not be read again
  // then, as its newest messages still carry the old numbers.
  if (auto known = relayNumbering_[relayDbid].latestSeq) co_return *known;
  // The ids are copied first because the channel map may change while the loop below awaits.
  std::vector<int64_t> channels;
  for (const auto& [dbid, record] : myVessa_.channelDataMap())
    if (record) channels.push_back(dbid);
  for (int64_t channel : channels) {
    co_await loadStoredInboundKeys(channel);
    guard.check();
  }
  // The newest stored message per channel, not the highest number: a relay that started over
  // earlier keeps its old, higher numbers in the store, below newer messages of its new ones.
  int64_t latest = 0;
  for (int64_t channel : channels) {
    const auto& newest = newestStoredFromRelay_[channel];
    if (auto it = newest.find(relayDbid); it != newest.end())
      latest = std::max(latest, it->second.second);
  }
  auto& numbering = relayNumbering_[relayDbid];
  // Set only if still empty: another flow may have filled it, or a restart may have reset it to 0,
  // during the awaits.
  if (!numbering.latestSeq) numbering.latestSeq = latest;
  co_return *numbering.latestSeq;
}

// Compares a new stream with what is stored from the relay, once per stream, to find out whether
// the relay goes on numbering or began again. It has to run before the duplicate check, which
// would otherwise test new messages against old keys.
QCoro::Task<void> ProcBgMsg::checkRelayNumbering(const InMsgData& msg) {
  if (!inboundKey(msg)) co_return;
  auto it = relayNumbering_.find(msg.relayDbid);
  if (it == relayNumbering_.end()) co_return;
  // A message left over from an earlier stream says nothing about the current one and leaves its
  // check open.
  if (it->second.streamChecked || msg.relayStream != it->second.stream) co_return;
  const uint64_t stream = it->second.stream;
  const int64_t total = it->second.streamTotal;
  const int64_t lastSeq = it->second.streamLastSeq;
  auto guard = scope_.enter();
  // This may read many channels from the store, so everything about the stream was copied before
  // and is compared again afterwards.
  const int64_t latest = co_await latestStoredRelaySequence(msg.relayDbid);
  guard.check();
  auto& numbering = relayNumbering_[msg.relayDbid];
  // A newer stream came meanwhile: its own first message checks it.
  if (numbering.stream != stream) co_return;
  numbering.streamChecked = true;
  // A window already started anew with this stream (a replayed key that came for another
  // message) was logged then.
  if (latest < 1 || (total > 0 && stream <= numbering.windowFrom)) co_return;
  // A relay that goes on numbering announces retained messages up to at least what it sent
  // last, and numbers a live message above it.
  if (total > 0 && lastSeq > 0) {
    // With 120 as the newest stored sequence, a stream announcing messages through 130 goes on as
    // before, while one announcing only through 40 started over. If nothing is retained the
    // message itself decides: 121 continues, 7 does not.
    if (lastSeq >= latest) co_return;
    relayStartedOver(msg.relayDbid, stream,
                     "its stream announces retained messages through seq=" +
                         std::to_string(lastSeq) + ", below seq=" + std::to_string(latest) +
                         " stored from it");
  } else if (total <= 0 && msg.relaySequence <= latest) {
    relayStartedOver(msg.relayDbid, stream,
                     "its stream opens with seq=" + std::to_string(msg.relaySequence) +
                         ", not above seq=" + std::to_string(latest) + " stored from it");
  }
}

void ProcBgMsg::relayStartedOver(int64_t relayDbid, uint64_t stream, const std::string& why) {
  auto& numbering = relayNumbering_[relayDbid];
  numbering.streamChecked = true;
  // Forgets the old high number. If it was 120, the next stored message with sequence 3 makes the
  // newest value 3, and later streams are measured against that.
  numbering.latestSeq = 0;
  const int dropped = restartReplayWindow(relayDbid, stream);
  Qlog::log().warning("[PMSG] relay " + std::to_string(relayDbid) +
                      " started its numbering over: " + why + "; " + std::to_string(dropped) +
                      " replay items of its old numbering dropped");
}

// An unknown channel or an unreadable store gives an empty list, so loading the index goes on
// without the applied reactions.
std::vector<std::string> ProcBgMsg::appliedReactionKeys(int64_t channelDbid,
                                                        const std::string& prefix) {
  const auto& channels = myVessa_.channelDataMap();
  auto it = channels.find(channelDbid);
  if (it == channels.end() || !it->second) return {};
  try {
    return myVessa_.reactionsStore().appliedKeys(channelDbid, it->second->reactionsBoxCuid, prefix);
  } catch (const std::exception& e) {
    Qlog::log().error("[PMSG] applied reaction keys unreadable: channelDbid=" +
                      std::to_string(channelDbid) + " " + e.what());
    return {};
  }
}

// True only when the keys were written. A missing channel or a store error gives false instead of
// an exception, so the caller has to look at the result.
bool ProcBgMsg::noteAppliedReaction(int64_t channelDbid, const std::vector<std::string>& keys) {
  const auto& channels = myVessa_.channelDataMap();
  auto it = channels.find(channelDbid);
  if (it == channels.end() || !it->second) return false;
  try {
    myVessa_.reactionsStore().noteApplied(channelDbid, it->second->reactionsBoxCuid, keys,
                                          clock_.nowMs());
    return true;
  } catch (const std::exception& e) {
    Qlog::log().error("[PMSG] applied reaction keys not stored: channelDbid=" +
                      std::to_string(channelDbid) + " " + e.what());
    return false;
  }
}

// Called with the sequence up to which a relay's messages were acknowledged. It frees those items
// and then either keeps the relay ack-pending for later ones or marks it released.
void ProcBgMsg::releaseInboundSeenThrough(int64_t relayDbid, int64_t relaySequence) {
  auto& log = Qlog::log();
  const std::string through =
      "relay=" + std::to_string(relayDbid) + " through seq=" + std::to_string(relaySequence);
  coordinator_.releaseInboundReplayItemsThrough(relayDbid, relaySequence);
  // If the acknowledgement went through 40 while 41 is still in the window, the relay is not done:
  // it stays ack-pending and the poll asks again for the rest.
  if (coordinator_.hasActiveInboundReplayForRelay(relayDbid)) {
    coordinator_.markRelayAckPending(relayDbid);
    log.info("[PMSG] released inbound dedup window " + through +
             "; late replay items remain ack-pending");
    scheduleAckRetryPoll();
  } else {
    const QString seq = QString::number(relaySequence);
    coordinator_.markRelayReleased(relayDbid, QStringLiteral("ack through seq=") + seq);
    coordinator_.reconcileStalePendingInboundWork(QStringLiteral("relay released through seq=") +
                                                  seq);
    log.info("[PMSG] released inbound dedup window " + through);
    // A new pass is needed because work held back by this relay's sync may now go out.
    kickProcLoopSoon();
  }
  // Applies to both outcomes above: drafts or stored messages for this relay are queued for
  // release without asking for another acknowledgement.
  if (hasDeferredOutboundForRelay(relayDbid)) {
    coordinator_.queueRelayForOutboundRelease(
        relayDbid, QStringLiteral("ack released with deferred outbound still queued"), false);
    kickProcLoopSoon();
  }
}

// ---------------------------------------------------------------------------------------------
// Lifecycle steps

void ProcBgMsg::beginSuspendPreparation() {
  coordinator_.transitionLifecycle(ProcessingLifecycleState::suspendPreparing);
}

// Only writes a log line. Whether the loop may start is decided by the coordinator's
// isProcessingPaused, which startLoop and the timers ask.
void ProcBgMsg::pauseProcessing() {
  Qlog::log().info("[PMSG] pauseProcessing — message queue accumulation mode");
}

void ProcBgMsg::markSuspended() {
  coordinator_.transitionLifecycle(ProcessingLifecycleState::suspended);
}

void ProcBgMsg::beginResumeReplay() {
  coordinator_.transitionLifecycle(ProcessingLifecycleState::resumeReplaying);
}

void ProcBgMsg::markLifecycleOnline() {
  coordinator_.transitionLifecycle(ProcessingLifecycleState::online);
}

void ProcBgMsg::markLifecycleError(const std::string& error) {
  coordinator_.transitionLifecycle(ProcessingLifecycleState::error, q(error));
}

// ---------------------------------------------------------------------------------------------
// Crypto contexts and ratchet states

QCoro::Task<CryptoContextResult> ProcBgMsg::buildCryptoContext(
    int64_t channelDbid, std::shared_ptr<const ZAQData> zaqData, int64_t senderCounter,
    std::optional<std::string> senderIdentifier, RatchetWalkBudget* budget) {
  // Not a coroutine itself: it hands on the task of contexts_, and the caller awaits that
  // directly. The budget pointer has to stay valid until then.
  return contexts_.buildMessageCryptoContext(channelDbid, false, std::move(zaqData), senderCounter,
                                             std::move(senderIdentifier), budget);
}

std::string ProcBgMsg::resolveChannelUuid(int64_t channelDbid) {
  return contexts_.resolveChannelUuid(channelDbid);
}

std::string ProcBgMsg::myIdentifier() const { return contexts_.myIdentifier(); }

int ProcBgMsg::deleteChannelRatchet(const std::string& channelUuid) {
  auto& ratchets = myVessa_.ratchetStateManager();
  // Counted before the deletion, as the list would be empty afterwards.
  const int count = static_cast<int>(ratchets.listForChannel(channelUuid).size());
  ratchets.deleteChannel(channelUuid);
  return count;
}

// ---------------------------------------------------------------------------------------------
// Diagnostics

size_t ProcBgMsg::draftCount(int64_t channelDbid) const {
  auto it = deferredDrafts_.find(channelDbid);
  return it == deferredDrafts_.end() ? 0 : it->second.size();
}

// Puts the coordinator's snapshot, the queue sizes and the stored counts on one line and changes
// none of them. Without a channel id the channel reads "null" and the route is an empty set.
QCoro::Task<std::string> ProcBgMsg::debugQueueSummary(std::optional<int64_t> channelDbid) {
  const auto s = coordinator_.snapshot();
  auto num = [](int64_t v) { return std::to_string(v); };
  std::map<std::string, int64_t> itemCounts;
  // Groups the replay items by state name, so two accepted items and one processing item read
  // "{accepted: 2, processing: 1}".
  for (const auto& [key, item] : s.inboundItems) ++itemCounts[bareName(item.state)];
  std::ostringstream out;
  // The values canAck and ackBoundaries are the coordinator's own, before the numbering filter.
  // They can therefore show a boundary while ProcBgMsg::canAckPendingReplay still says no.
  out << "channel=" << (channelDbid ? num(*channelDbid) : "null")
      << " lifecycle=" << bareName(s.lifecycleState) << " run=" << bareName(s.runState)
      << " activeRun=" << (s.activeRunEpoch ? num(*s.activeRunEpoch) : "null")
      << " canAck=" << (coordinator_.canAckPendingReplay() ? "true" : "false") << " ackBoundaries="
      << braced(coordinator_.ackPendingReplayBoundaries(),
                [&](const auto& e) { return num(e.first) + ": " + num(e.second); })
      << " activeKeys=" << s.activeKeys.size() << " replayItems="
      << braced(itemCounts, [&](const auto& e) { return e.first + ": " + num(e.second); })
      << " pendingInboundWork=" << s.pendingInboundWorkCount << " inQ=" << inMsgQue_.size()
      << " outQ=" << outMsgQue_.size() << " retryQ=" << retryMsgQue_.size()
      << " pendingStore=" << pendingOutboundStores_.size() << " draft="
      << braced(deferredDrafts_,
                [&](const auto& e) { return num(e.first) + ": " + num(e.second.size()); })
      << " retryMem="
      << braced(myVessa_.msgDataOutMap(),
                [&](const auto& e) { return num(e.first) + ": " + num(e.second.size()); })
      << " pendingIn="
      << braced(myVessa_.getPendingMsgCountsByChannel(),
                [&](const auto& e) { return num(e.first) + ": " + num(e.second); })
      << " syncing=" << braced(coordinator_.syncingRelayDbids(), num)
      << " releaseReady=" << coordinator_.pendingOutboundReleaseRelayCount()
      << " releaseActive=" << coordinator_.activeOutboundReleaseRelayCount() << " blocked="
      << braced(s.blockedChannels,
                [&](const auto& e) { return num(e.first) + ": " + bareName(e.second); })
      << " relayScope=" << braced(s.relayScope, num) << " route="
      << braced(channelDbid ? networkSend_.getRouteRelayDbidsForChannel(*channelDbid)
                            : std::set<int64_t>{},
                num)
      << " relayStates=" << braced(s.relayStates, [&](const auto& e) {
           return num(e.first) + ": " + bareName(e.second.state);
         });
  co_return out.str();
}
