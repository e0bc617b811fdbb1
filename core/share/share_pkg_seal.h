// Share packages leave the device sealed. The invite code is the only secret: the package key
// and the id the share relay stores the package under are both derived from it, on separate
// labels, so the relay learns neither the code nor anything inside the package, and a holder
// of the code finds and opens it.
//
//   key       = HKDF-SHA-256(code, info "vornel-share-package-key"), 32 bytes
//   lookup id = HKDF-SHA-256(code, info "vornel-share-package-id"), 16 bytes as a UUID text
//   sealed    = nonce (24) | XChaCha20-Poly1305(package bytes, ad = lookup id) with its tag
//
// The code is read in lower case, the form that `parseInviteCode` gives.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

class SharePkgSeal {
 public:
  static constexpr size_t kNonceLength = 24;
  static constexpr size_t kTagLength = 16;

  // Lower-case 8-4-4-4-12 text.
  static std::string lookupId(const std::string& inviteCode);
  static std::vector<uint8_t> seal(std::span<const uint8_t> packageBytes,
                                   const std::string& inviteCode);
  // The package bytes, or none when the bytes were not sealed with this code or were changed.
  [[nodiscard]] static std::optional<std::vector<uint8_t>> open(std::span<const uint8_t> sealed,
                                                                const std::string& inviteCode);

  SharePkgSeal() = delete;
};
