/*
 * Converts benchmark records to JSON maps and display text, and rebuilds them from the maps. The
 * outer result hands each of its lists to small templates, which call toJson, fromJson or toString
 * on the record type, so a new kind of record plugs in by offering those three. Key names are
 * spelled out separately for writing and reading, so the two sides of a record have to change
 * together.
 */
#include "core/crypto/provider_benchmark_result.h"

#include <cstdio>

#include "core/crypto/enc_dec_json.h"
#include "core/crypto/provider_map_reader.h"
#include "core/crypto/provider_time_text.h"

namespace {

std::string fixed(double v, int decimals) {
  char buf[64];
  // Writes at most 63 characters and the terminator, so a longer number is cut off rather than
  // running past the buffer. For example, 97.65625 with 2 decimals becomes "97.66".
  std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
  return buf;
}

std::string bracketed(ZaqCryptoProvider p) { return "[" + zaqCryptoProviderDisplayName(p) + "] "; }

// The shared tail of the two measurement lines.
std::string timing(int payloadSize, int iterations, double avgMicroseconds, double throughput) {
  // For 1024 bytes, 100 iterations, 20 µs and 97.65625 this gives "1024B: 20.0 µs/cycle  97.66
  // MB/s  (1024B × 100)".
  return std::to_string(payloadSize) + "B: " + fixed(avgMicroseconds, 1) + " µs/cycle  " +
         fixed(throughput, 2) + " MB/s  (" + std::to_string(payloadSize) + "B × " +
         std::to_string(iterations) + ")";
}

template <typename R>
vessa::List listOf(const std::vector<R>& records) {
  // Keeps the order of the records, which recordsOf preserves in turn when reading.
  vessa::List out;
  out.reserve(records.size());
  for (const auto& r : records) out.push_back(r.toJson());
  return out;
}

template <typename R>
std::vector<R> recordsOf(const ProviderMapReader& r, const char* key) {
  std::vector<R> out;
  for (const auto& e : r.get<vessa::List>(key)) {
    // Checked before asMap so that a wrong element is reported with the record and key it sits
    // under. One bad element fails the whole list; no partial list is returned.
    if (!e.isMap())
      throw RecordTypeError(r.record() + ": key " + key + ": expected maps, found " + e.typeName());
    out.push_back(R::fromJson(e.asMap()));
  }
  return out;
}

template <typename R>
void section(std::string& out, const char* title, const std::vector<R>& records) {
  // An empty list leaves out its title too, so the report shows no bare headings.
  if (records.empty()) return;
  out += std::string(title) + "\n";
  for (const auto& r : records) out += r.toString() + "\n";
  out += "\n";
}

}  // namespace

// ---- ZaqCipherBenchmark ----

vessa::Map ZaqCipherBenchmark::toJson() const {
  // The provider is stored by name, not by its enum number, so reordering the enum does not change
  // the meaning of saved results.
  return {{"provider", zaqCryptoProviderName(provider)},
          {"cipherName", cipherName},
          {"cipherConstant", cipherConstant},
          {"payloadSize", payloadSize},
          {"iterations", iterations},
          {"avgMicroseconds", avgMicroseconds},
          {"throughputMBps", throughputMBps}};
}

ZaqCipherBenchmark ZaqCipherBenchmark::fromJson(const vessa::Map& json) {
  ProviderMapReader r(json, "ZaqCipherBenchmark");
  // Values are matched by position. Three neighbours are plain ints, so swapping two of them would
  // still compile and silently mix up the fields. Braces evaluate from left to right, so the first
  // bad key in this order is the one reported.
  return {r.provider("provider"),         r.get<std::string>("cipherName"),
          r.get<int>("cipherConstant"),   r.get<int>("payloadSize"),
          r.get<int>("iterations"),       r.get<double>("avgMicroseconds"),
          r.get<double>("throughputMBps")};
}

std::string ZaqCipherBenchmark::toString() const {
  return bracketed(provider) + cipherName + " " +
         timing(payloadSize, iterations, avgMicroseconds, throughputMBps);
}

// ---- ZaqSkippedCipher ----

vessa::Map ZaqSkippedCipher::toJson() const {
  // Has no payload size, because a cipher is skipped for the provider as a whole.
  return {{"provider", zaqCryptoProviderName(provider)},
          {"cipherName", cipherName},
          {"cipherConstant", cipherConstant},
          {"reason", reason}};
}

ZaqSkippedCipher ZaqSkippedCipher::fromJson(const vessa::Map& json) {
  ProviderMapReader r(json, "ZaqSkippedCipher");
  return {r.provider("provider"), r.get<std::string>("cipherName"), r.get<int>("cipherConstant"),
          r.get<std::string>("reason")};
}

std::string ZaqSkippedCipher::toString() const {
  return bracketed(provider) + cipherName + " — skipped: " + reason;
}

// ---- ZaqRouterBenchmark ----

vessa::Map ZaqRouterBenchmark::toJson() const {
  // The description travels with the number, so a reader shows the text that was valid when the
  // run was made.
  return {{"combo", combo},
          {"comboDescription", comboDescription},
          {"payloadSize", payloadSize},
          {"iterations", iterations},
          {"avgMicroseconds", avgMicroseconds},
          {"throughputMBps", throughputMBps}};
}

ZaqRouterBenchmark ZaqRouterBenchmark::fromJson(const vessa::Map& json) {
  ProviderMapReader r(json, "ZaqRouterBenchmark");
  // Takes the stored description as it is, without comparing it with the combo number.
  return {r.get<int>("combo"),
          r.get<std::string>("comboDescription"),
          r.get<int>("payloadSize"),
          r.get<int>("iterations"),
          r.get<double>("avgMicroseconds"),
          r.get<double>("throughputMBps")};
}

