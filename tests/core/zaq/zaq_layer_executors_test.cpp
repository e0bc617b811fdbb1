// Layer executors: both providers write one layer format (each reads the other's), keys are
// per layer, failures carry their fixed texts, and Argon2id matches an independent
// implementation.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/zaq/crypto_wolf_ssl.h"
#include "core/zaq/crypto_worker_layers.h"
#include "core/zaq/zaq_cryptography_executor.h"
#include "core/zaq/zaq_errors.h"
#include "core/zaq/zaq_layer_keys.h"
#include "tests/core/zaq/zaq_test_support.h"

namespace {

using Bytes = vessa::Bytes;
using zaqtest::bytesOf;
using zaqtest::paramsWithRoot;

// Holds both providers and one set of parameters with a root key. googletest builds a new fixture
// for each test, so members a test uses are not shared with the next one.
class ZaqLayerExecutors : public ::testing::Test {
 protected:
  void SetUp() override { zaqtest::ensureNative(); }

  // The two providers are sibling types, so the conditional operator needs one branch cast to the
  // base; the other then converts to it, and the caller gets a reference to the member, not a
  // copy.
  ZaqCipherExecutor& provider(bool native) {
    return native ? static_cast<ZaqCipherExecutor&>(native_) : software_;
  }

  // The failure text of a layer decryption, or "" when it succeeded.
  std::string decryptError(bool native, const Bytes& data, int cipher, const vessa::Map& params,
                           int layer, const std::optional<Bytes>& ad) {
    // An empty string stands for success, so callers can compare the outcome of a good and a
    // failing decryption with one EXPECT_EQ. The exception type is lost here; tests that care
    // about it call the provider directly.
    try {
      provider(native).executeSingleCipher(data, cipher, params, false, layer, ad);
      return "";
    } catch (const std::exception& e) {
      return e.what();
    }
  }

