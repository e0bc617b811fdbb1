// One crypto job: what to run on a crypto worker, on which bytes, with which layers and key
// entries, at which priority. An encrypt or decrypt crosses to the worker as itself; a probe
// or benchmark crosses in its map form and is rebuilt there.
//
// The parameter map is shared and never changed: the jobs of one channel (a page of messages)
// may all read one map, so that no job copies it on the caller's thread or frees it on a
// worker's.
//
// The channel uuid and the parameter map are key material: the text form shows a short
// fingerprint of the channel and nothing of the parameters.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "vessa/value.h"

enum class OperationType { encrypt, decrypt, probe, benchmark };

// "encrypt", the map form.
std::string operationTypeName(OperationType type);
// "OperationType.encrypt".
std::string toString(OperationType type);
// The value named `name`; any other text throws std::invalid_argument
// "Invalid OperationType: <name>".
OperationType operationTypeFromString(const std::string& name);

// The pool's seven levels, 0 the most urgent. Only two are used.
struct CryptoJobPriority {
  static constexpr int highest = 0;
  static constexpr int lowest = 6;
  // The encryption of the user's own message overtakes every waiting job.
  static constexpr int ownMessage = 0;
  static constexpr int normal = 2;
};

// Process-wide job ids: "<milliseconds at initialisation>_<counter>", counter from 1.
// Safe to use from any thread.
class CryptoOperationId {
 public:
  // Fixes the session part; later calls change nothing.
  static void initialize();
  static std::string generate();

  CryptoOperationId() = delete;
};

class CryptoOperation {
 public:
  using Bytes = vessa::Bytes;
  using Clock = std::chrono::system_clock;
  // A parameter map shared by every job and context made with it; null stands for an empty
  // one.
  using Params = std::shared_ptr<const vessa::Map>;
  // `params` taken over, to share.
  static Params shareParams(vessa::Map params);

  // Priority `ownMessage` for the user's own message, else `normal`. The map forms take the
  // map over; the `Params` forms share it.
  static CryptoOperation encrypt(Bytes data, std::string channelUuid,
                                 std::vector<int> cipherSequence, bool isUserMessage,
                                 std::optional<int64_t> messageSequence, vessa::Map params,
                                 int64_t ratchetCounter = 0);
  static CryptoOperation encrypt(Bytes data, std::string channelUuid,
                                 std::vector<int> cipherSequence, bool isUserMessage,
                                 std::optional<int64_t> messageSequence, Params params,
                                 int64_t ratchetCounter = 0);
  static CryptoOperation decrypt(Bytes data, std::string channelUuid,
                                 std::vector<int> cipherSequence,
                                 std::optional<int64_t> messageSequence, vessa::Map params,
                                 int64_t ratchetCounter = 0);
  static CryptoOperation decrypt(Bytes data, std::string channelUuid,
                                 std::vector<int> cipherSequence,
                                 std::optional<int64_t> messageSequence, Params params,
                                 int64_t ratchetCounter = 0);
  // The same on bytes the caller keeps (a page of stored messages): the job reads them where
  // they lie, and copies of the job share them. A null pointer stands for no bytes.
  static CryptoOperation decrypt(std::shared_ptr<const Bytes> data, std::string channelUuid,
                                 std::vector<int> cipherSequence,
                                 std::optional<int64_t> messageSequence, Params params,
                                 int64_t ratchetCounter = 0);
  static CryptoOperation decrypt(std::shared_ptr<const Bytes> data, std::string channelUuid,
                                 std::vector<int> cipherSequence,
                                 std::optional<int64_t> messageSequence, vessa::Map params,
                                 int64_t ratchetCounter = 0);
  // Channel "benchmark"; the params are the benchmark settings in their JSON map form.
  static CryptoOperation benchmark(vessa::Map settings);
  // Channel "probe"; no data, layers or params.
  static CryptoOperation probe();

  // {"id", "data" (byte sequence), "cipherSequence" (ints), "params", "type" (name),
  //  "priority" (level), "channelUuid", "messageSequence" (int or null), "ratchetCounter",
  //  "timestamp" (milliseconds since the epoch, floored)}.
  vessa::Map toMap() const&;
  // The same, moving the data instead of copying it (shared bytes are copied).
  vessa::Map toMap() &&;
  // Reads every key but "timestamp" (createdAt becomes now); "ratchetCounter" absent means 0;
  // "data" may also be a list of integers 0..255. An unknown type throws std::invalid_argument
  // "Invalid OperationType: <text>"; missing keys or wrong kinds throw RecordTypeError naming
  // the key.
  static CryptoOperation fromMap(const vessa::Map& map);
  // The same, taking the data over without a copy.
  static CryptoOperation fromMap(vessa::Map&& map);

  const std::string& id() const { return id_; }
  const Bytes& data() const { return shared_ ? *shared_ : data_; }
  // The job's own bytes, taken over (a cipher may then run in their storage); none when the
  // bytes are shared with the caller. data() is empty afterwards.
  std::optional<Bytes> takeOwnData() {
    if (shared_) return std::nullopt;
    return std::exchange(data_, Bytes());
  }
  const std::vector<int>& cipherSequence() const { return cipherSequence_; }
  const vessa::Map& params() const { return *params_; }
  // The same map, to share with other jobs; never null.
  const Params& sharedParams() const { return params_; }
  OperationType type() const { return type_; }
  int priority() const { return priority_; }
  const std::string& channelUuid() const { return channelUuid_; }
  std::optional<int64_t> messageSequence() const { return messageSequence_; }
  int64_t ratchetCounter() const { return ratchetCounter_; }
  Clock::time_point createdAt() const { return createdAt_; }

  Clock::duration age() const { return Clock::now() - createdAt_; }
  size_t dataSize() const { return data().size(); }

  // "CryptoOperation(id: <id>, type: OperationType.encrypt, dataSize: 12B, ciphers: 2,
  //  priority: 0, channel: 1a2b3c4d5e6f7081)".
  std::string toString() const;

  // Equal ids.
  friend bool operator==(const CryptoOperation& a, const CryptoOperation& b) {
    return a.id_ == b.id_;
  }

 private:
  CryptoOperation(std::string id, Bytes data, std::vector<int> cipherSequence, Params params,
                  OperationType type, int priority, std::string channelUuid,
                  std::optional<int64_t> messageSequence, int64_t ratchetCounter);
  template <typename M>
  static CryptoOperation read(M&& map);

  std::string id_;
  // The bytes are the job's own, or shared with the caller when `shared_` is set.
  Bytes data_;
  std::shared_ptr<const Bytes> shared_;
  std::vector<int> cipherSequence_;
  Params params_;
  OperationType type_;
  int priority_;
  std::string channelUuid_;
  std::optional<int64_t> messageSequence_;
  int64_t ratchetCounter_;
  Clock::time_point createdAt_;
};
