/*
 * Times encrypt and decrypt cycles, first for single ciphers on each chosen provider and then for
 * whole cipher chains through a router. Both kinds of measurement pass a cycle to the same timing
 * template, which warms up before it starts the clock. Their figures collect in one result object,
 * and the scores are computed last because they are derived from the finished single-cipher
 * figures. Invalid settings are refused before any work starts.
 */
#include "core/crypto/provider_benchmark.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>

#include "core/data/records/record_time.h"
#include "core/data/records/zaq_data.h"
#include "core/zaq/channel_zaq_profile.h"
#include "core/zaq/cipher_constants.h"
#include "core/zaq/zaq_errors.h"
#include "core/zaq/zaq_key_schedule.h"
#include "zaq_cryptography/zaq_exception.h"

namespace {

using SteadyClock = std::chrono::steady_clock;
using Bytes = vessa::Bytes;

// 1024 * 1024, so the MBps figures count units of 1048576 bytes, not of a million.
constexpr double kMebibyte = 1048576.0;
// Cycles of the router's warm-up use these counters; timed cycles count up from the other.
constexpr int64_t kTimedCounterBase = 1000;

struct Timing {
  double avgMicroseconds;
  double throughputMBps;
};

// Runs the warm-up cycles, then times `iterations` cycles. A cycle moves the payload twice
// (encrypt and decrypt), hence the factor 2 in the throughput.
template <typename Cycle>
Timing measure(size_t payloadBytes, int iterations, Cycle cycle) {
  // Warm-up cycles pass false, so a cycle can tell them from timed ones; they run before the clock
  // is read and do not enter the average.
  for (int i = 0; i < ZaqBenchmark::kWarmUpCycles; ++i) cycle(static_cast<int64_t>(i), false);
  auto start = SteadyClock::now();
  for (int i = 0; i < iterations; ++i) cycle(static_cast<int64_t>(i), true);
  double micros = std::chrono::duration<double, std::micro>(SteadyClock::now() - start).count();
  // Needs at least one iteration, which runAll checks before it measures.
  double avg = micros / iterations;
  // With 1024 bytes, 100 iterations and 2000 µs in total, the average is 20 µs; 204800 bytes in
  // 0.002 s give 97.65625. A clock that shows no elapsed time yields 0 instead of a division by
  // zero.
  double throughput = micros > 0 ? static_cast<double>(payloadBytes) * 2 * iterations /
                                       (micros / 1'000'000) / kMebibyte
                                 : 0;
  return {avg, throughput};
}

ZAQData benchmarkSettings(int64_t combo) {
  // Every option at its default: execution mode "auto", SHA-256, ratchet frequency 50, ...
  return ZAQData(combo, 1);
}

vessa::Map phase1Params(const ZAQData& zaq, const char* channel) {
  auto profile = ChannelZaqProfile::fromZaqData(&zaq);
  return ZaqKeySchedule::buildMessageParams(profile.params(), &zaq, channel, true).params;
}

void measureSingleCiphers(const ZaqBenchmarkConfig& config, ZaqCryptoProvider provider,
                          ZaqCipherExecutor& executor, ZaqBenchmarkResult& result) {
  ZAQData settings = benchmarkSettings(5);
  // Built once from the combo 5 settings and shared by every cipher and size below, so key
  // derivation stays out of the timed cycles.
  const vessa::Map params = phase1Params(settings, ZaqBenchmark::kSingleCipherChannel);
  for (int cipher : ZaqBenchmark::measuredCiphers(provider)) {
    const std::string name = CipherConstants::getCipherName(cipher);
    for (int size : config.payloadSizes) {
      Bytes payload(static_cast<size_t>(size));
      for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<uint8_t>(i % 256);
      // Declared outside the try block because the record after it needs the value.
      Timing t{};
      try {
        t = measure(payload.size(), config.iterations, [&](int64_t, bool) {
          Bytes sealed = executor.executeSingleCipher(payload, cipher, params, true, 0);
          // Opens what the line before sealed, with the same params and last argument. The
          // plaintext is dropped, since only the time matters here.
          executor.executeSingleCipher(sealed, cipher, params, false, 0);
        });
      } catch (const ZaqFeatureNotCompiled& e) {
        // Leaving the size loop records a skipped cipher once per provider instead of once per
        // payload size, and the next cipher still runs.
        result.skippedCiphers.push_back({provider, name, cipher, e.message()});
        break;
      }
      result.cipherBenchmarks.push_back(
          {provider, name, cipher, size, config.iterations, t.avgMicroseconds, t.throughputMBps});
    }
  }
}

void measureCombos(const ZaqBenchmarkConfig& config, const ZaqProviderRouter::Executors& executors,
                   ZaqBenchmarkResult& result) {
  // Gets every executor of the worker; the provider list in the config narrows only the
  // single-cipher part.
  ZaqProviderRouter router(executors);
  for (int combo : config.combos) {
    if (combo == 0) continue;  // no layer to measure
    ZAQData settings = benchmarkSettings(combo);
    const std::vector<int> sequence = ChannelZaqProfile::fromZaqData(&settings).cipherSequence();
    const vessa::Map params = phase1Params(settings, ZaqBenchmark::kRouterChannel);
    for (int size : config.payloadSizes) {
      // The JSON wrapper adds 12 bytes, so size 1024 gives a payload of 1036 bytes. Throughput is
      // computed from the 1036, while the record keeps the 1024.
      std::string json = "{\"bench\":\"" + std::string(static_cast<size_t>(size), 'x') + "\"}";
      const Bytes payload(json.begin(), json.end());
      Timing t = measure(payload.size(), config.iterations, [&](int64_t i, bool timed) {
        // Warm-up uses counters 0 to 4 and timed cycles 1000, 1001 and so on, so the two ranges
        // stay apart within a measurement.
        int64_t counter = timed ? kTimedCounterBase + i : i;
        Bytes sealed =
            router.encrypt(ZaqBenchmark::kRouterChannel, sequence, params, payload, counter);
        router.decrypt(sequence, sealed, params);
      });
      result.routerBenchmarks.push_back({combo, ZaqBenchmarkConfig::describeCombo(combo), size,
                                         config.iterations, t.avgMicroseconds, t.throughputMBps});
    }
  }
}

}  // namespace

