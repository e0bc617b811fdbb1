// The native cipher library through its C interface: error tags, the self test over the
// built-in vectors, and a self test that must fail once a vector is altered.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/core/zaq/zaq_test_support.h"
#include "zaq_cryptography/native/zaq_cryptography.h"

namespace {

using zaqtest::fromHex;
using Report = std::unique_ptr<zaq_self_test_report, decltype(&zaq_self_test_report_free)>;

// Runs the given vectors and hands the report to a smart pointer that releases it with the
// library's own free function. Vectors that don't match still give ZAQ_OK, so callers judge the
// outcome from the report.
Report runVectors(const std::vector<zaq_kat_vector>& vectors) {
  zaq_self_test_report* raw = nullptr;
  zaq_error err{};
  // EXPECT is needed here because gtest's fatal ASSERT macros work only in functions returning
  // void.
  EXPECT_EQ(zaq_self_test_run(vectors.data(), vectors.size(), &raw, &err), ZAQ_OK) << err.text;
  return Report(raw, zaq_self_test_report_free);
}

// Copies the entries but not their strings: the copies still point at the library's text, so a
// test replaces a pointer and never writes through it.
std::vector<zaq_kat_vector> builtinVectors() {
  size_t count = 0;
  const zaq_kat_vector* v = zaq_self_test_vectors(&count);
  return std::vector<zaq_kat_vector>(v, v + count);
}

TEST(ZaqCryptographyLibrary, SelfTestPassesEveryBuiltInVector) {
  zaq_self_test_report* raw = nullptr;
  zaq_error err{};
  ASSERT_EQ(zaq_self_test(&raw, &err), ZAQ_OK);
  // Ownership is taken at once, so the report is freed even if a later check ends the test early.
  Report report(raw, zaq_self_test_report_free);
  std::vector<uint32_t> ids;
  for (size_t i = 0; i < report->result_count; ++i) {
    const auto& r = report->results[i];
    EXPECT_TRUE(r.passed) << r.algorithm_name << ": " << r.error_message;
    EXPECT_FALSE(r.has_error_message);
    ids.push_back(r.algorithm_id);
  }
  EXPECT_TRUE(report->all_passed);
  // AEADs, HChaCha20, both HMACs, SHA-512, BLAKE2b, X25519, Argon2id.
  EXPECT_EQ(ids, (std::vector<uint32_t>{12, 13, 4, 14, 30, 32, 42, 43, 50, 1}));
}

// Flipping one digit of any vector's known answer makes exactly that result fail.
TEST(ZaqCryptographyLibrary, SelfTestFailsWhenAVectorIsAltered) {
  const auto vectors = builtinVectors();
  for (size_t target = 0; target < vectors.size(); ++target) {
    auto altered = vectors;
    // The entry will point into this string, so it has to outlive the run; declaring it in the
    // loop body keeps it alive until the checks are done.
    std::string expected = altered[target].expected_hex;
    // The replacement always differs from the original digit: '0' becomes '1', and anything else
    // becomes '0'.
    expected[0] = expected[0] == '0' ? '1' : '0';
    altered[target].expected_hex = expected.c_str();
    Report report = runVectors(altered);
    SCOPED_TRACE(vectors[target].algorithm_name);
    EXPECT_FALSE(report->all_passed);
    // For target 2, result 2 must fail and all others must pass, so one bad vector neither stops
    // the run nor spoils its neighbours. The comparison with 0 turns the C flag into a bool.
    for (size_t i = 0; i < report->result_count; ++i)
      EXPECT_EQ(report->results[i].passed != 0, i != target) << report->results[i].error_message;
    EXPECT_TRUE(report->results[target].has_error_message);
    EXPECT_NE(std::string(report->results[target].error_message), "");
  }
}

// "All passed" would be trivially true for an empty list, so the library has to say false itself.
// ZaqSelfTestResult relies on this, since it takes the report's flag when there are no entries.
TEST(ZaqCryptographyLibrary, SelfTestOfNoVectorsIsNotAPass) {
  Report report = runVectors({});
  EXPECT_EQ(report->result_count, 0u);
  EXPECT_FALSE(report->all_passed);
}

// One faulty set of arguments, used for both encryption and decryption, with the error tag that
// both must report.
struct ErrorCase {
  const char* name;
  int32_t algorithm;
  size_t keyLen;
  size_t nonceLen;
  int32_t tag;
};

TEST(ZaqCryptographyLibrary, AeadArgumentErrorsCarryTheirTags) {
  // Each row breaks one thing and keeps the rest plausible, so the expected tag can't come from
  // another check. For example, "short key" pairs a 16-byte key with the correct 12-byte GCM
  // nonce.
  const ErrorCase cases[] = {
      {"ascon", ZAQ_AEAD_ASCON_128A, 16, 16, ZAQ_ERR_FEATURE_NOT_COMPILED},
      {"unknown algorithm", 9, 32, 12, ZAQ_ERR_UNSUPPORTED_ALGORITHM},
      {"negative algorithm", -1, 32, 12, ZAQ_ERR_UNSUPPORTED_ALGORITHM},
      {"short key", ZAQ_AEAD_AES_GCM_256, 16, 12, ZAQ_ERR_INVALID_KEY},
      {"long key", ZAQ_AEAD_CHACHA20_POLY1305, 33, 12, ZAQ_ERR_INVALID_KEY},
      {"gcm nonce", ZAQ_AEAD_AES_GCM_256, 32, 24, ZAQ_ERR_INVALID_NONCE},
      {"xchacha nonce", ZAQ_AEAD_XCHACHA20_POLY1305, 32, 12, ZAQ_ERR_INVALID_NONCE},
  };
  // The buffers are at least as long as the largest lengths in the table, 33 for keys and 24 for
  // nonces, so no case reads past the end. The 20 data bytes exceed the 16-byte tag, so decryption
  // isn't refused for short input.
  const std::vector<uint8_t> key(64, 7), nonce(24, 9), data(20, 1);
  std::vector<uint8_t> out(64);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    size_t n = 0;
    zaq_error err{};
    EXPECT_EQ(
        zaq_aead_encrypt(c.algorithm, key.data(), c.keyLen, nonce.data(), c.nonceLen, data.data(),
                         data.size(), nullptr, 0, out.data(), out.size(), &n, &err),
        ZAQ_FAILED);
    EXPECT_EQ(err.tag, c.tag);
    EXPECT_NE(std::string(err.text), "");
    // Clearing the error ensures that the tag checked next was set by the decryption and not left
    // over from the encryption.
    err = {};
    EXPECT_EQ(
        zaq_aead_decrypt(c.algorithm, key.data(), c.keyLen, nonce.data(), c.nonceLen, data.data(),
                         data.size(), nullptr, 0, out.data(), out.size(), &n, &err),
        ZAQ_FAILED);
    EXPECT_EQ(err.tag, c.tag);
  }
}

