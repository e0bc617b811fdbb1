// The software provider's cipher layers, as run on a crypto worker: libsodium for the AEADs,
// HMAC-SHA512, BLAKE2b and SHA-512 (OpenSSL for AES-256-GCM on processors without AES
// instructions, which libsodium does not serve), libargon2 for Argon2id.
//
// Layer formats (identical to the native provider's):
//   AEAD (12, 13, 14): nonce || ciphertext || 16-byte tag, keyed per layer, associated data bound.
//   HMAC-SHA512 (32):  input || 64-byte tag, keyed per layer.
//   BLAKE2b (33):      input || 64-byte unkeyed digest (detects damage only).
//   Argon2id (1):      one-way derivation from the input.
#pragma once

#include <cstddef>
#include <optional>

#include "vessa/value.h"

class CryptoWorkerLayers {
 public:
  using Bytes = vessa::Bytes;

  // Dispatches one layer by cipher id; an id without a software layer throws
  // ZaqUnsupportedOperation "Cipher not implemented: <name>".
  static Bytes executeCipherLayer(const Bytes& data, int cipherId, const vessa::Map& params,
                                  bool isEncrypt, const std::optional<Bytes>& associatedData,
                                  int layerIndex);

  static Bytes executeAesGcm256(const Bytes& data, const vessa::Map& params, bool isEncrypt,
                                const std::optional<Bytes>& associatedData, int layerIndex);
  static Bytes executeChacha20Poly1305(const Bytes& data, const vessa::Map& params, bool isEncrypt,
                                       const std::optional<Bytes>& associatedData, int layerIndex);
  static Bytes executeXChacha20Poly1305(const Bytes& data, const vessa::Map& params, bool isEncrypt,
                                        const std::optional<Bytes>& associatedData, int layerIndex);
  static Bytes executeHmacSha512(const Bytes& data, const vessa::Map& params, bool isEncrypt,
                                 int layerIndex);
  static Bytes executeBlake2b(const Bytes& data, bool isEncrypt);
  // The same in both directions: Argon2id of the input with the params' argon2 entries.
  static Bytes executeArgon2id(const Bytes& data, const vessa::Map& params);

  // The layer key of the software provider (SHA-512 from libsodium).
  static Bytes deriveLayerKey(const vessa::Map& params, int layerIndex, int cipherId,
                              size_t length);
  static bool verifyMacBytes(const Bytes& a, const Bytes& b);
};