std::vector<int> ZaqBenchmark::measuredCiphers(ZaqCryptoProvider provider) {
  using C = CipherConstants;
  std::vector<int> ids = {C::aes256Gcm, C::chaCha20Poly1305, C::xChaCha20Poly1305, C::hmacSha512,
                          C::blake2b};
  if (provider == ZaqCryptoProvider::wolfssl) {
    ids.push_back(C::ascon128a);
    ids.push_back(C::hmacSha256);
  }
  return ids;
}

ZaqBenchmarkResult ZaqBenchmark::runAll(const ZaqBenchmarkConfig& config,
                                        const ZaqProviderRouter::Executors& executors) {
  if (config.iterations < 1) throw ZaqArgumentError("Benchmark iterations must be at least 1");
  if (std::any_of(config.payloadSizes.begin(), config.payloadSizes.end(),
                  [](int s) { return s < 0; }))
    throw ZaqArgumentError("Benchmark payload sizes must not be negative");

  auto start = SteadyClock::now();
  ZaqBenchmarkResult result;
  result.wolfsslAvailable = executors.count(ZaqCryptoProvider::wolfssl) > 0;

  std::vector<ZaqCryptoProvider> providers;
  if (config.providers.empty()) {
    for (const auto& [provider, executor] : executors) providers.push_back(provider);
  } else {
    // A requested provider without an executor is dropped silently, which is also why the at()
    // lookup below cannot fail.
    for (auto p : config.providers)
      if (executors.count(p)) providers.push_back(p);
  }

  if (!config.skipSingleCiphers)
    for (auto p : providers) measureSingleCiphers(config, p, *executors.at(p), result);
  if (!config.combos.empty()) measureCombos(config, executors, result);

  // Stays empty when single ciphers are skipped or when no measured size equals the reference
  // size.
  result.scores = computeScores(result.cipherBenchmarks, config.referencePayloadSize);
  result.totalDurationMs =
      std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - start).count();
  result.completedAt = RecordTime::now();
  return result;
}

std::vector<ZaqEfficiencyScore> ZaqBenchmark::computeScores(
    const std::vector<ZaqCipherBenchmark>& benchmarks, int referencePayloadSize) {
  std::vector<int> order;  // cipher ids by first appearance
  // Holds pointers into the caller's vector, which must not change while the scores are built. The
  // map sorts by id, so the separate order list is what preserves first appearance.
  std::map<int, std::vector<const ZaqCipherBenchmark*>> groups;
  for (const auto& b : benchmarks) {
    if (b.payloadSize != referencePayloadSize) continue;
    if (!groups.count(b.cipherConstant)) order.push_back(b.cipherConstant);
    groups[b.cipherConstant].push_back(&b);
  }
  std::vector<ZaqEfficiencyScore> scores;
  for (int cipher : order) {
    const auto& members = groups[cipher];
    double best = 0;
    for (const auto* b : members) best = std::max(best, b->throughputMBps);
    for (const auto* b : members) {
      // Throughputs of 300 and 200 for one cipher score 100 and 67, the second being 66.67
      // rounded. A provider measured alone scores 100 if its throughput is above 0.
      int efficiency =
          best > 0 ? static_cast<int>(std::lround(b->throughputMBps / best * 100)) : 50;
      scores.push_back(
          {b->provider, b->cipherName, b->cipherConstant, efficiency, 100, b->throughputMBps});
    }
  }
  return scores;
}
