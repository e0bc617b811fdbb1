/*
 * Turns algorithm values into text in two layers, the `toString` overloads building on the
 * `zaqAlgorithmName` overloads, so a new enumerator needs a case only in the latter and a number
 * without one still yields text.
 */
#include "zaq_cryptography/zaq_algorithms.h"

namespace {

std::string unknown(int32_t number) { return "unknown(" + std::to_string(number) + ")"; }

}  // namespace

std::string zaqAlgorithmName(ZaqAeadAlgorithm algorithm) {
  switch (algorithm) {
    case ZaqAeadAlgorithm::aesGcm256:
      return "aesGcm256";
    case ZaqAeadAlgorithm::chaCha20Poly1305:
      return "chaCha20Poly1305";
    case ZaqAeadAlgorithm::xChaCha20Poly1305:
      return "xChaCha20Poly1305";
    case ZaqAeadAlgorithm::ascon128A:
      return "ascon128A";
  }
  // Reached for a number cast into the enumeration without a matching enumerator: 7 gives
  // "unknown(7)".
  return unknown(static_cast<int32_t>(algorithm));
}

std::string zaqAlgorithmName(ZaqMacAlgorithm algorithm) {
  switch (algorithm) {
    case ZaqMacAlgorithm::hmacSha256:
      return "hmacSha256";
    case ZaqMacAlgorithm::hmacSha512:
      return "hmacSha512";
  }
  // The MAC numbers have a gap, so 1 also lands here, as "unknown(1)".
  return unknown(static_cast<int32_t>(algorithm));
}

std::string zaqAlgorithmName(ZaqHashAlgorithm algorithm) {
  switch (algorithm) {
    case ZaqHashAlgorithm::sha512:
      return "sha512";
    case ZaqHashAlgorithm::blake2B512:
      return "blake2B512";
  }
  return unknown(static_cast<int32_t>(algorithm));
}

std::string toString(ZaqAeadAlgorithm algorithm) {
  return "ZaqAeadAlgorithm." + zaqAlgorithmName(algorithm);
}

std::string toString(ZaqMacAlgorithm algorithm) {
  return "ZaqMacAlgorithm." + zaqAlgorithmName(algorithm);
}

std::string toString(ZaqHashAlgorithm algorithm) {
  return "ZaqHashAlgorithm." + zaqAlgorithmName(algorithm);
}
