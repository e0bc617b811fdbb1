// The records of a provider benchmark run and its text report. Every record has a JSON map
// form (`toJson` / `fromJson`) and a one-line text form; a result travels from the crypto
// worker to the page as compact JSON text.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/zaq/zaq_crypto_provider.h"
#include "vessa/value.h"

// One cipher on one provider at one payload size.
struct ZaqCipherBenchmark {
  ZaqCryptoProvider provider = ZaqCryptoProvider::cryptography;
  std::string cipherName;
  int cipherConstant = 0;
  int payloadSize = 0;
  int iterations = 0;
  double avgMicroseconds = 0;  // per encrypt-and-decrypt cycle
  double throughputMBps = 0;   // mebibytes per second, the payload counted twice per cycle

  vessa::Map toJson() const;
  static ZaqCipherBenchmark fromJson(const vessa::Map& json);
  std::string toString() const;
  friend bool operator==(const ZaqCipherBenchmark&, const ZaqCipherBenchmark&) = default;
};

// A cipher the provider was built without.
struct ZaqSkippedCipher {
  ZaqCryptoProvider provider = ZaqCryptoProvider::cryptography;
  std::string cipherName;
  int cipherConstant = 0;
  std::string reason;

  vessa::Map toJson() const;
  static ZaqSkippedCipher fromJson(const vessa::Map& json);
  std::string toString() const;
  friend bool operator==(const ZaqSkippedCipher&, const ZaqSkippedCipher&) = default;
};

// One combo through the whole router at one payload size.
struct ZaqRouterBenchmark {
  int combo = 0;
  std::string comboDescription;
  int payloadSize = 0;
  int iterations = 0;
  double avgMicroseconds = 0;
  double throughputMBps = 0;

  vessa::Map toJson() const;
  static ZaqRouterBenchmark fromJson(const vessa::Map& json);
  std::string toString() const;
  friend bool operator==(const ZaqRouterBenchmark&, const ZaqRouterBenchmark&) = default;
};

// A provider's speed for a cipher relative to the fastest provider of that cipher.
struct ZaqEfficiencyScore {
  ZaqCryptoProvider provider = ZaqCryptoProvider::cryptography;
  std::string cipherName;
  int cipherConstant = 0;
  int efficiencyScore = 0;  // 0 to 100
  int reliabilityScore = 0;
  double referenceThroughputMBps = 0;

  vessa::Map toJson() const;
  static ZaqEfficiencyScore fromJson(const vessa::Map& json);
  std::string toString() const;
  friend bool operator==(const ZaqEfficiencyScore&, const ZaqEfficiencyScore&) = default;
};

class ZaqBenchmarkResult {
 public:
  std::vector<ZaqCipherBenchmark> cipherBenchmarks;
  std::vector<ZaqSkippedCipher> skippedCiphers;
  std::vector<ZaqRouterBenchmark> routerBenchmarks;
  std::vector<ZaqEfficiencyScore> scores;
  bool wolfsslAvailable = false;  // the worker had the native provider
  int64_t totalDurationMs = 0;    // wall time of the run
  vessa::DateTime completedAt;    // local time

  vessa::Map toJson() const;
  // Compact JSON text of `toJson`.
  std::string toJsonString() const;
  // "skippedCiphers" may be missing; every other key is required (RecordTypeError). An
  // unknown provider name or a bad "completedAt" throws RecordFormatError.
  static ZaqBenchmarkResult fromJson(const vessa::Map& json);
  // Also throws JsonDecodeError for text that is not a JSON object.
  static ZaqBenchmarkResult fromJsonString(const std::string& text);

  // The multi-line report the benchmark page shows.
  std::string toDisplayString() const;
  std::string toString() const;

  friend bool operator==(const ZaqBenchmarkResult&, const ZaqBenchmarkResult&) = default;
};
