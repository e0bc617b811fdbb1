// Outbound processing: the logical clock, the ratchet key publication, encryption inside the
// sending chain's turn, the durable mirror, the send, the local copies flushed at the end of
// the pass, and the one-shot encryption of attachment notifications.
#include <algorithm>
#include <utility>

#include "core/crypto/crypto_abstract.h"
#include "core/data/my_vessa.h"
#include "core/data/records/app_settings_data.h"
#include "core/data/records/msg_data_out_cache.h"
#include "core/proc/engine/proc_bg_msg.h"
#include "core/proc/engine/proc_bg_msg_zaq_debug.h"
#include "core/utilz/qlog.h"
#include "core/zaq/ratchet_state_manager.h"
#include "core/zaq/zaq_key_schedule.h"
#include "vessa/value.h"

namespace {

std::string ms(int64_t value) { return std::to_string(value); }

std::string trimmed(std::string text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Sending chains

TurnChain& ProcBgMsg::sendChainOf(int64_t channelDbid) {
  if (scope_.closed()) throw TaskScopeClosed(scope_.owner());
  auto& chain = sendChains_[channelDbid];
  if (!chain) chain = std::make_shared<TurnChain>(scope_.owner());
  return *chain;
}

int64_t ProcBgMsg::nextLogicalClock(int64_t channelDbid) {
  const auto& channels = myVessa_.channelDataMap();
  auto it = channels.find(channelDbid);
  if (it == channels.end() || !it->second) return -1;
  auto& channel = *it->second;
  // Saturates: a clock raised to the ceiling by a peer stays there rather than overflowing.
  const int64_t current = std::clamp<int64_t>(channel.maxSeenClock, 0, kMaxLogicalClock);
  const int64_t next = std::min(current + 1, kMaxLogicalClock);
  channel.maxSeenClock = next;
  // Storing replaces the map's record with a copy and frees the one `channel` names.
  myVessa_.storeChannel(channel);
  return next;
}

QCoro::Task<ProcBgMsg::Encrypted> ProcBgMsg::encryptInTurn(std::shared_ptr<OutMsgData> msg,
                                                           bool storage, std::string where,
                                                           std::string rolledBackSuffix,
                                                           std::string diagnosticsSource) {
  auto guard = scope_.enter();
  // Held from loading the chain to saving it: the loop and the attachment sender never step
  // one chain at the same time, so no two messages share a counter.
  auto turn = co_await sendChainOf(msg->channelDbid).acquire();
  guard.check();
  CryptoContextResult ctx = co_await contexts_.buildMessageCryptoContext(msg->channelDbid, true);
  guard.check();
  try {
    auto stamp = [&](vessa::Map map, int64_t lc) {
      if (lc >= 0) map.set("lc", lc);
      if (ctx.newRatchetPublicKey) {
        map.set("rkc", ctx.counter);
        map.set("rk", ZaqKeySchedule::keyText(*ctx.newRatchetPublicKey));
      }
      return map;
    };
    const int64_t lc = nextLogicalClock(msg->channelDbid);
    Encrypted out{ctx, {}, std::nullopt};
    vessa::Map payload = stamp(msg->msgData.toMap(), lc);
    auto sealing = crypto_->encrypt(payload, ctx.cryptoContext);
    out.wire = co_await std::move(sealing);
    guard.check();
    if (auto settings = myVessa_.appSettingsData(); settings && settings->isDeveloperMode) {
      OutMsgData sent = *msg;
      sent.encData = out.wire;
      sent.senderCounter = ctx.counter;
      sent.senderUuid = myIdentifier();
      ProcBgMsgZaqDebug::logOutgoingZaqDiagnostics(myVessa_, ctx, sent, payload,
                                                    diagnosticsSource);
    }
    if (storage) {
      auto sealingStorage =
          crypto_->encrypt(stamp(msg->msgData.toStorage().toMap(), lc), ctx.cryptoContext);
      out.storage = co_await std::move(sealingStorage);
      guard.check();
    }
    if (ctx.ratchetState) myVessa_.ratchetStateManager().save(ctx.ratchetState);
    co_return out;
  } catch (const TaskScopeClosed&) {
    throw;
  } catch (...) {
    // Still in the turn: nobody used the position, and the message never left.
    if (ctx.snapshot) {
      try {
        myVessa_.ratchetStateManager().restore(*ctx.snapshot);
        Qlog::log().warning("[PMSG] " + where + ": ratchet rolled back" + rolledBackSuffix);
      } catch (const std::exception& e) {
        Qlog::log().error("[PMSG] " + where + ": ROLLBACK FAILED: " + e.what());
      }
    }
    throw;
  }
}

void ProcBgMsg::takeEncrypted(OutMsgData& msg, Encrypted& encrypted) {
  msg.encData = std::move(encrypted.wire);
  msg.senderCounter = encrypted.ctx.counter;
  msg.senderUuid = myIdentifier();
}

QCoro::Task<CryptoContextResult> ProcBgMsg::encryptOutMsg(std::shared_ptr<OutMsgData> msg) {
  auto guard = scope_.enter();
  auto encrypting = encryptInTurn(msg, false, "_procMsgOut", " after encrypt failure");
  Encrypted encrypted = co_await std::move(encrypting);
  guard.check();
  takeEncrypted(*msg, encrypted);
  co_return std::move(encrypted.ctx);
}

// ---------------------------------------------------------------------------------------------
// The outbound step

std::shared_ptr<MsgDataOutCache> ProcBgMsg::storeMirror(const OutMsgData& msg) {
  return myVessa_.storeMsgOut(msg.channelDbid, msg.isPersistent() ? 0 : 1,
                              msg.encData.value_or(vessa::Bytes{}), msg.timestampMs(),
                              msg.senderCounter, msg.senderUuid, false);
}

size_t ProcBgMsg::withdrawPendingStores(int64_t channelDbid, int64_t timestampMs) {
  return std::erase_if(pendingOutboundStores_, [&](const PendingOutboundStore& p) {
    return p.isFor(channelDbid, timestampMs);
  });
}

void ProcBgMsg::sendSentStatus(int64_t channelDbid, int64_t timestampMs, bool success,
                               std::optional<int64_t> localSerial) {
  uiSend_.sendUISentStatus(channelDbid, timestampMs, success, localSerial);
}

QCoro::Task<OutMsgProcessResult> ProcBgMsg::procMsgOutStep(std::shared_ptr<OutMsgData> msg) {
  auto guard = scope_.enter();
  auto& log = Qlog::log();
  const int64_t channel = msg->channelDbid;
  const std::string channelText = std::to_string(channel);
  const bool persistent = msg->isPersistent();
  bool publishedKey = false;
  int64_t timestamp = 0;
  // A reaction's mirror, stored before its send: the sender was told it is on its way.
  std::shared_ptr<MsgDataOutCache> reactionMirror;
  try {
    timestamp = msg->timestampMs();
    std::optional<vessa::Bytes> storageBytes;
    if (!msg->encData) {
      const bool storageForm =
          persistent && msg->msgData.type() == MsgType::attachment && msg->msgData.attachmentData();
      auto encrypting = encryptInTurn(msg, storageForm, "_procMsgOut", " after encrypt failure");
      Encrypted encrypted = co_await std::move(encrypting);
      guard.check();
      takeEncrypted(*msg, encrypted);
      storageBytes = std::move(encrypted.storage);
      publishedKey = encrypted.ctx.newRatchetPublicKey.has_value();
    }

    // The mirror is the one copy of a message that waits for its relay: one the store refused
    // (it closes when a sleep begins while this pass runs) is not queued, and its sender is
    // told so.
    auto mirrorRefused = [&] {
      log.error("[PMSG] _procMsgOut: failed to create durable outbound mirror channelDbid=" +
                channelText + " timestampMs=" + ms(timestamp));
      sendSentStatus(channel, timestamp, false, std::nullopt);
      return OutMsgProcessResult{false, "failed to create durable outbound mirror", false,
                                 DeferredOutboundReleaseResultSignal::failed};
    };

    if (networkSend_.getRouteRelayDbidsForChannel(channel).empty()) {
      const bool queued = msg->waitsForRoute();
      if (queued && !storeMirror(*msg)) co_return mirrorRefused();
      log.warning(
          "[PMSG] _procMsgOut no route available; queued without local channel storage "
          "channelDbid=" +
          channelText);
      sendSentStatus(channel, timestamp, false, std::nullopt);
      co_return OutMsgProcessResult{queued, std::nullopt, queued,
                                    queued ? DeferredOutboundReleaseResultSignal::queuedForRetry
                                           : DeferredOutboundReleaseResultSignal::failed};
    }

    if (persistent) {
      auto mirror = storeMirror(*msg);
      if (!mirror) co_return mirrorRefused();
      pendingOutboundStores_.push_back(
          PendingOutboundStore{channel, storageBytes.value_or(*msg->encData), msg->senderUuid,
                               msg->senderCounter, timestamp, mirror->serial});
      log.info("[OUT_TRACE] procMsgOut.deferred.add channelDbid=" + channelText + " timestampMs=" +
               ms(timestamp) + " pendingDepth=" + std::to_string(pendingOutboundStores_.size()));
      msg->storedLocally = true;
    } else if (msg->waitsForRoute()) {
      // A reaction's sender waits until it is safe. A suspend's drain does not see the message
      // a pass is sending: should the worker close while this send waits, the mirror sends it
      // at the next start (a copy the relay took already is told apart by the receiver, as
      // after a lost answer). Its sender is answered now, not after a slow relay.
      reactionMirror = storeMirror(*msg);
      if (reactionMirror) {
        msg->complete(OutMsgProcessResult{true, std::nullopt, true,
                                          DeferredOutboundReleaseResultSignal::queuedForRetry});
      }
    }

    auto sending = networkSend_.sendOutDetailed(RelayMsgData::fromOutMsgData(*msg));
    const SendOutResult sent = co_await std::move(sending);
    guard.check();

    if (!sent.sent()) {
      // A persistent message already has its mirror; a reaction has one or gets one now.
      const bool canQueue =
          persistent || (msg->waitsForRoute() && (reactionMirror || storeMirror(*msg) != nullptr));
      const std::string disposition = dispositionText(sent.disposition);
      log.info("[OUT_TRACE] procMsgOut.send.fail channelDbid=" + channelText +
               " timestampMs=" + ms(timestamp) + " disposition=" + disposition +
               " canQueue=" + (canQueue ? "true" : "false"));
      // The mirror stays with storedLocally false: the resend also makes the local copy.
      if (canQueue) withdrawPendingStores(channel, timestamp);
      log.warning("[PMSG] _procMsgOut send deferred/failure channelDbid=" + channelText +
                  " disposition=" + disposition +
                  " selectedRelay=" + (sent.relayDbid ? ms(*sent.relayDbid) : "null") +
                  " error=" + sent.error.value_or("null"));
      sendSentStatus(channel, timestamp, false, std::nullopt);
      const std::string detail = trimmed(disposition + " " + sent.error.value_or(""));
      co_return OutMsgProcessResult{canQueue,
                                    canQueue ? "relay send failed; queued for retry: " + detail
                                             : "relay send failed: " + detail,
                                    canQueue,
                                    canQueue ? DeferredOutboundReleaseResultSignal::queuedForRetry
                                             : DeferredOutboundReleaseResultSignal::failed};
    }

    for (PendingOutboundStore& pending : pendingOutboundStores_)
      if (pending.isFor(channel, timestamp)) pending.sent = true;

    if (reactionMirror) myVessa_.deleteMsgOut(*std::exchange(reactionMirror, nullptr));
    if (publishedKey && ratchetSyncSender_) {
      try {
        auto syncing = ratchetSyncSender_(channel);
        co_await std::move(syncing);
        guard.check();
      } catch (const TaskScopeClosed&) {
        throw;
      } catch (const std::exception&) {
        // The ratchet sync is a courtesy; the message itself went out.
      }
    }
    if (!persistent && !msg->completer) sendSentStatus(channel, timestamp, true, std::nullopt);
    co_return OutMsgProcessResult{true, std::nullopt, false,
                                  DeferredOutboundReleaseResultSignal::sent};
  } catch (const TaskScopeClosed&) {
    throw;
  } catch (const std::exception& e) {
    guard.check();
    const size_t withdrawn = withdrawPendingStores(channel, timestamp);
    const bool promoted =
        (persistent && withdrawn > 0 && msg->encData.has_value()) || reactionMirror != nullptr;
    if (promoted) {
      log.warning(
          "[PMSG] _procMsgOut Exception: promoted pending store entry to retry box channelDbid=" +
          channelText + " timestampMs=" + ms(timestamp));
      log.info("[OUT_TRACE] procMsgOut.exception.promoted channelDbid=" + channelText +
               " timestampMs=" + ms(timestamp));
    }
    OutMsgProcessResult result{
        promoted,
        (promoted ? "exception promoted to retry: " : "exception not queued: ") +
            std::string(e.what()),
        promoted,
        promoted ? DeferredOutboundReleaseResultSignal::queuedForRetry
                 : DeferredOutboundReleaseResultSignal::failed};
    msg->complete(result);
    log.error("[PMSG] _procMsgOut Exception: " + ProcBgMsg::errorWithTrace(e));
    log.info("[OUT_TRACE] procMsgOut.exception channelDbid=" + channelText +
             " timestampMs=" + ms(timestamp) + " ex=" + vessa::demangledName(typeid(e)) +
             " promoted=" + (promoted ? "true" : "false"));
    co_return result;
  }
}

QCoro::Task<void> ProcBgMsg::flushPendingOutboundStore() {
  if (pendingOutboundStores_.empty()) co_return;
  auto guard = scope_.enter();
  auto& log = Qlog::log();
  // Only what the relay took: a message still on its way (a suspend drains the queues while
  // its send waits) keeps its mirror, so that a send failing after all goes out again.
  std::vector<PendingOutboundStore> entries;
  std::vector<PendingOutboundStore> onTheirWay;
  for (PendingOutboundStore& pending : std::exchange(pendingOutboundStores_, {}))
    (pending.sent ? entries : onTheirWay).push_back(std::move(pending));
  pendingOutboundStores_ = std::move(onTheirWay);
  if (entries.empty()) co_return;
  log.info("[PMSG] _flushPendingOutboundStore: flushing " + std::to_string(entries.size()) +
           " deferred outbound store(s)");
  for (const auto& entry : entries) {
    const std::string channelText = std::to_string(entry.channelDbid);
    try {
      auto storing = myVessa_.msgBoxManager().storeMessage(entry.channelDbid, entry.data,
                                                           entry.senderCounter, entry.senderUuid);
      const auto serial = co_await std::move(storing);
      guard.check();
      if (!serial) {
        // The mirror stays with storedLocally false: the next resend stores and sends it.
        log.error("[PMSG] _flushPendingOutboundStore: storeMessage failed channelDbid=" +
                  channelText + " timestampMs=" + ms(entry.timestampMs));
        log.info("[OUT_TRACE] flush.store.fail channelDbid=" + channelText +
                 " timestampMs=" + ms(entry.timestampMs));
        continue;
      }
      log.info("[PMSG] _flushPendingOutboundStore: stored outbound channelDbid=" + channelText +
               " serial=" + ms(*serial));
      log.info("[OUT_TRACE] flush.store.ok channelDbid=" + channelText +
               " timestampMs=" + ms(entry.timestampMs) + " serial=" + ms(*serial));
      myVessa_.deleteMsgOut(
          MsgDataOutCache(entry.outSerial, entry.channelDbid, 0, {}, entry.timestampMs));
      sendSentStatus(entry.channelDbid, entry.timestampMs, true, *serial);
    } catch (const std::exception& e) {
      // Only the engine's own closure ends the flush; boxes a resume replaced fail one store.
      guard.check();
      log.error("[PMSG] _flushPendingOutboundStore: exception channelDbid=" + channelText + ": " +
                ProcBgMsg::errorWithTrace(e));
      log.info("[OUT_TRACE] flush.store.exception channelDbid=" + channelText +
               " timestampMs=" + ms(entry.timestampMs) + " ex=" + vessa::demangledName(typeid(e)));
    }
  }
}

// ---------------------------------------------------------------------------------------------
// One-shot encryption for attachment notifications

QCoro::Task<std::optional<RelayMsgData>> ProcBgMsg::buildRelayMsgForOut(
    std::shared_ptr<OutMsgData> msg) {
  auto guard = scope_.enter();
  auto& log = Qlog::log();
  try {
    const bool persistent = msg->isPersistent();
    const bool storageForm = persistent && msg->msgData.type() == MsgType::attachment &&
                             msg->msgData.attachmentData().has_value();
    auto encrypting =
        encryptInTurn(msg, storageForm, "buildRelayMsgForOut", " after encrypt failure",
                      "buildRelayMsgForOut");
    Encrypted encrypted = co_await std::move(encrypting);
    guard.check();
    std::optional<vessa::Bytes> storage = std::move(encrypted.storage);
    takeEncrypted(*msg, encrypted);
    if (persistent) {
      auto storing = myVessa_.msgBoxManager().storeMessage(
          msg->channelDbid, storage.value_or(*msg->encData), msg->senderCounter, msg->senderUuid);
      const std::optional<int64_t> serial = co_await std::move(storing);
      guard.check();
      if (!serial) {
        // Sent without its local copy, the notice would be missing from the own history.
        log.error("[PMSG] buildRelayMsgForOut: storeMessage failed; not sent channelDbid=" +
                  std::to_string(msg->channelDbid) + " timestampMs=" + ms(msg->timestampMs()));
        co_return std::nullopt;
      }
    }
    co_return RelayMsgData::fromOutMsgData(*msg);
  } catch (const TaskScopeClosed&) {
    if (guard.closed()) throw;
    // The message boxes were replaced (a resume) while the notice was stored: not stored.
    log.error("[PMSG] buildRelayMsgForOut: store closed meanwhile; not sent channelDbid=" +
              std::to_string(msg->channelDbid));
    co_return std::nullopt;
  } catch (const std::exception& e) {
    guard.check();
    log.error("[PMSG] buildRelayMsgForOut() Exception: " + ProcBgMsg::errorWithTrace(e));
    co_return std::nullopt;
  }
}
