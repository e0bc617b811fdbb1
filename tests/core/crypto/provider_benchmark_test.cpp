// The provider benchmark with small settings: what it measures and skips, its scores, the
// JSON forms of its configuration and result, and the text report.
#include "core/crypto/provider_benchmark.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/crypto/enc_dec_json.h"
#include "core/crypto/provider_time_text.h"
#include "core/data/records/record_errors.h"
#include "core/zaq/crypto_wolf_ssl.h"
#include "core/zaq/zaq_cryptography_executor.h"
#include "core/zaq/zaq_errors.h"
#include "tests/core/zaq/zaq_test_support.h"

namespace {

using P = ZaqCryptoProvider;

// Runs the benchmark on hand-picked executors and checks its rows, skips and scores, then the JSON
// and text forms of its data. The provider-to-executor map decides what can be measured, while the
// configuration chooses providers, sizes and combos from it. Measured times vary between machines,
// so real runs are checked for structure and positive values; exact scores and report text come
// from hand-built rows. Scores depend on rows at the reference payload size, which is why the
// configurations here set sizes and reference together.
ZaqProviderRouter::Executors softwareOnly() {
  return {{P::cryptography, std::make_shared<ZaqCryptographyExecutor>()}};
}

ZaqBenchmarkConfig smallConfig() {
  // The reference size is one of the measured sizes, so a run with this configuration can produce
  // scores. Two iterations keep real runs short.
  ZaqBenchmarkConfig c;
  c.payloadSizes = {16, 64};
  c.iterations = 2;
  c.referencePayloadSize = 64;
  return c;
}

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// An executor that fails every layer in a way the benchmark does not skip.
class BrokenExecutor : public ZaqCipherExecutor {
 public:
  vessa::Bytes executeSingleCipher(const vessa::Bytes&, int, const vessa::Map&, bool, int,
                                   const std::optional<vessa::Bytes>&) override {
    // The error type matters: runAll must pass it to the caller instead of recording a skipped
    // cipher.
    throw ZaqArgumentError("layer broke");
  }
};

TEST(ZaqBenchmark, MeasuresEveryCipherAndSizeOfTheSoftwareProvider) {
  ZaqBenchmarkConfig config = smallConfig();
  config.combos = {0, 5, 12};
  const ZaqBenchmarkResult r = ZaqBenchmark::runAll(config, softwareOnly());

  EXPECT_FALSE(r.wolfsslAvailable);
  ASSERT_EQ(r.cipherBenchmarks.size(), 10u);  // five ciphers x two sizes
  // Rows are grouped by cipher, with the sizes in configuration order inside each group: rows 0
  // and 1 are cipher 12 at 16 and 64 bytes, rows 2 and 3 cipher 13.
  const int expectedIds[] = {12, 12, 13, 13, 14, 14, 32, 32, 33, 33};
  for (size_t i = 0; i < r.cipherBenchmarks.size(); ++i) {
    const auto& b = r.cipherBenchmarks[i];
    EXPECT_EQ(b.provider, P::cryptography);
    EXPECT_EQ(b.cipherConstant, expectedIds[i]);
    EXPECT_EQ(b.payloadSize, i % 2 ? 64 : 16);
    EXPECT_EQ(b.iterations, 2);
    // Only the sign of the timing is checked, since its value depends on the machine.
    EXPECT_GT(b.avgMicroseconds, 0);
    EXPECT_GT(b.throughputMBps, 0);
  }
  EXPECT_EQ(r.cipherBenchmarks[0].cipherName, "AES-256-GCM");
  EXPECT_TRUE(r.skippedCiphers.empty());

  // Combo 0 has nothing to measure; 12 runs the five-cipher chain.
  ASSERT_EQ(r.routerBenchmarks.size(), 4u);
  // Two measured combos at two sizes give four rows: 0 and 1 belong to combo 5, 2 and 3 to combo
  // 12. A combo without a description is still measured and gets the fallback text.
  EXPECT_EQ(r.routerBenchmarks[0].combo, 5);
  EXPECT_EQ(r.routerBenchmarks[0].comboDescription, "AES-256-GCM (single AEAD)");
  EXPECT_EQ(r.routerBenchmarks[2].combo, 12);
  EXPECT_EQ(r.routerBenchmarks[3].comboDescription, "Unknown combo 12");
  EXPECT_EQ(r.routerBenchmarks[3].payloadSize, 64);

  // One score per cipher at the reference size; a single provider is the best of each.
  ASSERT_EQ(r.scores.size(), 5u);
  for (const auto& s : r.scores) {
    EXPECT_EQ(s.efficiencyScore, 100);
    EXPECT_EQ(s.reliabilityScore, 100);
  }
}

TEST(ZaqBenchmark, NativeProviderSkipsWhatItWasBuiltWithout) {
  zaqtest::ensureNative();
  ZaqBenchmarkConfig config = smallConfig();
  // Both executors are supplied below, but only the provider listed here may appear in the rows.
  config.providers = {P::wolfssl};
  // The reference size stays at 64, so measuring 32 alone leaves nothing to score and the report
  // drops its score section.
  config.payloadSizes = {32};
  const ZaqBenchmarkResult r =
      ZaqBenchmark::runAll(config, {{P::cryptography, std::make_shared<ZaqCryptographyExecutor>()},
                                    {P::wolfssl, std::make_shared<CryptoWolfSsl>()}});
  EXPECT_TRUE(r.wolfsslAvailable);
  ASSERT_EQ(r.skippedCiphers.size(), 1u);  // Ascon-128a, once for all sizes
  EXPECT_EQ(r.skippedCiphers[0].cipherConstant, 15);
  EXPECT_EQ(r.skippedCiphers[0].reason, "Ascon-128a is not compiled into this library");
  ASSERT_EQ(r.cipherBenchmarks.size(), 6u);
  EXPECT_EQ(r.cipherBenchmarks.back().cipherName, "HMAC-SHA256");
  for (const auto& b : r.cipherBenchmarks) EXPECT_EQ(b.provider, P::wolfssl);
  EXPECT_TRUE(r.scores.empty()) << "no benchmark at the reference size";
  EXPECT_FALSE(contains(r.toDisplayString(), "--- Computed Efficiency Scores ---"));
}

TEST(ZaqBenchmark, ProvidersTheWorkerLacksAreNotMeasured) {
  ZaqBenchmarkConfig config = smallConfig();
  // The requested provider has no executor in the map. That yields an empty result rather than an
  // error.
  config.providers = {P::wolfssl};
  const ZaqBenchmarkResult r = ZaqBenchmark::runAll(config, softwareOnly());
  EXPECT_TRUE(r.cipherBenchmarks.empty());
  EXPECT_TRUE(r.scores.empty());
  EXPECT_TRUE(contains(r.toDisplayString(), "wolfSSL available: false\n"));
}

TEST(ZaqBenchmark, OtherErrorsEndTheRun) {
  EXPECT_THROW(
      ZaqBenchmark::runAll(smallConfig(), {{P::cryptography, std::make_shared<BrokenExecutor>()}}),
      ZaqArgumentError);
  // Zero iterations are refused with the same error type, even though the executor itself works.
  ZaqBenchmarkConfig noCycles = smallConfig();
  noCycles.iterations = 0;
  EXPECT_THROW(ZaqBenchmark::runAll(noCycles, softwareOnly()), ZaqArgumentError);
}

TEST(ZaqBenchmark, ScoresAreRelativeToTheFastestProviderOfEachCipher) {
  // Only provider, cipher, size and throughput vary; the iteration count and average time are
  // fixed at 1.
  auto bench = [](P p, int cipher, int size, double throughput) {
    return ZaqCipherBenchmark{p, "c" + std::to_string(cipher), cipher, size, 1, 1.0, throughput};
  };
  // The 64-byte row must not count: if its 999 became the best for cipher 13, the first score
  // would fall from 50 to about 10. Both cipher 12 rows have zero throughput, so there is no best
  // to divide by, and each scores 50.
  const auto scores = ZaqBenchmark::computeScores(
      {bench(P::cryptography, 13, 1024, 100), bench(P::cryptography, 12, 1024, 0),
       bench(P::wolfssl, 13, 1024, 200), bench(P::wolfssl, 12, 1024, 0),
       bench(P::wolfssl, 13, 64, 999), bench(P::openssl, 13, 1024, 66.5)},
      1024);
  // Scores are grouped by cipher in order of first appearance, and by input order within a cipher.
  // For cipher 13 the best is 200, so 100 gives 50 and 66.5 gives 33.25.
  const struct {
    P provider;
    int cipher;
    int efficiency;
  } expected[] = {{P::cryptography, 13, 50},
                  {P::wolfssl, 13, 100},
                  {P::openssl, 13, 33},  // 33.25 rounds down
                  {P::cryptography, 12, 50},
                  {P::wolfssl, 12, 50}};
  // The count is asserted first because the loop indexes both arrays with the same i.
  ASSERT_EQ(scores.size(), std::size(expected));
  for (size_t i = 0; i < scores.size(); ++i) {
    EXPECT_EQ(scores[i].provider, expected[i].provider) << i;
    EXPECT_EQ(scores[i].cipherConstant, expected[i].cipher) << i;
    EXPECT_EQ(scores[i].efficiencyScore, expected[i].efficiency) << i;
    EXPECT_EQ(scores[i].reliabilityScore, 100);
  }
  // This is the provider's own throughput at the reference size, not the 200 of the fastest one.
  EXPECT_EQ(scores[0].referenceThroughputMBps, 100);
  // Halves round away from zero.
  EXPECT_EQ(ZaqBenchmark::computeScores(
                {bench(P::wolfssl, 14, 8, 200), bench(P::cryptography, 14, 8, 1)}, 8)[1]
                .efficiencyScore,
            1);
}

TEST(ZaqBenchmarkConfig, JsonFormAndErrors) {
  ZaqBenchmarkConfig c = smallConfig();
  c.providers = {P::wolfssl, P::cryptography};
  c.combos = {1, 9};
  c.skipSingleCiphers = true;
  const vessa::Map json = c.toJson();
  // Comparing the whole text pins the member names and their order as well as the values.
  EXPECT_EQ(EncDecJson::toJsonText(json),
            "{\"providers\":[\"wolfssl\",\"cryptography\"],\"payloadSizes\":[16,64],"
            "\"iterations\":2,\"combos\":[1,9],\"referencePayloadSize\":64,"
            "\"skipSingleCiphers\":true}");
  EXPECT_EQ(ZaqBenchmarkConfig::fromJson(EncDecJson::parseObject(EncDecJson::toJsonText(json))), c);

  vessa::Map noSkip = json;
  // The source map holds true here, so reading false shows that an absent flag falls back to
  // false.
  noSkip.erase("skipSingleCiphers");
  // A provider listed twice is kept once.
  noSkip.set("providers", vessa::List{"wolfssl", "wolfssl"});
  const auto read = ZaqBenchmarkConfig::fromJson(noSkip);
  EXPECT_FALSE(read.skipSingleCiphers);
  EXPECT_EQ(read.providers, std::vector<P>{P::wolfssl});

  // Each call changes one field in a fresh copy of the valid map, so a refusal can come only from
  // that field.
  auto with = [&](const char* key, vessa::Value v) {
    vessa::Map m = json;
    m.set(key, std::move(v));
    return m;
  };
  // RecordFormatError marks a value of the right kind that is not acceptable, such as an unknown
  // provider or zero iterations. RecordTypeError marks a wrong kind or a missing field.
  EXPECT_THROW(ZaqBenchmarkConfig::fromJson(with("providers", vessa::List{"nss"})),
               RecordFormatError);
  EXPECT_THROW(ZaqBenchmarkConfig::fromJson(with("iterations", 0)), RecordFormatError);
  EXPECT_THROW(ZaqBenchmarkConfig::fromJson(with("payloadSizes", vessa::List{-1})),
               RecordFormatError);
  EXPECT_THROW(ZaqBenchmarkConfig::fromJson(with("combos", "1,2")), RecordTypeError);
  vessa::Map missing = json;
  missing.erase("iterations");
  EXPECT_THROW(ZaqBenchmarkConfig::fromJson(missing), RecordTypeError);
}

TEST(ZaqBenchmarkConfig, DescribesCombos) {
  EXPECT_EQ(ZaqBenchmarkConfig::describeCombo(0), "Plaintext (no encryption)");
  EXPECT_EQ(ZaqBenchmarkConfig::describeCombo(4),
            "wolfSSL XChaCha + OpenSSL HMAC + software BLAKE2b");
  EXPECT_EQ(ZaqBenchmarkConfig::describeCombo(9), "AES + ChaCha20 + XChaCha20 (triple AEAD)");
  // Negative numbers take the same fallback as unknown positive ones.
  EXPECT_EQ(ZaqBenchmarkConfig::describeCombo(-1), "Unknown combo -1");
}

ZaqBenchmarkResult sampleResult() {
  ZaqBenchmarkResult r;
  // The figures exercise rounding in the report: 2.26 prints as 2.3, 868.0555 as 868.06 and
  // 651.04166666 as 651.04.
  r.cipherBenchmarks = {{P::cryptography, "AES-256-GCM", 12, 1024, 10, 3.0, 651.04166666},
                        {P::wolfssl, "AES-256-GCM", 12, 1024, 10, 2.26, 868.0555}};
  r.skippedCiphers = {{P::wolfssl, "Ascon-128a", 15, "Ascon-128a is not compiled"}};
  r.routerBenchmarks = {{5, "AES-256-GCM (single AEAD)", 1024, 10, 12.04, 162.5}};
  r.scores = {{P::cryptography, "AES-256-GCM", 12, 75, 100, 651.04166666}};
  r.wolfsslAvailable = true;
  r.totalDurationMs = 1532;
  // The time has 456 microseconds beyond the millisecond, so the round trip fails if the JSON form
  // keeps only milliseconds.
  r.completedAt = vessa::DateTime{1'765'700'000'123'456, false};
  return r;
}

TEST(ZaqBenchmarkResult, JsonRoundTrip) {
  const ZaqBenchmarkResult r = sampleResult();
  const std::string text = r.toJsonString();
  EXPECT_TRUE(contains(text, "\"avgMicroseconds\":3.0,")) << text;
  EXPECT_TRUE(contains(text, "\"totalDurationMs\":1532,")) << text;
  EXPECT_TRUE(contains(text, "\"provider\":\"cryptography\"")) << text;
  EXPECT_EQ(ZaqBenchmarkResult::fromJsonString(text), r);

  vessa::Map noSkipped = r.toJson();
  // Skipped ciphers may be absent and then read as an empty list; the six keys in the loop below
  // are required.
  noSkipped.erase("skippedCiphers");
  EXPECT_TRUE(ZaqBenchmarkResult::fromJson(noSkipped).skippedCiphers.empty());

  for (const char* key : {"cipherBenchmarks", "routerBenchmarks", "scores", "wolfsslAvailable",
                          "totalDurationMs", "completedAt"}) {
    vessa::Map m = r.toJson();
    m.erase(key);
    EXPECT_THROW(ZaqBenchmarkResult::fromJson(m), RecordTypeError) << key;
  }
  vessa::Map badProvider = r.toJson();
  // The row is complete apart from its provider name, so the format error can come only from
  // "nss".
  badProvider.set("scores", vessa::List{vessa::Map{{"provider", "nss"},
                                                   {"cipherName", "x"},
                                                   {"cipherConstant", 1},
                                                   {"efficiencyScore", 1},
                                                   {"reliabilityScore", 1},
                                                   {"referenceThroughputMBps", 1.0}}});
  EXPECT_THROW(ZaqBenchmarkResult::fromJson(badProvider), RecordFormatError);
  // A list at the top is refused by the JSON parser, before any record field is looked at.
  EXPECT_THROW(ZaqBenchmarkResult::fromJsonString("[]"), JsonDecodeError);

  // A real run survives the trip as well.
  ZaqBenchmarkConfig config = smallConfig();
  // Equality after the trip needs the measured doubles to be written with enough digits to read
  // back exactly.
  config.combos = {6};
  const ZaqBenchmarkResult run = ZaqBenchmark::runAll(config, softwareOnly());
  EXPECT_EQ(ZaqBenchmarkResult::fromJsonString(run.toJsonString()), run);
}

TEST(ZaqBenchmarkResult, TextReport) {
  const ZaqBenchmarkResult r = sampleResult();
  // The report shows the cryptography provider as "software", unlike the JSON form, which keeps
  // "cryptography".
  EXPECT_EQ(r.toDisplayString(),
            "=== ZAQ Provider Benchmark Results ===\n"
            "wolfSSL available: true\n"
            "Total duration: 1532 ms\n"
            "Completed: " +
                ProviderTimeText::iso(r.completedAt) +
                "\n"
                "\n"
                "--- Single Cipher Benchmarks ---\n"
                "[software] AES-256-GCM 1024B: 3.0 µs/cycle  651.04 MB/s  (1024B × 10)\n"
                "[wolfssl] AES-256-GCM 1024B: 2.3 µs/cycle  868.06 MB/s  (1024B × 10)\n"
                "\n"
                "--- Skipped Ciphers (feature not compiled) ---\n"
                "[wolfssl] Ascon-128a — skipped: Ascon-128a is not compiled\n"
                "\n"
                "--- Router (Full-Chain) Benchmarks ---\n"
                "[router] combo 5 (AES-256-GCM (single AEAD)) 1024B: 12.0 µs/cycle  162.50 MB/s  "
                "(1024B × 10)\n"
                "\n"
                "--- Computed Efficiency Scores ---\n"
                "software/AES-256-GCM: efficiency=75 reliability=100 (651.04 MB/s)\n");

  // Empty sections are left out.
  ZaqBenchmarkResult bare;
  // The default result has no completion time fixed by the test, so one is set to make the
  // expected text known.
  bare.completedAt = r.completedAt;
  EXPECT_EQ(bare.toDisplayString(),
            "=== ZAQ Provider Benchmark Results ===\nwolfSSL available: false\n"
            "Total duration: 0 ms\nCompleted: " +
                ProviderTimeText::iso(r.completedAt) + "\n\n");
}

}  // namespace
