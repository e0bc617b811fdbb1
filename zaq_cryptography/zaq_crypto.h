// ZaqCrypto: the one door to the native cipher library.
//
// Every operation runs in the calling worker (thread) and needs `init` to have completed in
// that worker first; otherwise it throws `ZaqBridgeStateError` without touching the library.
// Library errors come out as the `ZaqException` subclass of their variant; every other failure
// passes unchanged. The calls go straight into the linked library, so they finish before
// returning.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "zaq_cryptography/native/zaq_cryptography.h"
#include "zaq_cryptography/zaq_algorithms.h"
#include "zaq_cryptography/zaq_exception.h"
#include "zaq_cryptography/zaq_self_test_result.h"

class ZaqCrypto {
 public:
  using Bytes = std::vector<uint8_t>;

  // Once per worker. A second call in the same worker throws `ZaqBridgeStateError`, also after
  // a failed start-up: such a worker never gets the library (its callers keep their own flag).
  static void init();
  // Whether `init` completed in this worker.
  static bool isInitialized();

  // Ciphertext followed by the 16-byte tag. Absent associated data is the same as empty.
  static Bytes encryptAead(ZaqAeadAlgorithm algorithm, const Bytes& key, const Bytes& nonce,
                           const Bytes& plaintext,
                           const std::optional<Bytes>& associatedData = std::nullopt);
  // Takes ciphertext followed by its tag; a wrong key, nonce, associated data or tag throws
  // `ZaqAuthenticationFailed`.
  static Bytes decryptAead(ZaqAeadAlgorithm algorithm, const Bytes& key, const Bytes& nonce,
                           const Bytes& ciphertextWithTag,
                           const std::optional<Bytes>& associatedData = std::nullopt);
  static Bytes computeMac(ZaqMacAlgorithm algorithm, const Bytes& data, const Bytes& key);
  // False, not a failure, when the tag does not match.
  static bool verifyMac(ZaqMacAlgorithm algorithm, const Bytes& data, const Bytes& key,
                        const Bytes& tag);
  static Bytes hash(ZaqHashAlgorithm algorithm, const Bytes& data);

  // The same on the caller's memory, for layers that run in place. `sealAeadInPlace` turns the
  // `length` bytes at `data` into their ciphertext and writes the tag to the 16 bytes after
  // them; `openAeadInPlace` turns the ciphertext at `data` (its tag in the 16 bytes after it)
  // back into plaintext, or throws `ZaqAuthenticationFailed` and leaves zeros.
  static void sealAeadInPlace(ZaqAeadAlgorithm algorithm, const Bytes& key, const uint8_t* nonce,
                              size_t nonceLength, uint8_t* data, size_t length,
                              const std::optional<Bytes>& associatedData);
  static void openAeadInPlace(ZaqAeadAlgorithm algorithm, const Bytes& key, const uint8_t* nonce,
                              size_t nonceLength, uint8_t* data, size_t length,
                              const std::optional<Bytes>& associatedData);
  // The MAC or hash of `length` bytes at `data` into `out`, which has room for 64 bytes;
  // answers the length written.
  static size_t computeMacInto(ZaqMacAlgorithm algorithm, const uint8_t* data, size_t length,
                               const Bytes& key, uint8_t* out);
  static bool verifyMac(ZaqMacAlgorithm algorithm, const uint8_t* data, size_t length,
                        const Bytes& key, const uint8_t* tag, size_t tagLength);
  static size_t hashInto(ZaqHashAlgorithm algorithm, const uint8_t* data, size_t length,
                         uint8_t* out);
  static ZaqSelfTestResult runSelfTest();

  // The report of the library's self test in the bridge's own types.
  static ZaqSelfTestReport decodeSelfTestReport(const zaq_self_test_report& report);
};
