// The cipher of sealed boxes: XChaCha20-Poly1305 under a 32-byte store key, a fresh random
// nonce per seal. Sealed frames are laid out in SEALED_FRAMES.md.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vessa/errors.h"

namespace vessa {

class FrameCipher {
 public:
  static constexpr size_t kKeyBytes = 32;
  static constexpr size_t kNonceBytes = 24;
  static constexpr size_t kTagBytes = 16;
  // What sealing adds to the plaintext: the nonce in front, the tag behind.
  static constexpr size_t kOverhead = kNonceBytes + kTagBytes;

  // VessaError when the key is not 32 bytes or the crypto library cannot start.
  explicit FrameCipher(std::span<const uint8_t> key);
  ~FrameCipher();
  FrameCipher(const FrameCipher&) = delete;
  FrameCipher& operator=(const FrameCipher&) = delete;

  // nonce || ciphertext || tag, bound to `associatedData`.
  std::vector<uint8_t> seal(std::span<const uint8_t> plain, std::string_view associatedData) const;
  // The plaintext, or none when the bytes do not authenticate under this key and data.
  std::optional<std::vector<uint8_t>> open(std::span<const uint8_t> sealed,
                                           std::string_view associatedData) const;

  // Constant-time comparison of the keys.
  bool sameKey(const FrameCipher& other) const;

 private:
  std::array<uint8_t, kKeyBytes> key_;
};

using FrameCipherPtr = std::shared_ptr<const FrameCipher>;

// A sealed box cannot be opened with the store key given: it is missing or wrong. The box
// file is left as it was.
class StoreKeyError : public VessaError {
 public:
  enum class Kind { missing, wrong };
  StoreKeyError(Kind kind, const std::string& boxName);
  Kind kind() const { return kind_; }

 private:
  Kind kind_;
};

}  // namespace vessa
