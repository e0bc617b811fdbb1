#include "core/zaq/crypto_worker_layers.h"

#include <argon2.h>
#include <openssl/evp.h>
#include <sodium.h>

#include <climits>
#include <cstdint>
#include <string>

#include "core/zaq/cipher_constants.h"
#include "core/zaq/zaq_errors.h"
#include "core/zaq/zaq_layer_keys.h"
#include "core/zaq/zaq_params.h"

namespace {

using Bytes = vessa::Bytes;
constexpr size_t kTagBytes = 16;
constexpr size_t kMacBytes = 64;

void ensureSodium() {
  static const bool ready = sodium_init() >= 0;
  if (!ready) throw ZaqStateError("libsodium failed to initialise");
}

// libsodium's AEAD call shapes; the OpenSSL AES-GCM stand-ins below take the same arguments.
using EncryptFn = int (*)(unsigned char*, unsigned long long*, const unsigned char*,
                          unsigned long long, const unsigned char*, unsigned long long,
                          const unsigned char*, const unsigned char*, const unsigned char*);
using DecryptFn = int (*)(unsigned char*, unsigned long long*, unsigned char*, const unsigned char*,
                          unsigned long long, const unsigned char*, unsigned long long,
                          const unsigned char*, const unsigned char*);

int opensslAesGcm(bool encrypt, unsigned char* out, unsigned long long* outLen,
                  const unsigned char* in, unsigned long long inLen, const unsigned char* ad,
                  unsigned long long adLen, const unsigned char* nonce, const unsigned char* key) {
  if (!encrypt && inLen < kTagBytes) return -1;
  const unsigned long long bodyLen = encrypt ? inLen : inLen - kTagBytes;
  if (bodyLen > INT_MAX - kTagBytes || adLen > INT_MAX) return -1;
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  int n = 0;
  bool ok = ctx && EVP_CipherInit_ex(ctx, EVP_aes_256_gcm(), nullptr, key, nonce, encrypt) == 1 &&
            (adLen == 0 || EVP_CipherUpdate(ctx, nullptr, &n, ad, static_cast<int>(adLen)) == 1) &&
            (bodyLen == 0 || EVP_CipherUpdate(ctx, out, &n, in, static_cast<int>(bodyLen)) == 1);
  if (ok && encrypt) {
    ok = EVP_CipherFinal_ex(ctx, out + bodyLen, &n) == 1 &&
         EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, kTagBytes, out + bodyLen) == 1;
  } else if (ok) {
    unsigned char tag[kTagBytes];
    std::copy(in + bodyLen, in + inLen, tag);
    unsigned char rest[16];
    ok = EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, kTagBytes, tag) == 1 &&
         EVP_CipherFinal_ex(ctx, rest, &n) == 1;
  }
  EVP_CIPHER_CTX_free(ctx);
  if (ok) *outLen = encrypt ? bodyLen + kTagBytes : bodyLen;
  return ok ? 0 : -1;
}

int opensslAesGcmEncrypt(unsigned char* c, unsigned long long* clen, const unsigned char* m,
                         unsigned long long mlen, const unsigned char* ad, unsigned long long adlen,
                         const unsigned char*, const unsigned char* npub, const unsigned char* k) {
  return opensslAesGcm(true, c, clen, m, mlen, ad, adlen, npub, k);
}

int opensslAesGcmDecrypt(unsigned char* m, unsigned long long* mlen, unsigned char*,
                         const unsigned char* c, unsigned long long clen, const unsigned char* ad,
                         unsigned long long adlen, const unsigned char* npub,
                         const unsigned char* k) {
  return opensslAesGcm(false, m, mlen, c, clen, ad, adlen, npub, k);
}

struct SoftwareAead {
  const char* name;
  int cipherId;
  size_t nonceBytes;
  EncryptFn encrypt;
  DecryptFn decrypt;
};

SoftwareAead aesGcm() {
  ensureSodium();
  if (crypto_aead_aes256gcm_is_available())
    return {"AES-GCM", CipherConstants::aes256Gcm, crypto_aead_aes256gcm_NPUBBYTES,
            crypto_aead_aes256gcm_encrypt, crypto_aead_aes256gcm_decrypt};
  return {"AES-GCM", CipherConstants::aes256Gcm, 12, opensslAesGcmEncrypt, opensslAesGcmDecrypt};
}

