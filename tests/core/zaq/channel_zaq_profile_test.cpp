// Channel cipher profiles: refusal of absent settings, the combo table, iteration clamping,
// execution modes and routes, the parameter map, and the shared vocabulary (cipher names,
// key-derivation numbers, the provider catalog).
#include "core/zaq/channel_zaq_profile.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/data/records/zaq_data.h"
#include "core/zaq/cipher_constants.h"
#include "core/zaq/zaq_errors.h"
#include "core/zaq/zaq_provider_catalog.h"

namespace {

using P = ZaqCryptoProvider;

// Lets a case give just the combo and the iterations. Callers keep the result in a named variable
// because fromZaqData is given its address.
ZAQData settings(int64_t combo, int64_t iterations, ZAQDataOptions options = {}) {
  return ZAQData(combo, iterations, std::move(options));
}

ZAQDataOptions withMode(std::string mode) {
  ZAQDataOptions o;
  o.executionMode = std::move(mode);
  return o;
}

// Repeats the whole sequence, not each cipher in place: {12, 13} twice gives 12, 13, 12, 13. An
// empty sequence stays empty for any count.
std::vector<int> repeat(const std::vector<int>& once, int times) {
  std::vector<int> out;
  for (int i = 0; i < times; ++i) out.insert(out.end(), once.begin(), once.end());
  return out;
}

// Both the raw and the shared pointer form must throw on null. Returning a profile with no layers
// instead would turn missing settings into unencrypted traffic.
TEST(ChannelZaqProfile, AbsentSettingsAreRefusedNotTreatedAsPlaintext) {
  EXPECT_THROW(ChannelZaqProfile::fromZaqData(nullptr), ZaqArgumentError);
  EXPECT_THROW(ChannelZaqProfile::fromZaqData(std::shared_ptr<const ZAQData>()), ZaqArgumentError);
  // Plaintext is still there, but only when the settings say so.
  const ZAQData plain = settings(0, 1);
  // Combo 0 is the explicit request for no cipher, which shows as an empty sequence.
  EXPECT_TRUE(ChannelZaqProfile::fromZaqData(&plain).cipherSequence().empty());
}

TEST(ChannelZaqProfile, CombosAndIterationClamping) {
  const std::vector<int> five = {12, 13, 14, 32, 33};
  // once is a single pass over the combo's ciphers in order; effective is the iteration count
  // after clamping to 1 through 16. So 17 and 1000 both give 16, while 0 and -4 give 1. Combo -1
  // is accepted and behaves like combo 10, with all five ciphers.
  struct Case {
    int64_t combo;
    int64_t iterations;
    std::vector<int> once;
    int64_t effective;
  };
  const std::vector<Case> cases = {
      {0, 16, {}, 16},  // no layer, however many iterations
      {0, 0, {}, 1},
      {1, 3, {12, 13, 32, 33}, 3},
      {2, 1, {13, 14, 12}, 1},
      {3, 1, {12, 13, 33}, 1},
      {4, 1, {14, 32, 33}, 1},
      {5, -4, {12}, 1},
      {6, 1, {13}, 1},
      {7, 1, {14}, 1},
      {8, 2, {12, 13}, 2},
      {9, 17, {12, 13, 14}, 16},
      {9, 1000, {12, 13, 14}, 16},
      {10, 1, five, 1},
      {-1, 2, five, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("combo " + std::to_string(c.combo) + " iterations " +
                 std::to_string(c.iterations));
    const ZAQData zaq = settings(c.combo, c.iterations);
    const ChannelZaqProfile profile = ChannelZaqProfile::fromZaqData(&zaq);
    // Combo 1 with 3 iterations gives 12 layers: 12, 13, 32, 33 three times over. For combo 0 the
    // result is empty even with 16 iterations.
    EXPECT_EQ(profile.cipherSequence(), repeat(c.once, static_cast<int>(c.effective)));
    // The route has one step for each cipher of a single pass, so iterations do not lengthen it:
    // the 12 layers of combo 1 still have 4 steps.
    EXPECT_EQ(profile.route().size(), c.once.size());
    // The map reports the clamped iteration count but keeps the combo as given, so -1 stays -1.
    EXPECT_EQ(*profile.params().find("zaq_iterations"), vessa::Value(c.effective));
    EXPECT_EQ(*profile.params().find("zaq_combo"), vessa::Value(c.combo));
  }
}

TEST(ChannelZaqProfile, ParameterMapInOrderWithSettingsValues) {
  ZAQDataOptions o;
  o.kdfFunction = 2;
  o.minPaddingBytes = 64;
  o.blockSize = 512;
  const ZAQData zaq = settings(5, 1, o);
  const vessa::Map params = ChannelZaqProfile::fromZaqData(&zaq).params();

  std::vector<std::string> keys;
  for (const auto& [k, v] : params) keys.push_back(k.asText());
  // Compares whole vectors, so a renamed, added, missing or moved key fails here. Code that
  // depends on the map's order is covered as well as code that looks keys up.
  EXPECT_EQ(keys, (std::vector<std::string>{"argon2_memory",
                                            "argon2_parallelism",
                                            "argon2_iterations",
                                            "argon2_hash_length",
                                            "aes_key_size",
                                            "aes_nonce_size",
                                            "chacha_nonce_size",
                                            "xchacha_nonce_size",
                                            "hmac_key_size",
                                            "blake2b_hash_size",
                                            "zaq_combo",
                                            "zaq_iterations",
                                            "zaq_kdf_function",
                                            "zaq_kdf_function_value",
                                            "zaq_execution_mode",
                                            "zaq_allow_fallback",
                                            "zaq_providers",
                                            "zaq_route",
                                            "zaq_min_padding_bytes",
                                            "zaq_block_size"}));
  // Dereferences the lookup directly, so it may be used only for keys that the comparison above
  // lists.
  auto at = [&](const char* k) { return *params.find(k); };
  EXPECT_EQ(at("argon2_memory"), vessa::Value(65536));
  EXPECT_EQ(at("argon2_parallelism"), vessa::Value(4));
  EXPECT_EQ(at("xchacha_nonce_size"), vessa::Value(24));
  EXPECT_EQ(at("zaq_kdf_function"), vessa::Value("sha384"));
  EXPECT_EQ(at("zaq_kdf_function_value"), vessa::Value(2));
  EXPECT_EQ(at("zaq_execution_mode"), vessa::Value("auto"));
  EXPECT_EQ(at("zaq_allow_fallback"), vessa::Value(true));
  EXPECT_EQ(at("zaq_min_padding_bytes"), vessa::Value(64));
  EXPECT_EQ(at("zaq_block_size"), vessa::Value(512));

  // An unknown kdf number is SHA-256, not an error.
  o.kdfFunction = 7;
  // Reuses o, so only the kdf number differs. The map must report the number actually used, 1, and
  // not the 7 that was given; name and number then still agree.
  const ZAQData unknownKdf = settings(5, 1, o);
  const vessa::Map p7 = ChannelZaqProfile::fromZaqData(&unknownKdf).params();
  EXPECT_EQ(*p7.find("zaq_kdf_function"), vessa::Value("sha256"));
  EXPECT_EQ(*p7.find("zaq_kdf_function_value"), vessa::Value(1));
}

// auto puts cryptography first and efficient puts wolfssl first; the other providers that can do
// the cipher follow as fallbacks. Combo 3 in strict mode instead ties each cipher to one provider:
// 12 to openssl, 13 to wolfssl and 33 to cryptography.
TEST(ChannelZaqProfile, RoutesByExecutionMode) {
  struct Case {
    int64_t combo;
    std::string mode;
    std::vector<ZaqRouteStep> route;
  };
  const std::vector<Case> cases = {
      {1,
       "auto",
       {{12, P::cryptography, {P::wolfssl}},
        {13, P::cryptography, {P::wolfssl}},
        {32, P::cryptography, {P::wolfssl}},
        {33, P::cryptography, {P::wolfssl}}}},
      {1,
       "efficient",
       {{12, P::wolfssl, {P::cryptography}},
        {13, P::wolfssl, {P::cryptography}},
        {32, P::wolfssl, {P::cryptography}},
        {33, P::wolfssl, {P::cryptography}}}},
      {2,
       "auto",
       {{13, P::cryptography, {P::boringssl}},
        {14, P::cryptography, {P::boringssl}},
        {12, P::cryptography, {P::boringssl}}}},
      // Unavailable providers of the combo come after the available ones.
      {3,
       "auto",
       {{12, P::cryptography, {P::wolfssl, P::openssl}},
        {13, P::cryptography, {P::wolfssl, P::openssl}},
        {33, P::cryptography, {P::wolfssl, P::openssl}}}},
      // Strict keeps even unavailable providers and offers no fallback.
      {3, "  STRICT ", {{12, P::openssl, {}}, {13, P::wolfssl, {}}, {33, P::cryptography, {}}}},
      // A provider that lacks the cipher is no candidate.
      {4,
       "efficient",
       {{14, P::wolfssl, {P::cryptography}},
        {32, P::wolfssl, {P::openssl, P::cryptography}},
        {33, P::wolfssl, {P::openssl, P::cryptography}}}},
      {5, "Auto", {{12, P::cryptography, {}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("combo " + std::to_string(c.combo) + " mode '" + c.mode + "'");
    const ZAQData zaq = settings(c.combo, 1, withMode(c.mode));
    const ChannelZaqProfile profile = ChannelZaqProfile::fromZaqData(&zaq);
    EXPECT_EQ(profile.route(), c.route);
    // The route never changes what a peer sees.
    const ZAQData plainMode = settings(c.combo, 1);
    // The comparison profile uses the default mode. Two peers with different execution modes must
    // still apply the same ciphers in the same order, or neither could read the other's data.
    EXPECT_EQ(profile.cipherSequence(),
              ChannelZaqProfile::fromZaqData(&plainMode).cipherSequence());
  }

  // The mode is trimmed and lower-cased before use, so " STRICT" is stored as "strict". Strict
  // also turns the fallback flag off.
  const ZAQData strict = settings(3, 1, withMode(" STRICT"));
  const vessa::Map params = ChannelZaqProfile::fromZaqData(&strict).params();
  EXPECT_EQ(*params.find("zaq_execution_mode"), vessa::Value("strict"));
  EXPECT_EQ(*params.find("zaq_allow_fallback"), vessa::Value(false));
}

TEST(ChannelZaqProfile, ProvidersAndRouteInMapForm) {
  const ZAQData zaq = settings(2, 1);
  const vessa::Map params = ChannelZaqProfile::fromZaqData(&zaq).params();
  const vessa::List& providers = params.find("zaq_providers")->asList();
  ASSERT_EQ(providers.size(), 2u);
  // Each provider is listed with the ciphers the combo assigns to it: boringssl has 13 and 14,
  // cryptography has 12. The route below may still choose differently, and for cipher 13 it runs
  // cryptography with boringssl as the fallback.
  EXPECT_EQ(providers[0].asMap(),
            (vessa::Map{{"provider", "boringssl"}, {"ciphers", vessa::IntList{13, 14}}}));
  EXPECT_EQ(providers[1].asMap(),
            (vessa::Map{{"provider", "cryptography"}, {"ciphers", vessa::IntList{12}}}));
  const vessa::List& route = params.find("zaq_route")->asList();
  ASSERT_EQ(route.size(), 3u);
  EXPECT_EQ(route[0].asMap(), (vessa::Map{{"cipher", 13},
                                          {"provider", "cryptography"},
                                          {"fallbackProviders", vessa::TextList{"boringssl"}}}));

  const ZAQData plain = settings(0, 4);
  const vessa::Map empty = ChannelZaqProfile::fromZaqData(&plain).params();
  // Both keys are present even with no cipher and hold empty lists, so a reader need not treat
  // plaintext as a special case.
  EXPECT_TRUE(empty.find("zaq_providers")->asList().empty());
  EXPECT_TRUE(empty.find("zaq_route")->asList().empty());
}

TEST(ChannelZaqProfile, UnsupportedExecutionModeNamesTheTextAsGiven) {
  // An empty mode is refused and does not fall back to auto, and "strictly" shows that a mode must
  // match in full, not just by its beginning.
  for (const std::string mode : {"fast", "", "strictly"}) {
    const ZAQData zaq = settings(5, 1, withMode(mode));
    // Caught by hand because the message is compared too. ADD_FAILURE does not end the test, so
    // the remaining modes are still tried after one is wrongly accepted.
    try {
      ChannelZaqProfile::fromZaqData(&zaq);
      ADD_FAILURE() << "accepted '" << mode << "'";
    } catch (const ZaqArgumentError& e) {
      EXPECT_EQ(std::string(e.what()), "Unsupported ZAQ execution mode: " + mode);
    }
  }
}

// Numbers 1 through 4 are kept and other integers become 1. Text is trimmed and must be a number
// as a whole, so " 4 " gives 4 but "2x" gives 1. Null and 2.5 also give 1; the fraction is not cut
// to 2.
TEST(ZaqVocabulary, KdfNumbersAndNames) {
  struct Case {
    vessa::Value given;
    int normalised;
  };
  const std::vector<Case> cases = {
      {vessa::Value(1), 1},    {vessa::Value(3), 3},     {vessa::Value(4), 4},
      {vessa::Value(0), 1},    {vessa::Value(-2), 1},    {vessa::Value(7), 1},
      {vessa::Value("2"), 2},  {vessa::Value(" 4 "), 4}, {vessa::Value("abc"), 1},
      {vessa::Value("2x"), 1}, {vessa::Value(""), 1},    {vessa::Value(), 1},
      {vessa::Value(2.5), 1},
  };
  for (const auto& c : cases)
    EXPECT_EQ(normalizeZaqKdfFunctionValue(c.given), c.normalised) << c.given.toString();

  EXPECT_EQ(zaqKdfFunctionFromInt(3), ZaqKdfFunction::sha512);
  EXPECT_EQ(zaqKdfFunctionFromInt(9), ZaqKdfFunction::sha256);
  EXPECT_EQ(zaqKdfFunctionValue(ZaqKdfFunction::blake2b512), 4);
  EXPECT_EQ(zaqKdfFunctionName(ZaqKdfFunction::blake2b512), "blake2b512");
  EXPECT_EQ(toString(ZaqKdfFunction::sha384), "ZaqKdfFunction.sha384");
  EXPECT_EQ(toString(ZaqExecutionMode::auto_), "ZaqExecutionMode.auto");
  // Tabs and line breaks are trimmed as well as spaces, and case does not matter.
  EXPECT_EQ(zaqExecutionModeFromString("\tEfficient\n"), ZaqExecutionMode::efficient);
}

TEST(ZaqVocabulary, CipherNamesAndCatalog) {
  EXPECT_EQ(CipherConstants::getCipherName(14), "XChaCha20-Poly1305");
  // An unlisted cipher number yields a readable name that contains the number instead of an error.
  EXPECT_EQ(CipherConstants::getCipherName(99), "Unknown Cipher (99)");

  EXPECT_EQ(ZaqProviderCatalog::providersSupporting(15), std::vector<P>{P::wolfssl});
  EXPECT_EQ(ZaqProviderCatalog::providersSupporting(33),
            (std::vector<P>{P::cryptography, P::wolfssl}));
  // Passing false also lists providers whose entry is marked unavailable, which is why openssl
  // appears here for cipher 12.
  EXPECT_EQ(ZaqProviderCatalog::providersSupporting(12, false),
            (std::vector<P>{P::cryptography, P::wolfssl, P::openssl, P::boringssl}));
  EXPECT_TRUE(ZaqProviderCatalog::providersSupporting(11).empty());
  // supports asks only whether the catalog has an entry, not whether it can be used: openssl
  // supports cipher 12 while its entry says it is not available. Where there is no entry,
  // capability returns an empty optional, so check it before dereferencing.
  EXPECT_TRUE(ZaqProviderCatalog::supports(P::openssl, 12));
  EXPECT_FALSE(ZaqProviderCatalog::capability(P::openssl, 12)->available);
  EXPECT_FALSE(ZaqProviderCatalog::capability(P::cryptography, 15).has_value());
}

}  // namespace
