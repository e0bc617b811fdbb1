/*
 * Builds what the cipher needs for one message: its key, its sequence number and the channel's
 * cipher settings, joined in a `CryptoContext`. `buildMessageCryptoContext` resolves the channel
 * and picks one of three ways: the static schedule for combo 0, the fixed counter-0 key for an
 * incoming message with counter 0, and the sender's ratchet for the rest. The ratchet way loads or
 * creates the sender's state, then `buildRatchetCryptoContext` steps it for a send or a new
 * incoming counter, or replays an old counter from a checkpoint. A stepped state is changed in
 * place, so the result carries both that state and a snapshot taken before the step. Callers must
 * keep other flows from stepping the same chain while a receiving walk waits on the crypto pool.
 */
#include "core/proc/engine/proc_bg_msg_crypto_context.h"

#include <functional>
#include <memory>
#include <sstream>
#include <utility>

#include "core/crypto/crypto_operation.h"
#include "core/crypto/crypto_pool_handoff.h"
#include "core/crypto/crypto_worker_pool.h"
#include "core/data/my_vessa.h"
#include "core/data/records/zaq_data.h"
#include "core/proc/engine/proc_msg_state_error.h"
#include "core/utilz/log_text.h"
#include "core/utilz/qlog.h"
#include "core/utilz/secret_fingerprint.h"
#include "core/zaq/channel_zaq_profile.h"
#include "core/zaq/ratchet_engine.h"
#include "core/zaq/ratchet_state_manager.h"
#include "core/zaq/zaq_key_schedule.h"

namespace {

// Only the counters go into the text, since the mapped values are keys and must stay out of the
// log. Checkpoints at 0 and 500 give "[0, 500]", none give "[]".
std::string checkpointCounters(const RatchetState& state) {
  std::ostringstream out;
  out << "[";
  bool first = true;
  for (const auto& [counter, key] : state.checkpoints) {
    out << (first ? "" : ", ") << counter;
    first = false;
  }
  out << "]";
  return out.str();
}

// A receiving walk on the crypto pool goes in parts of this many steps (a few milliseconds
// to tens of milliseconds, by the kdf), so that a worker walking far still takes other jobs
// between its parts in their turn.
constexpr int64_t kPoolWalkPartSteps = 20'000;

// Steps `state` up to `counter` as `RatchetEngine::advanceReceivingInSlices` does (the budget
// taken first, the walk on a copy that replaces the state at its end), with the hashing on the
// crypto pool rather than in slices on this loop: a walk of a million steps otherwise turns
// the loop some ten thousand times, and its longest turns are what an inbound message holds
// the loop. Short walks, refused ones and a process without a running pool take the sliced
// walk.
QCoro::Task<RatchetAdvanceResult> cryptoContextWalkReceiving(ZAQData zaq, int64_t counter,
                                                             std::shared_ptr<RatchetState> state,
                                                             RatchetWalkBudget& budget) {
  const int64_t last = state->lastReceivedCounter;
  // The subtraction is done unsigned so that a far jump cannot overflow a signed integer. From 10
  // to 45010 this is 45000; a counter at or below the last one gives 0 and takes the sliced walk.
  const uint64_t ahead =
      counter > last ? static_cast<uint64_t>(counter) - static_cast<uint64_t>(last) : 0;
  // A walk that needs exactly what is left of the budget still goes to the pool; one step more is
  // left to the sliced walk to refuse, before anything is taken or copied here.
  if (ahead <= static_cast<uint64_t>(RatchetEngine::kWalkFirstSliceSteps) ||
      ahead > static_cast<uint64_t>(budget.remaining()) ||
      CryptoWorkerPool::instance().workerCount() == 0) {
    RatchetAdvanceResult result =
        co_await RatchetEngine::advanceReceivingInSlices(std::move(zaq), counter, state, budget);
    co_return result;
  }
  // The whole distance is charged before the first wait, so another walk sharing this budget
  // meanwhile cannot count on the same steps. A part that throws does not give them back here.
  budget.take(static_cast<int64_t>(ahead));
  // If a part throws, the caller's state has not moved, because only this copy was stepped. Copy
  // and settings are held by shared pointers, which each job also captures, so they outlive this
  // frame if a job is still running.
  auto work = std::make_shared<RatchetState>(*state);
  auto settings = std::make_shared<const ZAQData>(std::move(zaq));
  for (;;) {
    // From 10 to 45010 the parts end at 20010, 40010 and 45010: the last 5000 steps fit in one
    // part, so `to` becomes `counter`. Each round starts from the copy's `lastReceivedCounter`, so
    // the loop moves on only because a part leaves it at its `to`.
    const int64_t to = counter - work->lastReceivedCounter > kPoolWalkPartSteps
                           ? work->lastReceivedCounter + kPoolWalkPartSteps
                           : counter;
    // The part's state is this walk's own copy: nothing else reads or writes it meanwhile.
    std::function<RatchetAdvanceResult()> part = [settings, work, to] {
      // The part gets a budget of exactly its own steps, as the full walk is already paid for. The
      // caller's budget is thus never touched from a worker thread.
      RatchetWalkBudget steps(to - work->lastReceivedCounter);
      return RatchetEngine::advanceReceiving(*settings, to, *work, &steps);
    };
    RatchetAdvanceResult result =
        co_await CryptoWorkerPool::instance().run(std::move(part), CryptoJobPriority::normal);
    // The result of an earlier part is dropped: the chain's progress is in the copy, and the
    // message key wanted is the one at `counter`. After the last part the contents are swapped,
    // not the pointers, so every holder of this state object sees the walked chain; whatever was
    // written to it during the waits would be lost.
    if (to < counter) continue;
    // The state before the walk goes back on the pool (a stored state walked far before
    // keeps thousands of checkpoints).
    std::swap(*state, *work);
    // Since the swap, `work` holds the old state, not the walked one.
    crypto_pool_handoff::release(std::move(work));
    co_return result;
  }
}

}  // namespace

