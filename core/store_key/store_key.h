// The store key: 32 random bytes that seal every box of the store. Made once, kept by a
// store-key provider, never written to the data directory or to the log.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "vessa/frame_cipher.h"

class StoreKey {
 public:
  static constexpr size_t kBytes = vessa::FrameCipher::kKeyBytes;

  // A fresh key from the system's random source.
  static StoreKey random();
  // A key from stored bytes; none when they are not exactly kBytes long.
  static std::optional<StoreKey> fromBytes(std::span<const uint8_t> bytes);

  StoreKey(const StoreKey& other) = default;
  StoreKey& operator=(const StoreKey& other) = default;
  ~StoreKey();

  std::span<const uint8_t> bytes() const { return bytes_; }
  // The cipher that boxes are opened with.
  vessa::FrameCipherPtr frameCipher() const;

  friend bool operator==(const StoreKey& a, const StoreKey& b);

 private:
  StoreKey() = default;
  std::array<uint8_t, kBytes> bytes_{};
};
