// The crypto context of one message with the ratchet position it used: the advanced state
// for the caller to save once the message is committed, the state before the step for a
// roll-back, the message counter and, at an asymmetric step of the own chain, the public key
// to publish with the message.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "core/crypto/crypto_context.h"
#include "core/data/records/ratchet_state.h"
#include "vessa/value.h"

struct CryptoContextResult {
  CryptoContext cryptoContext;
  int64_t counter = 0;  // 0 for static and counter-0 contexts
  std::optional<vessa::Bytes> newRatchetPublicKey;
  // The state after the step: the store's live one, or a new sender's not yet saved; or none.
  std::shared_ptr<RatchetState> ratchetState;
  std::shared_ptr<RatchetState> snapshot;      // a deep copy from before the step, or none
};
