/*
 * Hands both ways of running a layer to CryptoWorkerLayers and keeps no state. The forwarded calls
 * take the associated data before the layer index, the reverse of the order here.
 */
#include "core/zaq/zaq_cryptography_executor.h"

#include "core/zaq/crypto_worker_layers.h"

vessa::Bytes ZaqCryptographyExecutor::executeSingleCipher(
    const vessa::Bytes& data, int cipherId, const vessa::Map& params, bool isEncrypt,
    int layerIndex, const std::optional<vessa::Bytes>& associatedData) {
  return CryptoWorkerLayers::executeCipherLayer(data, cipherId, params, isEncrypt, associatedData,
                                                layerIndex);
}

void ZaqCryptographyExecutor::executeInPlace(ZaqLayerBuffer& buffer, int cipherId,
                                             const vessa::Map& params, bool isEncrypt,
                                             int layerIndex,
                                             const std::optional<vessa::Bytes>& associatedData) {
  // Passing the buffer itself avoids the copy that the base class default makes for each layer.
  CryptoWorkerLayers::executeLayerInPlace(buffer, cipherId, params, isEncrypt, associatedData,
                                          layerIndex);
}
