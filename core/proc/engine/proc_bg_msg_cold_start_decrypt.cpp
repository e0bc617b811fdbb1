/*
 * Decrypts stored messages and gives each one an entry to show, an error entry, or nothing when
 * its record is pruned. For a page, decryptStoredMsgs first walks each sender's ratchet once for
 * all wanted counters, then prepares every message, sends the ciphertexts out as one batch and
 * finishes the answers in order. A message that fails is derived again from the start of its
 * chain, and the outcome is remembered so that later reads can skip that walk. Timestamps and sent
 * stamps are read through a shorter path for one message, without replay or pruning. Both paths
 * share the saved ratchet states, and after an await the scope guard is checked before work goes
 * on.
 */
#include "core/proc/engine/proc_bg_msg_cold_start_decrypt.h"

#include <QByteArray>
#include <algorithm>
#include <iterator>
#include <set>
#include <stdexcept>
#include <utility>

#include "core/crypto/crypto_abstract.h"
#include "core/crypto/enc_dec_json.h"
#include "core/data/my_vessa.h"
#include "core/data/my_vessa_msg_box_manager.h"
#include "core/data/records/channel_data.h"
#include "core/data/records/msg_data_enc.h"
#include "core/data/records/ratchet_state.h"
#include "core/data/records/record_errors.h"
#include "core/data/records/zaq_data.h"
#include "core/proc/engine/proc_bg_msg_crypto_context.h"
#include "core/proc/engine/proc_bg_msg_decrypt_diagnostics.h"
#include "core/proc/engine/proc_msg_state_error.h"
#include "core/utilz/log_text.h"
#include "core/utilz/qlog.h"
#include "core/utilz/secret_fingerprint.h"
#include "core/zaq/channel_zaq_profile.h"
#include "core/zaq/ratchet_engine.h"
#include "core/zaq/ratchet_state_manager.h"
#include "core/zaq/zaq_key_schedule.h"

namespace {

// No ratchet state could be had for a stored message.
struct NoRatchetState {};

// Here n counts bytes, not digits: 8 gives at most 16 characters, and a shorter input gives only
// what it has. The high half of a byte comes first, so 0x3a becomes "3a".
std::string hexPrefix(const vessa::Bytes& bytes, size_t n) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < std::min(n, bytes.size()); ++i) {
    out += digits[bytes[i] >> 4];
    out += digits[bytes[i] & 0xf];
  }
  return out;
}

// Lines 1 to 7 of a message's diagnostics: the state before the key derivation.
std::string stateDiagnostics(const MsgDataEnc& stored, const std::string& sender, int64_t counter,
                             bool isOwn, bool wasLazy, const RatchetState& s, const ZAQData& zaq,
                             std::optional<int64_t> addedCheckpoint) {
  // The new checkpoint is erased from a copy, because the live state must keep it for later walks.
  RatchetKeyMap checkpoints = s.checkpoints;
  if (addedCheckpoint) checkpoints.erase(*addedCheckpoint);
  std::string pubHex = "[";
  bool first = true;
  for (const auto& [at, key] : s.asymmetricRatchetPublicKeys) {
    pubHex += (first ? "" : ", ") + std::to_string(at) + ":" + hexPrefix(key, 8);
    first = false;
  }
  pubHex += "]";
  // The chain key appears only as a length and the private key only as present or not. Of the
  // public keys, at most the first 8 bytes are printed.
  return "[PMSG-DIAG] serial=" + std::to_string(stored.serial) + " senderUuid=" + sender +
         " isOutgoing=" + boolText(isOwn) + " targetCounter=" + std::to_string(counter) +
         " wasLazyInit=" + boolText(wasLazy) +
         "\n  ratchetState: lastSentCounter=" + std::to_string(s.lastSentCounter) +
         " lastReceivedCounter=" + std::to_string(s.lastReceivedCounter) +
         " lastAsymRatchetCounter=" + std::to_string(s.lastAsymmetricRatchetCounter) +
         "\n  checkpoints(" + std::to_string(checkpoints.size()) +
         "): " + ProcBgMsgDecryptDiagnostics::counterList(checkpoints) + "\n  asymPubKeys(" +
         std::to_string(s.asymmetricRatchetPublicKeys.size()) +
         "): " + ProcBgMsgDecryptDiagnostics::counterList(s.asymmetricRatchetPublicKeys) + "\n  asymPubKeyHex: " + pubHex +
         "\n  chainKeyLen=" + std::to_string(s.chainKey.size()) +
         " hasDhPriv=" + boolText(s.dhPrivateKey.has_value()) +
         " hasDhPub=" + boolText(s.dhPublicKey.has_value()) +
         " hasRemoteDhPub=" + boolText(s.remoteDhPublicKey.has_value()) +
         "\n  zaq: combo=" + std::to_string(zaq.combo()) +
         " ratchetFreq=" + std::to_string(zaq.ratchetFrequency()) +
         " checkpointInterval=" + std::to_string(zaq.checkpointInterval()) +
         " symEveryMsg=" + boolText(zaq.symmetricRatchetEveryMessage()) +
         " kdfFunction=" + std::to_string(zaq.kdfFunction());
}