// `sequence` goes into the key entries and twice into the context, so the key and the number it
// belongs to cannot drift apart.
CryptoContext ProcBgMsgCryptoContext::ratchetKeyedContext(const ZAQData& settings,
                                                          const std::string& uuid,
                                                          bool isUserMessage,
                                                          const ChannelZaqProfile& profile,
                                                          int64_t sequence,
                                                          const vessa::Bytes& messageKey,
                                                          bool isOwnOutgoing) {
  vessa::Map params = ZaqKeySchedule::withKeyEntries(profile.params(), &settings, uuid,
                                                     ZaqKeySchedule::kRatchetVersion, sequence,
                                                     messageKey, isOwnOutgoing);
  return CryptoContext(uuid, sequence, isUserMessage, profile.cipherSequence(), std::move(params),
                       sequence);
}

// Derives the key straight from the channel root and the sender, without loading or stepping a
// ratchet state, so the same inputs can be used again at any time. `isOwn` sets both the message's
// side and the direction of its key entries.
CryptoContext ProcBgMsgCryptoContext::counter0Context(const ZAQData& settings,
                                                      const std::string& uuid,
                                                      const std::string& sender, bool isOwn) {
  const ChannelZaqProfile profile = ChannelZaqProfile::fromZaqData(&settings);
  const vessa::Bytes root = ZaqKeySchedule::deriveRootKey(&settings, uuid);
  const vessa::Bytes key = RatchetEngine::deriveCounter0MessageKey(settings, uuid, root, sender);
  return ratchetKeyedContext(settings, uuid, isOwn, profile, 0, key, isOwn);
}

ProcBgMsgCryptoContext::ProcBgMsgCryptoContext(MyVessa& store, RatchetStateManager& ratchets)
    : store_(store), ratchets_(ratchets) {}

ProcBgMsgCryptoContext::~ProcBgMsgCryptoContext() { scope_.close(); }

