/*
 * Translates cipher ids, execution modes and key-derivation hash numbers to names, and reads modes
 * and hash numbers back from settings. The two readers treat bad input differently: an unknown
 * mode text throws, while an unusable hash number or text falls back to 1, which is sha256. Both
 * strip surrounding blanks with `trimmed` before they look at text.
 */
#include "core/zaq/cipher_constants.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <map>

#include "core/zaq/zaq_errors.h"

std::string CipherConstants::getCipherName(int64_t cipherId) {
  // Built once, on the first call, and only read afterwards. The 64-bit key lets any id be looked
  // up without narrowing, so a huge number cannot wrap onto a known cipher.
  static const std::map<int64_t, std::string> names = {
      {argon2id, "Argon2id"},
      {pbkdf2, "PBKDF2"},
      {hkdf, "HKDF"},
      {hChaCha20, "HChaCha20"},
      {aes128Gcm, "AES-128-GCM"},
      {aes192Gcm, "AES-192-GCM"},
      {aes256Gcm, "AES-256-GCM"},
      {chaCha20Poly1305, "ChaCha20-Poly1305"},
      {xChaCha20Poly1305, "XChaCha20-Poly1305"},
      {ascon128a, "Ascon-128a"},
      {aes128Cbc, "AES-128-CBC"},
      {aes192Cbc, "AES-192-CBC"},
      {aes256Cbc, "AES-256-CBC"},
      {aes128Ctr, "AES-128-CTR"},
      {aes192Ctr, "AES-192-CTR"},
      {aes256Ctr, "AES-256-CTR"},
      {chaCha20, "ChaCha20"},
      {xChaCha20, "XChaCha20"},
      {hmacSha256, "HMAC-SHA256"},
      {hmacSha384, "HMAC-SHA384"},
      {hmacSha512, "HMAC-SHA512"},
      {blake2b, "BLAKE2b"},
      {blake2s, "BLAKE2s"},
      {poly1305, "Poly1305"},
      {sha256, "SHA256"},
      {sha384, "SHA384"},
      {sha512, "SHA512"},
      {blake2bHash, "BLAKE2b-Hash"},
      {blake2sHash, "BLAKE2s-Hash"},
      {sha3_256, "SHA3-256"},
      {x25519, "X25519"},
      {x448, "X448"},
      {mlKem768, "ML-KEM-768"},
      {mlKem1024, "ML-KEM-1024"},
      {classicMcEliece, "Classic-McEliece"},
  };
  auto it = names.find(cipherId);
  if (it != names.end()) return it->second;
  return "Unknown Cipher (" + std::to_string(cipherId) + ")";
}

std::string zaqExecutionModeName(ZaqExecutionMode mode) {
  switch (mode) {
    case ZaqExecutionMode::strict:
      return "strict";
    case ZaqExecutionMode::efficient:
      return "efficient";
    case ZaqExecutionMode::auto_:
      return "auto";
  }
  // Reached only by a value that is none of the enumerators, for example one made by a cast.
  return "auto";
}

std::string toString(ZaqExecutionMode mode) {
  return "ZaqExecutionMode." + zaqExecutionModeName(mode);
}

namespace {

// Searches from both ends for a non-blank character. In a text of blanks only, `first` stops at
// the end and `last` at the beginning, so the comparison fails and the result is empty. The
// unsigned char parameter matters: isspace is undefined for negative values.
std::string trimmed(const std::string& text) {
  auto isBlank = [](unsigned char c) { return std::isspace(c) != 0; };
  auto first = std::find_if_not(text.begin(), text.end(), isBlank);
  auto last = std::find_if_not(text.rbegin(), text.rend(), isBlank).base();
  return first < last ? std::string(first, last) : std::string();
}

}  // namespace

ZaqExecutionMode zaqExecutionModeFromString(const std::string& text) {
  std::string t = trimmed(text);
  std::transform(t.begin(), t.end(), t.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (t == "strict") return ZaqExecutionMode::strict;
  if (t == "efficient") return ZaqExecutionMode::efficient;
  if (t == "auto") return ZaqExecutionMode::auto_;
  throw ZaqArgumentError("Unsupported ZAQ execution mode: " + text);
}

std::string zaqKdfFunctionName(ZaqKdfFunction function) {
  switch (function) {
    case ZaqKdfFunction::sha256:
      return "sha256";
    case ZaqKdfFunction::sha384:
      return "sha384";
    case ZaqKdfFunction::sha512:
      return "sha512";
    case ZaqKdfFunction::blake2b512:
      return "blake2b512";
  }
  return "sha256";
}

int zaqKdfFunctionValue(ZaqKdfFunction function) { return static_cast<int>(function); }

std::string toString(ZaqKdfFunction function) {
  return "ZaqKdfFunction." + zaqKdfFunctionName(function);
}

ZaqKdfFunction zaqKdfFunctionFromInt(int64_t value) {
  // The cast is valid because the enumerators run from 1 to 4 without a gap. A new enumerator
  // needs this range widened, and the one in normalizeZaqKdfFunctionValue too.
  if (value >= 1 && value <= 4) return static_cast<ZaqKdfFunction>(value);
  return ZaqKdfFunction::sha256;
}

int normalizeZaqKdfFunctionValue(const vessa::Value& value) {
  int64_t number = 0;
  if (value.isInt()) {
    number = value.asInt();
  } else {
    const std::string text = trimmed(value.isNull()   ? std::string()
                                     : value.isText() ? value.asText()
                                                      : value.toString());
    // from_chars accepts a minus sign but no plus, so one leading plus is skipped: " +3 " is read
    // as 3. A lone "+" is left in place and fails to parse.
    const char* begin = text.data() + (text.size() > 1 && text[0] == '+' ? 1 : 0);
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(begin, end, number);
    // Empty text, a number too large for 64 bits and trailing characters all end here: the text
    // "3.0" stops at the point and gives 1, not 3.
    if (ec != std::errc() || ptr != end) return 1;
  }
  return number >= 1 && number <= 4 ? static_cast<int>(number) : 1;
}
