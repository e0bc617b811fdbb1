#include "core/proc/engine/proc_bg_msg_inbound.h"

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include "core/async/next_loop_turn.h"
#include "core/bloc/channel_state.h"
#include "core/bloc/msg_data_ui.h"
#include "core/crypto/crypto_abstract.h"
#include "core/crypto/crypto_pool_handoff.h"
#include "core/data/my_vessa.h"
#include "core/data/my_vessa_msg_box_manager.h"
#include "core/data/records/channel_data.h"
#include "core/data/records/msg_box_manager_data.h"
#include "core/data/records/msg_data.h"
#include "core/data/records/msg_data_enc.h"
#include "core/data/records/zaq_data.h"
#include "core/proc/clear/clear_mark.h"
#include "core/proc/engine/proc_bg_msg.h"
#include "core/proc/engine/proc_bg_msg_ratchet_logic.h"
#include "core/proc/engine/ratchet_transition_exception.h"
#include "core/proc/seams/proc_bg_msg_xtra_abstract.h"
#include "core/utilz/qlog.h"
#include "core/utilz/secret_fingerprint.h"
#include "core/zaq/ratchet_engine.h"
#include "core/zaq/ratchet_state_manager.h"

namespace {

// Kinds the control-message handler sees after the message is stored: every special kind and
// alias, deleted and clear_messages.
constexpr int kHandledKindsBelow = 16;

// As a clear keeps the messages it removed.
std::string senderCounterKey(const std::string& sender, int64_t counter) {
  return applied_clears::identityOf(sender, counter);
}

std::string senderTimeKey(const std::string& sender, int64_t timestampMs) {
  return sender + "@" + std::to_string(timestampMs);
}

// Milliseconds as a message's time stamp counts them (rounded down, also before the epoch).
int64_t millisOf(const vessa::DateTime& t) {
  return t.micros / 1000 - (t.micros % 1000 < 0 ? 1 : 0);
}

// A stand-in sequence is no relay origin: it is neither stored nor a stored key.
bool hasRelayOrigin(const InMsgData& msg) {
  return !msg.relaySequenceIsLocal && msg.relayDbid >= 0 && msg.relaySequence > 0;
}

std::string errorWithTrace(std::exception_ptr error, std::string* trace) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    *trace = vessa::demangledName(typeid(e));
    return e.what();
  } catch (...) {
    *trace = "unknown";
    return "unknown error";
  }
}

}  // namespace

ProcBgMsgInbound::ProcBgMsgInbound(ProcBgMsg& engine)
    : engine_(engine),
      diagnostics_(engine.uiSend(), engine.store(), engine.clock()),
      resync_(engine, *this) {}

ProcBgMsgInbound::~ProcBgMsgInbound() {
  scope_.close();
  for (auto& [key, turn] : receiveChains_) turn.chain->close();
  retryTimers_.clear();
}

TurnChain& ProcBgMsgInbound::receiveChainOf(int64_t channelDbid, const std::string& sender) {
  if (scope_.closed()) throw TaskScopeClosed(scope_.owner());
  const auto key = std::make_pair(channelDbid, sender);
  auto it = receiveChains_.find(key);
  if (it == receiveChains_.end()) {
    if (receiveChains_.size() >= kMaxReceiveTurns) evictIdleReceiveTurns();
    it =
        receiveChains_.emplace(key, ReceiveTurn{std::make_shared<TurnChain>(scope_.owner())}).first;
  }
  it->second.lastUse = ++receiveTurnUses_;
  return *it->second.chain;
}

void ProcBgMsgInbound::noteSenderAuthenticated(int64_t channelDbid, const std::string& sender) {
  if (auto it = receiveChains_.find({channelDbid, sender}); it != receiveChains_.end())
    it->second.authenticated = true;
}

