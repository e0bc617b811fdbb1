/*
 * Carries the settings of a benchmark run to a JSON map and back, and renders them as text.
 * Reading is the strict side: it narrows integers with a range check, removes repeated providers
 * and refuses values that a measurement could not work with. Writing performs none of these
 * checks, so a config filled in by hand can produce a map that reading then rejects.
 */
#include "core/crypto/provider_benchmark_config.h"

#include <algorithm>

#include "core/crypto/provider_map_reader.h"

namespace {

vessa::IntList intList(const std::vector<int>& v) { return vessa::IntList(v.begin(), v.end()); }

std::string joined(const std::vector<int>& v) {
  std::string out;
  // Text that is still empty marks the first number, so {1, 2} becomes "[1, 2]" and an empty list
  // "[]".
  for (int i : v) out += (out.empty() ? "" : ", ") + std::to_string(i);
  return "[" + out + "]";
}

std::vector<int> intsOf(const ProviderMapReader& r, const char* key) {
  std::vector<int> out;
  for (int64_t i : r.get<std::vector<int64_t>>(key)) {
    // Tested before the cast, which would otherwise change the value: 2147483648 is one above the
    // largest 32-bit int and is refused.
    if (i < INT32_MIN || i > INT32_MAX)
      throw RecordTypeError(r.record() + ": key " + key + ": expected 32-bit integers");
    out.push_back(static_cast<int>(i));
  }
  return out;
}

}  // namespace

vessa::Map ZaqBenchmarkConfig::toJson() const {
  vessa::TextList names;
  for (auto p : providers) names.push_back(zaqCryptoProviderName(p));
  return {{"providers", names},
          {"payloadSizes", intList(payloadSizes)},
          {"iterations", iterations},
          {"combos", intList(combos)},
          {"referencePayloadSize", referencePayloadSize},
          {"skipSingleCiphers", skipSingleCiphers}};
}

ZaqBenchmarkConfig ZaqBenchmarkConfig::fromJson(const vessa::Map& json) {
  ProviderMapReader r(json, "ZaqBenchmarkConfig");
  ZaqBenchmarkConfig c;
  for (const auto& name : r.get<std::vector<std::string>>("providers")) {
    auto p = r.providerNamed(name);
    // Keeps the first occurrence, so the names A, B, A give A, B and no provider is measured
    // twice.
    if (std::find(c.providers.begin(), c.providers.end(), p) == c.providers.end())
      c.providers.push_back(p);
  }
  c.payloadSizes = intsOf(r, "payloadSizes");
  c.iterations = r.get<int>("iterations");
  c.combos = intsOf(r, "combos");
  c.referencePayloadSize = r.get<int>("referencePayloadSize");
  // The presence test comes first because get would fail on a missing key.
  c.skipSingleCiphers = r.has("skipSingleCiphers") && r.get<bool>("skipSingleCiphers");
  // A measurement divides by the cycle count and allocates the payload.
  if (c.iterations < 1)
    throw RecordFormatError("ZaqBenchmarkConfig: iterations must be at least 1");
  // A size of 0 passes. A negative one would turn into a huge length when the benchmark converts
  // it to size_t.
  if (std::any_of(c.payloadSizes.begin(), c.payloadSizes.end(), [](int s) { return s < 0; }))
    throw RecordFormatError("ZaqBenchmarkConfig: payload sizes must not be negative");
  return c;
}

std::string ZaqBenchmarkConfig::describeCombo(int64_t combo) {
  // These texts are also stored in each router record, so changing one leaves results already
  // saved with the old wording.
  switch (combo) {
    case 0:
      return "Plaintext (no encryption)";
    case 1:
      return "wolfSSL AES+ChaCha + software HMAC+BLAKE2b";
    case 2:
      return "BoringSSL ChaCha+XChaCha + software AES";
    case 3:
      return "OpenSSL AES + wolfSSL ChaCha + software BLAKE2b";
    case 4:
      return "wolfSSL XChaCha + OpenSSL HMAC + software BLAKE2b";
    case 5:
      return "AES-256-GCM (single AEAD)";
    case 6:
      return "ChaCha20-Poly1305 (single AEAD)";
    case 7:
      return "XChaCha20-Poly1305 (single AEAD)";
    case 8:
      return "AES-256-GCM + ChaCha20 (dual AEAD)";
    case 9:
      return "AES + ChaCha20 + XChaCha20 (triple AEAD)";
    default:
      return "Unknown combo " + std::to_string(combo);
  }
}

std::string ZaqBenchmarkConfig::toString() const {
  std::string names;
  for (auto p : providers) names += (names.empty() ? "" : ", ") + zaqCryptoProviderName(p);
  return "ZaqBenchmarkConfig(providers: [" + names + "], payloadSizes: " + joined(payloadSizes) +
         ", iterations: " + std::to_string(iterations) + ", combos: " + joined(combos) +
         ", referencePayloadSize: " + std::to_string(referencePayloadSize) +
         ", skipSingleCiphers: " + (skipSingleCiphers ? "true" : "false") + ")";
}
