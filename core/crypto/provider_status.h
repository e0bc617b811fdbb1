// The providers one probe found usable, and the health that follows from them. The crypto
// manager keeps the latest one for the developer commands.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/crypto/provider_probe_result.h"
#include "vessa/value.h"

class ZaqProviderStatus {
 public:
  // No results, stamped with the current time.
  ZaqProviderStatus();

  // One result per provider, in the order of the list; a later result of a provider
  // replaces the earlier one in its place. Stamped with the current time.
  static ZaqProviderStatus fromProbeResults(const std::vector<ZaqProviderProbeResult>& results);

  const std::vector<ZaqProviderProbeResult>& results() const { return results_; }
  std::optional<ZaqProviderProbeResult> resultFor(ZaqCryptoProvider provider) const;
  const vessa::DateTime& timestamp() const { return timestamp_; }

  // At least one provider is available.
  bool isHealthy() const;
  // Every provider is available (also when there are none).
  bool isFullyHealthy() const;
  // "ALL OK", "DEGRADED" or "CRITICAL": the health as the rotation status report shows it.
  std::string healthLabel() const;

  // "ZAQ Provider Probe Summary", "Probed: <ISO time>", "Health: ...", "Providers:" and one
  // indented line per result, joined by newlines.
  std::string summary() const;
  std::string toString() const { return summary(); }

 private:
  ZaqProviderStatus(std::vector<ZaqProviderProbeResult> results, vessa::DateTime timestamp)
      : results_(std::move(results)), timestamp_(timestamp) {}

  std::vector<ZaqProviderProbeResult> results_;
  vessa::DateTime timestamp_;
};
