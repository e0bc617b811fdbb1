/*
 * Passes AEAD, MAC, hash and self-test requests to the C library and turns its status codes into
 * exceptions. A library operation first tests the thread's `bridge` flags, then calls with a fresh
 * `zaq_error`, and `check` throws if the status is not ZAQ_OK. `encryptAead`, `computeMac` and
 * `hash` size a buffer and delegate to the pointer versions, while `decryptAead` calls the library
 * itself. `init` has to succeed on the same thread beforehand, since the flags are thread-local.
 */
#include "zaq_cryptography/zaq_crypto.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>

namespace {

// Per worker: the bridge exists from the moment start-up begins; it is ready once both
// start-up calls succeeded.
struct BridgeState {
  bool exists = false;
  bool ready = false;
};
thread_local BridgeState bridge;

void requireReady() {
  if (!bridge.ready)
    throw ZaqBridgeStateError(
        "ZaqCrypto is not initialized in this worker: call ZaqCrypto.init() first");
}

// Throws unless `rc` is ZAQ_OK. `raise` is virtual, so the concrete subclass is thrown although
// `from` returns a base pointer: tag 1 arrives as `ZaqInvalidKey`. A tag outside 0 to 6 leaves as
// `ZaqUnimplementedError` from `fromTag`.
void check(int rc, const zaq_error& err) {
  if (rc == ZAQ_OK) return;
  ZaqException::from(ZaqCryptoError::fromTag(err.tag, err.text))->raise();
}

std::string hex64(uint64_t v) {
  char buf[19];
  std::snprintf(buf, sizeof buf, "0x%016llx", static_cast<unsigned long long>(v));
  return buf;
}

const uint8_t* ptr(const std::optional<ZaqCrypto::Bytes>& b) { return b ? b->data() : nullptr; }
size_t len(const std::optional<ZaqCrypto::Bytes>& b) { return b ? b->size() : 0; }

// Both AEAD directions of the library share one call shape; here they run in place.
using AeadCall = int (*)(int32_t, const uint8_t*, size_t, const uint8_t*, size_t, const uint8_t*,
                         size_t, const uint8_t*, size_t, uint8_t*, size_t, size_t*, zaq_error*);

// `data` is both input and output, and the two lengths differ by the tag: for 100 bytes of text,
// sealing passes 100 in and 116 out, opening 116 in and 100 out. `err` reaches `check` by
// reference, so it is read after the call has filled it.
void aeadInPlace(AeadCall call, ZaqAeadAlgorithm algorithm, const ZaqCrypto::Bytes& key,
                 const uint8_t* nonce, size_t nonceLength, uint8_t* data, size_t inLength,
                 size_t outCapacity, const std::optional<ZaqCrypto::Bytes>& associatedData) {
  requireReady();
  size_t n = 0;
  zaq_error err{};
  check(call(static_cast<int32_t>(algorithm), key.data(), key.size(), nonce, nonceLength, data,
             inLength, ptr(associatedData), len(associatedData), data, outCapacity, &n, &err),
        err);
}

}  // namespace

void ZaqCrypto::init() {
  if (bridge.exists) throw ZaqBridgeStateError("ZaqCrypto is already initialized in this worker");
  const uint64_t found = zaq_interface_hash();
  // Compared before `exists` is set, so after a mismatch a further `init` repeats this check
  // instead of reporting a double start.
  if (found != ZAQ_INTERFACE_HASH)
    throw ZaqBridgeStateError("zaq_cryptography interface hash mismatch: built against " +
                              hex64(ZAQ_INTERFACE_HASH) + ", library has " + hex64(found));
  // Set ahead of the two start-up calls so that it stays true when either fails, which stops a
  // second attempt on this thread.
  bridge.exists = true;
  zaq_error err{};
  if (zaq_library_start(&err) != ZAQ_OK)
    throw ZaqBridgeFailure(std::string("zaq_cryptography start-up failed: ") + err.text);
  if (zaq_init(&err) != ZAQ_OK) throw ZaqBridgeFailure(std::string("zaqInit failed: ") + err.text);
  bridge.ready = true;
}

bool ZaqCrypto::isInitialized() { return bridge.ready; }

ZaqCrypto::Bytes ZaqCrypto::encryptAead(ZaqAeadAlgorithm algorithm, const Bytes& key,
                                        const Bytes& nonce, const Bytes& plaintext,
                                        const std::optional<Bytes>& associatedData) {
  requireReady();
  // Sealing overwrites its buffer, so the plaintext is copied; the extra room takes the tag, and
  // an empty plaintext gives the tag alone.
  Bytes out(plaintext.size() + ZAQ_AEAD_TAG_BYTES);
  std::copy(plaintext.begin(), plaintext.end(), out.begin());
  sealAeadInPlace(algorithm, key, nonce.data(), nonce.size(), out.data(), plaintext.size(),
                  associatedData);
  return out;
}

