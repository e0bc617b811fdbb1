// The engine's ratchet operations: sync messages, the own sending state of a new channel,
// developer helpers, stored-message decryption and the retry hand-back of the inbound step.
#include <utility>

#include "core/crypto/crypto_abstract.h"
#include "core/data/my_vessa.h"
#include "core/data/my_vessa_msg_box_manager.h"
#include "core/data/records/msg_data.h"
#include "core/data/records/msg_data_enc.h"
#include "core/data/records/zaq_data.h"
#include "core/proc/engine/proc_bg_msg.h"
#include "core/proc/engine/proc_bg_msg_cold_start_decrypt.h"
#include "core/proc/engine/proc_bg_msg_inbound.h"
#include "core/proc/engine/proc_bg_msg_ratchet_sync_service.h"
#include "core/utilz/qlog.h"
#include "core/utilz/secret_fingerprint.h"
#include "core/zaq/ratchet_engine.h"
#include "core/zaq/ratchet_state_manager.h"
#include "core/zaq/zaq_key_schedule.h"

// Creates the own sending state of a channel, encrypts and stores a test message, and puts inbound
// messages back on the queue; sync sends, stored-message decryption and the inbound clean-up are
// forwarded to the objects that do the work. The own ratchet state is kept by the ratchet state
// manager under the channel uuid and the own identifier. initializeChannelRatchet creates it at
// most once, and encryptAndStoreTestMessage saves the state its crypto context brings along before
// the message is stored.
QCoro::Task<bool> ProcBgMsg::sendRatchetSync(int64_t channelDbid, int64_t toRelayUserId) {
  return ratchetSyncService_->sendRatchetSync(channelDbid, toRelayUserId);
}

// Drops the service's result, so a caller cannot tell a skipped send from a successful one; only
// the log does.
QCoro::Task<void> ProcBgMsg::pushOwnRatchetKeys(int64_t channelDbid) {
  co_await ratchetSyncService_->sendRatchetSync(channelDbid, -1);
}

QCoro::Task<bool> ProcBgMsg::sendRatchetSyncRequest(int64_t channelDbid, int64_t toRelayUserId) {
  return ratchetSyncService_->sendRatchetSyncRequest(channelDbid, toRelayUserId);
}

QCoro::Task<void> ProcBgMsg::initializeChannelRatchet(std::shared_ptr<const ZAQData> zaq,
                                                      std::string channelUuid) {
  auto& log = Qlog::log();
  if (!zaq || zaq->combo() == 0) co_return;
  const std::string me = myIdentifier();
  if (me.empty()) {
    log.warning("[PMSG] initializeChannelRatchet() skipped — no user UUID");
    co_return;
  }
  auto& ratchets = myVessa_.ratchetStateManager();
  const std::string channelFp = secretFingerprint(channelUuid);
  // An existing state is kept: starting again from the root would repeat chain keys of counters
  // already used.
  if (ratchets.load(channelUuid, me)) {
    log.debug("[PMSG] initializeChannelRatchet() already initialized for channel=" + channelFp +
              " sender=" + me);
    co_return;
  }
  // The root depends on the settings and the channel uuid only; the own identifier enters in the
  // next step, which makes the chain this sender's.
  const vessa::Bytes root = ZaqKeySchedule::deriveRootKey(zaq.get(), channelUuid);
  ratchets.save(RatchetEngine::initializeFromRoot(*zaq, channelUuid, root, me));
  log.info("[PMSG] initializeChannelRatchet() done for channel=" + channelFp + " sender=" + me);
}

QCoro::Task<int64_t> ProcBgMsg::getChannelRatchetStateCount(std::string channelUuid) {
  co_return static_cast<int64_t>(
      myVessa_.ratchetStateManager().listForChannel(channelUuid).size());
}

QCoro::Task<std::optional<int64_t>> ProcBgMsg::encryptAndStoreTestMessage(int64_t channelDbid,
                                                                          MsgData msg) {
  // The scope may close while the task is suspended, so a check follows each await and leaves by
  // TaskScopeClosed.
  auto guard = scope_.enter();
  // In the chain's turn, as every own message: no counter is used twice.
  auto turn = co_await sendChainOf(channelDbid).acquire();
  guard.check();
  CryptoContextResult ctx = co_await contexts_.buildMessageCryptoContext(channelDbid, true);
  guard.check();
  vessa::Bytes bytes;
  try {
    bytes = co_await crypto_->encrypt(msg.toMap(), ctx.cryptoContext);
    guard.check();
  } catch (const TaskScopeClosed&) {
    // Once the scope is closed the task leaves without the restore below.
    throw;
  } catch (...) {
    // The snapshot goes back as the live state, so a message that was never encrypted leaves no
    // half-taken step behind.
    if (ctx.snapshot) myVessa_.ratchetStateManager().restore(*ctx.snapshot);
    throw;
  }
  // Saved at once: a later own message must never reuse this counter.
  if (ctx.ratchetState) myVessa_.ratchetStateManager().save(ctx.ratchetState);
  // If storing fails, the counter stays spent: a gap in the sequence is acceptable, a second
  // message under the same counter is not.
  const std::optional<int64_t> serial = co_await myVessa_.msgBoxManager().storeMessage(
      channelDbid, std::move(bytes), ctx.counter, myIdentifier());
  guard.check();
  co_return serial;
}

QCoro::Task<std::vector<MsgData>> ProcBgMsg::decryptStoredMsgs(
    int64_t channelDbid, std::vector<std::shared_ptr<MsgDataEnc>> messages) {
  return coldStartDecrypt_->decryptStoredMsgs(channelDbid, std::move(messages));
}

QCoro::Task<std::optional<vessa::DateTime>> ProcBgMsg::extractMessageTimestamp(
    int64_t channelDbid, std::shared_ptr<MsgDataEnc> message) {
  return coldStartDecrypt_->extractMessageTimestamp(channelDbid, std::move(message));
}

QCoro::Task<std::optional<SentStamp>> ProcBgMsg::extractSentStamp(
    int64_t channelDbid, std::shared_ptr<MsgDataEnc> message) {
  return coldStartDecrypt_->extractSentStamp(channelDbid, std::move(message));
}

void ProcBgMsg::setXtra(ProcBgMsgXtraAbstract* xtra) {
  // Without an own inbound step the call has no effect.
  if (ownInbound_) ownInbound_->setXtra(xtra);
}

void ProcBgMsg::forgetStoredInbound(int64_t channelDbid) {
  if (ownInbound_) ownInbound_->forgetStoredMessages(channelDbid);
}

// Queues the message before looking at the lifecycle, so that an engine that is suspending,
// suspended or shutting down still holds it, but starts no loop for it. In any other state the
// loop is started at once. The message goes behind those already waiting.
void ProcBgMsg::requeueInboundRetry(InMsgData msg) {
  inMsgQue_.push_back(std::move(msg));
  const auto state = coordinator_.lifecycleState();
  if (state == ProcessingLifecycleState::suspendPreparing ||
      state == ProcessingLifecycleState::suspended ||
      state == ProcessingLifecycleState::shuttingDown)
    return;
  startLoop();
}
