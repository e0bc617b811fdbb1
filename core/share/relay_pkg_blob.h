// The encrypted blob of a connection package:
//
//   salt (16) | AES-GCM nonce (12) | ciphertext (n - 44, may be empty) | GCM tag (16)
//
// The key is Argon2id over the share password (parallelism 4, 64 MiB, 1 pass, 32 bytes); the
// cipher AES-256-GCM without associated data. The plaintext is a protocol-buffer package whose
// kind the caller knows.
//
// Decryption is pure computation (the key derivation takes most of a second and 64 MiB), so
// callers run it off their event loop (see relay_pkg_import.h). Failures throw
// RelayPkgFormatError with a fixed text.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

using RelayPkgBytes = std::vector<uint8_t>;

struct RelayPkgBlob {
  static constexpr size_t kSaltLength = 16;
  static constexpr size_t kNonceLength = 12;
  static constexpr size_t kTagLength = 16;
  static constexpr size_t kMinLength = kSaltLength + kNonceLength + kTagLength;  // 44
  static constexpr size_t kKeyLength = 32;

  std::span<const uint8_t> salt;
  std::span<const uint8_t> nonce;
  std::span<const uint8_t> ciphertext;
  std::span<const uint8_t> tag;

  // Views into `blob` (which must outlive the result); throws for a blob that is too short.
  static RelayPkgBlob split(std::span<const uint8_t> blob);
};

using RelayPkgKey = std::array<uint8_t, RelayPkgBlob::kKeyLength>;
// Derives the key from the password and the salt; swapped out where the cost is unwanted.
using RelayPkgKeyDerivation =
    std::function<RelayPkgKey(const std::string& password, std::span<const uint8_t> salt)>;

// Argon2id: parallelism 4, 65,536 KiB, 1 iteration, no secret, no associated data.
RelayPkgKey deriveRelayPkgKey(const std::string& password, std::span<const uint8_t> salt);

// The plaintext; throws RelayPkgFormatError for a short blob or a wrong password / changed byte.
RelayPkgBytes decryptRelayPackage(std::span<const uint8_t> blob, const std::string& password);
RelayPkgBytes decryptRelayPackageWith(std::span<const uint8_t> blob, const std::string& password,
                                      const RelayPkgKeyDerivation& derive);