Bytes runAead(const SoftwareAead& aead, const Bytes& data, const vessa::Map& params, bool isEncrypt,
              const std::optional<Bytes>& associatedData, int layerIndex) {
  ensureSodium();
  const unsigned char* ad = associatedData ? associatedData->data() : nullptr;
  const unsigned long long adLen = associatedData ? associatedData->size() : 0;
  if (!isEncrypt && data.size() < aead.nonceBytes + kTagBytes)
    throw ZaqArgumentError(std::string("Invalid ") + aead.name + " derived-key data length");
  Bytes key = CryptoWorkerLayers::deriveLayerKey(params, layerIndex, aead.cipherId, 32);
  Bytes out;
  unsigned long long n = 0;
  int rc = 0;
  if (isEncrypt) {
    out.resize(aead.nonceBytes + data.size() + kTagBytes);
    randombytes_buf(out.data(), aead.nonceBytes);
    rc = aead.encrypt(out.data() + aead.nonceBytes, &n, data.data(), data.size(), ad, adLen,
                      nullptr, out.data(), key.data());
    out.resize(aead.nonceBytes + n);
  } else {
    // One spare byte keeps the buffer non-null for an empty plaintext.
    out.resize(data.size() - aead.nonceBytes - kTagBytes + 1);
    rc = aead.decrypt(out.data(), &n, nullptr, data.data() + aead.nonceBytes,
                      data.size() - aead.nonceBytes, ad, adLen, data.data(), key.data());
    out.resize(n);
  }
  sodium_memzero(key.data(), key.size());
  if (rc != 0) {
    if (isEncrypt) throw ZaqStateError(std::string(aead.name) + " encryption failed");
    throw ZaqArgumentError(std::string(aead.name) + " authentication failed");
  }
  return out;
}

Bytes blake2b(const Bytes& data) {
  Bytes out(kMacBytes);
  crypto_generichash(out.data(), out.size(), data.data(), data.size(), nullptr, 0);
  return out;
}

uint32_t argon2Param(const vessa::Map& params, const std::string& key, int64_t def) {
  const int64_t v = ZaqParams::intOr(params, key, def);
  if (v <= 0 || v > UINT32_MAX) throw ZaqArgumentError("Invalid Argon2id parameter " + key);
  return static_cast<uint32_t>(v);
}

}  // namespace

Bytes CryptoWorkerLayers::executeCipherLayer(const Bytes& data, int cipherId,
                                             const vessa::Map& params, bool isEncrypt,
                                             const std::optional<Bytes>& associatedData,
                                             int layerIndex) {
  switch (cipherId) {
    case CipherConstants::aes256Gcm:
      return executeAesGcm256(data, params, isEncrypt, associatedData, layerIndex);
    case CipherConstants::chaCha20Poly1305:
      return executeChacha20Poly1305(data, params, isEncrypt, associatedData, layerIndex);
    case CipherConstants::xChaCha20Poly1305:
      return executeXChacha20Poly1305(data, params, isEncrypt, associatedData, layerIndex);
    case CipherConstants::hmacSha512:
      return executeHmacSha512(data, params, isEncrypt, layerIndex);
    case CipherConstants::blake2b:
      return executeBlake2b(data, isEncrypt);
    case CipherConstants::argon2id:
      return executeArgon2id(data, params);
    default:
      throw ZaqUnsupportedOperation("Cipher not implemented: " +
                                    CipherConstants::getCipherName(cipherId));
  }
}

Bytes CryptoWorkerLayers::executeAesGcm256(const Bytes& data, const vessa::Map& params,
                                           bool isEncrypt,
                                           const std::optional<Bytes>& associatedData,
                                           int layerIndex) {
  return runAead(aesGcm(), data, params, isEncrypt, associatedData, layerIndex);
}

Bytes CryptoWorkerLayers::executeChacha20Poly1305(const Bytes& data, const vessa::Map& params,
                                                  bool isEncrypt,
                                                  const std::optional<Bytes>& associatedData,
                                                  int layerIndex) {
  static const SoftwareAead aead{"ChaCha20-Poly1305", CipherConstants::chaCha20Poly1305,
                                 crypto_aead_chacha20poly1305_ietf_NPUBBYTES,
                                 crypto_aead_chacha20poly1305_ietf_encrypt,
                                 crypto_aead_chacha20poly1305_ietf_decrypt};
  return runAead(aead, data, params, isEncrypt, associatedData, layerIndex);
}

