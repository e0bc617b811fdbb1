// The checks and the application of a peer's published ratchet key: the payload fields "rk"
// (base64url of a 32-byte public key) and "rkc" (the counter it was published at) of a
// decrypted inbound message. Stateless.
#pragma once

#include <cstdint>
#include <memory>

#include "vessa/value.h"

class RatchetState;
class ZAQData;

class ProcBgMsgRatchetLogic {
 public:
  // Takes "rk" and "rkc" out of `payload` (always, also when a check throws), checks them in a
  // fixed order and mixes the key into `state` (the receiving state that decrypted the
  // message, after its step). Throws RatchetTransitionException before any change to the
  // state; a key applied before is skipped with a warning. Saves nothing.
  static void applyRemoteRatchetKeyIfPresent(const ZAQData& zaq, vessa::Map& payload,
                                             int64_t incomingCounter,
                                             const std::shared_ptr<RatchetState>& state);

  // A boundary message carries a published key: its counter is 1 or more and a multiple of
  // the channel's ratchet frequency (none when the frequency is below 1).
  static bool isBoundaryMessage(const ZAQData& zaq, int64_t counter);
};