void ProcBgMsgInbound::evictIdleReceiveTurns() {
  // A turn that is not busy has no waiter either (a waiter queues only behind a holder).
  std::vector<decltype(receiveChains_)::iterator> idle;
  for (auto it = receiveChains_.begin(); it != receiveChains_.end(); ++it)
    if (!it->second.chain->busy()) idle.push_back(it);
  std::sort(idle.begin(), idle.end(), [](const auto& x, const auto& y) {
    return std::pair(x->second.authenticated, x->second.lastUse) <
           std::pair(y->second.authenticated, y->second.lastUse);
  });
  for (auto it : idle) {
    if (receiveChains_.size() < kMaxReceiveTurns) break;
    receiveChains_.erase(it);
  }
}

QCoro::Task<InboundStepResult> ProcBgMsgInbound::procMsgInStep(InMsgData& msg) {
  auto& log = Qlog::log();
  auto guard = scope_.enter();
  const auto channel = msg.channelRecord();
  if (!channel) {
    log.error("[PMSG] _procMsgIn: message without a known channel; dropped");
    co_return InboundStepResult{false, InboundReplayFailureKind::local};
  }
  const int64_t channelDbid = channel->dbid;
  log.debug("[PMSG][DIAG] _procMsgIn START  channel=" + secretFingerprint(channel->name) +
            "  uuid=" + secretFingerprint(channel->uuid) +
            "  channelDbid=" + std::to_string(channelDbid) + "  zaqCombo=" +
            std::to_string(channel->zaq ? channel->zaq->combo() : 0) + "  senderUuid=\"" +
            msg.senderUuid + "\"" + "  fromRelayUserId=" + std::to_string(msg.fromRelayUserId) +
            "  senderCounter=" + std::to_string(msg.senderCounter) +
            "  encLen=" + std::to_string(msg.data.size()) + "  relay=" + msg.relayName +
            "  relaySeq=" + std::to_string(msg.relaySequence));

  // Held to the step's end, its failure handling included.
  auto turn = co_await receiveChainOf(channelDbid, msg.senderUuid).acquire();
  guard.check();
  if (co_await engine_.isInboundAlreadyStored(msg)) {
    log.info("[PMSG] _procMsgIn duplicate relay message already stored: channelDbid=" +
             std::to_string(channelDbid) + " relayDbid=" + std::to_string(msg.relayDbid) +
             " relaySeq=" + std::to_string(msg.relaySequence));
    co_return InboundStepResult{true};
  }
  guard.check();
  // The same message through another relay of a mirror or failover pool: a new relay
  // sequence, but the sender's counter is already stored. Acknowledged, not stored again.
  if (channel->zaq && channel->zaq->combo() > 0 && msg.senderCounter >= 1 &&
      !msg.senderUuid.empty()) {
    const bool stored = co_await isStoredFromSender(channelDbid, msg.senderUuid, msg.senderCounter);
    guard.check();
    if (stored) {
      ++mirrorDuplicatesDropped_;
      log.info("[PMSG] _procMsgIn duplicate of a stored message via another relay: channelDbid=" +
               std::to_string(channelDbid) + " relayDbid=" + std::to_string(msg.relayDbid) +
               " relaySeq=" + std::to_string(msg.relaySequence) +
               " senderCounter=" + std::to_string(msg.senderCounter));
      co_return InboundStepResult{true};
    }
  }

  // One budget for the message's walks, here, in its resync and in every retry.
  if (!msg.walkBudget)
    msg.walkBudget = std::make_shared<RatchetWalkBudget>(RatchetEngine::kMaxWalkSteps);
  const std::shared_ptr<RatchetWalkBudget> budget = msg.walkBudget;
  std::optional<CryptoContextResult> ctx;
  std::exception_ptr failure;
  try {
    ctx = co_await engine_.buildCryptoContext(channelDbid, channel->zaq, msg.senderCounter,
                                              msg.senderUuid, budget.get());
    guard.check();
    vessa::Map map = co_await engine_.crypto().decrypt(msg.data, ctx->cryptoContext);
    guard.check();
    const bool stored =
        co_await processDecryptedInMessage(msg, std::move(map), *ctx, msg.senderUuid);
    guard.check();
    // Not stored: the chain stays where the message put it; the retry reads the same key
    // from a checkpoint. The relay must not be acknowledged past it meanwhile.
    co_return stored ? InboundStepResult{true}
                     : InboundStepResult{false, InboundReplayFailureKind::local};
  } catch (const TaskScopeClosed&) {
    throw;
  } catch (...) {
    failure = std::current_exception();
  }
  // The failure is handled from the loop's next turn: what it cost to arrive here (thrown up
  // through the awaiting coroutines) and its report do not add up to one long hold.
  co_await NextLoopTurn{};
  guard.check();
  const InboundStepResult result = co_await handleFailure(msg, failure, ctx ? &*ctx : nullptr);
  // The walked state and its snapshot (thousands of checkpoints after a far walk) are freed on
  // the crypto pool: here their last owner is this step when the state was never saved.
  if (ctx) {
    crypto_pool_handoff::release(std::move(ctx->ratchetState));
    crypto_pool_handoff::release(std::move(ctx->snapshot));
  }
  co_return result;
}

