// The suspend drain and the replay of parked inbound messages after a resume.
//
// The drain moves what the engine holds in memory into the store: inbound messages into the
// pending box, new outbound messages into the durable outgoing queue (sent after the resume
// by the retry path), held resends back into that queue, and the local copies still owed. It
// is bounded (kDrainBound plus one emergency pass without pauses) so a suspend is never held up
// by a busy queue, and it never sends anything. What the store refuses is not reported as
// queued: an outgoing message that could not be stored or encrypted completes its sender with
// a failure, and an inbound message that could not be parked stays in the inbound queue.
//
// The replay runs each parked message through the inbound step and deletes its record only
// once the message is committed (by this replay or an earlier one).
#include <QString>
#include <chrono>
#include <exception>

#include "core/bloc/channel_state.h"
#include "core/data/my_vessa.h"
#include "core/data/records/channel_data.h"
#include "core/data/records/msg_data_out_cache.h"
#include "core/data/records/pending_msg_data.h"
#include "core/proc/engine/proc_bg_msg.h"
#include "core/utilz/log_text.h"
#include "core/utilz/qlog.h"

namespace {

using std::chrono::milliseconds;

// One budget for the wait on a running pass and for the normal rounds together; the emergency pass
// comes after it and is not timed.
constexpr milliseconds kDrainBound{2000};
constexpr milliseconds kDrainPoll{50};
// How long the queues must stay empty before the drain counts as complete. With polls of 50 ms and
// rounds that take no time, that is the fourth empty round in a row: at 0, 50, 100 and 150 ms.
constexpr milliseconds kDrainQuiet{150};
constexpr const char* kReplayActivity = "pending_msg_replay";

// Gives -1 when the message has no channel state or the state has no record; storeInPendingBox
// refuses negative ids.
int64_t channelDbidOf(const InMsgData& msg) {
  return msg.channelState && msg.channelState->channelData ? msg.channelState->channelData->dbid
                                                           : -1;
}

// Sets the reason alone; the other fields keep the defaults of the result type.
OutMsgProcessResult notSent(std::string reason) {
  OutMsgProcessResult result;
  result.reason = std::move(reason);
  return result;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// The blocks of one drain round (also the emergency pass, `quiet` without per-message lines)

bool ProcBgMsg::storeInPendingBox(const InMsgData& msg) {
  const int64_t channel = channelDbidOf(msg);
  if (channel < 0) throw std::runtime_error("message without channel");
  // A sequence is stored only if the relay itself gave it. Relay 3 with its own sequence 42 is
  // stored as 3 and 42, a locally numbered message from relay 3 as 3 and no sequence, and one with
  // relay -1 as neither. The replay reads a missing sequence as a local one, so storing a local
  // number here would make it pass for the relay's.
  const bool relayOrigin = !msg.relaySequenceIsLocal && msg.relayDbid >= 0;
  return myVessa_.storePendingMsg(
      channel, msg.relayChanId, msg.fromRelayUserId, msg.options, msg.data,
      msg.relayDbid >= 0 ? std::optional<int64_t>(msg.relayDbid) : std::nullopt,
      relayOrigin ? std::optional<int64_t>(msg.relaySequence) : std::nullopt, msg.senderCounter,
      msg.senderUuid);
}

// Hands the parker an operation instead of storing directly, so that the parker decides when the
// store runs and links its outcome to key.
QCoro::Task<void> ProcBgMsg::parkLocalFailure(InboundReplayItemKey key, int64_t channelDbid,
                                              InMsgData msg) {
  auto guard = scope_.enter();
  try {
    // The message is captured by value: the operation then carries its own copy and does not refer
    // to this task's parameter.
    ProcInboundFailureParker::ParkOperation park = [this, msg]() -> QCoro::Task<bool> {
      co_return storeInPendingBox(msg);
    };
    auto parking = parker_.parkLocalFailure(key, channelDbid, std::move(park));
    const bool parked = co_await std::move(parking);
    guard.check();
    // The acknowledgement may pass the message now.
    if (parked) kickProcLoopSoon();
  } catch (const TaskScopeClosed&) {
    // The engine (and its parker) is gone; the relay still has the message.
  }
}

// Takes the whole queue, stores each message and puts the refused ones back in their old order.
// There is no wait inside, so no other task of this event loop sees the queue while it is emptied.
// `parked` adds up over all rounds of one drain; `quiet` changes only the log output.
void ProcBgMsg::drainInbound(std::map<int64_t, int64_t>& parked, bool quiet) {
  auto& log = Qlog::log();
  std::deque<InMsgData> kept;
  for (auto& msg : std::exchange(inMsgQue_, {})) {
    const int64_t channel = channelDbidOf(msg);
    try {
      const bool stored = storeInPendingBox(msg);
      if (!stored) {
        // Not in the store: it stays here, the only copy this device has.
        kept.push_back(std::move(msg));
        // Thrown only to reach the log line below and to skip the count; the message is already in
        // `kept`.
        throw std::runtime_error("the pending box refused it; kept in memory");
      }
      // Counts per channel, from 0 for a new one: two messages of channel 7 and one of channel 9
      // are later reported as 3 messages across 2 channels.
      ++parked[channel];
      if (!quiet) log.info("[PMSG] Drained message to pending box: channelDbid=" + num(channel));
    } catch (const std::exception& e) {
      log.error(std::string(quiet ? "[PMSG] Emergency drain inbound error: "
                                  : "[PMSG] Error draining message: ") +
                e.what());
    }
  }
  for (auto& msg : kept) inMsgQue_.push_back(std::move(msg));
}

// Moves outgoing messages into the durable queue, encrypting those that have no bytes yet. A
// failure concerns one message: its sender is completed, the error is logged and the loop goes on.
// Only closure of the scope ends the loop early.
QCoro::Task<void> ProcBgMsg::drainOutbound(bool quiet) {
  auto guard = scope_.enter();
  auto& log = Qlog::log();
  const std::string failure =
      quiet ? "[PMSG] Emergency drain outbound error: " : "[PMSG] Error draining outgoing message: ";
  // A pass still running (the drain stopped waiting for it) gives up what it has not begun.
  if (!passOutBatch_.empty()) {
    log.info("[PMSG] Drain takes " + std::to_string(passOutBatch_.size()) +
             " outgoing message(s) the running pass has not begun");
    // The unbegun messages are older than the queued ones, so they go in front: a batch of a, b
    // and a queue of c give a, b, c. Clearing the batch is what keeps the running pass from
    // handling them as well.
    outMsgQue_.insert(outMsgQue_.begin(), passOutBatch_.begin(), passOutBatch_.end());
    passOutBatch_.clear();
  }
  // The loop works on a detached queue because encryption can suspend: messages queued meanwhile
  // land in the empty outMsgQue_ without disturbing the iteration, and wait for the next round.
  for (auto& msg : std::exchange(outMsgQue_, {})) {
    const int64_t channel = msg->channelDbid;
    try {
      // Deferred drafts usually arrive with their bytes. These are stored as they are, since
      // encrypting again would take another position in the sender's chain.
      if (!msg->encData) {
        try {
          auto encrypting = encryptOutMsg(msg);
          co_await std::move(encrypting);
          guard.check();
        } catch (const TaskScopeClosed&) {
          throw;
        } catch (const std::exception& e) {
          // The sender is answered here, where the cause is known; the rethrow then skips the
          // store and leads to the shared log line.
          msg->complete(notSent(std::string("encryption failed: ") + e.what()));
          throw;
        }
      }
      const int64_t timestamp = msg->timestampMs();
      // storedLocally goes into the record because the resend depends on it: procMsgOutRetry
      // stores a local copy before sending when the flag is false and the record is not a control
      // message.
      auto stored = myVessa_.storeMsgOut(channel, msg->isPersistent() ? 0 : 1, *msg->encData,
                                         timestamp, msg->senderCounter, msg->senderUuid,
                                         msg->storedLocally);
      // A null record means nothing durable exists, so the sender must not be told the message is
      // queued. For a persistent message the UI also gets a failed sent status.
      if (!stored) {
        msg->complete(notSent("not stored for a later send"));
        if (msg->isPersistent()) sendSentStatus(channel, timestamp, false, std::nullopt);
        throw std::runtime_error("the outgoing queue refused channelDbid=" + num(channel) +
                                 " timestampMs=" + num(timestamp));
      }
      // Completed only after the store has returned a record, as the result promises a later send.
      msg->complete(OutMsgProcessResult{true, std::nullopt, true,
                                        DeferredOutboundReleaseResultSignal::queuedForRetry});
      if (!quiet) {
        log.info("[PMSG] Drained outgoing message: channelDbid=" + num(channel) +
                 " storedLocally=" + boolText(msg->storedLocally));
        log.info("[OUT_TRACE] drain.outMsgQue.store channelDbid=" + num(channel) + " timestampMs=" +
                 num(timestamp) + " storedLocally=" + boolText(msg->storedLocally));
      }
    } catch (const TaskScopeClosed&) {
      throw;
    } catch (const std::exception& e) {
      log.error(failure + e.what());
    }
  }
}

// Puts held resends back into the store's outgoing queue, from which drainRetryCacheForRelay had
// taken them in memory. Null entries are skipped.
void ProcBgMsg::drainRetry(bool quiet) {
  auto& log = Qlog::log();
  for (auto& item : std::exchange(retryMsgQue_, {})) {
    try {
      if (!item) continue;
      // The serial identifies a record, and adding one twice could send it twice. Serial 12 is
      // left alone if the channel's queue holds 11 and 12, and added if it holds only 11.
      bool alreadyQueued = false;
      const auto& queues = myVessa_.msgDataOutMap();
      if (auto q = queues.find(item->channelDbid); q != queues.end()) {
        for (const auto& e : q->second) alreadyQueued = alreadyQueued || (e && e->serial == item->serial);
      }
      if (!alreadyQueued) myVessa_.addMsgOutToQueue(item);
      if (!quiet) {
        const std::string tail = " serial=" + num(item->serial) +
                                 " alreadyQueued=" + boolText(alreadyQueued) +
                                 " storedLocally=" + boolText(item->storedLocally);
        log.info("[PMSG] Drained retry message: channelDbid=" + num(item->channelDbid) + tail);
        log.info("[OUT_TRACE] drain.outMsgQueRetry.add channelDbid=" + num(item->channelDbid) +
                 " timestampMs=" + num(item->timestamp) + tail);
      }
    } catch (const std::exception& e) {
      log.error(std::string(quiet ? "[PMSG] Emergency drain retry error: "
                                  : "[PMSG] Error draining retry message: ") +
                e.what());
    }
  }
}

// Whatever the flush leaves in pendingOutboundStores_ is not lost to the drain: the caller sees
// the container is not empty and runs another round while time remains. Errors are logged here, so
// a failed flush does not end the drain.
QCoro::Task<void> ProcBgMsg::drainPendingStores(bool quiet) {
  if (pendingOutboundStores_.empty()) co_return;
  auto guard = scope_.enter();
  auto& log = Qlog::log();
  if (!quiet) {
    log.info("[PMSG] drainMessageQueuesToVessa: flushing " +
             std::to_string(pendingOutboundStores_.size()) + " pending outbound store(s)");
  }
  try {
    co_await flushPendingOutboundStore();
    guard.check();
  } catch (const TaskScopeClosed&) {
    throw;
  } catch (const std::exception& e) {
    log.error(quiet ? std::string("[PMSG] Emergency drain pending outbound store error: ") +
                          e.what()
                    : "[PMSG] drainMessageQueuesToVessa pending store Exception: " +
                          errorWithTrace(e));
  }
}

// ---------------------------------------------------------------------------------------------
// The drain

QCoro::Task<void> ProcBgMsg::drainMessageQueuesToVessa() {
  // Works in steps: drafts join the outgoing queue, a running pass gets time to finish, then
  // rounds empty the queues until they stay empty or the time is up. Only the second outcome leads
  // to the emergency pass. Closure of the engine's scope ends the task quietly at the bottom.
  auto guard = scope_.enter();
  auto& log = Qlog::log();
  auto total = [](const std::map<int64_t, int64_t>& counts) {
    int64_t n = 0;
    for (const auto& [channel, count] : counts) n += count;
    return n;
  };
  std::map<int64_t, int64_t> parked;
  try {
    log.trace("[PMSG] drainMessageQueuesToVessa() starting, timeout: 2s");
    // Fixed once, before the first wait: if the running pass needs 1,200 ms, 800 ms are left for
    // the rounds. If it needs all 2,000 ms, no normal round runs and the emergency pass does the
    // work.
    const auto deadline = clock_.steadyNow() + kDrainBound;

    if (!deferredDrafts_.empty()) {
      size_t moved = 0;
      for (auto& [channel, drafts] : std::exchange(deferredDrafts_, {})) {
        // Drafts go ahead of what is already queued, in order within their channel. Channels are
        // walked by ascending id and each is put in front, so drafts a, b of channel 3 and c of
        // channel 5 before a queued x give c, a, b, x.
        outMsgQue_.insert(outMsgQue_.begin(), drafts.begin(), drafts.end());
        moved += drafts.size();
      }
      log.info("[PMSG] drainMessageQueuesToVessa: moved " + std::to_string(moved) +
               " drafts to outMsgQue (storedLocally=false)");
    }
    while (loopRunning_ && clock_.steadyNow() < deadline) {
      co_await clock_.sleep(kDrainPoll);
      guard.check();
    }
    coordinator_.resetRelaySyncState();

    std::optional<milliseconds> quietSince;
    while (clock_.steadyNow() < deadline) {
      // Tested in each round, not just once, because a pass can start during the sleeps; the
      // queues are left to it while it runs.
      if (!loopRunning_) {
        drainInbound(parked, false);
        try {
          co_await drainOutbound(false);
          guard.check();
        } catch (const TaskScopeClosed&) {
          throw;
        } catch (const std::exception& e) {
          // An outbound error must not keep the resends and the owed local copies below from being
          // drained.
          log.error("[PMSG] drainMessageQueuesToVessa Exception: " + errorWithTrace(e));
        }
        drainRetry(false);
        co_await drainPendingStores(false);
        guard.check();
        // The queues can be filled again here: by messages that arrived during a wait, or by
        // inbound ones the pending box refused. A message that is refused each time therefore
        // keeps the drain going until its deadline.
        if (!inMsgQue_.empty() || !outMsgQue_.empty() || !retryMsgQue_.empty() ||
            !pendingOutboundStores_.empty()) {
          // The quiet time has to be unbroken, so it starts over. This branch sleeps here and
          // again at the end of the round, which makes 100 ms between busy rounds.
          quietSince.reset();
          co_await clock_.sleep(kDrainPoll);
          guard.check();
        } else {
          if (!quietSince) quietSince = clock_.steadyNow();
          if (clock_.steadyNow() - *quietSince >= kDrainQuiet) {
            log.info("[PMSG] drainMessageQueuesToVessa() complete: " + num(total(parked)) +
                     " messages across " + std::to_string(parked.size()) +
                     " channels pending reprocess");
            co_return;
          }
        }
      }
      co_await clock_.sleep(kDrainPoll);
      guard.check();
    }

    log.warning("[PMSG] drainMessageQueuesToVessa() timeout: " + num(total(parked)) +
                " messages queued for reprocess. Performing final emergency drain: inMsgQue=" +
                std::to_string(inMsgQue_.size()) + " outMsgQue=" +
                std::to_string(outMsgQue_.size()) +
                " outMsgQueRetry=" + std::to_string(retryMsgQue_.size()));
    // Runs once, without looking at loopRunning_, so a pass may still be active; drainOutbound
    // takes over that pass's unbegun batch. It has no sleeps, but encrypting and flushing can
    // still suspend.
    try {
      drainInbound(parked, true);
      co_await drainOutbound(true);
      guard.check();
      drainRetry(true);
      co_await drainPendingStores(true);
      guard.check();
    } catch (const TaskScopeClosed&) {
      throw;
    } catch (const std::exception& e) {
      log.error("[PMSG] Emergency drain failed: " + errorWithTrace(e));
    }
    log.info("[PMSG] drainMessageQueuesToVessa() emergency drain complete: " +
             num(total(parked)) + " pending");
  } catch (const TaskScopeClosed&) {
    // The engine is gone; nothing may be touched.
  }
}

// ---------------------------------------------------------------------------------------------
// Pending replay

QCoro::Task<void> ProcBgMsg::processPendingMessages(
    std::map<int64_t, std::shared_ptr<ChannelState>> channelStateMap) {
  // Works channel by channel and record by record. A record stays in the pending box unless its
  // message is known to be committed, so failures and interruptions leave it for a later replay.
  auto guard = scope_.enter();
  auto& log = Qlog::log();
  const auto counts = myVessa_.getPendingMsgCountsByChannel();
  // Returns before the background activity begins, so there is none to end.
  if (counts.empty()) {
    log.info("[PMSG] processPendingMessages() - no pending messages");
    co_return;
  }
  int64_t totalPending = 0;
  for (const auto& [channel, n] : counts) totalPending += n;
  // Has to be matched by endBackgroundActivity at the bottom. That is why the handlers below log
  // and fall through instead of returning, except when the engine itself is closed.
  uiSend_.beginBackgroundActivity(kReplayActivity,
                                  "Replaying " + num(totalPending) + " pending messages",
                                  "Finalizing resumed message batch");
  try {
    log.info("[PMSG] processPendingMessages() reprocessing " + std::to_string(counts.size()) +
             " channels with pending messages");
    for (const auto& [channelDbid, n] : counts) {
      const std::string channelText = num(channelDbid);
      auto state = channelStateMap.find(channelDbid);
      // The records of such a channel are not deleted, only passed over.
      if (state == channelStateMap.end() || !state->second) {
        log.warning("[PMSG] Channel " + channelText + " no longer exists, skipping " + num(n) +
                    " pending messages");
        continue;
      }
      log.info("[PMSG] Reprocessing " + num(n) + " pending messages for channelDbid=" +
               channelText);
      uiSend_.updateBackgroundActivity(
          kReplayActivity, "Replaying " + num(n) + " pending messages from channel " + channelText);
      std::vector<std::shared_ptr<PendingMsgData>> records;
      try {
        records = myVessa_.getAllPendingMsgs(channelDbid);
      } catch (const std::exception& e) {
        // A failed fetch costs only this channel its replay; the next one is still tried.
        log.error("[PMSG] Error fetching pending messages for channelDbid=" + channelText + ": " +
                  errorWithTrace(e));
        continue;
      }
      if (records.empty()) {
        log.info("[PMSG] No pending messages found in pending box for channelDbid=" + channelText);
        continue;
      }
      log.info("[PMSG] Found " + std::to_string(records.size()) +
               " pending messages for channelDbid=" + channelText);
      for (const auto& record : records) {
        const std::string tail = "channelDbid=" + channelText + ", serial=" + num(record->serial);
        try {
          // The commit, failure, skip and error paths below answer this with
          // noteInboundWorkCompleted. A new path needs the same call, or the coordinator would go
          // on counting the work as open.
          coordinator_.noteInboundWorkQueued(QStringLiteral("pending inbound queued"));
          coordinator_.noteInboundQueued();
          InMsgData msg;
          msg.channelState = state->second;
          msg.relayChanId = record->relayChanId;
          msg.fromRelayUserId = record->fromRelayUserId;
          msg.options = record->msgOptions;
          msg.data = record->data;
          // The reverse of storeInPendingBox: no relay becomes -1, and no sequence becomes 0
          // marked as local. A record with relay 3 and sequence 42 comes back with both and counts
          // as the relay's own.
          msg.relayDbid = record->relayDbid.value_or(-1);
          msg.relaySequence = record->relaySequence.value_or(0);
          msg.relaySequenceIsLocal = !record->relaySequence;
          msg.senderCounter = record->senderCounter;
          msg.senderUuid = record->senderUuid;
          const auto key = inboundKey(msg);
          // True means this message was not yet marked, so it is processed here. False means
          // another copy came first, and the branch below decides from that copy's state what
          // happens to the record. Messages without a key skip the coordinator's replay notes.
          if (markInboundSeen(msg)) {
            if (key) coordinator_.noteInboundReplayProcessing(*key, channelDbid);
            const InboundStepResult result = co_await inboundStep(msg, guard);
            if (result.handled) {
              if (key) coordinator_.noteInboundReplayCommitted(*key, channelDbid);
              coordinator_.noteInboundWorkCompleted(QStringLiteral("pending inbound committed"));
              // Deleted last, after the step has reported the message as handled: a stop before
              // this line leaves the record in place, and a later replay finds it again.
              myVessa_.deletePendingMsg(record->serial);
              log.info("[PMSG] Processed and removed pending: " + tail);
            } else {
              // The failure kind goes to the coordinator, while the record stays as it is.
              if (key) coordinator_.noteInboundReplayFailed(*key, channelDbid, result.failureKind);
              coordinator_.noteInboundWorkCompleted(QStringLiteral("pending inbound failed"));
              log.warning("[PMSG] Pending message processing failed; keeping pending record: " +
                          tail);
            }
          } else {
            // Parked is tested before committed, since a parked item also matches the second test
            // and its record would be deleted. Without a key or a known item nothing proves a
            // commit, so the last branch keeps the record.
            const auto item = key ? coordinator_.inboundReplayItem(*key) : std::nullopt;
            if (item && item->isParked()) {
              // Reads as committed, but this record is the message's only stored copy.
              log.info("[PMSG] Pending message parked after a local failure; keeping durable "
                       "pending: " +
                       tail);
            } else if (item && item->state == InboundReplayItemState::committed) {
              myVessa_.deletePendingMsg(record->serial);
              log.info("[PMSG] Pending message already committed; removed duplicate pending: " +
                       tail);
            } else {
              log.info("[PMSG] Pending message still queued/in-flight; keeping durable pending: " +
                       tail);
            }
            coordinator_.noteInboundWorkCompleted(QStringLiteral("dedup skipped pending inbound"));
          }
        } catch (const TaskScopeClosed&) {
          throw;
        } catch (const std::exception& e) {
          // One record's error ends only that record's turn; the loop goes on with the next.
          coordinator_.noteInboundWorkCompleted(QStringLiteral("pending inbound error"));
          log.error("[PMSG] Error reprocessing pending message: " + errorWithTrace(e));
        }
      }
    }
    log.info("[PMSG] processPendingMessages() complete");
  } catch (const TaskScopeClosed& e) {
    // The exception alone does not say whose scope closed. If it is not this engine's, for example
    // that of store boxes replaced by a resume, the replay stops but the activity still has to be
    // ended below.
    if (guard.closed()) co_return;  // the engine is gone, and its activity with the worker's actions
    log.error(std::string("[PMSG] processPendingMessages() interrupted: ") + e.what());
  } catch (const std::exception& e) {
    log.error("[PMSG] processPendingMessages() error: " + errorWithTrace(e));
  }
  uiSend_.endBackgroundActivity(kReplayActivity);
}
