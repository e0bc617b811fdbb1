// Outbound messages that wait: encrypted and held while their route replays (control messages
// as in-memory drafts, persistent ones and reactions in the durable outgoing queue), handed back to their
// relay's release stage, and the resend of one durable outgoing message.
#include <set>
#include <utility>

#include "core/data/my_vessa.h"
#include "core/data/records/msg_data_out_cache.h"
#include "core/proc/engine/proc_bg_msg.h"
#include "core/utilz/log_text.h"
#include "core/utilz/qlog.h"
#include "vessa/value.h"

namespace {


}  // namespace

QCoro::Task<void> ProcBgMsg::encryptAndDefer(std::shared_ptr<OutMsgData> msg) {
  auto guard = scope_.enter();
  auto& log = Qlog::log();
  const int64_t channel = msg->channelDbid;
  const std::string channelText = num(channel);
  const auto tag = deferredReleaseRelayForOutMsg_.find(msg);
  try {
    // Also a draft that holds bytes from an earlier deferral: it takes a new position, and
    // the old bytes are dropped unsent.
    msg->encData.reset();
    auto encrypting = encryptInTurn(msg, false, "_procLoop draft encrypt", "");
    Encrypted encrypted = co_await std::move(encrypting);
    guard.check();
    takeEncrypted(*msg, encrypted);

    if (!isChannelBlockedByProcessingRun(channel)) {
      outMsgQue_.push_front(msg);
      log.info(
          "[PMSG] Sync guard cleared during encrypt; re-queued deferred outbound for "
          "channelDbid=" +
          channelText);
      // Its release stage ends with this pass: the next pass sends it as an ordinary message.
      if (tag) {
        deferredReleaseRelayForOutMsg_.erase(msg);
        coordinator_.noteDeferredOutboundReleaseResult(
            *tag, DeferredOutboundReleaseResultSignal::queuedForRetry,
            QStringLiteral("route cleared during re-encryption; re-queued"));
      }
      kickProcLoopSoon();
      co_return;
    }

    const int64_t timestamp = msg->timestampMs();
    bool queued = false;
    // What its sender was told is queued (a persistent message, a reaction) waits where a
    // restart finds it; other control messages wait in memory.
    if (msg->waitsForRoute()) {
      auto stored = storeMirror(*msg);
      queued = stored != nullptr;
      if (queued) {
        log.info("[OUT_TRACE] syncguard.retry.store channelDbid=" + channelText +
                 " timestampMs=" + num(timestamp) + " outSerial=" + num(stored->serial));
      } else {
        log.error("[PMSG] Sync guard defer failed to persist outbound channelDbid=" + channelText +
                  " timestampMs=" + num(timestamp));
      }
    } else {
      deferredDrafts_[channel].push_back(msg);
      queued = true;
    }
    msg->complete(OutMsgProcessResult{queued, std::nullopt, queued, std::nullopt});
    log.info("[PMSG] Outgoing encrypted & deferred: channelDbid=" + channelText + " persistent=" +
             (msg->isPersistent() ? "true" : "false") + " queued=" + (queued ? "true" : "false"));
    log.info("[OUT_TRACE] syncguard.defer channelDbid=" + channelText +
             " timestampMs=" + num(timestamp) + " draftDepth=" + num(draftCount(channel)));
    if (tag) {
      coordinator_.noteDeferredOutboundReleaseResult(
          *tag, DeferredOutboundReleaseResultSignal::reblocked,
          QStringLiteral("route still blocked after release-stage drain"));
    }
  } catch (const TaskScopeClosed&) {
    throw;
  } catch (const std::exception& e) {
    guard.check();
    log.error(std::string("[PMSG] _procLoop draft encrypt failed: ") +
              ProcBgMsg::errorWithTrace(e));
    msg->complete(OutMsgProcessResult{false, "draft encrypt failed", false, std::nullopt});
    if (tag) {
      coordinator_.noteDeferredOutboundReleaseResult(
          *tag, DeferredOutboundReleaseResultSignal::failed,
          QStringLiteral("encrypt failed while re-draining deferred outbound"));
    }
  }
}

std::vector<std::shared_ptr<OutMsgData>> ProcBgMsg::drainDraftQueue(int64_t relayDbid) {
  std::vector<std::shared_ptr<OutMsgData>> out;
  for (auto it = deferredDrafts_.begin(); it != deferredDrafts_.end();) {
    if (!channelUsesRelay(it->first, relayDbid)) {
      ++it;
      continue;
    }
    Qlog::log().info("[PMSG] Drained " + num(static_cast<int64_t>(it->second.size())) +
                     " drafts for channelDbid=" + num(it->first) + " (relay=" + num(relayDbid) +
                     ")");
    out.insert(out.end(), it->second.begin(), it->second.end());
    it = deferredDrafts_.erase(it);
  }
  return out;
}

