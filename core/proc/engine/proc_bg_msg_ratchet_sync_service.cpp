/*
 * Builds the two kinds of ratchet sync message and sends them outside the normal chain. Each
 * public method gets its target from syncTarget, fills a MsgData and passes it to sealAndSend,
 * which derives the counter-0 context, encrypts and hands the bytes to the network. The own
 * ratchet state is only read here, never stepped or saved, so a sync uses up no message counter.
 * Errors end as a logged false, except TaskScopeClosed, which is passed on to the caller.
 */
#include "core/proc/engine/proc_bg_msg_ratchet_sync_service.h"

#include <functional>
#include <utility>

#include "core/crypto/crypto_abstract.h"
#include "core/crypto/crypto_pool_handoff.h"
#include "core/crypto/enc_dec_json.h"
#include "core/data/my_vessa.h"
#include "core/data/records/msg_data.h"
#include "core/data/records/zaq_data.h"
#include "core/proc/engine/proc_bg_msg.h"
#include "core/utilz/qlog.h"
#include "core/utilz/secret_fingerprint.h"
#include "core/zaq/ratchet_state_manager.h"
#include "core/zaq/zaq_key_schedule.h"
#include "vessa/value.h"

namespace {

constexpr int64_t kNoNotify = 1;

// Gives null for an unknown channel, an empty entry and a channel without settings alike;
// syncTarget treats them all as plaintext. The shared pointer keeps the settings alive across
// later awaits, even if the channel map changes meanwhile.
std::shared_ptr<const ZAQData> settingsOf(MyVessa& store, int64_t channelDbid) {
  const auto& channels = store.channelDataMap();
  auto it = channels.find(channelDbid);
  if (it == channels.end() || !it->second) return nullptr;
  return it->second->zaq;
}

// Adds the dynamic type, since typeid on a reference to a polymorphic object names the class
// actually thrown, which what() may not reveal.
std::string errorText(const std::exception& e) {
  return std::string(e.what()) + "\n" + vessa::demangledName(typeid(e));
}

}  // namespace

std::optional<ProcBgMsgRatchetSyncService::SyncTarget> ProcBgMsgRatchetSyncService::syncTarget(
    int64_t channelDbid, const char* what) const {
  auto& log = Qlog::log();
  // The uuid is resolved first, as braces are evaluated left to right, so a channel without one
  // throws before the plaintext test. Both callers run this inside their try block and turn that
  // into false.
  SyncTarget target{engine_.resolveChannelUuid(channelDbid),
                    settingsOf(engine_.store(), channelDbid), engine_.myIdentifier()};
  if (!target.settings || target.settings->combo() == 0) {
    log.debug(std::string("[PMSG] ") + what + ": skipped — plaintext channel");
    return std::nullopt;
  }
  if (target.me.empty()) {
    log.warning(std::string("[PMSG] ") + what + ": skipped — no user UUID");
    return std::nullopt;
  }
  return target;
}

QCoro::Task<bool> ProcBgMsgRatchetSyncService::sealAndSend(int64_t channelDbid,
                                                           std::string uuid,
                                                           std::shared_ptr<const ZAQData> settings,
                                                           MsgData msg, int64_t toRelayUserId) {
  auto guard = scope_.enter();
  // The key is derived for the same identifier that goes out with the message. If the two
  // differed, the receiver would derive another key and could not read it.
  const std::string me = msg.userUuid();
  // The counter-0 key takes several hashes of the channel's kdf: derived on the crypto pool,
  // as the cipher runs there, so that a failing inbound message holds the loop no longer.
  std::function<CryptoContext()> derive = [settings, uuid, me] {
    // May run on a pool thread, so it works on captured copies and the shared settings and touches
    // no member of the service.
    return ProcBgMsgCryptoContext::counter0Context(*settings, uuid, me, true);
  };
  const CryptoContext context =
      co_await crypto_pool_handoff::runOrHere(std::move(derive), CryptoJobPriority::normal);
  guard.check();
  vessa::Bytes bytes = co_await engine_.crypto().encrypt(msg.toMap(), context);
  guard.check();
  // Counter 0: the receiver reads it with the counter-0 key, whatever its chain holds.
  const bool sent = co_await engine_.networkSend().sendOut(
      RelayMsgData(channelDbid, std::move(bytes), kNoNotify, toRelayUserId, 0, me));
  guard.check();
  co_return sent;
}

