// Cipher ids: the small integers that name a cipher layer everywhere (combos, cipher
// sequences, the provider catalog, crypto jobs, benchmark results).
#pragma once

#include <cstdint>
#include <string>

#include "vessa/value.h"

class CipherConstants {
 public:
  static constexpr int argon2id = 1;
  static constexpr int pbkdf2 = 2;
  static constexpr int hkdf = 3;
  static constexpr int hChaCha20 = 4;
  static constexpr int aes128Gcm = 10;
  static constexpr int aes192Gcm = 11;
  static constexpr int aes256Gcm = 12;
  static constexpr int chaCha20Poly1305 = 13;
  static constexpr int xChaCha20Poly1305 = 14;
  static constexpr int ascon128a = 15;
  static constexpr int aes128Cbc = 20;
  static constexpr int aes192Cbc = 21;
  static constexpr int aes256Cbc = 22;
  static constexpr int aes128Ctr = 23;
  static constexpr int aes192Ctr = 24;
  static constexpr int aes256Ctr = 25;
  static constexpr int chaCha20 = 26;
  static constexpr int xChaCha20 = 27;
  static constexpr int hmacSha256 = 30;
  static constexpr int hmacSha384 = 31;
  static constexpr int hmacSha512 = 32;
  static constexpr int blake2b = 33;
  static constexpr int blake2s = 34;
  static constexpr int poly1305 = 35;
  static constexpr int sha256 = 40;
  static constexpr int sha384 = 41;
  static constexpr int sha512 = 42;
  static constexpr int blake2bHash = 43;
  static constexpr int blake2sHash = 44;
  static constexpr int sha3_256 = 45;
  static constexpr int x25519 = 50;
  static constexpr int x448 = 51;
  static constexpr int mlKem768 = 52;
  static constexpr int mlKem1024 = 53;
  static constexpr int classicMcEliece = 54;

  // The display name of an id; "Unknown Cipher (<id>)" for any other number.
  static std::string getCipherName(int64_t cipherId);
};

// How a profile's route picks providers: `strict` keeps the combo's own provider for every
// layer and allows no fallback; `efficient` ranks the combo's providers by score; `auto`
// prefers providers usable in this build. (`auto_` because `auto` is a keyword; its name is
// "auto".)
enum class ZaqExecutionMode { strict, efficient, auto_ };

// "strict", "efficient", "auto".
std::string zaqExecutionModeName(ZaqExecutionMode mode);
// "ZaqExecutionMode.<name>".
std::string toString(ZaqExecutionMode mode);
// Trims and lower-cases `text`, then matches a mode name. Anything else throws
// ZaqArgumentError "Unsupported ZAQ execution mode: " followed by `text` as given.
ZaqExecutionMode zaqExecutionModeFromString(const std::string& text);

// The hash behind every key derivation of a channel. Settings and parameter maps hold the
// number (the enumerator's value), never the declaration index.
enum class ZaqKdfFunction { sha256 = 1, sha384 = 2, sha512 = 3, blake2b512 = 4 };

// "sha256", "sha384", "sha512", "blake2b512".
std::string zaqKdfFunctionName(ZaqKdfFunction function);
int zaqKdfFunctionValue(ZaqKdfFunction function);
// "ZaqKdfFunction.<name>".
std::string toString(ZaqKdfFunction function);
// The function with that number; `sha256` for any other number.
ZaqKdfFunction zaqKdfFunctionFromInt(int64_t value);
// An integer, or a value whose text form is a decimal integer (null counts as the empty
// text): that number when it is 1 to 4, else 1.
int normalizeZaqKdfFunctionValue(const vessa::Value& value);
