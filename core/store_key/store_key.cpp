/*
 * Makes, compares and wipes store keys with libsodium, and hands their bytes to a cipher.
 */
#include "core/store_key/store_key.h"

#include <sodium.h>

#include <algorithm>
#include <stdexcept>

StoreKey StoreKey::random() {
  // sodium_init gives 1 when the library is already initialised, so only a negative result is a
  // failure.
  if (sodium_init() < 0) throw std::runtime_error("The crypto library could not be initialised.");
  StoreKey key;
  randombytes_buf(key.bytes_.data(), key.bytes_.size());
  return key;
}

std::optional<StoreKey> StoreKey::fromBytes(std::span<const uint8_t> bytes) {
  if (bytes.size() != kBytes) return std::nullopt;
  StoreKey key;
  std::copy(bytes.begin(), bytes.end(), key.bytes_.begin());
  return key;
}

StoreKey::~StoreKey() { sodium_memzero(bytes_.data(), bytes_.size()); }

vessa::FrameCipherPtr StoreKey::frameCipher() const {
  return std::make_shared<const vessa::FrameCipher>(bytes_);
}

bool operator==(const StoreKey& a, const StoreKey& b) {
  // Takes the same time wherever the bytes differ.
  return sodium_memcmp(a.bytes_.data(), b.bytes_.data(), StoreKey::kBytes) == 0;
}