// Rebuilds maps at every depth with their keys sorted as text, so that {b:1, a:2} and {a:2, b:1}
// get the same fingerprint. Lists keep their order, since there the order is part of the value.
vessa::Value canonical(const vessa::Value& value) {
  if (value.isMap()) {
    std::vector<std::pair<std::string, vessa::Value>> entries;
    for (const auto& [k, v] : value.asMap())
      entries.emplace_back(k.isText() ? k.asText() : k.toString(), canonical(v));
    std::sort(entries.begin(), entries.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    vessa::Map out;
    for (auto& [k, v] : entries) out.set(k, std::move(v));
    return out;
  }
  if (value.isList()) {
    vessa::List out;
    for (const auto& v : value.asList()) out.push_back(canonical(v));
    return out;
  }
  return value;
}

std::string sequenceText(const std::vector<int>& sequence) {
  std::string out = "[";
  for (size_t i = 0; i < sequence.size(); ++i)
    out += (i ? "," : "") + std::to_string(sequence[i]);
  return out + "]";
}

// The typeid of a reference to a polymorphic object names the type that was really thrown, so the
// log shows the derived class although the handlers catch std::exception.
std::string errorText(const std::exception& e) {
  return std::string(e.what()) + "\n" + vessa::demangledName(typeid(e));
}

// The ratchet context of a stored message (its direction decided by whose message it is).
CryptoContext storedRatchetContext(const ZAQData& zaq, const std::string& uuid,
                                   const ChannelZaqProfile& profile, int64_t counter,
                                   const vessa::Bytes& key, bool isOwn) {
  return ProcBgMsgCryptoContext::ratchetKeyedContext(zaq, uuid, isOwn, profile, counter, key,
                                                     isOwn);
}

}  // namespace

