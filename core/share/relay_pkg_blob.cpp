/*
 * Opens an encrypted package in three steps: cut the blob into views, derive the key from password
 * and salt, then decrypt and check the tag. The derivation is a parameter of
 * decryptRelayPackageWith; decryptRelayPackage fills in Argon2id. The views own nothing, so the
 * input buffer has to stay alive until decryption ends.
 */
#include "core/share/relay_pkg_blob.h"

#include <argon2.h>
#include <openssl/evp.h>
#include <sodium.h>

#include <memory>
#include <stdexcept>

#include "core/share/relay_pkg_errors.h"

namespace {

// All three costs feed the hash: changing one gives another key for the same password, and
// existing packages then fail as if the password were wrong.
constexpr uint32_t kArgonIterations = 1;
constexpr uint32_t kArgonMemoryKiB = 65536;
constexpr uint32_t kArgonParallelism = 4;

using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

}  // namespace

RelayPkgBlob RelayPkgBlob::split(std::span<const uint8_t> blob) {
  if (blob.size() < kMinLength) throw RelayPkgFormatError("Encrypted relay package is too small");
  RelayPkgBlob out;
  out.salt = blob.subspan(0, kSaltLength);
  out.nonce = blob.subspan(kSaltLength, kNonceLength);
  std::span<const uint8_t> rest = blob.subspan(kSaltLength + kNonceLength);
  if (rest.size() < kTagLength)
    throw RelayPkgFormatError("Encrypted relay package is missing the GCM tag");
  // For a 100-byte blob, salt and nonce take 28 bytes and leave 72: 56 of ciphertext and 16 of
  // tag.
  out.ciphertext = rest.first(rest.size() - kTagLength);
  out.tag = rest.last(kTagLength);
  return out;
}

RelayPkgKey deriveRelayPkgKey(const std::string& password, std::span<const uint8_t> salt) {
  RelayPkgKey key{};
  int rc = argon2id_hash_raw(kArgonIterations, kArgonMemoryKiB, kArgonParallelism, password.data(),
                             password.size(), salt.data(), salt.size(), key.data(), key.size());
  if (rc != ARGON2_OK)
    throw std::runtime_error(std::string("Argon2id failed: ") + argon2_error_message(rc));
  return key;
}

RelayPkgBytes decryptRelayPackage(std::span<const uint8_t> blob, const std::string& password) {
  return decryptRelayPackageWith(blob, password, deriveRelayPkgKey);
}

RelayPkgBytes decryptRelayPackageWith(std::span<const uint8_t> blob, const std::string& password,
                                      const RelayPkgKeyDerivation& derive) {
  // Splitting first rejects a short blob before the expensive derivation runs.
  const RelayPkgBlob parts = RelayPkgBlob::split(blob);
  RelayPkgKey key = derive(password, parts.salt);

  CipherCtx ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  RelayPkgBytes plain(parts.ciphertext.size());
  int len = 0;
  // The order matters: the nonce length is set before key and nonce are loaded, and the tag before
  // the final step that checks it.
  bool ok =
      ctx && EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, int(parts.nonce.size()), nullptr) ==
          1 &&
      EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), parts.nonce.data()) == 1 &&
      EVP_DecryptUpdate(ctx.get(), plain.data(), &len, parts.ciphertext.data(),
                        int(parts.ciphertext.size())) == 1 &&
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, int(parts.tag.size()),
                          const_cast<uint8_t*>(parts.tag.data())) == 1;
  // Wiped ahead of both throws below, so the failure paths are covered too.
  sodium_memzero(key.data(), key.size());
  if (!ok) throw std::runtime_error("AES-256-GCM could not be set up");
  int tail = 0;
  // Until this step succeeds the bytes in plain are unauthenticated, so on failure they are wiped
  // instead of returned.
  if (EVP_DecryptFinal_ex(ctx.get(), plain.data() + len, &tail) != 1) {
    sodium_memzero(plain.data(), plain.size());
    throw RelayPkgFormatError("Invalid share password or corrupted relay package");
  }
  plain.resize(size_t(len + tail));
  return plain;
}
