/*
 * Seals and opens byte strings under one store key, and words the errors for a missing or wrong
 * key. The constructor starts libsodium and copies the key into the object; the destructor wipes
 * that copy. Sealing and opening share one buffer layout, so their offsets must change together,
 * and a frame opens only with the associated data it was sealed with.
 */
#include "vessa/frame_cipher.h"

#include <sodium.h>

namespace vessa {

namespace {

std::string storeKeyMessage(StoreKeyError::Kind kind, const std::string& boxName) {
  if (kind == StoreKeyError::Kind::missing)
    return "The box \"" + boxName +
           "\" is sealed and was opened without a store key. The box file was left unchanged.";
  return "The store key does not open the sealed box \"" + boxName +
         "\": none of its sealed frames authenticates with it (a wrong or replaced store key). "
         "The box file was left unchanged.";
}

}  // namespace

StoreKeyError::StoreKeyError(Kind kind, const std::string& boxName)
    : VessaError(storeKeyMessage(kind, boxName)), kind_(kind) {}

FrameCipher::FrameCipher(std::span<const uint8_t> key) {
  // sodium_init answers 1 when the library is already running, so later ciphers pass; only a
  // negative result is a failure.
  if (sodium_init() < 0) throw VessaError("The crypto library could not be initialised.");
  // Must come before the copy: a longer span would be written past the end of key_.
  if (key.size() != kKeyBytes)
    throw VessaError("A store key has " + std::to_string(kKeyBytes) + " bytes, not " +
                     std::to_string(key.size()) + ".");
  std::copy(key.begin(), key.end(), key_.begin());
}

FrameCipher::~FrameCipher() { sodium_memzero(key_.data(), key_.size()); }

std::vector<uint8_t> FrameCipher::seal(std::span<const uint8_t> plain,
                                       std::string_view associatedData) const {
  // Ten plain bytes need 24 + 10 + 16 = 50; empty input still gives 40, the least that open
  // accepts.
  std::vector<uint8_t> out(kNonceBytes + plain.size() + kTagBytes);
  randombytes_buf(out.data(), kNonceBytes);
  unsigned long long written = 0;
  crypto_aead_xchacha20poly1305_ietf_encrypt(
      out.data() + kNonceBytes, &written, plain.data(), plain.size(),
      reinterpret_cast<const unsigned char*>(associatedData.data()), associatedData.size(), nullptr,
      out.data(), key_.data());
  out.resize(kNonceBytes + written);
  return out;
}

std::optional<std::vector<uint8_t>> FrameCipher::open(std::span<const uint8_t> sealed,
                                                      std::string_view associatedData) const {
  // Without this test the unsigned subtraction below would wrap: 39 - 40 becomes a huge size.
  if (sealed.size() < kOverhead) return std::nullopt;
  std::vector<uint8_t> plain(sealed.size() - kOverhead);
  unsigned long long read = 0;
  if (crypto_aead_xchacha20poly1305_ietf_decrypt(
          plain.data(), &read, nullptr, sealed.data() + kNonceBytes, sealed.size() - kNonceBytes,
          reinterpret_cast<const unsigned char*>(associatedData.data()), associatedData.size(),
          sealed.data(), key_.data()) != 0)
    return std::nullopt;
  plain.resize(read);
  return plain;
}

bool FrameCipher::sameKey(const FrameCipher& other) const {
  return sodium_memcmp(key_.data(), other.key_.data(), kKeyBytes) == 0;
}

}  // namespace vessa