std::string ZaqRouterBenchmark::toString() const {
  // Starts with a fixed "[router]" tag where the cipher lines name a provider, since a chain is
  // not tied to one.
  return "[router] combo " + std::to_string(combo) + " (" + comboDescription + ") " +
         timing(payloadSize, iterations, avgMicroseconds, throughputMBps);
}

// ---- ZaqEfficiencyScore ----

vessa::Map ZaqEfficiencyScore::toJson() const {
  return {{"provider", zaqCryptoProviderName(provider)},
          {"cipherName", cipherName},
          {"cipherConstant", cipherConstant},
          {"efficiencyScore", efficiencyScore},
          {"reliabilityScore", reliabilityScore},
          {"referenceThroughputMBps", referenceThroughputMBps}};
}

ZaqEfficiencyScore ZaqEfficiencyScore::fromJson(const vessa::Map& json) {
  ProviderMapReader r(json, "ZaqEfficiencyScore");
  // Three ints in a row again: the cipher id, the efficiency and the reliability must keep this
  // order.
  return {r.provider("provider"),         r.get<std::string>("cipherName"),
          r.get<int>("cipherConstant"),   r.get<int>("efficiencyScore"),
          r.get<int>("reliabilityScore"), r.get<double>("referenceThroughputMBps")};
}

std::string ZaqEfficiencyScore::toString() const {
  // Joins provider and cipher with a slash and shows the throughput behind the score with 2
  // decimals.
  return zaqCryptoProviderDisplayName(provider) + "/" + cipherName +
         ": efficiency=" + std::to_string(efficiencyScore) +
         " reliability=" + std::to_string(reliabilityScore) + " (" +
         fixed(referenceThroughputMBps, 2) + " MB/s)";
}

// ---- ZaqBenchmarkResult ----

vessa::Map ZaqBenchmarkResult::toJson() const {
  return {{"cipherBenchmarks", listOf(cipherBenchmarks)},
          {"skippedCiphers", listOf(skippedCiphers)},
          {"routerBenchmarks", listOf(routerBenchmarks)},
          {"scores", listOf(scores)},
          {"wolfsslAvailable", wolfsslAvailable},
          {"totalDurationMs", totalDurationMs},
          {"completedAt", ProviderTimeText::iso(completedAt)}};
}

std::string ZaqBenchmarkResult::toJsonString() const { return EncDecJson::toJsonText(toJson()); }

ZaqBenchmarkResult ZaqBenchmarkResult::fromJson(const vessa::Map& json) {
  ProviderMapReader r(json, "ZaqBenchmarkResult");
  ZaqBenchmarkResult out;
  out.cipherBenchmarks = recordsOf<ZaqCipherBenchmark>(r, "cipherBenchmarks");
  // The one optional key: a map without it reads as a result with no skipped ciphers, while the
  // other keys are fetched unconditionally.
  if (r.has("skippedCiphers"))
    out.skippedCiphers = recordsOf<ZaqSkippedCipher>(r, "skippedCiphers");
  out.routerBenchmarks = recordsOf<ZaqRouterBenchmark>(r, "routerBenchmarks");
  out.scores = recordsOf<ZaqEfficiencyScore>(r, "scores");
  out.wolfsslAvailable = r.get<bool>("wolfsslAvailable");
  out.totalDurationMs = r.get<int64_t>("totalDurationMs");
  out.completedAt = ProviderTimeText::parseIso(r.get<std::string>("completedAt"));
  return out;
}

ZaqBenchmarkResult ZaqBenchmarkResult::fromJsonString(const std::string& text) {
  // Errors from parsing the text and errors from reading the records both reach the caller
  // unchanged.
  return fromJson(EncDecJson::parseObject(text));
}

std::string ZaqBenchmarkResult::toDisplayString() const {
  std::string out = "=== ZAQ Provider Benchmark Results ===\n";
  out += std::string("wolfSSL available: ") + (wolfsslAvailable ? "true" : "false") + "\n";
  out += "Total duration: " + std::to_string(totalDurationMs) + " ms\n";
  out += "Completed: " + ProviderTimeText::iso(completedAt) + "\n\n";
  section(out, "--- Single Cipher Benchmarks ---", cipherBenchmarks);
  section(out, "--- Skipped Ciphers (feature not compiled) ---", skippedCiphers);
  section(out, "--- Router (Full-Chain) Benchmarks ---", routerBenchmarks);
  // Written out by hand instead of through section, which would add a blank line after the last
  // score and so at the end of the report.
  if (!scores.empty()) {
    out += "--- Computed Efficiency Scores ---\n";
    for (const auto& s : scores) out += s.toString() + "\n";
  }
  return out;
}

std::string ZaqBenchmarkResult::toString() const {
  // Gives only the list sizes, which keeps the text to one line however many records there are;
  // toDisplayString prints the records themselves.
  return "ZaqBenchmarkResult(ciphers: " + std::to_string(cipherBenchmarks.size()) +
         ", skipped: " + std::to_string(skippedCiphers.size()) +
         ", router: " + std::to_string(routerBenchmarks.size()) +
         ", scores: " + std::to_string(scores.size()) +
         ", wolfsslAvailable: " + (wolfsslAvailable ? "true" : "false") +
         ", totalDurationMs: " + std::to_string(totalDurationMs) + ")";
}