QCoro::Task<InboundStepResult> ProcBgMsgInbound::handleFailure(InMsgData& msg,
                                                               std::exception_ptr error,
                                                               const CryptoContextResult* ctx) {
  auto& log = Qlog::log();
  auto guard = scope_.enter();
  const auto channel = msg.channelRecord();
  std::shared_ptr<RatchetState> snapshot = ctx ? ctx->snapshot : nullptr;
  // The state after the failed step, for the report. A rollback puts the stored state back
  // into the live object, so the stepped content is moved aside first rather than copied (a
  // walk to a far counter leaves thousands of checkpoints), and moved back when nothing was
  // put back.
  std::shared_ptr<RatchetState> live = ctx ? ctx->ratchetState : nullptr;
  std::shared_ptr<RatchetState> after = live;
  bool willRollBack = false;
  try {
    willRollBack = live && snapshot && resync_.hasStoredState(*snapshot);
  } catch (const std::exception&) {
    // The rollback below meets the same failure and reports it.
  }
  if (willRollBack) after = std::make_shared<RatchetState>(std::move(*live));
  const bool rolledBack = resync_.rollbackRatchetState(snapshot);
  if (willRollBack && !rolledBack) {
    *live = std::move(*after);
    after = live;
  }

  auto settings = engine_.store().appSettingsData();
  if (rolledBack && settings && settings->isDeveloperMode) {
    log.debug("[PMSG][DIAG] Legacy compatibility fallbacks disabled  channel=" +
              secretFingerprint(channel->uuid) + "  sender=\"" + msg.senderUuid +
              "\"  senderCounter=" + std::to_string(msg.senderCounter));
  }
  bool isTransition = false;
  try {
    std::rethrow_exception(error);
  } catch (const RatchetTransitionException& e) {
    isTransition = true;
    log.warning("[PMSG][RATCHET] " + e.summary() + " autoResync=false");
  } catch (...) {
  }

  // The stepped content moved aside by a rollback is this step's alone: freed on the crypto
  // pool, as the step frees the rest (the caller keeps the context's states).
  auto releaseStates = [&] {
    std::shared_ptr<RatchetState> stepped = std::move(after);
    live.reset();
    snapshot.reset();
    crypto_pool_handoff::release(std::move(stepped));
  };
  if (rolledBack && snapshot && !isTransition) {
    const bool rescued = co_await resync_.tryResyncAfterDecryptFailure(msg, snapshot);
    guard.check();
    if (rescued) {
      releaseStates();
      co_return InboundStepResult{true};
    }
  }

  // The report (log lines, the entry shown) in a turn of its own, after the rollback's.
  co_await NextLoopTurn{};
  guard.check();
  std::string trace;
  const std::string text = errorWithTrace(error, &trace);
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    diagnostics_.logDecryptFailureDiagnostics(e, msg, after, rolledBack, snapshot, trace);
  } catch (...) {
    const std::runtime_error unknown(text);
    diagnostics_.logDecryptFailureDiagnostics(unknown, msg, after, rolledBack, snapshot, trace);
  }
  co_await diagnostics_.sendDecryptErrorToUi(error, msg, after, rolledBack, snapshot);
  guard.check();
  releaseStates();

  // Ask the sender for its keys: once per sender and relay sync for replayed messages.
  const std::string pair =
      std::to_string(channel->dbid) + "_" + std::to_string(msg.fromRelayUserId);
  auto& requested = engine_.ratchetSyncRequested();
  if (msg.isCacheReplay && requested.contains(pair)) {
    log.debug("[PMSG] sendRatchetSyncRequest suppressed (cache-replay dedup) channel=" +
              std::to_string(channel->dbid) +
              " fromRelayUser=" + std::to_string(msg.fromRelayUserId));
  } else {
    if (msg.isCacheReplay) requested.insert(pair);
    co_await engine_.sendRatchetSyncRequest(channel->dbid, msg.fromRelayUserId);
    guard.check();
  }
  co_return InboundStepResult{false, InboundReplayFailureKind::cryptographic};
}

