// Describes one message encryption or decryption for the message crypto facade: the channel,
// the layers, the job's parameter map (root key entries included) and the ratchet position.
// Built per message by the message engine; never changed afterwards. The parameter map is
// shared, not copied, by copies of the context and by the jobs made from it.
//
// The channel uuid is the channel's shared secret: the text form shows a short fingerprint of
// it instead, and the parameter map (key material) not at all.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/crypto/crypto_operation.h"
#include "vessa/value.h"

class CryptoContext {
 public:
  using Params = CryptoOperation::Params;

  // The map form takes the map over; the `Params` form shares it (null: no parameters).
  CryptoContext(std::string channelUuid, int64_t messageSequence, bool isUserMessage,
                std::vector<int> cipherSequence, vessa::Map params, int64_t ratchetCounter);
  CryptoContext(std::string channelUuid, int64_t messageSequence, bool isUserMessage,
                std::vector<int> cipherSequence, Params params, int64_t ratchetCounter);

  const std::string& channelUuid() const { return channelUuid_; }
  // The message's ratchet counter; 0 for phase1 and counter-0 contexts.
  int64_t messageSequence() const { return messageSequence_; }
  // The user's own outgoing message: its job overtakes waiting ones in the pool.
  bool isUserMessage() const { return isUserMessage_; }
  const std::vector<int>& cipherSequence() const { return cipherSequence_; }
  const vessa::Map& params() const { return *params_; }
  // The same map, to share with the jobs made from this context; never null.
  const Params& sharedParams() const { return params_; }
  // Seeds the provider rotation; 0 for phase1 and counter-0 contexts.
  int64_t ratchetCounter() const { return ratchetCounter_; }

  // "CryptoContext(channel: 1a2b3c4d5e6f7081, seq: 7, user: true, ciphers: 3, counter: 7)".
  std::string toString() const;

  // The channel's fingerprint (`secretFingerprint`), the form every log line uses.
  static std::string channelFingerprint(const std::string& channelUuid);

 private:
  std::string channelUuid_;
  int64_t messageSequence_;
  bool isUserMessage_;
  std::vector<int> cipherSequence_;
  Params params_;
  int64_t ratchetCounter_;
};
