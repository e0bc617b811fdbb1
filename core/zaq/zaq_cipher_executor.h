// One provider's implementation of the cipher layers. Both providers write and read the same
// layer format for a cipher id, so a layer written by one is read by the other.
#pragma once

#include <optional>
#include <utility>

#include "core/zaq/zaq_layer_buffer.h"
#include "vessa/value.h"

class ZaqCipherExecutor {
 public:
  virtual ~ZaqCipherExecutor() = default;

  // Runs one layer. `data` is the plaintext side when encrypting and the layer format when
  // decrypting; `params` is the job's cipher parameter map (only its root key and, for
  // Argon2id, the argon2 entries are read); `layerIndex` is the layer's position in the cipher
  // sequence, the same in both directions; absent associated data is the same as empty.
  // Failures are thrown (ZaqArgumentError, ZaqUnsupportedOperation, ZaqException, ...).
  virtual vessa::Bytes executeSingleCipher(
      const vessa::Bytes& data, int cipherId, const vessa::Map& params, bool isEncrypt,
      int layerIndex = 0, const std::optional<vessa::Bytes>& associatedData = std::nullopt) = 0;

  // The same layer on the bytes of `buffer`, which then hold the layer's output; the router
  // runs whole chains this way. This default goes through `executeSingleCipher` with a copy.
  virtual void executeInPlace(ZaqLayerBuffer& buffer, int cipherId, const vessa::Map& params,
                              bool isEncrypt, int layerIndex,
                              const std::optional<vessa::Bytes>& associatedData) {
    const uint8_t* bytes = std::as_const(buffer).data();
    buffer =
        ZaqLayerBuffer(executeSingleCipher(vessa::Bytes(bytes, bytes + buffer.size()), cipherId,
                                           params, isEncrypt, layerIndex, associatedData));
  }
};