QCoro::Task<bool> ProcBgMsgInbound::processDecryptedInMessage(InMsgData msg, vessa::Map map,
                                                              CryptoContextResult ctx,
                                                              std::string senderUuid) {
  auto& log = Qlog::log();
  auto guard = scope_.enter();
  const auto channel = msg.channelRecord();
  if (!channel || !channel->zaq) throw std::runtime_error("channel without cipher settings");
  const int64_t channelDbid = channel->dbid;

  MsgData decoded = MsgData::fromMap(map);
  // What an applied clear already dealt with leaves nothing behind, the sender's chain
  // included: that chain restarted with the clear, and the old one's keys must not mix in.
  const auto& records = engine_.store().channelDataMap();
  const auto record = records.find(channelDbid);
  if (isClearedAlready(*channel, senderUuid, decoded) ||
      (record != records.end() && record->second && record->second != channel &&
       isClearedAlready(*record->second, senderUuid, decoded))) {
    resync_.rollbackRatchetState(ctx.snapshot);
    rememberStoredInboundRelayKey(msg, senderUuid);
    ++clearedCopiesDropped_;
    log.info("[PMSG] _processDecryptedInMessage: " + std::string(msgTypeName(decoded.type())) +
             " sent before an applied clear (or that clear again) dropped: channelDbid=" +
             std::to_string(channelDbid) + " relayDbid=" + std::to_string(msg.relayDbid) +
             " relaySeq=" + std::to_string(msg.relaySequence) +
             " senderCounter=" + std::to_string(msg.senderCounter));
    co_return true;
  }

  ProcBgMsgRatchetLogic::applyRemoteRatchetKeyIfPresent(*channel->zaq, map, msg.senderCounter,
                                                        ctx.ratchetState);
  // The chain's advance and any key just applied are durable before the message is stored;
  // a new sender's state is saved here for the first time, now that a message of it decrypted.
  if (ctx.ratchetState) engine_.store().ratchetStateManager().save(ctx.ratchetState);
  noteSenderAuthenticated(channelDbid, senderUuid);

  if (decoded.logicalClock()) raiseLogicalClock(channelDbid, *decoded.logicalClock());

  // Only a channel without a ratchet keeps messages without a counter; on a ratchet channel
  // those are key requests and answers, never kept, and two of them may share a millisecond.
  const bool counterless = msg.senderCounter < 1 && channel->zaq->combo() == 0;
  bool storedBefore = false;
  if (counterless) {
    storedBefore =
        co_await isStoredFromSenderAt(channelDbid, senderUuid, decoded.timestampMillis());
    guard.check();
  }
  if (storedBefore) {
    ++mirrorDuplicatesDropped_;
    log.info(
        "[PMSG] _processDecryptedInMessage: duplicate of a stored message via another relay"
        " (sender and time stamp): channelDbid=" +
        std::to_string(channelDbid));
    co_return true;
  }

  // A clear is applied unstored: its copy would go at once, and the clear is recorded in the
  // channel instead (a copy stored first was counted and deleted by the clear itself).
  if (decoded.type() == MsgType::clear_messages && xtra_) {
    co_await xtra_->processExtraMessageTypes(msg, decoded);
    guard.check();
    rememberStoredInboundRelayKey(msg, senderUuid);
    co_return true;
  }

  std::optional<MsgXtraProcessResult> outcome;
  vessa::Bytes bytes = msg.data;
  if (decoded.type() == MsgType::attachment) {
    if (xtra_) {
      outcome = co_await xtra_->processExtraMessageTypes(msg, decoded);
      guard.check();
    }
    // The attachment's bytes live in the attachment store; the message keeps the rest.
    bytes = co_await engine_.crypto().encrypt(decoded.toStorage().toMap(), ctx.cryptoContext);
    guard.check();
  }

  const bool origin = hasRelayOrigin(msg);
  const std::optional<int64_t> serial = co_await engine_.store().msgBoxManager().storeMessage(
      channelDbid, std::move(bytes), msg.senderCounter, senderUuid,
      origin ? std::optional<int64_t>(msg.relayDbid) : std::nullopt,
      origin ? std::optional<int64_t>(msg.relaySequence) : std::nullopt);
  guard.check();
  if (!serial) {
    log.error("[PMSG] _processDecryptedInMessage: store failed channelDbid=" +
              std::to_string(channelDbid));
    co_return false;
  }
  rememberStoredInboundRelayKey(msg, senderUuid);
  if (msg.senderCounter >= 1 || counterless)
    rememberStoredFromSender(channelDbid, senderUuid, msg.senderCounter, decoded.timestampMillis());

  MsgData shown = decoded.withOrderingMetadata(
      *serial, origin ? std::optional<int64_t>(msg.relaySequence) : std::nullopt,
      msg.relayDbid >= 0 ? std::optional<int64_t>(msg.relayDbid) : std::nullopt);

  if (decoded.type() != MsgType::attachment && msgTypeIndex(decoded.type()) < kHandledKindsBelow &&
      xtra_) {
    outcome = co_await xtra_->processExtraMessageTypes(msg, shown);
    guard.check();
  }
  // An applied reaction's keys outlive its record: applied again, it would be withdrawn.
  if (decoded.type() == MsgType::reaction &&
      outcome == MsgXtraProcessResult::remove_message_send_ui) {
    std::vector<std::string> keys;
    if (origin) {
      const std::string relayKey =
          std::to_string(msg.relayDbid) + ":" + std::to_string(msg.relaySequence);
      keys.push_back(ProcBgMsg::kAppliedRelay + relayKey);
      keys.push_back(ProcBgMsg::kAppliedRelayFrom + relayKey + "=" +
                     ProcBgMsg::inboundIdentity(senderUuid, msg.senderCounter));
    }
    if (msg.senderCounter >= 1)
      keys.push_back(ProcBgMsg::kAppliedCounter + senderCounterKey(senderUuid, msg.senderCounter));
    else if (counterless)
      keys.push_back(ProcBgMsg::kAppliedTime +
                     senderTimeKey(senderUuid, decoded.timestampMillis()));
    engine_.noteAppliedReaction(channelDbid, keys);
  }
  if (outcome == MsgXtraProcessResult::remove_message ||
      outcome == MsgXtraProcessResult::remove_message_send_ui) {
    const bool deleted =
        co_await engine_.store().msgBoxManager().deleteMessage(channelDbid, *serial);
    guard.check();
    if (deleted)
      log.info("[PMSG] _processDecryptedInMessage: message deleted from DB");
    else
      log.error("[PMSG] _processDecryptedInMessage: failed to delete from DB");
  }
  if (!outcome || outcome == MsgXtraProcessResult::send_ui ||
      outcome == MsgXtraProcessResult::remove_message_send_ui) {
    const MsgDataUI ui(shown, false, false);
    co_await engine_.uiSend().sendUI(channelDbid, ui);
    guard.check();
  }
  co_return true;
}