std::string ProcBgMsgColdStartDecrypt::fpBytes(const vessa::Bytes& bytes) {
  return secretFingerprint(
      std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// Fingerprints the decoded bytes and not the text, so a key gives the same result with or without
// its padding. A missing or empty text gives "none" and an undecodable one "invalid-b64", which
// keeps both apart from a real fingerprint.
std::string ProcBgMsgColdStartDecrypt::fpB64Key(const std::optional<std::string>& text) {
  if (!text || text->empty()) return "none";
  // Strict decoding wants whole groups of four characters, so stripped padding is put back: 43
  // characters get one "=" and become 44.
  std::string padded = *text;
  while (padded.size() % 4 != 0) padded.push_back('=');
  // Without the abort option Qt skips characters outside the alphabet, and a damaged key would get
  // a fingerprint that looks valid.
  auto decoded = QByteArray::fromBase64Encoding(
      QByteArray::fromStdString(padded),
      QByteArray::Base64UrlEncoding | QByteArray::AbortOnBase64DecodingErrors);
  if (!decoded) return "invalid-b64";
  return fpBytes(vessa::Bytes(decoded.decoded.begin(), decoded.decoded.end()));
}

std::string ProcBgMsgColdStartDecrypt::fpJsonValue(const vessa::Value& value) {
  const vessa::Value form = canonical(value);
  // Only maps have a JSON text form here; other values are fingerprinted by their text.
  const std::string text = form.isMap() ? EncDecJson::toJsonText(form.asMap()) : form.toString();
  return secretFingerprint(text);
}

std::string ProcBgMsgColdStartDecrypt::resolveChannelUuid(int64_t channelDbid) {
  return contexts_.resolveChannelUuid(channelDbid);
}

std::string ProcBgMsgColdStartDecrypt::myIdentifier() const { return contexts_.myIdentifier(); }

// Returns the first reason why a decrypted payload is unusable, or nothing when it passes. The
// callers act on it differently: finish deletes the stored record, extractMessageTimestamp answers
// with time zero and extractSentStamp with none. A stricter check here therefore also deletes more
// messages.
std::optional<std::string> ProcBgMsgColdStartDecrypt::invalidDecodedPayloadReason(
    const vessa::Map& payload) {
  // Missing, non-text, empty and all-whitespace values count as blank; all_of is true for an empty
  // string. The parameter is unsigned char because isspace is undefined for negative values.
  auto blank = [](const vessa::Value* v) {
    if (!v || !v->isText()) return true;
    const std::string& t = v->asText();
    return std::all_of(t.begin(), t.end(), [](unsigned char c) { return std::isspace(c); });
  };
  const vessa::Value* user = payload.find("userUuid");
  // The second name is tried only when the first is missing or null. A userUuid that is present
  // but blank is refused, even if userId has a value.
  if (!user || user->isNull()) user = payload.find("userId");
  if (blank(user)) return "empty or missing userUuid";
  const vessa::Value* type = payload.find("type");
  if (blank(type)) return "empty or missing type";
  // The pointer can be used here because blank has already turned away a missing or non-text type.
  // Trimming makes " dummy " count as "dummy".
  std::string trimmed = type->asText();
  trimmed.erase(0, trimmed.find_first_not_of(" \t\r\n\f\v"));
  trimmed.erase(trimmed.find_last_not_of(" \t\r\n\f\v") + 1);
  if (trimmed == "dummy") return "placeholder type=dummy";
  const vessa::Value* timestamp = payload.find("timestamp");
  if (!timestamp || !timestamp->isInt()) return "missing or non-int timestamp";
  return std::nullopt;
}

// Builds the entry shown in place of a message that could not be decrypted: displayText is its
// main text, while the detail and the record's metadata go into content2.
MsgData ProcBgMsgColdStartDecrypt::buildDecryptErrorMsg(const std::string& channelUuid,
                                                        const std::string& detail,
                                                        const MsgDataEnc& stored,
                                                        const std::string& displayText) const {
  const std::string sender = stored.sender.value_or("");
  // An empty sender is not taken as one's own, even if myIdentifier were empty too.
  const bool isOwn = !sender.empty() && sender == myIdentifier();
  const std::string text =
      detail + "\n\n--- Cold-start decrypt metadata ---\n" +
      "serial: " + std::to_string(stored.serial) + "\n" + "senderUuid: " + sender + "\n" +
      "senderCounter: " + std::to_string(stored.counter.value_or(0)) + "\n" +
      "isOutgoing: " + boolText(isOwn) + "\n" +
      // The channel uuid is key material: the entry names its fingerprint.
      "channelUuid: " + secretFingerprint(channelUuid) + "\n" +
      "encryptedDataLen: " + std::to_string(stored.data.size()) + "\n" + "relaySequence: " +
      (stored.relaySequence ? std::to_string(*stored.relaySequence) : "null") + "\n" +
      "relayDbid: " + (stored.relayDbid ? std::to_string(*stored.relayDbid) : "null") + "\n";
  // The record's serial and relay fields go along so that the error entry can be ordered like the
  // message it replaces.
  return MsgData(displayText, MsgType::decrypt_error, sender.empty() ? "system" : sender,
                 MsgDataOptions{.content2 = text,
                                .ingestOrderLocal = stored.serial,
                                .relaySequence = stored.relaySequence,
                                .relayDbid = stored.relayDbid});
}

struct ProcBgMsgColdStartDecrypt::PageKeys {
  struct Sender {
    std::map<int64_t, RatchetAdvanceResult> keys;
    // Counters whose checkpoint was made by the page's walk. The failure report needs them to show
    // the state as it was before.
    std::set<int64_t> addedCheckpoints;
    bool wasLazy = false;
  };
  std::map<std::string, Sender> senders;

  // Gives the sender only if the key for this very counter was derived, so the caller can use
  // keys.at(counter) without another check. Null means that the message has to derive its own key.
  const Sender* of(const std::string& sender, int64_t counter) const {
    auto it = senders.find(sender);
    return it != senders.end() && it->second.keys.contains(counter) ? &it->second : nullptr;
  }
};

// Loads a sender's ratchet state, or starts one from the channel's root key and saves it. Without
// zaq the result is null, even if a state was found. `created` is only ever set to true, so the
// caller has to start it as false.
std::shared_ptr<RatchetState> ProcBgMsgColdStartDecrypt::loadOrCreateState(
    const std::string& uuid, const std::string& sender, const ZAQData* zaq, bool* created) {
  std::shared_ptr<RatchetState> state = ratchets_.load(uuid, sender);
  if (!state && zaq) {
    const vessa::Bytes root = ZaqKeySchedule::deriveRootKey(zaq, uuid);
    ratchets_.save(RatchetEngine::initializeFromRoot(*zaq, uuid, root, sender));
    // Loaded again after saving, so that the caller works on the state the manager hands out and
    // not on a separate one.
    state = ratchets_.load(uuid, sender);
    if (created) *created = true;
  }
  return zaq ? state : nullptr;
}

// Derives a page's keys ahead, as far as that works. Nothing depends on it being complete: a
// message whose key is not found here is derived by itself in prepare.
ProcBgMsgColdStartDecrypt::PageKeys ProcBgMsgColdStartDecrypt::derivePageKeys(
    const std::string& uuid, const std::shared_ptr<const ZAQData>& zaq,
    const std::vector<std::shared_ptr<MsgDataEnc>>& messages) {
  PageKeys page;
  // Below combo 1 there is no ratchet, and prepare builds the parameters from the key schedule
  // alone.
  if (!zaq || zaq->combo() < 1) return page;
  std::map<std::string, std::vector<int64_t>> counters;
  for (const auto& m : messages)
    if (m && m->sender && !m->sender->empty() && m->counter.value_or(0) >= 1)
      counters[*m->sender].push_back(*m->counter);
  for (auto& [sender, wanted] : counters) {
    // The try stands inside the loop, so a sender whose chain fails does not cost the other
    // senders their keys.
    try {
      PageKeys::Sender keys;
      auto state = loadOrCreateState(uuid, sender, zaq.get(), &keys.wasLazy);
      if (!state) continue;
      const size_t before = state->checkpoints.size();
      // Must be filled before the derivation, which adds checkpoints to the same state and takes
      // `wanted` by move. With wanted {100, 200} and a checkpoint at 100 beforehand, a state
      // holding both afterwards gives addedCheckpoints {200}.
      std::set<int64_t> had;
      for (int64_t c : wanted)
        if (state->checkpoints.contains(c)) had.insert(c);
      // The same bound as one message's walk: a forged counter is left to its own derivation.
      RatchetWalkBudget budget(RatchetEngine::kMaxWalkSteps);
      keys.keys = RatchetEngine::deriveKeysForOldMessages(*zaq, *state, std::move(wanted), budget);
      for (const auto& [c, key] : keys.keys)
        if (!had.contains(c) && state->checkpoints.contains(c)) keys.addedCheckpoints.insert(c);
      // The derivation changes the state only by checkpoints; nothing else to save.
      if (state->checkpoints.size() != before) ratchets_.save(state);
      page.senders.emplace(sender, std::move(keys));
    } catch (const std::exception& e) {
      // Only a warning, since each of these messages still gets its own attempt and reports its
      // own error if that fails as well.
      Qlog::log().warning("[PMSG] decryptStoredMsgs: page keys of sender=" + sender +
                          " not derived ahead: " + e.what());
    }
  }
  return page;
}

// One stored message between the derivation of its key and its entry.
struct ProcBgMsgColdStartDecrypt::Pending {
  // Not owned. It stays valid because decryptStoredMsgs holds the messages by value in its
  // coroutine frame until the page is done. After prepare, exactly one of `settled`, `context` and
  // `failure` is set.
  const MsgDataEnc* stored = nullptr;
  std::shared_ptr<const ZAQData> zaq;
  // An entry settled before any decryption (missing metadata, no ratchet state).
  std::optional<MsgData> settled;
  // What the message is decrypted with; none when the derivation failed (`failure`).
  std::optional<CryptoContext> context;
  std::exception_ptr failure;
  // What the failure report needs; its text is only made when a message fails (the state's
  // tables grow with the channel's history, and most messages do not fail).
  std::shared_ptr<RatchetState> state;
  // True when this read had to create the ratchet state, either in the page's walk or in prepare.
  bool wasLazy = false;
  std::optional<int64_t> addedCheckpoint;
  // Set once a ratchet derivation has succeeded. Without it there is no first key to compare, so
  // finish does not try a replay.
  std::optional<int64_t> derivedCounter;
  bool keyedByRatchet = false;  // `context` is the ratchet-keyed one the report describes
  // The key first tried, as text. A replayed key that differs from it shows that the checkpoint
  // was stale.
  std::string firstKeyText;
  bool isOwn = false;
  std::optional<ChannelZaqProfile> profile;
};

// The result keeps the order of the input but can be shorter, as null messages and pruned records
// leave no entry.
QCoro::Task<std::vector<MsgData>> ProcBgMsgColdStartDecrypt::decryptStoredMsgs(
    int64_t channelDbid, std::vector<std::shared_ptr<MsgDataEnc>> messages) {
  auto guard = scope_.enter();
  const std::string uuid = resolveChannelUuid(channelDbid);
  // A shared copy keeps the data alive across the awaits, even if the channel's entry is replaced
  // meanwhile. It stays null for an unknown channel, which is then handled as combo 0.
  std::shared_ptr<const ZAQData> zaq;
  if (auto it = store_.channelDataMap().find(channelDbid);
      it != store_.channelDataMap().end() && it->second)
    zaq = it->second->zaq;
  // A page holds neighbouring counters: one walk for all of a sender's keys, not one each.
  const PageKeys page = derivePageKeys(uuid, zaq, messages);
  std::vector<Pending> pending;
  for (const auto& stored : messages)
    if (stored) pending.push_back(prepare(uuid, zaq, *stored, page));
  // The page's decryptions go to the crypto workers together and come back together.
  std::vector<CryptoAbstract::Sealed> batch;
  // The context is copied into the batch and not moved, because finish still reads it for the
  // report when the message fails.
  for (const Pending& p : pending)
    if (p.context) batch.push_back({p.stored->data, *p.context});
  std::vector<CryptoAbstract::Opened> opened;
  if (!batch.empty()) {
    opened = co_await crypto->decryptAll(std::move(batch));
    guard.check();
  }
  std::vector<MsgData> out;
  size_t next = 0;
  for (Pending& p : pending) {
    // Answers exist only for messages with a context, so `next` advances only for those. If the
    // second of three messages is already settled, opened[0] belongs to the first and opened[1] to
    // the third. When an answer is missing, finish gets null and treats the message as failed.
    CryptoAbstract::Opened* answer = p.context && next < opened.size() ? &opened[next++] : nullptr;
    std::optional<MsgData> entry = co_await finish(channelDbid, uuid, p, answer);
    guard.check();
    if (entry) out.push_back(std::move(*entry));
  }
  co_return out;
}

// Brings one message to the point of decryption. Errors from the derivation are stored in the
// result and not thrown, so one bad message does not end the page.
ProcBgMsgColdStartDecrypt::Pending ProcBgMsgColdStartDecrypt::prepare(
    const std::string& uuid, const std::shared_ptr<const ZAQData>& zaq, const MsgDataEnc& stored,
    const PageKeys& page) {
  auto& log = Qlog::log();
  Pending p;
  p.stored = &stored;
  p.zaq = zaq;
  const std::string serial = std::to_string(stored.serial);
  const std::string sender = stored.sender.value_or("");
  const int64_t counter = stored.counter.value_or(0);
  const int64_t combo = zaq ? zaq->combo() : 0;

  // Stopped before loadOrCreateState, which would otherwise create and save a chain under an empty
  // sender name.
  if (combo >= 1 && (sender.empty() || counter < 1)) {
    const std::string what = "requires ratchet metadata but senderUuid=\"" +
                             (sender.empty() ? std::string("(empty)") : sender) +
                             "\" senderCounter=" + std::to_string(counter);
    log.error("[PMSG] SECURITY: decryptStoredMsgs serial=" + serial + ": combo=" +
              std::to_string(combo) + " encrypted channel " + what +
              " - skipping, cannot decrypt safely.");
    p.settled = buildDecryptErrorMsg(uuid,
                                     "Encrypted channel (combo=" + std::to_string(combo) + ") " +
                                         what + ".",
                                     stored, kMissingMetadataText);
    return p;
  }
  try {
    p.profile.emplace(ChannelZaqProfile::fromZaqData(zaq.get()));
    if (combo < 1) {
      // Without a ratchet, the counter and direction are fixed at 0 and false. `state` stays empty
      // on this path, so a failure later gives neither ratchet diagnostics nor a replay.
      auto material = ZaqKeySchedule::buildMessageParams(p.profile->params(), zaq.get(), uuid,
                                                         false);
      p.context.emplace(uuid, 0, false, p.profile->cipherSequence(), std::move(material.params),
                        0);
      return p;
    }
    std::shared_ptr<RatchetState> state = loadOrCreateState(uuid, sender, zaq.get(), &p.wasLazy);
    // The marker is not a std::exception and has its own handler, which keeps a missing state
    // apart from a failed derivation.
    if (!state) throw NoRatchetState{};
    p.state = state;
    p.isOwn = sender == myIdentifier();
    RatchetAdvanceResult result;
    if (const auto* ahead = page.of(sender, counter)) {
      result = ahead->keys.at(counter);
      // If the page's walk created the state, the load above found it already there and left
      // wasLazyInit false, so the page's flag has to be merged in.
      p.wasLazy = p.wasLazy || ahead->wasLazy;
      if (ahead->addedCheckpoints.contains(counter)) p.addedCheckpoint = counter;
    } else {
      // Each message gets a fresh budget, so one with a far-off counter cannot use up the steps of
      // the others.
      RatchetWalkBudget budget(RatchetEngine::kMaxWalkSteps);
      // Read before the derivation, as afterwards an old checkpoint could not be told from a new
      // one.
      const bool hadCheckpoint = state->checkpoints.contains(counter);
      result = RatchetEngine::deriveKeyForOldMessage(*zaq, *state, counter, &budget);
      // The derivation changes the state only by a checkpoint; nothing else to save.
      if (!hadCheckpoint && state->checkpoints.contains(counter)) {
        p.addedCheckpoint = counter;
        ratchets_.save(state);
      }
    }
    p.derivedCounter = result.counter;
    p.firstKeyText = ZaqKeySchedule::keyText(result.messageKey);
    p.context = storedRatchetContext(*zaq, uuid, *p.profile, counter, result.messageKey, p.isOwn);
    p.keyedByRatchet = true;
  } catch (const NoRatchetState&) {
    log.warning("[PMSG] decryptStoredMsgs: no ratchet state for channel=" +
                secretFingerprint(uuid) + " sender=" + sender + " serial=" + serial);
    // Looked up once more only for the report, to tell a missing state from missing zaq data.
    const bool hasState = static_cast<bool>(ratchets_.load(uuid, sender));
    p.settled = buildDecryptErrorMsg(
        uuid,
        std::string("Ratchet state is null after lazy-init attempt.\nstate=") +
            (hasState ? "ok" : "null") + " zaqData=" + (zaq ? "ok" : "null"),
        stored, kNoStateText);
  } catch (...) {
    // Kept without logging: finish logs it and makes the error entry in the message's turn.
    p.failure = std::current_exception();
  }
  return p;
}

// One stored message: its entry, or none when its payload was pruned.
QCoro::Task<std::optional<MsgData>> ProcBgMsgColdStartDecrypt::finish(
    int64_t channelDbid, const std::string& uuid, Pending& p, CryptoAbstract::Opened* opened) {
  if (p.settled) co_return std::move(p.settled);
  auto& log = Qlog::log();
  auto guard = scope_.enter();
  const MsgDataEnc& stored = *p.stored;
  const std::shared_ptr<const ZAQData>& zaq = p.zaq;
  const std::string serial = std::to_string(stored.serial);
  const std::string sender = stored.sender.value_or("");
  const int64_t counter = stored.counter.value_or(0);

  // Ordering comes from the stored record and not from the payload. A relay sequence below 1
  // counts as absent: 0 becomes none, 7 stays 7.
  auto withOrdering = [&](const MsgData& msg) {
    return msg.withOrderingMetadata(
        stored.serial,
        stored.relaySequence && *stored.relaySequence >= 1 ? stored.relaySequence : std::nullopt,
        stored.relayDbid);
  };
  // Deletes an unusable record. If that fails, the message is still left out of this page, and the
  // record is met again at the next read. `line` may refer to a temporary, so the call has to be
  // awaited in the same expression.
  auto prune = [&](const std::string& line, const char* failedDelete) -> QCoro::Task<void> {
    log.warning(line);
    const bool deleted = co_await store_.msgBoxManager().deleteMessage(channelDbid, stored.serial);
    if (!deleted)
      log.warning("[PMSG] decryptStoredMsgs serial=" + serial + ": " + failedDelete);
  };

  // A message whose derivation failed skips the decryption and goes straight to the report.
  std::exception_ptr failure = p.failure;
  if (!failure) {
    try {
      if (!opened) throw std::logic_error("no decryption answer for the message");
      if (opened->failure) std::rethrow_exception(opened->failure);
      const vessa::Map& payload = opened->message;
      // Only a payload that was decrypted but makes no sense is pruned. When the decryption itself
      // fails, the record is kept and an error entry is shown.
      if (auto reason = invalidDecodedPayloadReason(payload)) {
        co_await prune("[PMSG] decryptStoredMsgs serial=" + serial +
                           ": pruning malformed payload (" + *reason + "), senderUuid=\"" +
                           sender + "\" senderCounter=" + std::to_string(counter),
                       "failed to delete malformed record from storage");
        guard.check();
        co_return std::nullopt;
      }
      std::optional<MsgData> decoded;
      // The reason is carried out of the handler because C++ does not allow co_await inside a
      // catch block, and pruning has to await. Other exceptions than RecordFormatError reach the
      // outer handler, which keeps the record.
      std::string reason;
      try {
        decoded.emplace(MsgData::fromMap(payload));
      } catch (const RecordFormatError& e) {
        reason = e.what();
      }
      if (!decoded) {
        co_await prune("[PMSG] decryptStoredMsgs serial=" + serial +
                           ": pruning invalid payload after decode: " + reason,
                       "failed to delete invalid record from storage");
        guard.check();
        co_return std::nullopt;
      }
      co_return withOrdering(*decoded);
    } catch (const TaskScopeClosed&) {
      // A closed scope has to pass through; caught below, it would be shown as a decryption error.
      throw;
    } catch (...) {
      // Held until after the handler, since the recovery further down awaits too.
      failure = std::current_exception();
    }
  }

  // A failed message: its report, then the genesis replay when a checkpoint key was used (or
  // what an earlier read's replay found, while it still holds).
  std::string firstError = "unknown error";
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    firstError = e.what();
    log.error("[PMSG] decryptStoredMsgs serial=" + serial + ": " + errorText(e));
  } catch (...) {
    log.error("[PMSG] decryptStoredMsgs serial=" + serial + ": unknown error");
  }
  const bool canReplay = p.state && zaq && p.profile && p.derivedCounter;
  // The ciphertext's fingerprint is part of the key, so different data under the same sender and
  // counter is examined afresh.
  const RecoveryKey recoveryKey{uuid, sender, counter, fpBytes(stored.data)};
  size_t keysBelow = 0;
  std::optional<Recovery> known;
  if (canReplay) {
    const RatchetKeyMap& keys = p.state->asymmetricRatchetPublicKeys;
    // Counts the public keys at counters strictly below this one: with keys at 0, 50 and 100,
    // counter 100 gives 2. A changed count makes a remembered outcome void.
    keysBelow = static_cast<size_t>(std::distance(keys.begin(), keys.lower_bound(counter)));
    // Copied, because a pointer into the map could be left dangling when entries are dropped
    // during a later await.
    if (const Recovery* r = rememberedRecovery(recoveryKey, keysBelow)) known = *r;
  }
  std::shared_ptr<RatchetState> snapshot;
  if (known) {
    log.error("[PMSG-DIAG] serial=" + serial + " senderUuid=" + sender + " targetCounter=" +
              std::to_string(counter) + ": failed as at an earlier read (diagnostics logged then)");
  } else if (p.state && zaq) {
    std::string diagnostics = stateDiagnostics(stored, sender, counter, p.isOwn, p.wasLazy,
                                               *p.state, *zaq, p.addedCheckpoint);
    if (p.derivedCounter) {
      const ZaqKdfFunction kdf = ZaqKeySchedule::kdfFunctionOf(zaq.get());
      diagnostics += "\n  derivedCounter=" + std::to_string(*p.derivedCounter) +
                     " kdfFunction=" + zaqKdfFunctionName(kdf) + "(" +
                     std::to_string(zaqKdfFunctionValue(kdf)) + ")";
      // The replay below relies on this snapshot. It is set whenever canReplay holds and nothing
      // was remembered, as both need the state, zaq and derivedCounter.
      snapshot = p.state->snapshot();
    }
    // The root key, the associated data and the cipher sequence are logged as fingerprints only,
    // which is enough to compare two contexts.
    if (p.keyedByRatchet && p.context) {
      const CryptoContext& ctx = *p.context;
      const vessa::Value* root = ctx.params().find("phase1_root_key_b64");
      const vessa::Value* ad = ctx.params().find("phase1_associated_data");
      diagnostics +=
          "\n  contextRootFp=" +
          fpB64Key(root && root->isText() ? std::optional<std::string>(root->asText())
                                          : std::nullopt) +
          " contextAdFp=" + (ad ? fpJsonValue(*ad) : std::string("none")) +
          " contextSeqFp=" + secretFingerprint(sequenceText(ctx.cipherSequence())) +
          " contextMsgSeq=" + std::to_string(ctx.messageSequence()) +
          " contextIsUser=" + boolText(ctx.isUserMessage()) +
          " encDataLen=" + std::to_string(stored.data.size());
    }
    log.error(diagnostics);
  }

  if (canReplay) {
    Recovery recovery;
    if (known) {
      recovery = *known;
      // A remembered outcome without a key means that the replay itself failed earlier, so there
      // is nothing to compare.
      if (recovery.genesisKey)
        log.error("[PMSG-DIAG] GENESIS-REPLAY serial=" + serial + ": as at an earlier read, " +
                  "keysMatch=" +
                  boolText(ZaqKeySchedule::keyText(*recovery.genesisKey) == p.firstKeyText));
    } else {
      recovery.keysBelow = keysBelow;
      try {
        // The genesis state gets checkpoint 0 at most, so the walk cannot start from a later
        // checkpoint that may be stale. Without a checkpoint 0, the snapshot's chain key serves as
        // the start. The public keys are kept because the walk passes them.
        auto zero = snapshot->checkpoints.find(0);
        RatchetStateOptions options;
        if (zero != snapshot->checkpoints.end()) options.checkpoints[0] = zero->second;
        options.asymmetricRatchetPublicKeys = snapshot->asymmetricRatchetPublicKeys;
        // A local state that is never saved, so the replay leaves the stored chain as it is.
        RatchetState genesis(
            snapshot->rootKey,
            zero != snapshot->checkpoints.end() ? zero->second : snapshot->chainKey,
            snapshot->channel, snapshot->sender, std::move(options));
        // The same bound as any walk: a forged counter cannot keep the worker replaying.
        RatchetWalkBudget budget(RatchetEngine::kMaxWalkSteps);
        recovery.genesisKey =
            RatchetEngine::deriveKeyForOldMessage(*zaq, genesis, counter, &budget).messageKey;
        log.error("[PMSG-DIAG] GENESIS-REPLAY serial=" + serial + ": keysMatch=" +
                  boolText(ZaqKeySchedule::keyText(*recovery.genesisKey) == p.firstKeyText));
      } catch (const std::exception& e) {
        log.error("[PMSG-DIAG] Genesis replay failed for serial=" + serial + ": " + e.what());
      }
      // Remembered even when the replay failed, so that the next read does not repeat the walk for
      // nothing.
      rememberRecovery(recoveryKey, recovery);
    }
    // Equal keys mean that the checkpoint was right and the fault lies elsewhere; a second
    // decryption with the same key would be pointless.
    const bool stale =
        recovery.genesisKey && ZaqKeySchedule::keyText(*recovery.genesisKey) != p.firstKeyText;
    if (stale && !recovery.fallbackFailed) {
      log.warning("[PMSG-DIAG] CHECKPOINT STALE detected for serial=" + serial +
                  "! Attempting fallback decrypt with genesis-replayed key...");
      bool fallbackFailed = true;
      std::optional<MsgData> recovered;
      try {
        p.isOwn = sender == myIdentifier();
        const CryptoContext ctx =
            storedRatchetContext(*zaq, uuid, *p.profile, counter, *recovery.genesisKey, p.isOwn);
        vessa::Map payload = co_await crypto->decrypt(stored.data, ctx);
        guard.check();
        // Unlike on the normal path, an invalid payload is not pruned here but counts as a failed
        // fallback.
        if (auto reason = invalidDecodedPayloadReason(payload)) {
          log.warning("[PMSG-DIAG] GENESIS FALLBACK serial=" + serial +
                      ": decrypted but payload invalid (" + *reason + ")");
        } else {
          recovered.emplace(MsgData::fromMap(payload));
          // Cleared only after the payload has been turned into a message, so an error in fromMap
          // also counts as a failure.
          fallbackFailed = false;
          log.warning("[PMSG-DIAG] GENESIS FALLBACK serial=" + serial +
                      ": SUCCESS — message recovered! Checkpoint was stale.");
        }
      } catch (const TaskScopeClosed&) {
        throw;
      } catch (const std::exception& e) {
        log.error("[PMSG-DIAG] GENESIS FALLBACK serial=" + serial +
                  ": decrypt also failed: " + e.what());
      }
      guard.check();
      // Only a failure is noted. After a success, the next read finds the remembered genesis key
      // and decrypts with it again, without another walk.
      if (fallbackFailed) {
        recovery.fallbackFailed = true;
        rememberRecovery(recoveryKey, recovery);
      }
      if (recovered) co_return withOrdering(*recovered);
    }
  }
  // The entry carries the first error, not the fallback's, which is only in the log.
  co_return buildDecryptErrorMsg(uuid, firstError, stored, kFailedText);
}

// The returned pointer refers into the map and holds only until that entry is dropped. An outcome
// noted with 2 keys below the counter is ignored once there are 3.
ProcBgMsgColdStartDecrypt::Recovery* ProcBgMsgColdStartDecrypt::rememberedRecovery(
    const RecoveryKey& key, size_t keysBelow) {
  auto it = recoveries_.find(key);
  // A key that reached the chain since may open the message now: replayed again.
  if (it == recoveries_.end() || it->second.keysBelow != keysBelow) return nullptr;
  return &it->second;
}

// Stores or replaces an outcome. A replaced one keeps its place in the queue, so the entry first
// added longest ago goes first, however recently it was used. The map and the queue must hold the
// same keys.
void ProcBgMsgColdStartDecrypt::rememberRecovery(const RecoveryKey& key, Recovery recovery) {
  auto [it, added] = recoveries_.insert_or_assign(key, std::move(recovery));
  if (!added) return;
  recoveryOrder_.push_back(key);
  while (recoveryOrder_.size() > kRememberedRecoveries) {
    // The map entry goes first, because the key is still read from the front of the queue.
    recoveries_.erase(recoveryOrder_.front());
    recoveryOrder_.pop_front();
  }
}

// Decrypts one message to its raw payload, which the caller has to validate. Failures are logged
// under the name in `where` and give none; only a closed scope is thrown on.
QCoro::Task<std::optional<vessa::Map>> ProcBgMsgColdStartDecrypt::decryptStoredPayload(
    int64_t channelDbid, std::shared_ptr<MsgDataEnc> message, std::string where) {
  auto& log = Qlog::log();
  auto guard = scope_.enter();
  const std::string serial = message ? std::to_string(message->serial) : "null";
  try {
    // Thrown inside the try so that a null message ends like other failures, logged and answered
    // with none.
    if (!message) throw std::invalid_argument("no stored message");
    const std::string uuid = resolveChannelUuid(channelDbid);
    std::shared_ptr<const ZAQData> zaq;
    if (auto it = store_.channelDataMap().find(channelDbid);
        it != store_.channelDataMap().end() && it->second)
      zaq = it->second->zaq;
    const int64_t combo = zaq ? zaq->combo() : 0;
    const std::string sender = message->sender.value_or("");
    const int64_t counter = message->counter.value_or(0);
    const ChannelZaqProfile profile = ChannelZaqProfile::fromZaqData(zaq.get());
    std::optional<CryptoContext> context;
    if (combo >= 1 && !sender.empty() && counter >= 1) {
      std::shared_ptr<RatchetState> state = loadOrCreateState(uuid, sender, zaq.get());
      if (!state) {
        log.warning("[PMSG] " + where + " serial=" + serial +
                    ": ratchet state or zaqData is null after init attempt (channel=" +
                    secretFingerprint(uuid) + " sender=" + sender + ") - cannot decrypt");
        co_return std::nullopt;
      }
      // The same step limit as on the page path, so a huge counter ends in an error and not in an
      // endless walk.
      RatchetWalkBudget budget(RatchetEngine::kMaxWalkSteps);
      const auto result = RatchetEngine::deriveKeyForOldMessage(*zaq, *state, counter, &budget);
      ratchets_.save(state);
      const bool isOwn = sender == myIdentifier();
      context = storedRatchetContext(*zaq, uuid, profile, counter, result.messageKey, isOwn);
    } else if (combo >= 1) {
      log.warning("[PMSG] " + where + " serial=" + serial + ": combo=" +
                  std::to_string(combo) + " but senderUuid=\"" +
                  (sender.empty() ? std::string("(empty)") : sender) + "\" senderCounter=" +
                  std::to_string(counter) + " - missing ratchet metadata, cannot decrypt");
      co_return std::nullopt;
    } else {
      auto material = ZaqKeySchedule::buildMessageParams(profile.params(), zaq.get(), uuid, false);
      context.emplace(uuid, 0, false, profile.cipherSequence(), std::move(material.params), 0);
    }
    vessa::Map payload = co_await crypto->decrypt(message->data, *context);
    guard.check();
    co_return payload;
  } catch (const TaskScopeClosed&) {
    throw;
  } catch (const std::exception& e) {
    log.error("[PMSG] " + where + " serial=" + serial + ": " + errorText(e));
    co_return std::nullopt;
  }
}

// Has three outcomes: the message's time, none when it could not be decrypted or converted, and
// time zero when it was decrypted but its payload is invalid. Callers must keep the last two
// apart.
QCoro::Task<std::optional<vessa::DateTime>> ProcBgMsgColdStartDecrypt::extractMessageTimestamp(
    int64_t channelDbid, std::shared_ptr<MsgDataEnc> message) {
  auto guard = scope_.enter();
  // Taken now because the message is moved away in the next call.
  const std::string serial = message ? std::to_string(message->serial) : "null";
  const auto payload =
      co_await decryptStoredPayload(channelDbid, std::move(message), "extractMessageTimestamp");
  guard.check();
  if (!payload) co_return std::nullopt;
  if (auto reason = invalidDecodedPayloadReason(*payload)) {
    Qlog::log().warning("[PMSG] extractMessageTimestamp serial=" + serial + ": invalid payload (" +
                        *reason + ") - forcing purge candidate");
    // Time zero is older than any real message, so a purge by age will pick this one.
    co_return vessa::DateTime{0};
  }
  try {
    co_return MsgData::fromMap(*payload).timestamp();
  } catch (const std::exception& e) {
    Qlog::log().error("[PMSG] extractMessageTimestamp serial=" + serial + ": " + errorText(e));
    co_return std::nullopt;
  }
}

QCoro::Task<std::optional<SentStamp>> ProcBgMsgColdStartDecrypt::extractSentStamp(
    int64_t channelDbid, std::shared_ptr<MsgDataEnc> message) {
  auto guard = scope_.enter();
  // Copied before the message is moved into the call below.
  std::optional<std::string> sender = message ? message->sender : std::nullopt;
  const auto payload =
      co_await decryptStoredPayload(channelDbid, std::move(message), "extractSentStamp");
  guard.check();
  // An invalid payload gives none here, and not a zero stamp as in extractMessageTimestamp.
  if (!payload || invalidDecodedPayloadReason(*payload)) co_return std::nullopt;
  try {
    const MsgData decoded = MsgData::fromMap(*payload);
    // The chain that opened it names the sender; a record without one goes by the payload.
    co_return SentStamp{sender && !sender->empty() ? *sender : decoded.userUuid(),
                        decoded.timestampMillis(), decoded.logicalClock()};
  } catch (const std::exception&) {
    co_return std::nullopt;
  }
}
