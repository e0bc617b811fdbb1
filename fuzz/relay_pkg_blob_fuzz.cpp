// Arbitrary bytes as a connection-package blob, with the key derivation stubbed out so that a
// run is spent on the length checks and the cipher, not in Argon2id. Any input ends in a
// plaintext or a format failure; a plaintext is exactly the ciphertext's length.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>

#include "core/share/relay_pkg_blob.h"
#include "core/share/relay_pkg_errors.h"
#include "fuzz/relay_pkg_fuzz_key.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> blob(data, size);
  try {
    const RelayPkgBlob parts = RelayPkgBlob::split(blob);
    if (parts.salt.size() + parts.nonce.size() + parts.ciphertext.size() + parts.tag.size() != size)
      std::abort();
    const RelayPkgBytes plain = decryptRelayPackageWith(blob, "password", relay_pkg_fuzz::stubKey);
    if (plain.size() != size - RelayPkgBlob::kMinLength) std::abort();
  } catch (const RelayPkgFormatError&) {
  }
  return 0;
}