QCoro::Task<bool> ProcBgMsgRatchetSyncService::sendRatchetSync(int64_t channelDbid,
                                                               int64_t toRelayUserId) {
  auto& log = Qlog::log();
  auto guard = scope_.enter();
  try {
    auto target = syncTarget(channelDbid, "sendRatchetSync");
    if (!target) co_return false;
    // These names refer into `target`, which lives in the coroutine frame and so stays valid over
    // the awaits below.
    auto& [uuid, settings, me] = *target;
    auto state = engine_.store().ratchetStateManager().load(uuid, me);
    if (!state) {
      log.warning("[PMSG] sendRatchetSync: skipped — no ratchet state for channel=" +
                  secretFingerprint(uuid) + " sender=" + me);
      co_return false;
    }
    // Without published keys an answer would give the receiver nothing to catch up with, so none
    // is sent.
    if (state->asymmetricRatchetPublicKeys.empty()) {
      log.debug("[PMSG] sendRatchetSync: skipped — no asymmetric keys to share (lastSent=" +
                std::to_string(state->lastSentCounter) + ")");
      co_return false;
    }
    // JSON object names are text, so each counter is written as a string: a key published at
    // counter 50 becomes the entry "50" with the key's text as its value.
    vessa::Map keys;
    for (const auto& [counter, key] : state->asymmetricRatchetPublicKeys)
      keys.set(std::to_string(counter), ZaqKeySchedule::keyText(key));
    // Both numbers are read before the await, so the log describes what was sent even if an own
    // message steps the state in the meantime.
    const size_t keyCount = state->asymmetricRatchetPublicKeys.size();
    const int64_t lastSent = state->lastSentCounter;
    // The last sent counter travels as text in content2, beside the keys. The clock's milliseconds
    // are scaled by 1000 for DateTime: 1500 ms become 1500000.
    MsgData answer(EncDecJson::toJsonText(keys), MsgType::ratchet_sync_response, me,
                   MsgDataOptions{.content2 = std::to_string(lastSent),
                                  .timestamp = vessa::DateTime{engine_.clock().nowMs() * 1000}});
    const bool sent =
        co_await sealAndSend(channelDbid, uuid, settings, std::move(answer), toRelayUserId);
    guard.check();
    log.info("[PMSG] sendRatchetSync: sent=" + std::string(sent ? "true" : "false") +
             " channel=" + secretFingerprint(uuid) + " to=" + std::to_string(toRelayUserId) +
             " keys=" + std::to_string(keyCount) + " lastSent=" + std::to_string(lastSent));
    co_return sent;
  } catch (const TaskScopeClosed&) {
    // Handled ahead of the general handler, so that a closing scope is not reported as a failed
    // send.
    throw;
  } catch (const std::exception& e) {
    log.error("[PMSG] sendRatchetSync: error: " + errorText(e));
    co_return false;
  }
}

QCoro::Task<bool> ProcBgMsgRatchetSyncService::sendRatchetSyncRequest(int64_t channelDbid,
                                                                      int64_t toRelayUserId) {
  auto& log = Qlog::log();
  auto guard = scope_.enter();
  try {
    auto target = syncTarget(channelDbid, "sendRatchetSyncRequest");
    if (!target) co_return false;
    auto& [uuid, settings, me] = *target;
    // No ratchet state is loaded for a request, so it can go out even when the own chain does not
    // exist yet.
    MsgData request("", MsgType::ratchet_sync_request, me,
                    MsgDataOptions{.timestamp = vessa::DateTime{engine_.clock().nowMs() * 1000}});
    const bool sent =
        co_await sealAndSend(channelDbid, uuid, settings, std::move(request), toRelayUserId);
    guard.check();
    log.info("[PMSG] sendRatchetSyncRequest: sent=" + std::string(sent ? "true" : "false") +
             " channel=" + secretFingerprint(uuid) + " to=" + std::to_string(toRelayUserId));
    co_return sent;
  } catch (const TaskScopeClosed&) {
    // As in sendRatchetSync, a closed scope must reach the caller instead of becoming false.
    throw;
  } catch (const std::exception& e) {
    log.error("[PMSG] sendRatchetSyncRequest: error: " + errorText(e));
    co_return false;
  }
}
