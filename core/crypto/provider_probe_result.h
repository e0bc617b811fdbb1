// What one crypto worker reports about one provider: whether it can run cipher layers there
// right now, and if not, why. Made by the worker's probe job, carried back in map form.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "core/zaq/zaq_crypto_provider.h"
#include "vessa/value.h"

// The provider named `name` ("cryptography", "wolfssl", "openssl", "boringssl"); none for any
// other text.
std::optional<ZaqCryptoProvider> zaqCryptoProviderFromName(const std::string& name);

class ZaqProviderProbeResult {
 public:
  // `timestamp` defaults to now.
  ZaqProviderProbeResult(ZaqCryptoProvider provider, bool available,
                         std::chrono::microseconds duration,
                         std::optional<std::string> error = std::nullopt,
                         std::optional<vessa::DateTime> timestamp = std::nullopt);

  ZaqCryptoProvider provider() const { return provider_; }
  bool available() const { return available_; }
  // From the job's start until this result was made.
  std::chrono::microseconds duration() const { return duration_; }
  const std::optional<std::string>& error() const { return error_; }
  const vessa::DateTime& timestamp() const { return timestamp_; }

  // {"provider": name, "available": bool, "durationUs": int, "error": text or null,
  //  "timestampMs": int (milliseconds since the epoch, rounded down)}.
  vessa::Map toMap() const;
  // Missing keys or wrong kinds throw RecordTypeError, an unknown provider RecordFormatError.
  // The time comes back as a local time.
  static ZaqProviderProbeResult fromMap(const vessa::Map& map);

  // "wolfssl: UNAVAILABLE 0.3ms (<error>)".
  std::string toString() const;

  friend bool operator==(const ZaqProviderProbeResult&, const ZaqProviderProbeResult&) = default;

 private:
  ZaqCryptoProvider provider_;
  bool available_;
  std::chrono::microseconds duration_;
  std::optional<std::string> error_;
  vessa::DateTime timestamp_;
};
