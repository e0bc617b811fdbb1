// The per-sender ratchet of an encrypted channel: each (channel, sender) pair has a chain key
// that steps forward with every message; every message key is derived from the chain key at
// its counter, and every `ratchetFrequency` messages the sender mixes a fresh X25519 public
// key into its chain (published with that message, mixed in by receivers at the same counter).
//
// Stateless functions over a `RatchetState` and the channel's settings: they change only the
// state they are given and never save it; the caller saves the state when it commits the
// message. Every derivation is the first 32 bytes of the channel's kdf hash over a key
// followed by a UTF-8 label. Nothing here is logged: states and results are key material.
#pragma once

#include <QCoro/QCoroTask>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/data/records/ratchet_state.h"
#include "core/zaq/cipher_constants.h"
#include "vessa/value.h"

class ZAQData;

struct RatchetAdvanceResult {
  vessa::Bytes messageKey;  // 32 bytes
  int64_t counter = 0;
  // Only when this step made an asymmetric step: the public key to publish with the message.
  std::optional<vessa::Bytes> newPublicKey;
};

// The chain steps allowed for one inbound message. Its forward walk, a resync from the root
// and every retry draw from the same budget, so a forged counter costs one bounded walk,
// however often the message is tried.
class RatchetWalkBudget {
 public:
  explicit RatchetWalkBudget(int64_t steps);
  int64_t remaining() const { return remaining_; }
  // Takes `steps`; when fewer remain, throws ZaqArgumentError and takes nothing.
  void take(int64_t steps);

 private:
  int64_t remaining_;
};

class RatchetEngine {
 public:
  static constexpr const char* kVersion = "phase2-ratchet";
  static constexpr size_t kKeyBytes = 32;
  static constexpr size_t kPublicKeyBytes = 32;
  // Receivers keep a checkpoint this often when the settings give less than 1.
  static constexpr int64_t kDefaultCheckpointInterval = 500;
  // The most chain steps one inbound message may cost (`RatchetWalkBudget`). The counter
  // comes from the peer, so without a bound one message with a counter near 2^32 would keep
  // the background worker hashing for hours; a real history never gets near it, and a state
  // created late (a new member) walks the sender's whole history from counter 0.
  static constexpr int64_t kMaxWalkSteps = 1'000'000;
  // `advanceReceivingInSlices` lets the event loop turn after about `kWalkSliceTime` of
  // hashing, about what the engine spends on an ordinary message at a time: it starts with
  // `kWalkFirstSliceSteps` steps and sizes each next slice by the last one's time, never above
  // `kWalkSliceSteps` steps.
  static constexpr int64_t kWalkSliceSteps = 500;
  static constexpr int64_t kWalkFirstSliceSteps = 16;
  static constexpr std::chrono::microseconds kWalkSliceTime{50};

  // A new state for (channel, sender), not saved: counters 0, the chain key derived from the
  // root key, and checkpoint 0 holding it.
  static std::shared_ptr<RatchetState> initializeFromRoot(const ZAQData& zaq,
                                                          const std::string& channelUuid,
                                                          const vessa::Bytes& rootKey,
                                                          const std::string& senderUuid);

  // The own state's next message: counter `lastSentCounter` + 1; at every multiple of
  // `ratchetFrequency` (when above 0) a checkpoint of the chain key and an asymmetric step
  // after the message key, whose public key the result carries.
  static RatchetAdvanceResult advanceSending(const ZAQData& zaq, RatchetState& state);

  // Steps a sender's state up to `counter` and returns that counter's key, mixing recorded
  // public keys on the way and keeping a checkpoint every `checkpointInterval` counters.
  // Meant for counters above `lastReceivedCounter` (earlier ones: `deriveKeyForOldMessage`).
  // The steps are taken from `budget` (a budget of its own, `kMaxWalkSteps`, without one)
  // before any hashing: a walk longer than what is left throws ZaqArgumentError and leaves
  // the state as it was. Runs in one go: the background worker uses the sliced form.
  static RatchetAdvanceResult advanceReceiving(const ZAQData& zaq, int64_t counter,
                                               RatchetState& state,
                                               RatchetWalkBudget* budget = nullptr);
  // The same walk in slices, letting the event loop run between them.
  // The walk works on a copy, which replaces the state when it is done: a failure leaves the
  // state as it was, and between slices the state still reads as before the walk. The caller
  // keeps other steps of this state out until the task ends (its messages are handled one at
  // a time), and keeps `budget` alive.
  static QCoro::Task<RatchetAdvanceResult> advanceReceivingInSlices(
      ZAQData zaq, int64_t counter, std::shared_ptr<RatchetState> state, RatchetWalkBudget& budget);

  // The key of an earlier counter, replayed from the nearest checkpoint at or below it,
  // without stepping the state. May add a checkpoint at a multiple of `ratchetFrequency`.
  // The replay's steps are taken from `budget` when one is given.
  static RatchetAdvanceResult deriveKeyForOldMessage(const ZAQData& zaq, RatchetState& state,
                                                     int64_t counter,
                                                     RatchetWalkBudget* budget = nullptr);
  // The keys of several old messages of one sender, each as `deriveKeyForOldMessage` gives it
  // (the same checkpoints added), from one walk through the counters in ascending order: a
  // page of neighbouring counters costs one walk from its checkpoint, not one per message. A
  // counter whose own part of the walk is more than what is left of `budget` is left out
  // (derived alone, it meets the bound's error); so are negative counters.
  static std::map<int64_t, RatchetAdvanceResult> deriveKeysForOldMessages(
      const ZAQData& zaq, RatchetState& state, std::vector<int64_t> counters,
      RatchetWalkBudget& budget);

  // Mixes a peer's 32-byte public key into the state at its `lastReceivedCounter` and
  // records it there. Any other length throws ZaqArgumentError with the state unchanged.
  static void applyRemoteAsymmetricRatchet(const ZAQData& zaq, const vessa::Bytes& publicKey,
                                           RatchetState& state);

  // The initial chain key of (channel, sender) and the message key of counter 0 from it,
  // without any state: ratchet-sync messages are keyed by them.
  static vessa::Bytes deriveCounter0ChainKey(const ZAQData& zaq, const std::string& channelUuid,
                                             const vessa::Bytes& rootKey,
                                             const std::string& senderUuid);
  static vessa::Bytes deriveCounter0MessageKey(const ZAQData& zaq, const std::string& channelUuid,
                                               const vessa::Bytes& rootKey,
                                               const std::string& senderUuid);

  // First 32 bytes of hash(key || UTF-8 label).
  static vessa::Bytes kdf(ZaqKdfFunction function, const vessa::Bytes& key,
                          const std::string& label);
  // The counter's 8 big-endian bytes, each taken as the character of that code and written
  // in UTF-8 (a byte of 0x80 or more becomes two bytes).
  static std::string counterText(int64_t counter);
  // kdf(chain key, "<channel>|msg|<counter text>").
  static vessa::Bytes messageKey(ZaqKdfFunction function, const vessa::Bytes& chainKey,
                                 const std::string& channelUuid, int64_t counter);
};
