// A channel's key schedule: every key of a channel is a hash of its uuid (the channel's shared
// secret) and its cipher settings, so every member derives the same keys on every device.
//
// It gives the channel root key, from which each sender's ratchet chain starts, and the
// key entries of a crypto job's parameter map. Jobs that are not keyed by the ratchet
// (plaintext channels, attachment files, stored messages opened without their ratchet)
// carry the "phase1" entries built here; ratchet jobs carry the same entries with the
// ratchet version, the message counter and the message key (`withKeyEntries`).
//
// Nothing here is logged: the results are key material.
#pragma once

#include <cstdint>
#include <string>

#include "core/zaq/cipher_constants.h"
#include "vessa/value.h"

class ZAQData;

// The parameter map of a job keyed by the channel root.
struct ZaqPhase1KeyMaterial {
  vessa::Map params;
};

class ZaqKeySchedule {
 public:
  static constexpr const char* kVersion = "phase1-v1";
  static constexpr const char* kRatchetVersion = "phase2-ratchet";

  // The settings' key-derivation hash; absent or unrecognised numbers mean SHA-256.
  static ZaqKdfFunction kdfFunctionOf(const ZAQData* zaq);
  // The full digest: 32 bytes (SHA-256), 48 (SHA-384) or 64 (SHA-512, BLAKE2b-512).
  static vessa::Bytes hash(ZaqKdfFunction function, const vessa::Bytes& data);

  // "qex|phase1-v1|root|<uuid>|combo:<combo>|iter:<iterations>" with the stored values, not
  // the clamped iteration count; 0 and 0 without settings.
  static std::string rootLabel(const ZAQData* zaq, const std::string& channelUuid);
  // The first 32 bytes of the root label's hash.
  static vessa::Bytes deriveRootKey(const ZAQData* zaq, const std::string& channelUuid);

  // A copy of the profile's parameter map with the phase1 entries: the full root hash as the
  // key, message sequence 0, direction "out" only for the user's own outgoing message. The
  // given map is not changed.
  static ZaqPhase1KeyMaterial buildMessageParams(const vessa::Map& profileParams,
                                                 const ZAQData* zaq, const std::string& channelUuid,
                                                 bool isOwnOutgoing);

  // A copy of `params` with the key entries every job carries, in their fixed order:
  // "phase1_key_schedule_version", "phase1_kdf_function", "phase1_kdf_function_value",
  // "phase1_effective_sequence", "phase1_root_key_b64" and "phase1_associated_data".
  static vessa::Map withKeyEntries(const vessa::Map& params, const ZAQData* zaq,
                                   const std::string& channelUuid, const std::string& version,
                                   int64_t messageSequence, const vessa::Bytes& key,
                                   bool isOwnOutgoing);

  // The associated-data map, in insertion order: "v", "channel_uuid", "zaq_combo",
  // "zaq_iterations", "message_sequence", "direction", "kdf_function", "kdf_function_value".
  static vessa::Map associatedData(const ZAQData* zaq, const std::string& channelUuid,
                                   const std::string& version, int64_t messageSequence,
                                   bool isOwnOutgoing);

  // base64url (the "-" and "_" alphabet) without "=".
  static std::string keyText(const vessa::Bytes& key);
};
