/*
 * Makes the outcome of a provider probe and carries it through a map and back. The map keeps the
 * duration in whole microseconds but the time in whole milliseconds, so a result that went through
 * `toMap` and `fromMap` can differ from the first one in the last three digits of its time.
 */
#include "core/crypto/provider_probe_result.h"

#include <cstdio>

#include "core/crypto/provider_map_reader.h"
#include "core/data/records/record_time.h"

// Compares with the text `zaqCryptoProviderName` gives, so writing and reading share one spelling.
// A provider left out of this list could be written but not read back.
std::optional<ZaqCryptoProvider> zaqCryptoProviderFromName(const std::string& name) {
  for (auto p : {ZaqCryptoProvider::cryptography, ZaqCryptoProvider::wolfssl,
                 ZaqCryptoProvider::openssl, ZaqCryptoProvider::boringssl})
    if (zaqCryptoProviderName(p) == name) return p;
  return std::nullopt;
}

ZaqProviderProbeResult::ZaqProviderProbeResult(ZaqCryptoProvider provider, bool available,
                                               std::chrono::microseconds duration,
                                               std::optional<std::string> error,
                                               std::optional<vessa::DateTime> timestamp)
    : provider_(provider),
      available_(available),
      duration_(duration),
      error_(std::move(error)),
      timestamp_(timestamp ? *timestamp : RecordTime::now()) {}

vessa::Map ZaqProviderProbeResult::toMap() const {
  return {{"provider", zaqCryptoProviderName(provider_)},
          {"available", available_},
          {"durationUs", static_cast<int64_t>(duration_.count())},
          {"error", error_ ? vessa::Value(*error_) : vessa::Value()},
          {"timestampMs", RecordTime::toMillis(timestamp_)}};
}

ZaqProviderProbeResult ZaqProviderProbeResult::fromMap(const vessa::Map& map) {
  ProviderMapReader r(map, "ZaqProviderProbeResult");
  // Arguments are evaluated in no fixed order, so with several bad keys it is open which one the
  // error names.
  return ZaqProviderProbeResult(r.provider("provider"), r.get<bool>("available"),
                                std::chrono::microseconds(r.get<int64_t>("durationUs")),
                                r.nullable<std::string>("error"),
                                RecordTime::localFromMillis(r.get<int64_t>("timestampMs")));
}

std::string ZaqProviderProbeResult::toString() const {
  char ms[32];
  // Microseconds as milliseconds with one decimal: 340 gives "0.3".
  std::snprintf(ms, sizeof ms, "%.1f", static_cast<double>(duration_.count()) / 1000.0);
  std::string out = zaqCryptoProviderName(provider_) + ": " + (available_ ? "OK" : "UNAVAILABLE") +
                    " " + ms + "ms";
  if (error_) out += " (" + *error_ + ")";
  return out;
}