Bytes CryptoWorkerLayers::executeXChacha20Poly1305(const Bytes& data, const vessa::Map& params,
                                                   bool isEncrypt,
                                                   const std::optional<Bytes>& associatedData,
                                                   int layerIndex) {
  static const SoftwareAead aead{"XChaCha20-Poly1305", CipherConstants::xChaCha20Poly1305,
                                 crypto_aead_xchacha20poly1305_ietf_NPUBBYTES,
                                 crypto_aead_xchacha20poly1305_ietf_encrypt,
                                 crypto_aead_xchacha20poly1305_ietf_decrypt};
  return runAead(aead, data, params, isEncrypt, associatedData, layerIndex);
}

Bytes CryptoWorkerLayers::executeHmacSha512(const Bytes& data, const vessa::Map& params,
                                            bool isEncrypt, int layerIndex) {
  ensureSodium();
  if (!isEncrypt && data.size() < kMacBytes)
    throw ZaqArgumentError("Invalid HMAC-SHA512 derived-key data length");
  const size_t payloadLen = isEncrypt ? data.size() : data.size() - kMacBytes;
  Bytes key = deriveLayerKey(params, layerIndex, CipherConstants::hmacSha512, 64);
  Bytes tag(kMacBytes);
  crypto_auth_hmacsha512_state state;
  crypto_auth_hmacsha512_init(&state, key.data(), key.size());
  crypto_auth_hmacsha512_update(&state, data.data(), payloadLen);
  crypto_auth_hmacsha512_final(&state, tag.data());
  sodium_memzero(key.data(), key.size());
  if (isEncrypt) {
    Bytes out = data;
    out.insert(out.end(), tag.begin(), tag.end());
    return out;
  }
  if (!verifyMacBytes(tag, Bytes(data.begin() + payloadLen, data.end())))
    throw ZaqArgumentError("MAC verification failed");
  return Bytes(data.begin(), data.begin() + payloadLen);
}

Bytes CryptoWorkerLayers::executeBlake2b(const Bytes& data, bool isEncrypt) {
  ensureSodium();
  if (isEncrypt) {
    Bytes out = data;
    Bytes digest = blake2b(data);
    out.insert(out.end(), digest.begin(), digest.end());
    return out;
  }
  if (data.size() < kMacBytes) throw ZaqArgumentError("Invalid BLAKE2b data length");
  Bytes payload(data.begin(), data.end() - kMacBytes);
  if (!verifyMacBytes(blake2b(payload), Bytes(data.end() - kMacBytes, data.end())))
    throw ZaqArgumentError("MAC verification failed");
  return payload;
}

Bytes CryptoWorkerLayers::executeArgon2id(const Bytes& data, const vessa::Map& params) {
  const uint32_t memory = argon2Param(params, "argon2_memory", 65536);
  const uint32_t parallelism = argon2Param(params, "argon2_parallelism", 4);
  const uint32_t iterations = argon2Param(params, "argon2_iterations", 3);
  const uint32_t length = argon2Param(params, "argon2_hash_length", 32);
  Bytes salt(16);
  if (data.size() >= 16) {
    std::copy(data.begin(), data.begin() + 16, salt.begin());
  } else {
    for (uint8_t i = 0; i < 16; ++i) salt[i] = i;
  }
  // Each input byte is one character of the password, which is hashed as UTF-8.
  Bytes password;
  password.reserve(data.size() * 2);
  for (uint8_t b : data) {
    if (b < 0x80) {
      password.push_back(b);
    } else {
      password.push_back(static_cast<uint8_t>(0xC0 | (b >> 6)));
      password.push_back(static_cast<uint8_t>(0x80 | (b & 0x3F)));
    }
  }
  Bytes out(length);
  const int rc =
      argon2id_hash_raw(iterations, memory, parallelism, password.data(), password.size(),
                        salt.data(), salt.size(), out.data(), out.size());
  if (!password.empty()) sodium_memzero(password.data(), password.size());
  if (rc != ARGON2_OK)
    throw ZaqArgumentError(std::string("Argon2id failed: ") + argon2_error_message(rc));
  return out;
}

Bytes CryptoWorkerLayers::deriveLayerKey(const vessa::Map& params, int layerIndex, int cipherId,
                                         size_t length) {
  return ZaqLayerKeys::derive(params, layerIndex, cipherId, length, [](const Bytes& in) {
    Bytes out(crypto_hash_sha512_BYTES);
    crypto_hash_sha512(out.data(), in.data(), in.size());
    return out;
  });
}

bool CryptoWorkerLayers::verifyMacBytes(const Bytes& a, const Bytes& b) {
  return ZaqLayerKeys::constantTimeEquals(a, b);
}
