#include "core/zaq/crypto_wolf_ssl.h"

#include <openssl/rand.h>

#include <climits>
#include <string>

#include "core/zaq/cipher_constants.h"
#include "core/zaq/zaq_errors.h"
#include "core/zaq/zaq_layer_keys.h"
#include "zaq_cryptography/zaq_crypto.h"

namespace {

constexpr size_t kTagBytes = 16;
constexpr size_t kDigestBytes = 64;

std::string lengthError(const std::string& algorithmName) {
  return "Invalid " + algorithmName + " derived-key data length";
}

}  // namespace

vessa::Bytes CryptoWolfSsl::executeSingleCipher(const Bytes& data, int cipherId,
                                                const vessa::Map& params, bool isEncrypt,
                                                int layerIndex,
                                                const std::optional<Bytes>& associatedData) {
  using C = CipherConstants;
  switch (cipherId) {
    case C::aes256Gcm:
      return executeAead(ZaqAeadAlgorithm::aesGcm256, 32, 12, data, params, isEncrypt, layerIndex,
                         associatedData);
    case C::chaCha20Poly1305:
      return executeAead(ZaqAeadAlgorithm::chaCha20Poly1305, 32, 12, data, params, isEncrypt,
                         layerIndex, associatedData);
    case C::xChaCha20Poly1305:
      return executeAead(ZaqAeadAlgorithm::xChaCha20Poly1305, 32, 24, data, params, isEncrypt,
                         layerIndex, associatedData);
    case C::ascon128a:
      return executeAead(ZaqAeadAlgorithm::ascon128A, 16, 16, data, params, isEncrypt, layerIndex,
                         associatedData);
    case C::hmacSha256:
      return executeHmac(ZaqMacAlgorithm::hmacSha256, 32, 32, data, params, isEncrypt, layerIndex);
    case C::hmacSha512:
      return executeHmac(ZaqMacAlgorithm::hmacSha512, 64, 64, data, params, isEncrypt, layerIndex);
    case C::blake2b:
      return executeBlake2b(data, isEncrypt);
    default:
      throw ZaqUnsupportedOperation("CryptoWolfSsl: cipher not implemented: " +
                                    CipherConstants::getCipherName(cipherId));
  }
}

vessa::Bytes CryptoWolfSsl::executeAead(ZaqAeadAlgorithm algorithm, size_t keyBytes,
                                        size_t nonceBytes, const Bytes& data,
                                        const vessa::Map& params, bool isEncrypt, int layerIndex,
                                        const std::optional<Bytes>& associatedData) {
  if (!isEncrypt && data.size() < nonceBytes + kTagBytes)
    throw ZaqArgumentError(lengthError(zaqAlgorithmName(algorithm)));
  const Bytes key = deriveLayerKey(params, layerIndex, cipherIdOf(algorithm), keyBytes);
  if (isEncrypt) {
    Bytes out = secureRandomBytes(nonceBytes);
    const Bytes sealed = ZaqCrypto::encryptAead(algorithm, key, out, data, associatedData);
    out.insert(out.end(), sealed.begin(), sealed.end());
    return out;
  }
  const Bytes nonce(data.begin(), data.begin() + nonceBytes);
  const Bytes sealed(data.begin() + nonceBytes, data.end());
  try {
    return ZaqCrypto::decryptAead(algorithm, key, nonce, sealed, associatedData);
  } catch (const ZaqAuthenticationFailed&) {
    throw ZaqArgumentError("AEAD authentication failed — message tampered or wrong key");
  }
}

vessa::Bytes CryptoWolfSsl::executeHmac(ZaqMacAlgorithm algorithm, size_t keyBytes, size_t tagBytes,
                                        const Bytes& data, const vessa::Map& params, bool isEncrypt,
                                        int layerIndex) {
  if (!isEncrypt && data.size() < tagBytes)
    throw ZaqArgumentError(lengthError(zaqAlgorithmName(algorithm)));
  const Bytes key = deriveLayerKey(params, layerIndex, cipherIdOf(algorithm), keyBytes);
  if (isEncrypt) {
    Bytes out = data;
    const Bytes tag = ZaqCrypto::computeMac(algorithm, data, key);
    out.insert(out.end(), tag.begin(), tag.end());
    return out;
  }
  Bytes payload(data.begin(), data.end() - tagBytes);
  const Bytes tag(data.end() - tagBytes, data.end());
  if (!ZaqCrypto::verifyMac(algorithm, payload, key, tag))
    throw ZaqArgumentError("MAC verification failed");
  return payload;
}

vessa::Bytes CryptoWolfSsl::executeBlake2b(const Bytes& data, bool isEncrypt) {
  if (isEncrypt) {
    Bytes out = data;
    const Bytes digest = ZaqCrypto::hash(ZaqHashAlgorithm::blake2B512, data);
    out.insert(out.end(), digest.begin(), digest.end());
    return out;
  }
  if (data.size() < kDigestBytes) throw ZaqArgumentError("Invalid BLAKE2b data length");
  Bytes payload(data.begin(), data.end() - kDigestBytes);
  const Bytes digest(data.end() - kDigestBytes, data.end());
  if (!verifyHashBytes(ZaqCrypto::hash(ZaqHashAlgorithm::blake2B512, payload), digest))
    throw ZaqArgumentError("Hash verification failed");
  return payload;
}

vessa::Bytes CryptoWolfSsl::deriveLayerKey(const vessa::Map& params, int layerIndex, int cipherId,
                                           size_t length) {
  return ZaqLayerKeys::derive(params, layerIndex, cipherId, length, [](const Bytes& in) {
    return ZaqCrypto::hash(ZaqHashAlgorithm::sha512, in);
  });
}

vessa::Bytes CryptoWolfSsl::secureRandomBytes(size_t n) {
  Bytes out(n);
  if (n > INT_MAX || (n > 0 && RAND_bytes(out.data(), static_cast<int>(n)) != 1))
    throw ZaqStateError("Secure random source failed");
  return out;
}

bool CryptoWolfSsl::verifyHashBytes(const Bytes& a, const Bytes& b) {
  return ZaqLayerKeys::constantTimeEquals(a, b);
}

int CryptoWolfSsl::cipherIdOf(ZaqAeadAlgorithm algorithm) {
  switch (algorithm) {
    case ZaqAeadAlgorithm::aesGcm256:
      return CipherConstants::aes256Gcm;
    case ZaqAeadAlgorithm::chaCha20Poly1305:
      return CipherConstants::chaCha20Poly1305;
    case ZaqAeadAlgorithm::xChaCha20Poly1305:
      return CipherConstants::xChaCha20Poly1305;
    case ZaqAeadAlgorithm::ascon128A:
      return CipherConstants::ascon128a;
  }
  return -1;
}

int CryptoWolfSsl::cipherIdOf(ZaqMacAlgorithm algorithm) {
  return algorithm == ZaqMacAlgorithm::hmacSha256 ? CipherConstants::hmacSha256
                                                  : CipherConstants::hmacSha512;
}
