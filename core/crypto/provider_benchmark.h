// Measures each provider's single cipher layers and whole combos through the router, and
// scores the providers against each other. Runs on one crypto worker, with that worker's
// executors; it keeps no state between runs.
#pragma once

#include <vector>

#include "core/crypto/provider_benchmark_config.h"
#include "core/crypto/provider_benchmark_result.h"
#include "core/zaq/zaq_provider_router.h"

class ZaqBenchmark {
 public:
  // The channel labels the measured layers are keyed for. What the benchmark encrypts never
  // leaves the device, so any fixed texts serve.
  static constexpr const char* kSingleCipherChannel = "zaq-benchmark-single-cipher";
  static constexpr const char* kRouterChannel = "zaq-benchmark-router";
  static constexpr int kWarmUpCycles = 5;

  // Runs the whole benchmark in the calling worker: the single ciphers (unless skipped), the
  // combos (combo 0 has nothing to measure) and the scores. A provider's feature-not-compiled
  // error skips that cipher for that provider and is recorded; any other error is thrown.
  // Config values outside what `ZaqBenchmarkConfig::fromJson` accepts throw ZaqArgumentError.
  static ZaqBenchmarkResult runAll(const ZaqBenchmarkConfig& config,
                                   const ZaqProviderRouter::Executors& executors);

  // Scores from the cipher benchmarks at `referencePayloadSize`: per cipher, each provider's
  // throughput relative to the best one (0 to 100; 50 when the best is 0).
  static std::vector<ZaqEfficiencyScore> computeScores(
      const std::vector<ZaqCipherBenchmark>& benchmarks, int referencePayloadSize);

  // The cipher ids measured for a provider, in order.
  static std::vector<int> measuredCiphers(ZaqCryptoProvider provider);

  ZaqBenchmark() = delete;
};