bool ProcBgMsgInbound::isClearedAlready(const ChannelData& channel, const std::string& senderUuid,
                                        const MsgData& m) {
  // Named as the clear handler names the clearer.
  const std::string sender = senderUuid.empty() ? m.userUuid() : senderUuid;
  if (m.type() == MsgType::clear_messages &&
      applied_clears::contains(channel, sender, m.timestampMillis()))
    return true;
  const auto latest = applied_clears::latestBy(channel, sender);
  return latest && sentBeforeClear(SentStamp{sender, m.timestampMillis(), m.logicalClock()}, *latest);
}

void ProcBgMsgInbound::raiseLogicalClock(int64_t channelDbid, int64_t clock) {
  const auto& channels = engine_.store().channelDataMap();
  auto it = channels.find(channelDbid);
  if (it == channels.end() || !it->second) return;
  // A peer's clock is taken up to the same ceiling the own clock saturates at.
  const int64_t seen = std::min(clock, ProcBgMsg::kMaxLogicalClock);
  if (seen <= it->second->maxSeenClock) return;
  auto& record = *it->second;
  record.maxSeenClock = seen;
  engine_.store().storeChannel(record);
}

void ProcBgMsgInbound::rememberStoredInboundRelayKey(const InMsgData& msg,
                                                     const std::string& senderUuid) {
  if (!hasRelayOrigin(msg)) return;
  const auto channel = msg.channelRecord();
  if (!channel) return;
  engine_.noteRelaySequenceStored(msg);
  const std::string identity = ProcBgMsg::inboundIdentity(senderUuid, msg.senderCounter);
  const auto others =
      engine_.noteInboundStored(channel->dbid, msg.relayDbid, msg.relaySequence, identity);
  if (others.empty()) return;
  std::string held;
  for (const auto& other : others) held += (held.empty() ? "" : ",") + secretFingerprint(other);
  // Kept as a new message: its relay numbers anew (restarted empty, reinstalled or replaced).
  Qlog::log().warning("[PMSG] relay sequence reused: relayDbid=" + std::to_string(msg.relayDbid) +
                      " relaySeq=" + std::to_string(msg.relaySequence) +
                      " channelDbid=" + std::to_string(channel->dbid) + " stored=" + held +
                      " incoming=" + secretFingerprint(identity));
}