TEST(ZaqCryptographyLibrary, DecryptRejectsDamageWithoutReleasingPlaintext) {
  const std::vector<uint8_t> key(32, 1), nonce(12, 2), ad = {1, 2, 3};
  const std::vector<uint8_t> plain(40, 0x55);
  std::vector<uint8_t> sealed(plain.size() + ZAQ_AEAD_TAG_BYTES);
  size_t n = 0;
  zaq_error err{};
  ASSERT_EQ(
      zaq_aead_encrypt(ZAQ_AEAD_CHACHA20_POLY1305, key.data(), 32, nonce.data(), 12, plain.data(),
                       plain.size(), ad.data(), ad.size(), sealed.data(), sealed.size(), &n, &err),
      ZAQ_OK);
  // Byte 3 lies in the ciphertext, not in the tag, so this shows that the tag protects the
  // encrypted data.
  sealed[3] ^= 0x80;
  // The 0xAA filling makes the later check meaningful: a zeroed buffer would look the same whether
  // or not the library had cleared it.
  std::vector<uint8_t> out(sealed.size(), 0xAA);
  EXPECT_EQ(
      zaq_aead_decrypt(ZAQ_AEAD_CHACHA20_POLY1305, key.data(), 32, nonce.data(), 12, sealed.data(),
                       sealed.size(), ad.data(), ad.size(), out.data(), out.size(), &n, &err),
      ZAQ_FAILED);
  EXPECT_EQ(err.tag, ZAQ_ERR_AUTHENTICATION_FAILED);
  // Unlike the argument errors, a failed authentication carries no text, only its tag.
  EXPECT_EQ(std::string(err.text), "");
  // The 40 bytes where the plaintext would go must read as zero, so a caller that ignores the
  // return value gets nothing of the message.
  EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + 40), std::vector<uint8_t>(40, 0));

  // Shorter than a tag, and an output buffer too small for the plaintext.
  EXPECT_EQ(zaq_aead_decrypt(ZAQ_AEAD_CHACHA20_POLY1305, key.data(), 32, nonce.data(), 12,
                             sealed.data(), 15, nullptr, 0, out.data(), out.size(), &n, &err),
            ZAQ_FAILED);
  EXPECT_EQ(err.tag, ZAQ_ERR_INVALID_INPUT);
  // The input is also damaged and lacks its associated data, so authentication would fail as well.
  // Getting the invalid-input tag shows that the output size, 10 against the needed 40, is checked
  // first.
  EXPECT_EQ(zaq_aead_decrypt(ZAQ_AEAD_CHACHA20_POLY1305, key.data(), 32, nonce.data(), 12,
                             sealed.data(), sealed.size(), nullptr, 0, out.data(), 10, &n, &err),
            ZAQ_FAILED);
  EXPECT_EQ(err.tag, ZAQ_ERR_INVALID_INPUT);
}

