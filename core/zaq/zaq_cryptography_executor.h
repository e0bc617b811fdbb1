// The software provider `cryptography`: computes every layer in process (see
// CryptoWorkerLayers for what it implements).
#pragma once

#include "core/zaq/zaq_cipher_executor.h"

class ZaqCryptographyExecutor final : public ZaqCipherExecutor {
 public:
  vessa::Bytes executeSingleCipher(
      const vessa::Bytes& data, int cipherId, const vessa::Map& params, bool isEncrypt,
      int layerIndex = 0,
      const std::optional<vessa::Bytes>& associatedData = std::nullopt) override;
  void executeInPlace(ZaqLayerBuffer& buffer, int cipherId, const vessa::Map& params,
                      bool isEncrypt, int layerIndex,
                      const std::optional<vessa::Bytes>& associatedData) override;
};