// Only a uuid that is not empty is cached, so a channel that is unknown or has none yet is looked
// up again at the next call. Once cached, a uuid is returned without another look at the store.
std::string ProcBgMsgCryptoContext::resolveChannelUuid(int64_t channelDbid) {
  if (auto it = channelUuidCache_.find(channelDbid);
      it != channelUuidCache_.end() && !it->second.empty())
    return it->second;
  const auto& channels = store_.channelDataMap();
  if (auto it = channels.find(channelDbid);
      it != channels.end() && it->second && !it->second->uuid.empty()) {
    channelUuidCache_[channelDbid] = it->second->uuid;
    return it->second->uuid;
  }
  throw ProcMsgStateError("Channel UUID not found for channelDbid=" + std::to_string(channelDbid));
}

// Gives an empty text, not an exception, while the settings, the own record or its user are
// absent.
std::string ProcBgMsgCryptoContext::myIdentifier() const {
  auto settings = store_.appSettingsData();
  if (!settings || !settings->myself || !settings->myself->user) return {};
  return settings->myself->user->uuid;
}

// Hands out shared ownership, so a caller can keep the settings across a wait even if the store
// replaces the channel's record. Null for an unknown channel.
std::shared_ptr<const ZAQData> ProcBgMsgCryptoContext::channelSettings(int64_t channelDbid) const {
  const auto& channels = store_.channelDataMap();
  auto it = channels.find(channelDbid);
  if (it == channels.end() || !it->second) return nullptr;
  return it->second->zaq;
}

