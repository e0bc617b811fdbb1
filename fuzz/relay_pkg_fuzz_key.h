// The key derivation that relay_pkg_blob_fuzz puts in place of Argon2id, shared with the corpus
// writer so that its seed blobs open: the key is the salt, repeated.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <span>
#include <string>

#include "core/share/relay_pkg_blob.h"

namespace relay_pkg_fuzz {

inline RelayPkgKey stubKey(const std::string&, std::span<const std::uint8_t> salt) {
  if (salt.size() != RelayPkgBlob::kSaltLength) std::abort();
  RelayPkgKey key{};
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = salt[i % salt.size()];
  return key;
}

}  // namespace relay_pkg_fuzz
