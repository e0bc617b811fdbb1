// Algorithm enumerations of the native cipher library; each value is the number the library
// speaks.
#pragma once

#include <cstdint>
#include <string>

enum class ZaqAeadAlgorithm : int32_t {
  aesGcm256 = 0,
  chaCha20Poly1305 = 1,
  xChaCha20Poly1305 = 2,
  ascon128A = 3,
};

enum class ZaqMacAlgorithm : int32_t {
  hmacSha256 = 0,
  hmacSha512 = 2,
};

enum class ZaqHashAlgorithm : int32_t {
  sha512 = 2,
  blake2B512 = 3,
};

// The value's name ("aesGcm256"); "unknown(<number>)" for a number outside the enumeration.
std::string zaqAlgorithmName(ZaqAeadAlgorithm algorithm);
std::string zaqAlgorithmName(ZaqMacAlgorithm algorithm);
std::string zaqAlgorithmName(ZaqHashAlgorithm algorithm);

// The text form: the enumeration's name, a dot and the value's name
// ("ZaqAeadAlgorithm.aesGcm256").
std::string toString(ZaqAeadAlgorithm algorithm);
std::string toString(ZaqMacAlgorithm algorithm);
std::string toString(ZaqHashAlgorithm algorithm);
