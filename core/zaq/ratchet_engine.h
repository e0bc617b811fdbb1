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

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "core/data/ratchet_state.h"
#include "core/zaq/cipher_constants.h"
#include "vessa/value.h"

class ZAQData;

struct RatchetAdvanceResult {
  vessa::Bytes messageKey;  // 32 bytes
  int64_t counter = 0;
  // Only when this step made an asymmetric step: the public key to publish with the message.
  std::optional<vessa::Bytes> newPublicKey;
};

class RatchetEngine {
 public:
  static constexpr const char* kVersion = "phase2-ratchet";
  static constexpr size_t kKeyBytes = 32;
  static constexpr size_t kPublicKeyBytes = 32;
  // Receivers keep a checkpoint this often when the settings give less than 1.
  static constexpr int64_t kDefaultCheckpointInterval = 500;
  // The furthest a receiving chain walks forward in one call. The counter comes from the
  // peer, so without a bound one message with a huge counter would keep the background
  // worker hashing for hours; a larger jump is refused as a decryption failure.
  static constexpr int64_t kMaxReceiveStep = 2000;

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
  // A counter more than `kMaxReceiveStep` ahead throws ZaqArgumentError and leaves the state
  // as it was.
  static RatchetAdvanceResult advanceReceiving(const ZAQData& zaq, int64_t counter,
                                               RatchetState& state);

  // The key of an earlier counter, replayed from the nearest checkpoint at or below it,
  // without stepping the state. May add a checkpoint at a multiple of `ratchetFrequency`.
  static RatchetAdvanceResult deriveKeyForOldMessage(const ZAQData& zaq, RatchetState& state,
                                                     int64_t counter);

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
