/*
 * Applies or removes one cipher layer on a message buffer. An AEAD layer becomes nonce, ciphertext
 * and tag; an HMAC or BLAKE2b layer leaves the payload readable and appends a tag or digest.
 * executeSingleCipher wraps its data in a buffer and calls executeInPlace, which chooses the
 * algorithm and its sizes. Keyed layers derive their key from the parameter map, layer index and
 * cipher id, so removal needs the same three as application. On removal the check comes first, and
 * the buffer shrinks only after it succeeds.
 */
#include "core/zaq/crypto_wolf_ssl.h"

#include <algorithm>
#include <climits>
#include <string>
#include <utility>

#include "core/zaq/cipher_constants.h"
#include "core/zaq/zaq_errors.h"
#include "core/zaq/zaq_layer_keys.h"
#include "zaq_cryptography/zaq_crypto.h"

namespace {

constexpr size_t kTagBytes = 16;
// Output size of SHA-512 and BLAKE2b-512, and so the largest tag or digest the local arrays here
// must hold.
constexpr size_t kDigestBytes = 64;

std::string lengthError(const std::string& algorithmName) {
  return "Invalid " + algorithmName + " derived-key data length";
}

}  // namespace

vessa::Bytes CryptoWolfSsl::executeSingleCipher(const Bytes& data, int cipherId,
                                                const vessa::Map& params, bool isEncrypt,
                                                int layerIndex,
                                                const std::optional<Bytes>& associatedData) {
  // Room for the largest nonce in front and the largest tag behind.
  ZaqLayerBuffer buffer(data.data(), data.size(), isEncrypt ? 24 : 0, isEncrypt ? 64 : 0);
  executeInPlace(buffer, cipherId, params, isEncrypt, layerIndex, associatedData);
  return std::move(buffer).take();
}

// The two numbers in each AEAD call are key and nonce bytes; in each HMAC call they are key and
// tag bytes. They fix the layout of the layer, so both directions must use the same pair.
// Associated data reaches only the AEAD layers.
void CryptoWolfSsl::executeInPlace(ZaqLayerBuffer& buffer, int cipherId, const vessa::Map& params,
                                   bool isEncrypt, int layerIndex,
                                   const std::optional<Bytes>& associatedData) {
  using C = CipherConstants;
  switch (cipherId) {
    case C::aes256Gcm:
      return executeAead(ZaqAeadAlgorithm::aesGcm256, 32, 12, buffer, params, isEncrypt, layerIndex,
                         associatedData);
    case C::chaCha20Poly1305:
      return executeAead(ZaqAeadAlgorithm::chaCha20Poly1305, 32, 12, buffer, params, isEncrypt,
                         layerIndex, associatedData);
    case C::xChaCha20Poly1305:
      return executeAead(ZaqAeadAlgorithm::xChaCha20Poly1305, 32, 24, buffer, params, isEncrypt,
                         layerIndex, associatedData);
    case C::ascon128a:
      return executeAead(ZaqAeadAlgorithm::ascon128A, 16, 16, buffer, params, isEncrypt, layerIndex,
                         associatedData);
    case C::hmacSha256:
      return executeHmac(ZaqMacAlgorithm::hmacSha256, 32, 32, buffer, params, isEncrypt,
                         layerIndex);
    case C::hmacSha512:
      return executeHmac(ZaqMacAlgorithm::hmacSha512, 64, 64, buffer, params, isEncrypt,
                         layerIndex);
    // Takes neither parameters nor layer index, because the digest is unkeyed.
    case C::blake2b:
      return executeBlake2b(buffer, isEncrypt);
    default:
      throw ZaqUnsupportedOperation("CryptoWolfSsl: cipher not implemented: " +
                                    CipherConstants::getCipherName(cipherId));
  }
}

void CryptoWolfSsl::executeAead(ZaqAeadAlgorithm algorithm, size_t keyBytes, size_t nonceBytes,
                                ZaqLayerBuffer& buffer, const vessa::Map& params, bool isEncrypt,
                                int layerIndex, const std::optional<Bytes>& associatedData) {
  // Without this test the unsigned subtraction below would wrap to a huge length. For AES-256-GCM
  // the minimum is 12 + 16 = 28 bytes: 28 is an empty payload and goes on, 27 is refused.
  if (!isEncrypt && buffer.size() < nonceBytes + kTagBytes)
    throw ZaqArgumentError(lengthError(zaqAlgorithmName(algorithm)));
  const Bytes key = deriveLayerKey(params, layerIndex, cipherIdOf(algorithm), keyBytes);
  if (isEncrypt) {
    // A new random nonce for every encryption: repeating one under the same key breaks GCM and
    // ChaCha20-Poly1305. It travels in front of the ciphertext, where the opening side reads it.
    const Bytes nonce = secureRandomBytes(nonceBytes);
    // Must be read before the buffer grows, since size() afterwards counts nonce and tag too. With
    // AES-256-GCM a 100-byte payload becomes 12 + 100 + 16 = 128 bytes, and sealing must cover
    // only the 100.
    const size_t n = buffer.size();
    buffer.growFront(nonceBytes);
    buffer.growBack(kTagBytes);
    std::copy(nonce.begin(), nonce.end(), buffer.data());
    ZaqCrypto::sealAeadInPlace(algorithm, key, buffer.data(), nonceBytes,
                               buffer.data() + nonceBytes, n, associatedData);
    return;
  }
  // The reverse of the sealing sum: 128 - 12 - 16 gives back 100.
  const size_t n = buffer.size() - nonceBytes - kTagBytes;
  // Only an authentication failure is reworded as ZaqArgumentError; other exceptions pass through
  // unchanged. Either way the shrinks below are skipped, so after a throw the buffer must not be
  // taken for plaintext.
  try {
    ZaqCrypto::openAeadInPlace(algorithm, key, buffer.data(), nonceBytes,
                               buffer.data() + nonceBytes, n, associatedData);
  } catch (const ZaqAuthenticationFailed&) {
    throw ZaqArgumentError("AEAD authentication failed — message tampered or wrong key");
  }
  buffer.shrinkFront(nonceBytes);
  buffer.shrinkBack(kTagBytes);
}