// `senderCounter` and `senderIdentifier` matter for incoming messages only: an own message takes
// the own identifier and the counter its chain reaches. A given `budget` must live until the task
// ends. Throws `ProcMsgStateError` when the channel has no uuid, or when an encrypted incoming
// message lacks a sender or has a negative counter.
QCoro::Task<CryptoContextResult> ProcBgMsgCryptoContext::buildMessageCryptoContext(
    int64_t channelDbid, bool isUserMessage, std::shared_ptr<const ZAQData> zaqData,
    int64_t senderCounter, std::optional<std::string> senderIdentifier, RatchetWalkBudget* budget) {
  auto guard = scope_.enter();
  auto& log = Qlog::log();
  const std::string uuid = resolveChannelUuid(channelDbid);
  const std::string channelFp = secretFingerprint(uuid);
  // Settings passed by the caller win over the channel's stored ones. The local shared pointer
  // keeps them alive through the wait further down, where they are used by reference.
  std::shared_ptr<const ZAQData> settings =
      zaqData ? std::move(zaqData) : channelSettings(channelDbid);
  // Refuses absent settings: a channel is plaintext only when its settings say combo 0.
  const ChannelZaqProfile profile = ChannelZaqProfile::fromZaqData(settings.get());
  const int64_t combo = settings ? settings->combo() : 0;

  if (combo <= 0) {
    log.debug("[PMSG][DIAG] _buildCryptoContext() combo=0 → static key schedule (channel=" +
              channelFp + " isUser=" + boolText(isUserMessage) + ")");
    // No ratchet takes part here: the sequence is 0 and the result has neither a state nor a
    // snapshot, so callers must expect both to be null.
    auto material =
        ZaqKeySchedule::buildMessageParams(profile.params(), settings.get(), uuid, isUserMessage);
    co_return CryptoContextResult{CryptoContext(uuid, 0, isUserMessage, profile.cipherSequence(),
                                                std::move(material.params), 0),
                                  0, std::nullopt, nullptr, nullptr};
  }

  const std::string sender = isUserMessage ? myIdentifier() : senderIdentifier.value_or("");
  const std::string comboText = std::to_string(combo);
  // Both checks come before any state is loaded or created, so a refused message leaves no trace
  // in the ratchets. Counter 0 passes them and is handled at the end.
  if (!isUserMessage && sender.empty()) {
    throw ProcMsgStateError("[PMSG] SECURITY VIOLATION: encrypted channel (combo=" + comboText +
                            ") received message without senderUuid. channel=" + channelFp +
                            " — relay must populate sender_uuid in the proto Message.");
  }
  if (!isUserMessage && senderCounter < 0) {
    throw ProcMsgStateError("[PMSG] SECURITY VIOLATION: encrypted channel (combo=" + comboText +
                            ") received message with senderCounter=" +
                            std::to_string(senderCounter) + ". channel=" + channelFp +
                            " sender=" + sender + " — relay must populate sender_counter >= 0.");
  }

  // An own message goes this way whatever `senderCounter` says, even 0, because its counter comes
  // from the sending chain.
  if (isUserMessage || senderCounter != 0) {
    log.debug("[PMSG][DIAG] _buildCryptoContext  channel=" + channelFp + "  combo=" + comboText +
              "  isUserMessage=" + boolText(isUserMessage) + "  ratchetId=\"" + sender +
              "\"  senderCounter=" + std::to_string(senderCounter));
    std::shared_ptr<RatchetState> state = ratchets_.load(uuid, sender);
    std::string found = "NOT FOUND (lazy-init)";
    if (state) {
      found = "found — lastRecv=" + std::to_string(state->lastReceivedCounter) +
              " lastSent=" + std::to_string(state->lastSentCounter) +
              " checkpoints=" + std::to_string(state->checkpoints.size()) +
              " lastAsymRatchet=" + std::to_string(state->lastAsymmetricRatchetCounter);
    }
    log.debug("[PMSG][DIAG] _buildCryptoContext ratchet state:  " + found +
              "  [channel=" + channelFp + " sender=" + sender + "]");
    // No wait lies between the load above and the save below, so a state that another flow created
    // or advanced cannot be overwritten by a fresh one.
    if (!state && settings) {
      const vessa::Bytes root = ZaqKeySchedule::deriveRootKey(settings.get(), uuid);
      state = RatchetEngine::initializeFromRoot(*settings, uuid, root, sender);
      // Another sender's uuid is only what the relay says until one of its messages decrypts:
      // its new state stays with this message, and the inbound step saves it once it does.
      if (isUserMessage) {
        ratchets_.save(state);
        // The box hands out its own live object: step that one, not the one just created.
        if (auto live = ratchets_.load(uuid, sender)) state = live;
      }
      log.info("[PMSG] Lazy-initialized ratchet for channel=" + channelFp + " sender=" + sender +
               " isUser=" + boolText(isUserMessage));
    }
    if (state && settings) {
      CryptoContextResult built = co_await buildRatchetCryptoContext(
          *settings, uuid, isUserMessage, profile, senderCounter, state, budget);
      // Other flows ran during the wait, and this object may have been closed meanwhile, so the
      // scope is checked before the result is handed on.
      guard.check();
      co_return built;
    }
    // An encrypted channel ends in an error here rather than falling back to the static schedule.
    throw ProcMsgStateError(
        "[PMSG] SECURITY VIOLATION: cannot build ratchet state for combo=" + comboText +
        " channel=" + channelFp + " sender=" + sender + " — zaqData=" + (settings ? "ok" : "null") +
        " state=" + (state ? "ok" : "null") + ".");
  }

  log.debug("[PMSG] _buildCryptoContext: counter-0 sentinel (ratchet_sync)  channel=" + channelFp +
            " sender=" + sender);
  // Dereferencing `settings` holds because a combo above 0 can only have come from settings that
  // are present.
  co_return CryptoContextResult{counter0Context(*settings, uuid, sender, false), 0, std::nullopt,
                                nullptr, nullptr};
}

