// Decryption of stored messages for display, long after they arrived: nothing of the live
// receiving path is at hand, so every key is derived again from the stored ratchet state of
// the message's sender, from the nearest checkpoint at or below its counter. Pages can be read
// in any order; the states only gain checkpoints (and a missing state is created from the
// channel root). Payload keys ("rk", "rkc") are not applied and nothing is sent.
//
// A message that fails gets a `decrypt_error` entry in its place (for display only); one
// whose checkpoint key fails is tried once more with the key replayed from counter 0 (a stale
// checkpoint). What that replay found is remembered per message (a bounded cache in memory),
// so later reads of the page neither replay the sender's chain again nor repeat a fallback that
// failed; a public key that reaches the sender's chain later (below the message's counter)
// makes the message worth a new replay. A payload that decrypts but is not a message is pruned
// from the store. Log lines carry fingerprints, counters and lengths, never key bytes or
// payloads.
//
// The decryptions of a page go to the crypto workers together, after every key of the page
// is derived; the entries are then settled in the page's order.
//
// Background worker; calls may interleave with the live paths at every await.
#pragma once

#include <QCoro/QCoroTask>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "core/async/task_scope.h"
#include "core/crypto/crypto_abstract.h"
#include "core/data/records/msg_data.h"
#include "core/proc/clear/clear_mark.h"
#include "core/proc/engine/proc_bg_msg_crypto_context.h"
#include "vessa/value.h"

class MsgDataEnc;
class MyVessa;
class RatchetState;
class RatchetStateManager;
class ZAQData;

class ProcBgMsgColdStartDecrypt {
 public:
  static constexpr const char* kNoStateText = "Message could not be decrypted (no ratchet state)";
  static constexpr const char* kMissingMetadataText =
      "Message could not be decrypted (missing metadata)";
  static constexpr const char* kFailedText = "Message could not be decrypted";

  // The message boxes are reached through the store at each use: a resume replaces them.
  ProcBgMsgColdStartDecrypt(MyVessa& store, RatchetStateManager& ratchets)
      : store_(store), ratchets_(ratchets), contexts_(store, ratchets) {}

  // In input order: each message decoded, or a decrypt-error entry; pruned ones are left out.
  // Throws only when the channel cannot be resolved.
  QCoro::Task<std::vector<MsgData>> decryptStoredMsgs(
      int64_t channelDbid, std::vector<std::shared_ptr<MsgDataEnc>> messages);
  // The payload's time stamp; the epoch for an invalid payload; none when it cannot be
  // decrypted. Never throws, deletes nothing.
  QCoro::Task<std::optional<vessa::DateTime>> extractMessageTimestamp(
      int64_t channelDbid, std::shared_ptr<MsgDataEnc> message);
  // Sender, time stamp and logical clock of a stored message; none when it cannot be
  // decrypted or is no message. Never throws, deletes nothing.
  QCoro::Task<std::optional<SentStamp>> extractSentStamp(int64_t channelDbid,
                                                         std::shared_ptr<MsgDataEnc> message);

  // Throws ProcMsgStateError "Channel UUID not found for channelDbid=<id>".
  std::string resolveChannelUuid(int64_t channelDbid);
  std::string myIdentifier() const;
  static std::optional<std::string> invalidDecodedPayloadReason(const vessa::Map& payload);
  MsgData buildDecryptErrorMsg(const std::string& channelUuid, const std::string& detail,
                               const MsgDataEnc& stored, const std::string& displayText) const;

  // First 8 bytes of SHA-256 as 16 lower-case hex digits.
  static std::string fpBytes(const vessa::Bytes& bytes);
  // "none" for no text, "invalid-b64" for text that is not base64url.
  static std::string fpB64Key(const std::optional<std::string>& text);
  // Of the canonical JSON (map keys sorted as texts, recursively).
  static std::string fpJsonValue(const vessa::Value& value);

  // Set right after construction to the engine's message crypto.
  std::shared_ptr<CryptoAbstract> crypto;

  // Failed messages whose recovery is remembered, at most this many (the oldest go first).
  static constexpr size_t kRememberedRecoveries = 1024;

 private:
  // A failed message: channel uuid, sender, counter and the fingerprint of its stored bytes.
  using RecoveryKey = std::tuple<std::string, std::string, int64_t, std::string>;
  // What the replay from counter 0 gave for a failed message, while the sender's chain holds
  // as many public keys below its counter as then.
  struct Recovery {
    size_t keysBelow = 0;
    std::optional<vessa::Bytes> genesisKey;  // none: the replay itself failed
    bool fallbackFailed = false;             // the genesis key did not open it either
  };
  Recovery* rememberedRecovery(const RecoveryKey& key, size_t keysBelow);
  void rememberRecovery(const RecoveryKey& key, Recovery recovery);

  struct PageKeys;
  // A stored message's payload decrypted alone (its sender's key derived from the nearest
  // checkpoint); none, logged under `where`, when it cannot be.
  QCoro::Task<std::optional<vessa::Map>> decryptStoredPayload(int64_t channelDbid,
                                                              std::shared_ptr<MsgDataEnc> message,
                                                              std::string where);
  // The sender's state, created from the channel root when there is none (looked up and
  // created with no wait in between, so a state another flow advanced is never replaced);
  // none without cipher settings.
  std::shared_ptr<RatchetState> loadOrCreateState(const std::string& uuid,
                                                  const std::string& sender, const ZAQData* zaq,
                                                  bool* created = nullptr);
  // The keys of the page's ratchet messages, one walk per sender; what cannot be had here is
  // left to each message's own derivation (and its report).
  PageKeys derivePageKeys(const std::string& uuid, const std::shared_ptr<const ZAQData>& zaq,
                          const std::vector<std::shared_ptr<MsgDataEnc>>& messages);
  struct Pending;
  // A message's key and context, or the entry it gets without a decryption; no waits.
  Pending prepare(const std::string& uuid, const std::shared_ptr<const ZAQData>& zaq,
                  const MsgDataEnc& stored, const PageKeys& page);
  // Its entry from the decryption's answer (none for a message without a context), or none
  // when its payload was pruned.
  QCoro::Task<std::optional<MsgData>> finish(int64_t channelDbid, const std::string& uuid,
                                             Pending& pending, CryptoAbstract::Opened* opened);

  MyVessa& store_;
  RatchetStateManager& ratchets_;
  // Resolves channel uuids (cached) and the own identifier.
  ProcBgMsgCryptoContext contexts_;
  std::map<RecoveryKey, Recovery> recoveries_;
  std::deque<RecoveryKey> recoveryOrder_;  // oldest first
  TaskScope scope_{"The stored message decrypter"};
};
