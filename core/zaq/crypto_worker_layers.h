// The software provider's cipher layers, as run on a crypto worker: the AEADs, HMAC-SHA512 and
// BLAKE2b each on whichever of libsodium and OpenSSL is faster on this machine (timed once per
// process; libsodium's AES-256-GCM needs AES instructions, so without them OpenSSL's serves),
// SHA-512 for the layer keys from libsodium, nonces from OpenSSL's generator (ZaqLayerKeys),
// libargon2 for Argon2id.
//
// Layer formats (identical to the native provider's):
//   AEAD (12, 13, 14): nonce || ciphertext || 16-byte tag, keyed per layer, associated data bound.
//   HMAC-SHA512 (32):  input || 64-byte tag, keyed per layer.
//   BLAKE2b (33):      input || 64-byte unkeyed digest (detects damage only).
//   Argon2id (1):      one-way derivation from the input.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "core/zaq/zaq_layer_buffer.h"
#include "vessa/value.h"

class CryptoWorkerLayers {
 public:
  using Bytes = vessa::Bytes;

  // The primitives that both libraries offer, and the two libraries.
  enum class Primitive { aesGcm, chaCha20Poly1305, xChaCha20Poly1305, hmacSha512, blake2b };
  enum class Library { libsodium, openssl };
  static constexpr Primitive kPrimitives[] = {Primitive::aesGcm, Primitive::chaCha20Poly1305,
                                              Primitive::xChaCha20Poly1305, Primitive::hmacSha512,
                                              Primitive::blake2b};

  // The library a primitive runs on. The first call for a primitive times both libraries on
  // the same bytes and keeps the faster one for the process; a library that is unusable here
  // or whose output differs from the other's is not chosen.
  static Library libraryFor(Primitive primitive);
  // Pins a primitive to a library for the rest of the process (benchmarks and tests run both).
  // False, changing nothing, when the library cannot run it here.
  static bool useLibrary(Primitive primitive, Library library);
  static bool isUsable(Primitive primitive, Library library);
  static std::string libraryName(Library library);
  static std::string primitiveName(Primitive primitive);

  // Dispatches one layer by cipher id; an id without a software layer throws
  // ZaqUnsupportedOperation "Cipher not implemented: <name>".
  static Bytes executeCipherLayer(const Bytes& data, int cipherId, const vessa::Map& params,
                                  bool isEncrypt, const std::optional<Bytes>& associatedData,
                                  int layerIndex);
  // The same on the bytes of `buffer`, which then hold the layer's output.
  static void executeLayerInPlace(ZaqLayerBuffer& buffer, int cipherId, const vessa::Map& params,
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

  // One sealing layer over bytes that come in pieces, in order, each written where it lies:
  // its output is, byte for byte, what the layer gives for the whole input at once (AEADs,
  // HMAC-SHA512 and BLAKE2b, on OpenSSL's incremental calls). An AEAD's output starts with its
  // nonce (`front`), every layer's ends with its tag (`finish`). Each layer keeps contexts of
  // its own, so a chain may hold the same cipher twice.
  class SealingLayer {
   public:
    // Whether the cipher can run so on this machine.
    static bool runsInPieces(int cipherId);
    // ZaqUnsupportedOperation for a cipher that cannot.
    SealingLayer(int cipherId, const vessa::Map& params, const std::optional<Bytes>& associatedData,
                 int layerIndex);
    ~SealingLayer();
    SealingLayer(const SealingLayer&) = delete;
    SealingLayer& operator=(const SealingLayer&) = delete;

    // The bytes the output starts with (the nonce; none for a MAC).
    const uint8_t* front() const { return nonce_; }
    size_t frontBytes() const { return nonceBytes_; }
    // The next `n` bytes of the input, replaced by the layer's output for them.
    void update(uint8_t* data, size_t n);
    // The tag that ends the output; no update after it.
    Bytes finish();

   private:
    struct Contexts;
    int cipherId_;
    size_t nonceBytes_ = 0;
    uint8_t nonce_[24] = {};
    std::unique_ptr<Contexts> contexts_;
  };

  // The layer key of the software provider (SHA-512 from libsodium).
  static Bytes deriveLayerKey(const vessa::Map& params, int layerIndex, int cipherId,
                              size_t length);
  static bool verifyMacBytes(const Bytes& a, const Bytes& b);
};