QCoro::Task<CryptoContextResult> ProcBgMsgCryptoContext::buildRatchetCryptoContext(
    const ZAQData& settings, const std::string& uuid, bool isUserMessage,
    const ChannelZaqProfile& profile, int64_t senderCounter, std::shared_ptr<RatchetState> state,
    RatchetWalkBudget* budget) {
  auto& log = Qlog::log();
  RatchetWalkBudget own(RatchetEngine::kMaxWalkSteps);
  // With the caller's budget, the steps of several messages can count against one limit; without
  // it, this message alone may use up to `kMaxWalkSteps`.
  RatchetWalkBudget& walk = budget ? *budget : own;
  const std::string channelFp = secretFingerprint(uuid);
  // Must come before any step: both branches below may change `*state` in place, after which the
  // earlier position could no longer be read from it.
  std::shared_ptr<RatchetState> snapshot = state->snapshot();
  RatchetAdvanceResult result;
  if (isUserMessage) {
    log.debug("[PMSG][DIAG] _buildRatchetCryptoContext SEND  channel=" + channelFp +
              "  lastSentCounter=" + std::to_string(state->lastSentCounter) +
              "  lastRecvCounter=" + std::to_string(state->lastReceivedCounter) +
              "  checkpoints=" + std::to_string(state->checkpoints.size()) +
              "  chainKeyLen=" + std::to_string(state->chainKey.size()));
    // Steps the live state with no wait since the snapshot, so two sends on this loop cannot take
    // the same counter. The stepped state is not saved here; it goes back in the result.
    result = RatchetEngine::advanceSending(settings, *state);
    log.debug("[PMSG][DIAG] _buildRatchetCryptoContext SEND result counter=" +
              std::to_string(result.counter));
  } else {
    if (senderCounter < 1) {
      throw ProcMsgStateError(
          "[PMSG] SECURITY VIOLATION: _buildRatchetCryptoContext called with senderCounter=" +
          std::to_string(senderCounter) + " for channel=" + channelFp + " sender=" + state->sender +
          " — this should have been caught earlier.");
    }
    // Equal counts as a replay, since the chain has already stepped past that key. With a last
    // counter of 120, message 120 is derived from a checkpoint and message 121 walks one step on.
    const bool isReplay = senderCounter <= state->lastReceivedCounter;
    log.debug("[PMSG][DIAG] _buildRatchetCryptoContext RECV  channel=" + channelFp +
              "  sender=" + state->sender + "  senderCounter=" + std::to_string(senderCounter) +
              "  incomingCounter=" + std::to_string(senderCounter) +
              "  lastRecvCounter=" + std::to_string(state->lastReceivedCounter) +
              "  lastSentCounter=" + std::to_string(state->lastSentCounter) +
              "  lastAsymRatchet=" + std::to_string(state->lastAsymmetricRatchetCounter) +
              "  checkpoints=" + checkpointCounters(*state) + "  chainKeyLen=" +
              std::to_string(state->chainKey.size()) + "  isReplay=" + boolText(isReplay) +
              "  symmetricRatchetEveryMsg=" + boolText(settings.symmetricRatchetEveryMessage()) +
              "  checkpointInterval=" + std::to_string(settings.checkpointInterval()));
    if (isReplay) {
      log.warning("[PMSG][DIAG] _buildRatchetCryptoContext REPLAY DETECTED  incomingCounter=" +
                  std::to_string(senderCounter) + " <= lastRecvCounter=" +
                  std::to_string(state->lastReceivedCounter) + "  channel=" + channelFp +
                  " sender=" + state->sender + "  using deriveKeyForOldMessage() from checkpoint");
      // The replay draws on the same budget as a forward walk, so old counters cannot cost
      // unlimited hashing either.
      result = RatchetEngine::deriveKeyForOldMessage(settings, *state, senderCounter, &walk);
      log.debug("[PMSG][DIAG] _buildRatchetCryptoContext REPLAY result  counter=" +
                std::to_string(result.counter) +
                "  (state NOT mutated — read-only replay from checkpoint)");
    } else {
      // Only this task steps the chain until it ends (the caller's turn); the state reads as
      // before the walk until the walk is done.
      result = co_await cryptoContextWalkReceiving(settings, senderCounter, state, walk);
      Qlog::log().debug("[PMSG][DIAG] _buildRatchetCryptoContext RECV result counter=" +
                        std::to_string(result.counter) +
                        " chainKeyLen=" + std::to_string(state->chainKey.size()));
    }
  }
  // The counter is the one the engine reports, not `senderCounter`, which an own message does not
  // use. It serves as sequence for the key entries, the context and the result alike.
  const int64_t n = result.counter;
  co_return CryptoContextResult{ratchetKeyedContext(settings, uuid, isUserMessage, profile, n,
                                                    result.messageKey, isUserMessage),
                                n, std::move(result.newPublicKey), std::move(state),
                                std::move(snapshot)};
}
