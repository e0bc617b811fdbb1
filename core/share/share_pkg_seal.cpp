/*
 * Encrypts and decrypts packages under a key derived from an invite code. Both seal and open run
 * the code through hkdfSha256 once per label, for the cipher key and for the id text that is bound
 * in as associated data. No state is kept between calls: besides the code, open needs only the
 * nonce that seal puts in front.
 */
#include "core/share/share_pkg_seal.h"

#include <openssl/core_names.h>
#include <openssl/kdf.h>
#include <openssl/params.h>
#include <sodium.h>

#include <QtCore/QByteArray>
#include <array>
#include <memory>
#include <stdexcept>

#include "core/utilz/id_utilz.h"

namespace {

constexpr const char* kKeyLabel = "vornel-share-package-key";
constexpr const char* kIdLabel = "vornel-share-package-id";
constexpr size_t kKeyLength = crypto_aead_xchacha20poly1305_ietf_KEYBYTES;
constexpr size_t kIdLength = 16;

std::string normalized(const std::string& inviteCode) {
  // Only ASCII letters are lowered, so "AB12" and "ab12" derive the same key and id.
  return QByteArray::fromStdString(inviteCode).toLower().toStdString();
}

template <size_t N>
std::array<uint8_t, N> hkdfSha256(const std::string& code, const char* label) {
  std::unique_ptr<EVP_KDF, decltype(&EVP_KDF_free)> kdf(EVP_KDF_fetch(nullptr, "HKDF", nullptr),
                                                        EVP_KDF_free);
  // A failed fetch leaves kdf null, which makes ctx null and ok false, so both failures end in the
  // one throw below.
  std::unique_ptr<EVP_KDF_CTX, decltype(&EVP_KDF_CTX_free)> ctx(
      kdf ? EVP_KDF_CTX_new(kdf.get()) : nullptr, EVP_KDF_CTX_free);
  std::string ikm = normalized(code);
  std::string info = label;
  // No salt is passed, so the output depends on the code and label alone. A changed label would
  // make packages already sealed impossible to find or open.
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, const_cast<char*>("SHA256"), 0),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, ikm.data(), ikm.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, info.data(), info.size()),
      OSSL_PARAM_construct_end()};
  std::array<uint8_t, N> out{};
  bool ok = ctx && EVP_KDF_derive(ctx.get(), out.data(), out.size(), params) == 1;
  sodium_memzero(ikm.data(), ikm.size());
  if (!ok) throw std::runtime_error("HKDF-SHA-256 failed");
  return out;
}

}  // namespace

std::string SharePkgSeal::lookupId(const std::string& inviteCode) {
  std::array<uint8_t, kIdLength> id = hkdfSha256<kIdLength>(inviteCode, kIdLabel);
  return IdUtilz::uuidText(id);
}

std::vector<uint8_t> SharePkgSeal::seal(std::span<const uint8_t> packageBytes,
                                        const std::string& inviteCode) {
  std::array<uint8_t, kKeyLength> key = hkdfSha256<kKeyLength>(inviteCode, kKeyLabel);
  const std::string ad = lookupId(inviteCode);
  // A 100-byte package gives 24 + 100 + 16 = 140 bytes.
  std::vector<uint8_t> out(kNonceLength + packageBytes.size() + kTagLength);
  randombytes_buf(out.data(), kNonceLength);
  unsigned long long written = 0;
  // The nonce is read from the start of out, so it must be filled before this call; ciphertext and
  // tag go behind it.
  crypto_aead_xchacha20poly1305_ietf_encrypt(
      out.data() + kNonceLength, &written, packageBytes.data(), packageBytes.size(),
      reinterpret_cast<const uint8_t*>(ad.data()), ad.size(), nullptr, out.data(), key.data());
  sodium_memzero(key.data(), key.size());
  out.resize(kNonceLength + size_t(written));
  return out;
}

std::optional<std::vector<uint8_t>> SharePkgSeal::open(std::span<const uint8_t> sealed,
                                                       const std::string& inviteCode) {
  // Keeps the unsigned subtraction below from wrapping. Exactly 40 bytes pass as an empty package,
  // which opens to an empty vector, not to none.
  if (sealed.size() < kNonceLength + kTagLength) return std::nullopt;
  std::array<uint8_t, kKeyLength> key = hkdfSha256<kKeyLength>(inviteCode, kKeyLabel);
  const std::string ad = lookupId(inviteCode);
  std::vector<uint8_t> plain(sealed.size() - kNonceLength - kTagLength);
  unsigned long long written = 0;
  int rc = crypto_aead_xchacha20poly1305_ietf_decrypt(
      plain.data(), &written, nullptr, sealed.data() + kNonceLength, sealed.size() - kNonceLength,
      reinterpret_cast<const uint8_t*>(ad.data()), ad.size(), sealed.data(), key.data());
  sodium_memzero(key.data(), key.size());
  if (rc != 0) return std::nullopt;
  plain.resize(size_t(written));
  return plain;
}
