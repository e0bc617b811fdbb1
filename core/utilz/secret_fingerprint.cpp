/*
 * Hashes the value with libsodium's SHA-256; 8 digest bytes become 16 hex digits, and the 17th
 * char holds the closing NUL.
 */
#include "core/utilz/secret_fingerprint.h"

#include <sodium.h>

std::string secretFingerprint(std::string_view secret) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(secret.data()), secret.size());
  char hex[17];
  sodium_bin2hex(hex, sizeof hex, digest, 8);
  return std::string(hex, 16);
}