QCoro::Task<bool> ProcBgMsgInbound::isStoredFromSender(int64_t channelDbid,
                                                       const std::string& sender, int64_t counter) {
  auto guard = scope_.enter();
  if (!storedSenderCounters_.contains(channelDbid)) {
    std::set<std::string> keys;
    auto& store = engine_.store();
    auto index = store.getOrCreateMsgBoxManagerData(channelDbid);
    if (index && index->totalMsgs > 0) {
      const auto stored =
          co_await store.msgBoxManager().getMsgsRangeEnc(channelDbid, index->totalMsgs);
      guard.check();
      for (const auto& m : stored) {
        if (m && m->sender && m->counter && *m->counter >= 1)
          keys.insert(senderCounterKey(*m->sender, *m->counter));
      }
    }
    for (auto& key : engine_.appliedReactionKeys(channelDbid, ProcBgMsg::kAppliedCounter))
      keys.insert(std::move(key));
    // What a clear removed is known too: a copy of it must not come back.
    if (auto record = store.channelDataMap().find(channelDbid);
        record != store.channelDataMap().end() && record->second)
      keys.insert(record->second->clearedMessages.begin(), record->second->clearedMessages.end());
    // Another flow may have built it while this one read.
    storedSenderCounters_.try_emplace(channelDbid, std::move(keys));
  }
  co_return storedSenderCounters_[channelDbid].contains(senderCounterKey(sender, counter));
}