TEST(ZaqCryptographyLibrary, MacAndHashRefuseUnknownAlgorithmsAndNullBuffers) {
  uint8_t out[64];
  size_t n = 0;
  zaq_error err{};
  const uint8_t key[32] = {};
  EXPECT_EQ(zaq_mac_compute(1, key, 32, nullptr, 0, out, sizeof out, &n, &err), ZAQ_FAILED);
  EXPECT_EQ(err.tag, ZAQ_ERR_UNSUPPORTED_ALGORITHM);
  EXPECT_EQ(zaq_hash(0, nullptr, 0, out, sizeof out, &n, &err), ZAQ_FAILED);
  EXPECT_EQ(err.tag, ZAQ_ERR_UNSUPPORTED_ALGORITHM);
  // A null pointer is refused only with a non-zero length; the call at the end of this test passes
  // null with length 0 and succeeds.
  EXPECT_EQ(zaq_hash(ZAQ_HASH_SHA512, nullptr, 5, out, sizeof out, &n, &err), ZAQ_FAILED);
  EXPECT_EQ(err.tag, ZAQ_ERR_INVALID_INPUT);
  // 63 bytes is one short of a SHA-512 digest, so the call fails instead of returning a truncated
  // hash.
  EXPECT_EQ(zaq_hash(ZAQ_HASH_SHA512, key, 5, out, 63, &n, &err), ZAQ_FAILED);
  EXPECT_EQ(err.tag, ZAQ_ERR_INVALID_INPUT);
  // The empty input hashes (SHA-512 of nothing, FIPS 180-4).
  ASSERT_EQ(zaq_hash(ZAQ_HASH_SHA512, nullptr, 0, out, sizeof out, &n, &err), ZAQ_OK);
  EXPECT_EQ(zaqtest::toHex(vessa::Bytes(out, out + n)).substr(0, 16), "cf83e1357eefb8bd");
}

TEST(ZaqCryptographyLibrary, AcceptsCallsFromSeveralThreadsAtOnce) {
  std::vector<std::thread> threads;
  // Each thread writes only its own element, so no lock is needed. That wouldn't hold for
  // std::vector<bool>, which packs neighbouring elements together.
  std::vector<int> failures(4, 0);
  for (int t = 0; t < 4; ++t) {
    // `t` is captured by value because the loop variable changes while the threads run.
    threads.emplace_back([t, &failures] {
      const std::vector<uint8_t> key(32, static_cast<uint8_t>(t)), nonce(24, 3);
      for (int i = 0; i < 200; ++i) {
        // Lengths run from 0 to 199, covering the empty message and sizes on both sides of the
        // cipher's 64-byte blocks.
        std::vector<uint8_t> plain(static_cast<size_t>(i), static_cast<uint8_t>(i));
        std::vector<uint8_t> sealed(plain.size() + 16), back(plain.size() + 16);
        size_t n = 0, m = 0;
        zaq_error err{};
        // The chain counts on ZAQ_OK being zero. It stops at the first failure, so `n` is used
        // only after a successful encryption and `m` only after a successful decryption.
        if (zaq_aead_encrypt(ZAQ_AEAD_XCHACHA20_POLY1305, key.data(), 32, nonce.data(), 24,
                             plain.data(), plain.size(), nullptr, 0, sealed.data(), sealed.size(),
                             &n, &err) ||
            zaq_aead_decrypt(ZAQ_AEAD_XCHACHA20_POLY1305, key.data(), 32, nonce.data(), 24,
                             sealed.data(), n, nullptr, 0, back.data(), back.size(), &m, &err) ||
            std::vector<uint8_t>(back.begin(), back.begin() + m) != plain)
          ++failures[t];
      }
    });
  }
  // The joins have to come before the counters are read; until then the threads may still be
  // writing them.
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures, std::vector<int>(4, 0));
}

}  // namespace
