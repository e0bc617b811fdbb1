// What a provider benchmark run measures: which providers, payload sizes and combos, how many
// timed cycles, and the payload size the efficiency scores are computed at. Travels from the
// benchmark page to a crypto worker in its JSON map form.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/zaq/zaq_crypto_provider.h"
#include "vessa/value.h"

class ZaqBenchmarkConfig {
 public:
  // Providers to measure, without repeats, in the order given; empty means every provider
  // the worker has.
  std::vector<ZaqCryptoProvider> providers;
  std::vector<int> payloadSizes;  // bytes, measured in this order
  int iterations = 1;             // timed cycles per measurement
  std::vector<int> combos;        // router measurements, in this order
  int referencePayloadSize = 1024;
  bool skipSingleCiphers = false;

  // {"providers": names, "payloadSizes": ints, "iterations": int, "combos": ints,
  //  "referencePayloadSize": int, "skipSingleCiphers": bool}.
  vessa::Map toJson() const;
  // Every key but "skipSingleCiphers" (false when missing) is required. Missing keys and
  // wrong kinds throw RecordTypeError; an unknown provider name, fewer than 1 iteration or a
  // negative payload size throw RecordFormatError.
  static ZaqBenchmarkConfig fromJson(const vessa::Map& json);

  // The display text of a combo; "Unknown combo <n>" outside 0 to 9.
  static std::string describeCombo(int64_t combo);

  std::string toString() const;
  friend bool operator==(const ZaqBenchmarkConfig&, const ZaqBenchmarkConfig&) = default;
};