  ZaqCryptographyExecutor software_;
  CryptoWolfSsl native_;
  vessa::Map params_ = paramsWithRoot();
};

// Expected layer size for an input of n bytes.
size_t layerSize(int cipher, size_t n) {
  // AEAD layers carry their nonce and a 16-byte tag, so 300 bytes grow to 328 with ciphers 12 and
  // 13 and to 340 with the 24-byte nonce of 14. The default covers 32 and 33, which add 64 bytes;
  // it does not fit cipher 30, which adds 32.
  switch (cipher) {
    case 12:
    case 13:
      return 12 + n + 16;
    case 14:
      return 24 + n + 16;
    default:
      return n + 64;
  }
}

// With the software provider on either library for every primitive, each provider reads the
// other's layers.
TEST_F(ZaqLayerExecutors, EachProviderReadsTheOthersLayers) {
  // A layer without associated data and one with it are both legal, and writer and reader must
  // agree in either case.
  const std::optional<Bytes> ads[] = {std::nullopt, bytesOf("{\"v\":\"phase1-v1\"}")};
  for (auto library :
       {CryptoWorkerLayers::Library::libsodium, CryptoWorkerLayers::Library::openssl}) {
    // Declared inside the loop so that the pin of one library is destroyed before the next pass
    // pins the other.
    zaqtest::LibraryPin pin(library);
    EXPECT_TRUE(pin.pinned(CryptoWorkerLayers::Primitive::chaCha20Poly1305));
    for (int cipher : {12, 13, 14, 32, 33}) {
      for (bool nativeWrites : {false, true}) {
        for (int layer : {0, 7, 63}) {
          for (const auto& ad : ads) {
            for (size_t n : {size_t{0}, size_t{1}, size_t{300}, size_t{70000}}) {
              SCOPED_TRACE(CryptoWorkerLayers::libraryName(library) + " cipher " +
                           std::to_string(cipher) + " native writes " +
                           std::to_string(nativeWrites) + " layer " + std::to_string(layer) +
                           " n " + std::to_string(n) + " ad " + std::to_string(ad.has_value()));
              Bytes plain(n);
              // Multiplying by the odd number 7 and keeping the low byte runs through all 256
              // values before repeating: i = 37 gives 259, stored as 3.
              for (size_t i = 0; i < n; ++i) plain[i] = static_cast<uint8_t>(i * 7);
              const Bytes sealed =
                  provider(nativeWrites)
                      .executeSingleCipher(plain, cipher, params_, true, layer, ad);
              EXPECT_EQ(sealed.size(), layerSize(cipher, n));
              // The reader is the provider that did not write. Layers are checked by reading them
              // back, not by comparing sealed bytes, because a fresh nonce makes each AEAD layer
              // differ.
              EXPECT_EQ(provider(!nativeWrites)
                            .executeSingleCipher(sealed, cipher, params_, false, layer, ad),
                        plain);
            }
          }
        }
      }
    }
  }
}

// The two libraries' layers are interchangeable: what one writes the other reads, in place
// and through the copying call alike.
TEST_F(ZaqLayerExecutors, SoftwareLibrariesReadEachOthersLayers) {
  using L = CryptoWorkerLayers::Library;
  const Bytes ad = bytesOf("{\"a\":1}");
  Bytes plain(5000);
  for (size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<uint8_t>(i);
  for (int cipher : {12, 13, 14, 32, 33}) {
    for (L writer : {L::libsodium, L::openssl}) {
      SCOPED_TRACE("cipher " + std::to_string(cipher) + " written by " +
                   CryptoWorkerLayers::libraryName(writer));
      Bytes sealed;
      {
        // The inner block ends the writer's pin before the reader's begins, so sealing and opening
        // run on different libraries.
        zaqtest::LibraryPin pin(writer);
        sealed = software_.executeSingleCipher(plain, cipher, params_, true, 4, ad);
      }
      zaqtest::LibraryPin pin(writer == L::libsodium ? L::openssl : L::libsodium);
      // No spare room is requested at either end, since opening a layer removes bytes and never
      // adds them.
      ZaqLayerBuffer buffer(sealed.data(), sealed.size(), 0, 0);
      software_.executeInPlace(buffer, cipher, params_, false, 4, ad);
      EXPECT_EQ(std::move(buffer).take(), plain);
      Bytes damaged = sealed;
      damaged[damaged.size() / 3] ^= 0x20;
      // The reader's pin still holds here, so this sends the damaged layer through the copying
      // call on the same library that has just opened the intact one in place.
      EXPECT_NE(decryptError(false, damaged, cipher, params_, 4, ad), "");
    }
  }
}

TEST(ZaqLayerLibraries, ChoiceIsUsableAndPinningRefusesWhatCannotRun) {
  using Layers = CryptoWorkerLayers;
  for (Layers::Primitive p : Layers::kPrimitives) {
    const Layers::Library chosen = Layers::libraryFor(p);
    EXPECT_TRUE(Layers::isUsable(p, chosen)) << Layers::primitiveName(p);
    EXPECT_EQ(Layers::libraryFor(p), chosen);  // kept for the process
  }
  // libsodium offers AES-256-GCM only on processors with the needed instructions, so OpenSSL has
  // to be usable for this primitive on any machine.
  EXPECT_TRUE(Layers::isUsable(Layers::Primitive::aesGcm, Layers::Library::openssl));
  if (!crypto_aead_aes256gcm_is_available()) {
    // A refused pin must leave the earlier choice in force; otherwise later layers would run on a
    // library that cannot do the work here. The branch is skipped where libsodium has AES-GCM.
    const Layers::Library before = Layers::libraryFor(Layers::Primitive::aesGcm);
    EXPECT_FALSE(Layers::useLibrary(Layers::Primitive::aesGcm, Layers::Library::libsodium));
    EXPECT_EQ(Layers::libraryFor(Layers::Primitive::aesGcm), before);
  }
}

TEST_F(ZaqLayerExecutors, AeadUsesAFreshNonceEveryTime) {
  for (bool native : {false, true}) {
    const Bytes a = provider(native).executeSingleCipher(bytesOf("same"), 14, params_, true);
    const Bytes b = provider(native).executeSingleCipher(bytesOf("same"), 14, params_, true);
    // Text, key, layer and cipher are the same in both calls, so the nonce is what must make the
    // results differ. It travels inside the layer, which is why both still open below.
    EXPECT_NE(a, b);
    EXPECT_EQ(software_.executeSingleCipher(a, 14, params_, false), bytesOf("same"));
    EXPECT_EQ(software_.executeSingleCipher(b, 14, params_, false), bytesOf("same"));
  }
}

// Damage, a wrong key (another root key or another layer position) and wrong associated data
// on every layer kind: AEADs reject all of them, the MAC ignores the associated data, the
// digest binds neither key nor associated data.
TEST_F(ZaqLayerExecutors, TamperWrongKeyAndWrongAssociatedData) {
  // One text serves all three native AEADs. It contains a non-ASCII dash and is compared byte for
  // byte, so changing the dash in either place breaks the match.
  const std::string nativeAead = "AEAD authentication failed — message tampered or wrong key";
  const struct {
    int cipher;
    std::string softwareAuth;
    std::string nativeAuth;
    bool bindsKey;
    bool bindsAd;
  } cases[] = {
      {12, "AES-GCM authentication failed", nativeAead, true, true},
      {13, "ChaCha20-Poly1305 authentication failed", nativeAead, true, true},
      {14, "XChaCha20-Poly1305 authentication failed", nativeAead, true, true},
      {32, "MAC verification failed", "MAC verification failed", true, false},
      {33, "MAC verification failed", "Hash verification failed", false, false},
  };
  const Bytes ad = bytesOf("{\"a\":1}");
  const vessa::Map otherKey = paramsWithRoot(Bytes(32, 0xEE));
  for (const auto& c : cases) {
    for (bool native : {false, true}) {
      SCOPED_TRACE("cipher " + std::to_string(c.cipher) + " native " + std::to_string(native));
      const std::string& auth = native ? c.nativeAuth : c.softwareAuth;
      // The software provider writes for both passes, so the native pass also shows that a foreign
      // layer is rejected for the right reason.
      const Bytes sealed =
          software_.executeSingleCipher(bytesOf("payload bytes"), c.cipher, params_, true, 2, ad);
      Bytes damaged = sealed;
      // The payload has 13 bytes. With cipher 12 the layer has 41 and byte 20 is flipped; with 32
      // and 33 it has 77, and byte 38 lies among the 64 digest bytes whether these lead or trail.
      damaged[damaged.size() / 2] ^= 0x01;
      EXPECT_EQ(decryptError(native, damaged, c.cipher, params_, 2, ad), auth);
      EXPECT_EQ(decryptError(native, sealed, c.cipher, otherKey, 2, ad), c.bindsKey ? auth : "");
      // The layer index goes into the key label, so opening layer 2 as layer 3 amounts to using a
      // wrong key. The digest layer has no key and still opens.
      EXPECT_EQ(decryptError(native, sealed, c.cipher, params_, 3, ad), c.bindsKey ? auth : "");
      Bytes otherAd = ad;
      // Turns the opening brace into "z". Associated data is bound as raw bytes at this level, so
      // it need not stay valid JSON.
      otherAd[0] ^= 1;
      EXPECT_EQ(decryptError(native, sealed, c.cipher, params_, 2, otherAd), c.bindsAd ? auth : "");
    }
  }
}

TEST_F(ZaqLayerExecutors, ShortInputsAndUnsupportedIdsFailWithFixedTexts) {
  // Most short lengths are one byte under the smallest possible layer: 27 = 12 + 16 - 1 and 39 =
  // 24 + 16 - 1. Rows with 100 bytes are long enough that the cipher id is what fails. Id 1 is
  // refused by the native provider although the software one runs it.
  const struct {
    bool native;
    int cipher;
    size_t length;
    std::string text;
  } cases[] = {
      {false, 12, 27, "Invalid AES-GCM derived-key data length"},
      {false, 13, 27, "Invalid ChaCha20-Poly1305 derived-key data length"},
      {false, 14, 39, "Invalid XChaCha20-Poly1305 derived-key data length"},
      {false, 32, 63, "Invalid HMAC-SHA512 derived-key data length"},
      {false, 33, 63, "Invalid BLAKE2b data length"},
      {true, 12, 27, "Invalid aesGcm256 derived-key data length"},
      {true, 13, 0, "Invalid chaCha20Poly1305 derived-key data length"},
      {true, 14, 39, "Invalid xChaCha20Poly1305 derived-key data length"},
      {true, 15, 31, "Invalid ascon128A derived-key data length"},
      {true, 30, 31, "Invalid hmacSha256 derived-key data length"},
      {true, 32, 63, "Invalid hmacSha512 derived-key data length"},
      {true, 33, 63, "Invalid BLAKE2b data length"},
      {false, 15, 100, "Cipher not implemented: Ascon-128a"},
      {false, 30, 100, "Cipher not implemented: HMAC-SHA256"},
      {false, 99, 100, "Cipher not implemented: Unknown Cipher (99)"},
      {true, 99, 100, "CryptoWolfSsl: cipher not implemented: Unknown Cipher (99)"},
      {true, 1, 100, "CryptoWolfSsl: cipher not implemented: Argon2id"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(decryptError(c.native, Bytes(c.length), c.cipher, params_, 0, std::nullopt), c.text);
  }
  // The table above compares texts; these lines fix the exception types, which callers can catch
  // separately.
  EXPECT_THROW(software_.executeSingleCipher({}, 40, params_, true), ZaqUnsupportedOperation);
  EXPECT_THROW(native_.executeSingleCipher({}, 42, params_, true), ZaqUnsupportedOperation);
  EXPECT_THROW(software_.executeSingleCipher(Bytes(27), 12, params_, false), ZaqArgumentError);
}

TEST_F(ZaqLayerExecutors, EmptyAeadLayerIsNonceAndTagOnly) {
  for (int cipher : {12, 13, 14}) {
    const Bytes sealed = native_.executeSingleCipher({}, cipher, params_, true);
    EXPECT_EQ(sealed.size(), layerSize(cipher, 0));
    EXPECT_TRUE(software_.executeSingleCipher(sealed, cipher, params_, false).empty());
  }
}

TEST_F(ZaqLayerExecutors, NativeOnlyIds) {
  const Bytes sealed = native_.executeSingleCipher(bytesOf("m"), 30, params_, true, 1);
  EXPECT_EQ(sealed.size(), 1u + 32u);
  EXPECT_EQ(native_.executeSingleCipher(sealed, 30, params_, false, 1), bytesOf("m"));
  // Id 15 is known to the native provider but not built in, so it fails with another type than the
  // unsupported ids 40 and 42.
  EXPECT_THROW(native_.executeSingleCipher(bytesOf("m"), 15, params_, true), ZaqFeatureNotCompiled);
}

// Layer key = SHA-512(root || "|lk|<layer>|c|<cipher>") cut to length, computed here with
// OpenSSL directly.
TEST_F(ZaqLayerExecutors, LayerKeysAreTheSameOnBothProviders) {
  Bytes root(32);
  // These bytes must equal the root key that paramsWithRoot() stores by default, because the
  // digests computed here are compared with keys derived from params_.
  for (uint8_t i = 0; i < 32; ++i) root[i] = i;
  const struct {
    int layer, cipher;
    size_t length;
  } cases[] = {{0, 12, 32}, {17, 13, 32}, {3, 15, 16}, {1, 32, 64}};
  for (const auto& c : cases) {
    Bytes input = root;
    const std::string label = ZaqLayerKeys::label(c.layer, c.cipher);
    input.insert(input.end(), label.begin(), label.end());
    Bytes digest(64);
    unsigned len = 0;
    ASSERT_EQ(EVP_Digest(input.data(), input.size(), digest.data(), &len, EVP_sha512(), nullptr),
              1);
    // Shorter keys are a prefix of the 64-byte digest: cipher 15 takes its first 16 bytes, and
    // cipher 32 uses it whole.
    digest.resize(c.length);
    EXPECT_EQ(CryptoWorkerLayers::deriveLayerKey(params_, c.layer, c.cipher, c.length), digest);
    EXPECT_EQ(CryptoWolfSsl::deriveLayerKey(params_, c.layer, c.cipher, c.length), digest);
  }
  EXPECT_EQ(ZaqLayerKeys::label(0, 12), "|lk|0|c|12");
  EXPECT_THROW(CryptoWorkerLayers::deriveLayerKey(vessa::Map{}, 0, 12, 32), ZaqArgumentError);
}

TEST(ZaqLayerKeys, Base64UrlWithoutPadding) {
  // 43 characters get one "=", 44 none; both alphabets' URL-safe letters decode.
  const Bytes key(32, 0xFB);
  const std::string text = zaqtest::base64UrlNoPad(key);
  ASSERT_EQ(text.size(), 43u);
  EXPECT_EQ(ZaqLayerKeys::decodeBase64UrlNoPad(text), key);
  // The four letters stand for 62, 63, 62, 63. Their 24 bits, 111110 111111 111110 111111, regroup
  // into FB FF BF.
  EXPECT_EQ(ZaqLayerKeys::decodeBase64UrlNoPad("-_-_"), (Bytes{0xFB, 0xFF, 0xBF}));
  EXPECT_EQ(ZaqLayerKeys::decodeBase64UrlNoPad("YWJj"), bytesOf("abc"));
  EXPECT_TRUE(ZaqLayerKeys::decodeBase64UrlNoPad("").empty());
  // In order: letters of the standard alphabet, a length that leaves one letter with just 6 bits,
  // a character outside the alphabet, and padding written out.
  for (const char* bad : {"+/+/", "abcde", "ab$c", "YWJj="})
    EXPECT_THROW(ZaqLayerKeys::decodeBase64UrlNoPad(bad), ZaqArgumentError) << bad;
}

TEST(ZaqLayerKeys, ConstantTimeComparison) {
  EXPECT_TRUE(ZaqLayerKeys::constantTimeEquals({1, 2, 3}, {1, 2, 3}));
  EXPECT_FALSE(ZaqLayerKeys::constantTimeEquals({1, 2, 3}, {1, 2, 4}));
  // A matching prefix is not enough: differing lengths compare as unequal.
  EXPECT_FALSE(ZaqLayerKeys::constantTimeEquals({1, 2, 3}, {1, 2}));
  EXPECT_TRUE(ZaqLayerKeys::constantTimeEquals({}, {}));
}

// Nonces come from a per-thread stock of random bytes: every draw is new, and a forked child,
// which holds a copy of its parent's stock, must not hand out what the parent hands out next.
TEST(ZaqLayerKeys, RandomBytesAreNeverHandedOutTwiceNotEvenAcrossAFork) {
  std::vector<Bytes> draws;
  // The repeated 12s give pairs of equal length to compare, with larger draws between them.
  for (size_t n : {12u, 12u, 24u, 4000u, 300u, 12u}) {
    draws.emplace_back(n);
    ZaqLayerKeys::fillRandom(draws.back().data(), n);
  }
  // The 7 is a marker: a request for zero bytes must write nothing.
  uint8_t none[1] = {7};
  ZaqLayerKeys::fillRandom(none, 0);
  EXPECT_EQ(none[0], 7);
  for (size_t i = 0; i < draws.size(); ++i) {
    for (size_t j = i + 1; j < draws.size(); ++j) {
      if (draws[i].size() == draws[j].size()) {
        EXPECT_NE(draws[i], draws[j]);
      }
    }
  }

  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  // The fork comes after the draws above, so the child inherits a stock that has already been in
  // use.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    alarm(10);  // a child stuck on a lock fails the test instead of hanging it
    uint8_t mine[32];
    ZaqLayerKeys::fillRandom(mine, sizeof mine);
    const bool sent = write(fds[1], mine, sizeof mine) == static_cast<ssize_t>(sizeof mine);
    // _exit skips the exit handlers and stdio buffers copied from the parent, so the child cannot
    // print or report test results a second time.
    _exit(sent ? 0 : 1);
  }
  // While the parent holds a write end, read() would never see end of file and would block if the
  // child died without writing.
  close(fds[1]);
  Bytes parent(32);
  ZaqLayerKeys::fillRandom(parent.data(), parent.size());
  Bytes fromChild(32);
  size_t got = 0;
  // A pipe read may return fewer bytes than asked for. End of file or an error leaves the loop
  // early, and the size check below then fails the test.
  while (got < fromChild.size()) {
    const ssize_t n = read(fds[0], fromChild.data() + got, fromChild.size() - got);
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  close(fds[0]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // A child killed by its alarm did not exit normally, so WIFEXITED is false and the test fails
  // here.
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ASSERT_EQ(got, fromChild.size());
  EXPECT_NE(fromChild, parent);
}

// Argon2id against libsodium's independent implementation (which only runs one lane, so the
// comparison uses parallelism 1); parallelism must change the result.
TEST(ZaqArgon2idLayer, MatchesAnIndependentImplementation) {
  ASSERT_GE(sodium_init(), 0);
  vessa::Map params;
  // Counted in KiB, whereas crypto_pwhash takes bytes; hence 256 * 1024 in the reference below.
  params.set("argon2_memory", 256);
  params.set("argon2_iterations", 2);
  params.set("argon2_parallelism", 1);
  params.set("argon2_hash_length", 32);

  // Passes, memory and output length are written out again here and must stay in step with the map
  // above.
  auto reference = [](const Bytes& password, const Bytes& salt) {
    Bytes out(32);
    EXPECT_EQ(
        crypto_pwhash(out.data(), out.size(), reinterpret_cast<const char*>(password.data()),
                      password.size(), salt.data(), 2, 256 * 1024, crypto_pwhash_ALG_ARGON2ID13),
        0);
    return out;
  };

  // 20 input bytes: the salt is the first 16, and the byte 0xE9 is hashed as UTF-8 C3 A9.
  Bytes input = bytesOf("0123456789abcdef\xE9xyz");
  // Each input byte is taken as a code point, so the 20 input bytes become a 21-byte password.
  Bytes password = bytesOf("0123456789abcdef\xC3\xA9xyz");
  const Bytes derived = CryptoWorkerLayers::executeArgon2id(input, params);
  EXPECT_EQ(derived, reference(password, Bytes(input.begin(), input.begin() + 16)));
  // Same in both directions.
  ZaqCryptographyExecutor software;
  // Argon2id cannot be undone, so the decrypt flag derives the same value again instead of
  // recovering the input.
  EXPECT_EQ(software.executeSingleCipher(input, 1, params, false), derived);

  // Shorter than 16 bytes: the salt is 0, 1, ..., 15.
  Bytes counting(16);
  for (uint8_t i = 0; i < 16; ++i) counting[i] = i;
  EXPECT_EQ(CryptoWorkerLayers::executeArgon2id(bytesOf("abc"), params),
            reference(bytesOf("abc"), counting));

  params.set("argon2_parallelism", 4);
  EXPECT_NE(CryptoWorkerLayers::executeArgon2id(input, params), derived);
  params.set("argon2_hash_length", 48);
  EXPECT_EQ(CryptoWorkerLayers::executeArgon2id(input, params).size(), 48u);
}

TEST(ZaqArgon2idLayer, DefaultsAndBadParameters) {
  // Defaults: 64 MiB, 4 lanes, 3 passes, 32 bytes; explicit defaults give the same value.
  vessa::Map explicitDefaults;
  explicitDefaults.set("argon2_memory", 65536);
  explicitDefaults.set("argon2_parallelism", 4);
  explicitDefaults.set("argon2_iterations", 3);
  explicitDefaults.set("argon2_hash_length", 32);
  const Bytes d = CryptoWorkerLayers::executeArgon2id(bytesOf("x"), {});
  EXPECT_EQ(d.size(), 32u);
  EXPECT_EQ(CryptoWorkerLayers::executeArgon2id(bytesOf("x"), explicitDefaults), d);

  // Each map sets one bad entry and leaves the rest at their defaults. Argon2 needs at least 4
  // output bytes and 8 KiB per lane, so a length of 2 fails, as does a memory of 4 against the 32
  // KiB that the default 4 lanes require. The text "3" is refused, not converted.
  for (const auto& [key, value] :
       std::vector<std::pair<std::string, vessa::Value>>{{"argon2_memory", 0},
                                                         {"argon2_parallelism", -1},
                                                         {"argon2_iterations", "3"},
                                                         {"argon2_hash_length", 2},
                                                         {"argon2_memory", 4}}) {
    vessa::Map bad;
    bad.set(key, value);
    EXPECT_THROW(CryptoWorkerLayers::executeArgon2id(bytesOf("x"), bad), ZaqArgumentError) << key;
  }
}

}  // namespace
