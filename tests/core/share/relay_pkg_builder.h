// Builds connection packages the way a relay or orchestrator produces them, independently of
// the reading code: the blob (Argon2id with the format's own parameters, AES-256-GCM) and
// PNG files with chosen chunks.
#pragma once

#include <argon2.h>
#include <openssl/evp.h>

#include <array>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "vessa/crc32.h"

namespace pkg_builder {

using Bytes = std::vector<uint8_t>;

inline Bytes bytesOf(const std::string& s) { return Bytes(s.begin(), s.end()); }

// The first three arguments are passes, memory in KiB and lanes: 65536 KiB is 64 MiB. The reader
// has to use the same three values, or it derives another key. Argon2 refuses a salt under 8
// bytes, which ends in the exception here.
inline std::array<uint8_t, 32> argon2Key(const std::string& password, const Bytes& salt) {
  std::array<uint8_t, 32> key{};
  // Producers use parallelism 4, 64 MiB, one pass.
  if (argon2id_hash_raw(1, 65536, 4, password.data(), password.size(), salt.data(), salt.size(),
                        key.data(), key.size()) != ARGON2_OK)
    throw std::runtime_error("argon2id failed");
  return key;
}

// salt (16) | nonce (12) | AES-256-GCM ciphertext | tag (16).
inline Bytes sealWithKey(const Bytes& plaintext, const std::array<uint8_t, 32>& key,
                         const Bytes& salt, const Bytes& nonce) {
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(),
                                                                      EVP_CIPHER_CTX_free);
  // The salt and nonce are stored in clear in front, since the reader needs both before it can
  // decrypt. Empty plaintext gives 16 + 12 + 0 + 16 = 44 bytes, the smallest blob.
  Bytes out = salt;
  out.insert(out.end(), nonce.begin(), nonce.end());
  Bytes ct(plaintext.size() + 16);
  int len = 0, tail = 0;
  EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr);
  // The nonce length has to be set after the cipher is chosen and before the nonce is handed over,
  // hence the two init calls.
  EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, int(nonce.size()), nullptr);
  EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), nonce.data());
  EVP_EncryptUpdate(ctx.get(), ct.data(), &len, plaintext.data(), int(plaintext.size()));
  EVP_EncryptFinal_ex(ctx.get(), ct.data() + len, &tail);
  // GCM ciphertext is as long as the plaintext, so this cuts off the 16 spare bytes.
  ct.resize(size_t(len + tail));
  uint8_t tag[16];
  // The tag can be read only once the final call has run.
  EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, 16, tag);
  out.insert(out.end(), ct.begin(), ct.end());
  out.insert(out.end(), tag, tag + 16);
  return out;
}

// Fixed values make a blob depend on plaintext and password alone.
inline Bytes fixedSalt() { return Bytes(16, 0x5a); }
inline Bytes fixedNonce() { return Bytes(12, 0x17); }

// The salt goes in twice: once to derive the key, once to be stored in the blob.
inline Bytes encryptPackage(const Bytes& plaintext, const std::string& password) {
  return sealWithKey(plaintext, argon2Key(password, fixedSalt()), fixedSalt(), fixedNonce());
}

struct Chunk {
  std::string type;
  Bytes data;
  // Flips the lowest bit of the stored CRC and leaves length, type and data intact.
  bool badCrc = false;
};

// Highest byte first, as PNG wants it: 0x01020304 is appended as 1, 2, 3, 4.
inline void appendU32(Bytes& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(uint8_t(v >> shift));
}

// The length counts the data alone, while the CRC covers type and data. A chunk therefore takes 12
// bytes more than its data.
inline Bytes chunkBytes(const Chunk& c) {
  Bytes out;
  appendU32(out, uint32_t(c.data.size()));
  Bytes typeAndData = bytesOf(c.type);
  typeAndData.insert(typeAndData.end(), c.data.begin(), c.data.end());
  out.insert(out.end(), typeAndData.begin(), typeAndData.end());
  appendU32(out, vessa::Crc32::compute(typeAndData) ^ (c.badCrc ? 1u : 0u));
  return out;
}

// The signature, then the chunks as given (no image chunks are needed to carry a package).
inline Bytes png(const std::vector<Chunk>& chunks) {
  Bytes out{137, 80, 78, 71, 13, 10, 26, 10};
  for (const Chunk& c : chunks) {
    Bytes b = chunkBytes(c);
    out.insert(out.end(), b.begin(), b.end());
  }
  return out;
}

// 13 data bytes, so the whole chunk takes 25. The test that patches a later chunk's length counts
// on that size.
inline Chunk ihdr() { return {"IHDR", Bytes{0, 0, 0, 1, 0, 0, 0, 1, 8, 2, 0, 0, 0}}; }
inline Chunk iend() { return {"IEND", {}}; }

template <typename Message>
Bytes serialized(const Message& m) {
  return bytesOf(m.SerializeAsString());
}

}  // namespace pkg_builder
