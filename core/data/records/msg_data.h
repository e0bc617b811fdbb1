// One decrypted chat message. Never stored as a record: the store keeps messages only in
// encrypted form, and a MsgData is rebuilt from its map form after decryption. The map form
// is the plaintext the cipher chain encrypts, so its keys, their order and which keys are
// present are wire content.
//
// A MsgData never changes after construction; the operations below return copies.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/data/records/msg_type.h"
#include "vessa/value.h"

struct MsgDataOptions {
  std::optional<std::string> content2 = std::nullopt;
  std::optional<vessa::DateTime> timestamp = std::nullopt;  // now when absent
  std::optional<int64_t> reactionKey = std::nullopt;
  std::optional<vessa::Bytes> attachmentData = std::nullopt;
  std::optional<std::string> piggybackUuid = std::nullopt;
  std::optional<int64_t> logicalClock = std::nullopt;
  std::optional<int64_t> senderCounter = std::nullopt;
  // Ordering data of the receiving device; only in the map form for the UI worker.
  std::optional<int64_t> ingestOrderLocal = std::nullopt;
  std::optional<int64_t> relaySequence = std::nullopt;
  std::optional<int64_t> relayDbid = std::nullopt;
};

class MsgData {
 public:
  MsgData(std::string content, MsgType type, std::string userUuid, MsgDataOptions options = {});

  const std::string& userUuid() const { return userUuid_; }
  const std::string& content() const { return content_; }
  const std::optional<std::string>& content2() const { return o_.content2; }
  // Local date-time, microsecond precision.
  const vessa::DateTime& timestamp() const { return timestamp_; }
  // The message's address inside its channel: milliseconds since the epoch, rounded down.
  int64_t timestampMillis() const;
  MsgType type() const { return type_; }
  const std::optional<int64_t>& reactionKey() const { return o_.reactionKey; }
  const std::optional<vessa::Bytes>& attachmentData() const { return o_.attachmentData; }
  const std::optional<std::string>& piggybackUuid() const { return o_.piggybackUuid; }
  const std::optional<int64_t>& logicalClock() const { return o_.logicalClock; }
  const std::optional<int64_t>& senderCounter() const { return o_.senderCounter; }
  const std::optional<int64_t>& ingestOrderLocal() const { return o_.ingestOrderLocal; }
  const std::optional<int64_t>& relaySequence() const { return o_.relaySequence; }
  const std::optional<int64_t>& relayDbid() const { return o_.relayDbid; }

  // Keys in this order: userUuid, content, content2, timestamp (ms), type (name),
  // reactionKey, attachmentData (padded base64), piggybackUuid, always present (null when
  // absent); then "sc" and "lc" only when set.
  vessa::Map toMap() const;
  // The map of toMap, then ingestOrderLocal, relaySequence and relayDbid, each when set.
  vessa::Map toIpcMap() const;
  // Strict: throws RecordFormatError for a missing or invalid userUuid (or the older key
  // userId), content, timestamp or type, a blank userUuid or type, or the placeholder kind;
  // std::out_of_range for a timestamp beyond the date range; std::invalid_argument for an
  // unknown kind; RecordTypeError for an optional key of the wrong kind. Error texts carry
  // no value of the map. Unknown keys are ignored.
  static MsgData fromMap(const vessa::Map& map);

  // An attachment message without its attachment bytes (the files live in the attachment
  // store); any other message unchanged.
  MsgData toStorage() const;
  // A copy with ingestOrderLocal set, and relaySequence / relayDbid replaced where given.
  MsgData withOrderingMetadata(int64_t ingestOrderLocal,
                               std::optional<int64_t> relaySequence = std::nullopt,
                               std::optional<int64_t> relayDbid = std::nullopt) const;

  // userUuid, timestamp, type, content, content2, piggybackUuid, reactionKey and
  // attachmentData, joined by ", ".
  std::string toString() const;

 private:
  std::string userUuid_;
  std::string content_;
  MsgType type_;
  vessa::DateTime timestamp_;
  MsgDataOptions o_;
};
