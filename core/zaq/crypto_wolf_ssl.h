// The native provider `wolfssl`: runs each layer through the native cipher library
// (ZaqCrypto), which must have been initialised in the calling worker. It writes and reads the
// same layer formats as the software provider; in addition it offers Ascon-128a (15; answered
// by the library as not compiled in) and HMAC-SHA256 (30).
#pragma once

#include <cstddef>

#include "core/zaq/zaq_cipher_executor.h"
#include "zaq_cryptography/zaq_algorithms.h"

class CryptoWolfSsl final : public ZaqCipherExecutor {
 public:
  using Bytes = vessa::Bytes;

  Bytes executeSingleCipher(const Bytes& data, int cipherId, const vessa::Map& params,
                            bool isEncrypt, int layerIndex = 0,
                            const std::optional<Bytes>& associatedData = std::nullopt) override;
  void executeInPlace(ZaqLayerBuffer& buffer, int cipherId, const vessa::Map& params,
                      bool isEncrypt, int layerIndex,
                      const std::optional<Bytes>& associatedData) override;

  // The layer key, with SHA-512 from the native library.
  static Bytes deriveLayerKey(const vessa::Map& params, int layerIndex, int cipherId,
                              size_t length);
  // n bytes from the system's cryptographically secure random source.
  static Bytes secureRandomBytes(size_t n);
  static bool verifyHashBytes(const Bytes& a, const Bytes& b);

  // The cipher id whose key label an algorithm uses.
  static int cipherIdOf(ZaqAeadAlgorithm algorithm);
  static int cipherIdOf(ZaqMacAlgorithm algorithm);

 private:
  static void executeAead(ZaqAeadAlgorithm algorithm, size_t keyBytes, size_t nonceBytes,
                          ZaqLayerBuffer& buffer, const vessa::Map& params, bool isEncrypt,
                          int layerIndex, const std::optional<Bytes>& associatedData);
  static void executeHmac(ZaqMacAlgorithm algorithm, size_t keyBytes, size_t tagBytes,
                          ZaqLayerBuffer& buffer, const vessa::Map& params, bool isEncrypt,
                          int layerIndex);
  static void executeBlake2b(ZaqLayerBuffer& buffer, bool isEncrypt);
};