std::vector<std::shared_ptr<MsgDataOutCache>> ProcBgMsg::drainRetryCacheForRelay(
    int64_t relayDbid) {
  std::vector<std::shared_ptr<MsgDataOutCache>> out;
  std::map<int64_t, std::set<int64_t>> taken;
  for (const auto& [channel, items] : myVessa_.msgDataOutMap()) {
    if (items.empty() || !channelUsesRelay(channel, relayDbid)) continue;
    for (const auto& item : items) {
      if (!item) continue;
      out.push_back(item);
      taken[channel].insert(item->serial);
    }
  }
  // Memory only: the box keeps every record until its resend settles it.
  for (const auto& [channel, serials] : taken) myVessa_.removeMsgOutFromMemory(channel, serials);
  return out;
}

QCoro::Task<DeferredOutboundReleaseResultSignal> ProcBgMsg::procMsgOutRetry(
    std::shared_ptr<MsgDataOutCache> item) {
  auto guard = scope_.enter();
  auto& log = Qlog::log();
  const std::string channelText = num(item->channelDbid);
  const std::string ts = num(item->timestamp);
  const std::string outSerial = num(item->serial);
  try {
    std::optional<int64_t> localSerial;
    if (!item->storedLocally && !item->isControl()) {
      // Arguments as locals: GCC 12 destroys temporaries of a conditional inside a co_await
      // expression twice.
      std::optional<int64_t> counter;
      if (item->senderCounter != 0) counter = item->senderCounter;
      std::optional<std::string> sender;
      if (!item->senderUuid.empty()) sender = item->senderUuid;
      vessa::Bytes data = item->data;
      auto store = myVessa_.msgBoxManager().storeMessage(item->channelDbid, std::move(data),
                                                         std::move(counter), std::move(sender));
      localSerial = co_await std::move(store);
      guard.check();
      if (!localSerial) {
        // Without its local copy the message would be missing from the sender's own history
        // once its record is gone: it waits, unsent, for the next resend to store it first.
        log.error(
            "[PMSG] _procMsgOutRetry: local store failed; kept for the next resend "
            "channelDbid=" +
            channelText + " timestampMs=" + ts);
        myVessa_.addMsgOutToQueue(item);
        co_return DeferredOutboundReleaseResultSignal::queuedForRetry;
      }
      item->storedLocally = true;
      myVessa_.updateMsgOut(item);
      log.info("[PMSG] _procMsgOutRetry: stored draft-origin message locally: channelDbid=" +
               channelText + ", localSerial=" + num(*localSerial));
      log.info("[OUT_TRACE] retry.store channelDbid=" + channelText + " timestampMs=" + ts +
               " serial=" + num(*localSerial) + " outSerial=" + outSerial);
    }

    auto sending = networkSend_.sendOutDetailed(RelayMsgData::fromMsgDataCache(*item));
    const SendOutResult sent = co_await std::move(sending);
    guard.check();
    if (sent.sent()) {
      myVessa_.deleteMsgOut(*item);
      sendSentStatus(item->channelDbid, item->timestamp, true, localSerial);
      log.info(
          "[PMSG] _procMsgOutRetry: cached message sent successfully, notified UI: channelDbid=" +
          channelText + ", timestamp=" + ts);
      log.info("[OUT_TRACE] retry.send.ok channelDbid=" + channelText + " timestampMs=" + ts +
               " outSerial=" + outSerial +
               " localSerial=" + (localSerial ? num(*localSerial) : "null"));
      co_return DeferredOutboundReleaseResultSignal::sent;
    }
    const std::string disposition = dispositionText(sent.disposition);
    log.warning("[PMSG] _procMsgOutRetry send still blocked/failed channelDbid=" + channelText +
                " disposition=" + disposition +
                " selectedRelay=" + (sent.relayDbid ? num(*sent.relayDbid) : "null") +
                " error=" + sent.error.value_or("null"));
    log.info("[OUT_TRACE] retry.send.fail channelDbid=" + channelText + " timestampMs=" + ts +
             " outSerial=" + outSerial + " disposition=" + disposition);
    myVessa_.addMsgOutToQueue(item);
    co_return DeferredOutboundReleaseResultSignal::queuedForRetry;
  } catch (const std::exception& e) {
    // Only the engine's own closure passes; boxes a resume replaced fail this resend.
    guard.check();
    log.error(std::string("[PMSG] _procMsgOutRetry Exception: ") + ProcBgMsg::errorWithTrace(e));
    log.info("[OUT_TRACE] retry.exception channelDbid=" + channelText + " timestampMs=" + ts +
             " outSerial=" + outSerial + " ex=" + vessa::demangledName(typeid(e)));
    co_return DeferredOutboundReleaseResultSignal::failed;
  }
}
