#include "core/proc/engine/proc_bg_msg_resync_service.h"

#include <optional>
#include <utility>

#include "core/bloc/channel_state.h"
#include "core/bloc/msg_data_ui.h"
#include "core/crypto/crypto_abstract.h"
#include "core/data/my_vessa.h"
#include "core/data/records/channel_data.h"
#include "core/data/records/ratchet_state.h"
#include "core/proc/engine/proc_bg_msg.h"
#include "core/proc/engine/proc_bg_msg_inbound.h"
#include "core/utilz/qlog.h"
#include "core/utilz/secret_fingerprint.h"
#include "core/zaq/ratchet_state_manager.h"

bool ProcBgMsgResyncService::hasStoredState(const RatchetState& snapshot) {
  return engine_.store().ratchetStateManager().load(snapshot.channel, snapshot.sender) != nullptr;
}

bool ProcBgMsgResyncService::rollbackRatchetState(const std::shared_ptr<RatchetState>& snapshot) {
  if (!snapshot) return false;
  try {
    // A sender's first state is saved only with a message that decrypts: with none stored,
    // the failed step changed nothing durable, and nothing is put back (a rebuild from the
    // root would be the same state again).
    if (!hasStoredState(*snapshot)) return false;
    engine_.store().ratchetStateManager().restore(*snapshot);
    return true;
  } catch (const std::exception& e) {
    Qlog::log().error(std::string("[PMSG][DIAG] _procMsgIn ROLLBACK FAILED: ") + e.what());
    return false;
  }
}

QCoro::Task<bool> ProcBgMsgResyncService::tryResyncAfterDecryptFailure(
    InMsgData msg, std::shared_ptr<RatchetState> snapshot) {
  auto& log = Qlog::log();
  auto guard = scope_.enter();
  const auto channel = msg.channelState ? msg.channelState->channelData : nullptr;
  const std::string channelFp = channel ? secretFingerprint(channel->uuid) : "unknown";
  auto restore = [&] {
    try {
      if (snapshot) engine_.store().ratchetStateManager().restore(*snapshot);
    } catch (const std::exception&) {
      // Already failing; the next attempt starts from whatever the store holds.
    }
  };
  bool stored = false;
  try {
    if (!channel || !snapshot) throw std::runtime_error("no channel or snapshot to resync from");
    log.info("[PMSG][RESYNC] Attempting ratchet resync  channel=" + channelFp +
             " sender=" + msg.senderUuid + "  senderCounter=" + std::to_string(msg.senderCounter) +
             "  lastRecv=" + std::to_string(snapshot->lastReceivedCounter));
    const RatchetKeyMap keptKeys = snapshot->asymmetricRatchetPublicKeys;
    auto& ratchets = engine_.store().ratchetStateManager();
    ratchets.deleteState(channel->uuid, msg.senderUuid);
    // Rebuilt from the root, within what is left of the message's walk budget: a counter whose
    // first walk took most of it is not walked a second time.
    const CryptoContextResult ctx = co_await engine_.buildCryptoContext(
        channel->dbid, channel->zaq, msg.senderCounter, msg.senderUuid, msg.walkBudget.get());
    guard.check();
    vessa::Map map = co_await engine_.crypto().decrypt(msg.data, ctx.cryptoContext);
    guard.check();
    stored = co_await inbound_.processDecryptedInMessage(msg, std::move(map), ctx, msg.senderUuid);
    guard.check();
    if (!keptKeys.empty() && ctx.ratchetState) {
      for (const auto& [counter, key] : keptKeys)
        ctx.ratchetState->asymmetricRatchetPublicKeys.try_emplace(counter, key);
      ratchets.save(ctx.ratchetState);
      log.debug("[PMSG][RESYNC] Restored " + std::to_string(keptKeys.size()) +
                " asymmetric keys after resync");
    }
    if (!stored) {
      log.warning("[PMSG][RESYNC] Resync decrypt ok but storage failed  channel=" + channelFp +
                  " - restoring snapshot");
      restore();
      co_return false;
    }
  } catch (const TaskScopeClosed&) {
    throw;
  } catch (const std::exception& e) {
    log.warning(std::string("[PMSG][RESYNC] Resync attempt failed: ") + e.what() +
                "  channel=" + channelFp + " - restoring snapshot");
    restore();
    co_return false;
  }
  std::optional<MsgDataUI> notice;
  try {
    notice.emplace(MsgData("Encryption ratchet resynced", MsgType::decrypt_error, msg.senderUuid,
                           MsgDataOptions{.timestamp =
                                              vessa::DateTime{engine_.clock().nowMs() * 1000}}),
                   false, false);
    co_await engine_.uiSend().sendUI(channel->dbid, *notice);
    guard.check();
  } catch (const TaskScopeClosed&) {
    throw;
  } catch (const std::exception&) {
    // The message is stored; the notice is a courtesy.
  }
  log.info("[PMSG][RESYNC] Ratchet resync succeeded  channel=" + channelFp +
           " sender=" + msg.senderUuid);
  co_return true;
}