QCoro::Task<bool> ProcBgMsgInbound::isStoredFromSenderAt(int64_t channelDbid,
                                                         const std::string& sender,
                                                         int64_t timestampMs) {
  auto guard = scope_.enter();
  if (!storedSenderTimes_.contains(channelDbid)) {
    // Counter-less records keep no time stamp in clear: the active box's ones are read back
    // once (older boxes are archived, well past any copy still on its way through a relay).
    std::set<std::string> keys;
    auto& store = engine_.store();
    auto index = store.getOrCreateMsgBoxManagerData(channelDbid);
    if (index && index->totalMsgs > 0) {
      const int64_t firstActive =
          static_cast<int64_t>(index->archives.size()) * MyVessaMsgBoxManager::kMsgsPerBox;
      const auto stored = co_await store.msgBoxManager().getMsgsRangeEnc(
          channelDbid, std::max<int64_t>(index->nextIndex - firstActive, 0));
      guard.check();
      for (const auto& m : stored) {
        if (!m || m->serial < firstActive || !m->sender || m->sender->empty() ||
            m->counter.value_or(0) >= 1)
          continue;
        const auto at = co_await engine_.extractMessageTimestamp(channelDbid, m);
        guard.check();
        if (at) keys.insert(senderTimeKey(*m->sender, millisOf(*at)));
      }
    }
    for (auto& key : engine_.appliedReactionKeys(channelDbid, ProcBgMsg::kAppliedTime))
      keys.insert(std::move(key));
    // Another flow may have built it while this one read.
    storedSenderTimes_.try_emplace(channelDbid, std::move(keys));
  }
  co_return storedSenderTimes_[channelDbid].contains(senderTimeKey(sender, timestampMs));
}

void ProcBgMsgInbound::forgetStoredMessages(int64_t channelDbid) {
  storedSenderCounters_.erase(channelDbid);
  storedSenderTimes_.erase(channelDbid);
}

void ProcBgMsgInbound::rememberStoredFromSender(int64_t channelDbid, const std::string& sender,
                                                int64_t counter, int64_t timestampMs) {
  if (counter >= 1) {
    auto it = storedSenderCounters_.find(channelDbid);
    if (it != storedSenderCounters_.end()) it->second.insert(senderCounterKey(sender, counter));
  } else {
    auto it = storedSenderTimes_.find(channelDbid);
    if (it != storedSenderTimes_.end()) it->second.insert(senderTimeKey(sender, timestampMs));
  }
}

bool ProcBgMsgInbound::scheduleInboundRetry(const InMsgData& msg) {
  if (msg.retryCount >= kMaxInboundRetries) return false;
  if (!hasRelayOrigin(msg)) return false;
  const auto channel = msg.channelRecord();
  const int64_t channelDbid = channel ? channel->dbid : -1;
  InMsgData retry = msg;
  retry.retryCount = msg.retryCount + 1;
  const int attempt = retry.retryCount;
  const auto key =
      ProcProcessingCoordinator::buildInboundReplayItemKey(msg.relayDbid, msg.relaySequence);
  if (!key) return false;
  // A message from before its relay's replay window started anew has no place in it.
  if (!engine_.isOutsideReplayWindow(msg)) {
    engine_.coordinator().noteInboundReplayRetryScheduled(
        *key, channelDbid,
        QStringLiteral("live/cache inbound failed retry=") + QString::number(attempt));
  }
  const auto delay = kInboundRetryStep * attempt;
  Qlog::log().warning(
      "[PMSG] scheduling inbound retry relay=" + std::to_string(msg.relayDbid) +
      " seq=" + std::to_string(msg.relaySequence) + " channelDbid=" + std::to_string(channelDbid) +
      " retry=" + std::to_string(attempt) + " delayMs=" + std::to_string(delay.count()));
  const uint64_t id = nextTimerId_++;
  retryTimers_[id] = engine_.clock().singleShot(delay, [this, id, retry]() mutable {
    auto handle = std::move(retryTimers_[id]);
    retryTimers_.erase(id);
    engine_.requeueInboundRetry(std::move(retry));
  });
  return true;
}