ZaqCrypto::Bytes ZaqCrypto::decryptAead(ZaqAeadAlgorithm algorithm, const Bytes& key,
                                        const Bytes& nonce, const Bytes& ciphertextWithTag,
                                        const std::optional<Bytes>& associatedData) {
  requireReady();
  // Sized to the whole input as an upper bound: subtracting the tag length would wrap for an input
  // shorter than a tag. `resize` then cuts the surplus, 116 to 100 when the library reports 100.
  Bytes out(ciphertextWithTag.size());
  size_t n = 0;
  zaq_error err{};
  check(
      zaq_aead_decrypt(static_cast<int32_t>(algorithm), key.data(), key.size(), nonce.data(),
                       nonce.size(), ciphertextWithTag.data(), ciphertextWithTag.size(),
                       ptr(associatedData), len(associatedData), out.data(), out.size(), &n, &err),
      err);
  out.resize(n);
  return out;
}

void ZaqCrypto::sealAeadInPlace(ZaqAeadAlgorithm algorithm, const Bytes& key, const uint8_t* nonce,
                                size_t nonceLength, uint8_t* data, size_t length,
                                const std::optional<Bytes>& associatedData) {
  aeadInPlace(zaq_aead_encrypt, algorithm, key, nonce, nonceLength, data, length,
              length + ZAQ_AEAD_TAG_BYTES, associatedData);
}

void ZaqCrypto::openAeadInPlace(ZaqAeadAlgorithm algorithm, const Bytes& key, const uint8_t* nonce,
                                size_t nonceLength, uint8_t* data, size_t length,
                                const std::optional<Bytes>& associatedData) {
  aeadInPlace(zaq_aead_decrypt, algorithm, key, nonce, nonceLength, data,
              length + ZAQ_AEAD_TAG_BYTES, length, associatedData);
}

ZaqCrypto::Bytes ZaqCrypto::computeMac(ZaqMacAlgorithm algorithm, const Bytes& data,
                                       const Bytes& key) {
  // The digest length is known only after the call, so the largest size is allocated and then cut,
  // to 32 for HMAC-SHA-256.
  Bytes out(ZAQ_MAX_DIGEST_BYTES);
  out.resize(computeMacInto(algorithm, data.data(), data.size(), key, out.data()));
  return out;
}

// The library is told a capacity of ZAQ_MAX_DIGEST_BYTES whatever the algorithm, so `out` needs
// that room even for a shorter MAC.
size_t ZaqCrypto::computeMacInto(ZaqMacAlgorithm algorithm, const uint8_t* data, size_t length,
                                 const Bytes& key, uint8_t* out) {
  requireReady();
  size_t n = 0;
  zaq_error err{};
  check(zaq_mac_compute(static_cast<int32_t>(algorithm), key.data(), key.size(), data, length, out,
                        ZAQ_MAX_DIGEST_BYTES, &n, &err),
        err);
  return n;
}

bool ZaqCrypto::verifyMac(ZaqMacAlgorithm algorithm, const Bytes& data, const Bytes& key,
                          const Bytes& tag) {
  return verifyMac(algorithm, data.data(), data.size(), key, tag.data(), tag.size());
}

bool ZaqCrypto::verifyMac(ZaqMacAlgorithm algorithm, const uint8_t* data, size_t length,
                          const Bytes& key, const uint8_t* tag, size_t tagLength) {
  requireReady();
  // The verdict arrives here, apart from the status: a mismatch leaves 0, while a status other
  // than ZAQ_OK throws.
  int matches = 0;
  zaq_error err{};
  check(zaq_mac_verify(static_cast<int32_t>(algorithm), key.data(), key.size(), data, length, tag,
                       tagLength, &matches, &err),
        err);
  return matches != 0;
}

ZaqCrypto::Bytes ZaqCrypto::hash(ZaqHashAlgorithm algorithm, const Bytes& data) {
  Bytes out(ZAQ_MAX_DIGEST_BYTES);
  out.resize(hashInto(algorithm, data.data(), data.size(), out.data()));
  return out;
}

size_t ZaqCrypto::hashInto(ZaqHashAlgorithm algorithm, const uint8_t* data, size_t length,
                           uint8_t* out) {
  requireReady();
  size_t n = 0;
  zaq_error err{};
  check(
      zaq_hash(static_cast<int32_t>(algorithm), data, length, out, ZAQ_MAX_DIGEST_BYTES, &n, &err),
      err);
  return n;
}

ZaqSelfTestResult ZaqCrypto::runSelfTest() {
  requireReady();
  zaq_self_test_report* raw = nullptr;
  zaq_error err{};
  check(zaq_self_test(&raw, &err), err);
  // Owned from here on, so the report is freed even if decoding throws. The decoded result holds
  // its own copies and outlives it.
  std::unique_ptr<zaq_self_test_report, decltype(&zaq_self_test_report_free)> owned(
      raw, zaq_self_test_report_free);
  return ZaqSelfTestResult::fromReport(decodeSelfTestReport(*owned));
}

ZaqSelfTestReport ZaqCrypto::decodeSelfTestReport(const zaq_self_test_report& report) {
  ZaqSelfTestReport out;
  out.providerName = report.provider_name;
  out.allPassed = report.all_passed != 0;
  for (size_t i = 0; i < report.result_count; ++i) {
    const zaq_algo_test_result& r = report.results[i];
    ZaqAlgoTestResult dto;
    dto.algorithmId = r.algorithm_id;
    dto.algorithmName = r.algorithm_name;
    dto.passed = r.passed != 0;
    // `error_message` is read only when its flag is set; otherwise the optional stays absent.
    if (r.has_error_message) dto.errorMessage = std::string(r.error_message);
    out.results.push_back(std::move(dto));
  }
  return out;
}
