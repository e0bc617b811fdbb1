// ZaqCrypto, the bridge to the native library: per-worker initialisation, the exception
// family, AEAD/MAC/hash calls and the self-test result.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>

#include "tests/core/zaq/zaq_test_support.h"
#include "zaq_cryptography/zaq_crypto.h"

namespace {

using Bytes = ZaqCrypto::Bytes;
using zaqtest::bytesOf;
using zaqtest::fromHex;
using zaqtest::toHex;

// Runs `body` on a fresh thread, i.e. in a worker whose bridge is untouched.
void inFreshWorker(const std::function<void()>& body) {
  // An exception that escapes `body` would end the whole process, so a body has to catch whatever
  // it expects to be thrown.
  std::thread t(body);
  // Joining before the return lets a body capture the caller's locals by reference, and makes its
  // expectations count before the test ends.
  t.join();
}

// SetUp runs before each TEST_F, so these tests start with the native side ready. The
// ZaqCryptoInit tests use plain TEST because they need a bridge nobody has initialised yet.
class ZaqCryptoBridge : public ::testing::Test {
 protected:
  void SetUp() override { zaqtest::ensureNative(); }
  // The key and nonce are fixed so that repeated encryptions give identical bytes, which the
  // associated-data test relies on. Their 32 and 12 bytes suit AES-256-GCM and ChaCha20-Poly1305,
  // while XChaCha20-Poly1305 needs a 24-byte nonce and rejects this one.
  const Bytes key_ = Bytes(32, 0x42);
  const Bytes nonce_ = Bytes(12, 0x24);
};

TEST(ZaqCryptoInit, CallsBeforeInitFailWithTheStateFailure) {
  inFreshWorker([] {
    EXPECT_FALSE(ZaqCrypto::isInitialized());
    EXPECT_THROW(ZaqCrypto::hash(ZaqHashAlgorithm::sha512, {}), ZaqBridgeStateError);
    // Key and nonce have valid lengths for AES-256-GCM, so the state failure can't be mistaken for
    // an argument error.
    EXPECT_THROW(ZaqCrypto::encryptAead(ZaqAeadAlgorithm::aesGcm256, Bytes(32), Bytes(12), {}),
                 ZaqBridgeStateError);
    EXPECT_THROW(ZaqCrypto::runSelfTest(), ZaqBridgeStateError);
  });
}

TEST(ZaqCryptoInit, SecondInitInTheSameWorkerFailsAndKeepsTheFirst) {
  inFreshWorker([] {
    ZaqCrypto::init();
    // A try block is used instead of EXPECT_THROW because the message is checked too. ADD_FAILURE
    // covers the case where nothing is thrown.
    try {
      ZaqCrypto::init();
      ADD_FAILURE() << "second init succeeded";
    } catch (const ZaqBridgeStateError& e) {
      EXPECT_NE(std::string(e.what()).find("already initialized"), std::string::npos);
    }
    EXPECT_TRUE(ZaqCrypto::isInitialized());
    // A real call shows that the refused init left the first one usable, not merely flagged as
    // initialised. SHA-512 gives 512 bits, hence 64 bytes, even for empty input.
    EXPECT_EQ(ZaqCrypto::hash(ZaqHashAlgorithm::sha512, {}).size(), 64u);
  });
  // Initialisation is per worker: another fresh worker starts uninitialised.
  inFreshWorker([] { EXPECT_FALSE(ZaqCrypto::isInitialized()); });
}

TEST(ZaqException, FromMapsEveryVariantToItsClass) {
  using V = ZaqCryptoError::Variant;
  // authenticationFailed is left out of the table because it doesn't follow the common pattern:
  // its message is fixed, not taken from the error. It is checked separately after the loop.
  const struct {
    V variant;
    const char* className;
  } cases[] = {
      {V::unsupportedAlgorithm, "ZaqUnsupportedAlgorithm"},
      {V::invalidKey, "ZaqInvalidKey"},
      {V::invalidNonce, "ZaqInvalidNonce"},
      {V::invalidInput, "ZaqInvalidInput"},
      {V::featureNotCompiled, "ZaqFeatureNotCompiled"},
      {V::internalError, "ZaqInternalError"},
  };
  for (const auto& c : cases) {
    auto e = ZaqException::from({c.variant, "why"});
    EXPECT_EQ(e->className(), c.className);
    EXPECT_EQ(e->message(), "why");
    // The text form is class name, colon, message: invalidKey with "why" becomes "ZaqInvalidKey:
    // why".
    EXPECT_EQ(e->toString(), std::string(c.className) + ": why");
  }
  auto a = ZaqException::from({V::authenticationFailed, ""});
  EXPECT_EQ(a, ZaqException::from({V::authenticationFailed, ""}));  // one shared instance
  // The error was built with an empty text, so the words after the colon come from the exception
  // class itself.
  EXPECT_EQ(a->toString(), "ZaqAuthenticationFailed: authentication failed");
  EXPECT_THROW(a->raise(), ZaqAuthenticationFailed);
  // raise() has to throw the concrete subclass. Throwing a copy of the base class would lose the
  // type, and handlers for ZaqInvalidKey would no longer match.
  EXPECT_THROW(ZaqException::from({V::invalidKey, "k"})->raise(), ZaqInvalidKey);
}

TEST(ZaqException, WireTagsAndEquality) {
  EXPECT_EQ(ZaqCryptoError::fromTag(2, "n"),
            (ZaqCryptoError{ZaqCryptoError::Variant::invalidNonce, "n"}));
  EXPECT_NE(ZaqCryptoError::fromTag(1, "a"), ZaqCryptoError::fromTag(1, "b"));
  // Tag 3 drops the text it is given, unlike tags 1 and 2, whose text is kept and takes part in
  // equality.
  EXPECT_EQ(ZaqCryptoError::fromTag(3, "ignored").text, "");
  // Numbers just outside the known range, 7 above and -1 below, throw instead of being mapped to
  // some variant.
  EXPECT_THROW(ZaqCryptoError::fromTag(7, ""), ZaqUnimplementedError);
  EXPECT_THROW(ZaqCryptoError::fromTag(-1, ""), ZaqUnimplementedError);
}

TEST_F(ZaqCryptoBridge, FlippedTagFailsAuthentication) {
  const Bytes plain = bytesOf("attack at dawn");
  for (auto alg : {ZaqAeadAlgorithm::aesGcm256, ZaqAeadAlgorithm::chaCha20Poly1305}) {
    Bytes sealed = ZaqCrypto::encryptAead(alg, key_, nonce_, plain, bytesOf("ad"));
    // The output is the ciphertext followed by a 16-byte tag: 14 bytes of plaintext give 30.
    ASSERT_EQ(sealed.size(), plain.size() + 16);
    // The last byte belongs to the tag, so the ciphertext stays intact and one wrong tag bit alone
    // must cause the rejection.
    sealed.back() ^= 1;
    try {
      ZaqCrypto::decryptAead(alg, key_, nonce_, sealed, bytesOf("ad"));
      ADD_FAILURE() << "tampered tag accepted";
    } catch (const ZaqAuthenticationFailed& e) {
      EXPECT_EQ(e.message(), "authentication failed");
    }
  }
}

TEST_F(ZaqCryptoBridge, AbsentAndEmptyAssociatedDataAreTheSame) {
  const Bytes plain = bytesOf("x");
  const Bytes a = ZaqCrypto::encryptAead(ZaqAeadAlgorithm::aesGcm256, key_, nonce_, plain);
  const Bytes b = ZaqCrypto::encryptAead(ZaqAeadAlgorithm::aesGcm256, key_, nonce_, plain, Bytes{});
  // Comparing ciphertexts makes sense only because key, nonce and plaintext are the same in both
  // calls.
  EXPECT_EQ(a, b);
  // The two decryptions are crossed: `a` was sealed without associated data and is opened with an
  // empty one, `b` the other way round.
  EXPECT_EQ(ZaqCrypto::decryptAead(ZaqAeadAlgorithm::aesGcm256, key_, nonce_, a, Bytes{}), plain);
  EXPECT_EQ(ZaqCrypto::decryptAead(ZaqAeadAlgorithm::aesGcm256, key_, nonce_, b), plain);
  // Without this case, a bridge that ignored associated data altogether would pass the checks
  // above.
  EXPECT_THROW(
      ZaqCrypto::decryptAead(ZaqAeadAlgorithm::aesGcm256, key_, nonce_, a, bytesOf("other")),
      ZaqAuthenticationFailed);
}

TEST_F(ZaqCryptoBridge, LibraryErrorsArriveAsTheirSubclass) {
  EXPECT_THROW(ZaqCrypto::encryptAead(ZaqAeadAlgorithm::ascon128A, Bytes(16), Bytes(16), {}),
               ZaqFeatureNotCompiled);
  // 31 bytes is one short of the AES-256 key length; the nonce is valid, so only the key can be at
  // fault.
  EXPECT_THROW(ZaqCrypto::encryptAead(ZaqAeadAlgorithm::aesGcm256, Bytes(31), nonce_, {}),
               ZaqInvalidKey);
  EXPECT_THROW(ZaqCrypto::encryptAead(ZaqAeadAlgorithm::xChaCha20Poly1305, key_, nonce_, {}),
               ZaqInvalidNonce);
  // The cast forces a number that is no valid hash algorithm through the typed interface, so the
  // refusal has to come at run time.
  EXPECT_THROW(ZaqCrypto::hash(static_cast<ZaqHashAlgorithm>(7), {}), ZaqUnsupportedAlgorithm);
  // 15 bytes can't even hold the 16-byte tag, so this is reported as invalid input and not as a
  // failed authentication.
  EXPECT_THROW(ZaqCrypto::decryptAead(ZaqAeadAlgorithm::aesGcm256, key_, nonce_, Bytes(15)),
               ZaqInvalidInput);
}

TEST_F(ZaqCryptoBridge, MacsAndHashesMatchTheStandards) {
  const Bytes data = bytesOf("what do ya want for nothing?");
  const Bytes key = bytesOf("Jefe");
  // RFC 4231 test case 2.
  const Bytes tag256 = ZaqCrypto::computeMac(ZaqMacAlgorithm::hmacSha256, data, key);
  EXPECT_EQ(toHex(tag256), "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
  EXPECT_EQ(ZaqCrypto::computeMac(ZaqMacAlgorithm::hmacSha512, data, key).size(), 64u);
  EXPECT_TRUE(ZaqCrypto::verifyMac(ZaqMacAlgorithm::hmacSha256, data, key, tag256));
  Bytes wrong = tag256;
  wrong[31] ^= 1;
  EXPECT_FALSE(ZaqCrypto::verifyMac(ZaqMacAlgorithm::hmacSha256, data, key, wrong));
  // A tag cut to 31 bytes gives false, just as a wrong one does; a length mismatch doesn't throw.
  EXPECT_FALSE(ZaqCrypto::verifyMac(ZaqMacAlgorithm::hmacSha256, data, key,
                                    Bytes(tag256.begin(), tag256.end() - 1)));
  // RFC 7693 appendix A.
  EXPECT_EQ(toHex(ZaqCrypto::hash(ZaqHashAlgorithm::blake2B512, bytesOf("abc"))).substr(0, 16),
            "ba80a53f981c4d0d");
  EXPECT_EQ(toHex(ZaqCrypto::hash(ZaqHashAlgorithm::sha512, bytesOf("abc"))).substr(0, 16),
            "ddaf35a193617aba");
}

TEST_F(ZaqCryptoBridge, SelfTestPasses) {
  const ZaqSelfTestResult result = ZaqCrypto::runSelfTest();
  EXPECT_TRUE(result.allPassed());
  EXPECT_TRUE(result.failures().empty());
  // One result per built-in vector, so adding or removing a vector means changing this count and
  // the id list in the library test.
  EXPECT_EQ(result.results().size(), 10u);
  EXPECT_NE(result.providerName().find("zaq_cryptography"), std::string::npos);
}

TEST(ZaqSelfTestResult, AlteredVectorReachesTheCallerAsAFailure) {
  size_t count = 0;
  const zaq_kat_vector* builtin = zaq_self_test_vectors(&count);
  // The built-in table is const, so the entry is altered in a copy.
  std::vector<zaq_kat_vector> vectors(builtin, builtin + count);
  // The index depends on the table's order: ChaCha20-Poly1305, id 13, is the second entry.
  vectors[1].input_hex = "00";  // ChaCha20-Poly1305 with another plaintext
  zaq_self_test_report* raw = nullptr;
  zaq_error err{};
  // The run itself returns ZAQ_OK although a vector fails; the mismatch shows up only inside the
  // report.
  ASSERT_EQ(zaq_self_test_run(vectors.data(), vectors.size(), &raw, &err), ZAQ_OK);
  const ZaqSelfTestReport report = ZaqCrypto::decodeSelfTestReport(*raw);
  // The report is freed right after decoding, so everything checked below has to come from the
  // decoded C++ copy.
  zaq_self_test_report_free(raw);
  const ZaqSelfTestResult result = ZaqSelfTestResult::fromReport(report);
  EXPECT_FALSE(result.allPassed());
  ASSERT_EQ(result.failures().size(), 1u);
  EXPECT_EQ(result.failures()[0].algorithmId(), 13);
  EXPECT_EQ(result.failures()[0].algorithmName(), "ChaCha20-Poly1305");
  EXPECT_TRUE(result.failures()[0].errorMessage().has_value());
}

TEST(ZaqSelfTestResult, FromReportKeepsOrderAndNeverCallsAFailureAPass) {
  ZaqSelfTestReport empty{"lib", {}, false};
  EXPECT_TRUE(ZaqSelfTestResult::fromReport(empty).failures().empty());
  // With no results there are no failures either, so an empty failure list alone doesn't mean
  // success; the report's own flag decides here.
  EXPECT_FALSE(ZaqSelfTestResult::fromReport(empty).allPassed());
  empty.allPassed = true;
  EXPECT_TRUE(ZaqSelfTestResult::fromReport(empty).allPassed());

  // A report that claims success while one algorithm failed is read as a failure.
  ZaqSelfTestReport inconsistent{
      "lib", {{1, "a", true, std::nullopt}, {2, "b", false, "bad"}, {3, "c", true, {}}}, true};
  const auto result = ZaqSelfTestResult::fromReport(inconsistent);
  // The result passes only if the flag is true and no single entry failed. Here the flag is true
  // but entry "b" failed, so the answer is false.
  EXPECT_FALSE(result.allPassed());
  ASSERT_EQ(result.results().size(), 3u);
  // All three entries stay in report order, so the failed one in the middle doesn't shift "c" from
  // index 2.
  EXPECT_EQ(result.results()[2].algorithmId(), 3);
  ASSERT_EQ(result.failures().size(), 1u);
  EXPECT_EQ(result.failures()[0].algorithmName(), "b");
  EXPECT_EQ(result.failures()[0].errorMessage(), "bad");
}

}  // namespace