void CryptoWolfSsl::executeHmac(ZaqMacAlgorithm algorithm, size_t keyBytes, size_t tagBytes,
                                ZaqLayerBuffer& buffer, const vessa::Map& params, bool isEncrypt,
                                int layerIndex) {
  // Guards the subtraction that yields `payload` below. A layer of exactly `tagBytes` is allowed
  // and stands for an empty payload.
  if (!isEncrypt && buffer.size() < tagBytes)
    throw ZaqArgumentError(lengthError(zaqAlgorithmName(algorithm)));
  const Bytes key = deriveLayerKey(params, layerIndex, cipherIdOf(algorithm), keyBytes);
  if (isEncrypt) {
    // Sized for the longer of the two MACs; `n` tells how many bytes were really written, 32 for
    // HMAC-SHA256. The tag is computed here first because it must cover the buffer as it was
    // before growing.
    uint8_t tag[kDigestBytes];
    const size_t n =
        ZaqCrypto::computeMacInto(algorithm, std::as_const(buffer).data(), buffer.size(), key, tag);
    // growBack returns the start of the added bytes, so the tag lands directly behind the payload.
    std::copy(tag, tag + n, buffer.growBack(n));
    return;
  }
  // Reading only: a borrowed view stays the caller's bytes.
  const uint8_t* layer = std::as_const(buffer).data();
  const size_t payload = buffer.size() - tagBytes;
  // The tag is recomputed over the payload alone and compared with the bytes stored behind it.
  if (!ZaqCrypto::verifyMac(algorithm, layer, payload, key, layer + payload, tagBytes))
    throw ZaqArgumentError("MAC verification failed");
  buffer.shrinkBack(tagBytes);
}

void CryptoWolfSsl::executeBlake2b(ZaqLayerBuffer& buffer, bool isEncrypt) {
  uint8_t digest[kDigestBytes];
  if (isEncrypt) {
    const size_t n =
        ZaqCrypto::hashInto(ZaqHashAlgorithm::blake2B512, buffer.data(), buffer.size(), digest);
    std::copy(digest, digest + n, buffer.growBack(n));
    return;
  }
  // Keeps the next subtraction from wrapping when the layer is shorter than one digest.
  if (buffer.size() < kDigestBytes) throw ZaqArgumentError("Invalid BLAKE2b data length");
  const size_t payload = buffer.size() - kDigestBytes;
  const size_t n = ZaqCrypto::hashInto(ZaqHashAlgorithm::blake2B512, std::as_const(buffer).data(),
                                       payload, digest);
  const uint8_t* layer = std::as_const(buffer).data();
  // The length is tested first, so digest bytes the hash did not write are never compared. The
  // constant-time comparison keeps the duration from showing how many leading bytes matched.
  if (n != kDigestBytes || !ZaqLayerKeys::constantTimeEquals(digest, layer + payload, n))
    throw ZaqArgumentError("Hash verification failed");
  buffer.shrinkBack(kDigestBytes);
}

// Supplies SHA-512 as the hash that ZaqLayerKeys::derive calls back. Every call writes 64 bytes,
// so `out` needs that much room whatever `length` is asked for.
vessa::Bytes CryptoWolfSsl::deriveLayerKey(const vessa::Map& params, int layerIndex, int cipherId,
                                           size_t length) {
  return ZaqLayerKeys::derive(params, layerIndex, cipherId, length,
                              [](const uint8_t* data, size_t n, uint8_t* out) {
                                ZaqCrypto::hashInto(ZaqHashAlgorithm::sha512, data, n, out);
                              });
}

vessa::Bytes CryptoWolfSsl::secureRandomBytes(size_t n) {
  Bytes out(n);
  ZaqLayerKeys::fillRandom(out.data(), n);
  return out;
}

bool CryptoWolfSsl::verifyHashBytes(const Bytes& a, const Bytes& b) {
  return ZaqLayerKeys::constantTimeEquals(a, b);
}

// The id goes into key derivation, so this mapping has to mirror the switch in executeInPlace.
// Returning another id for an algorithm would change the inputs of its key, and layers already
// sealed could fail to open.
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

// Every MAC other than hmacSha256 gets the HMAC-SHA512 id, so a further algorithm needs its own
// branch here before executeInPlace may use it.
int CryptoWolfSsl::cipherIdOf(ZaqMacAlgorithm algorithm) {
  return algorithm == ZaqMacAlgorithm::hmacSha256 ? CipherConstants::hmacSha256
                                                  : CipherConstants::hmacSha512;
}
