/*
 * Reduces probe results to one per provider and derives a health in three steps from them. The
 * label and the summary rest on the same two tests, which run over the stored results at each
 * call.
 */
#include "core/crypto/provider_status.h"

#include <algorithm>

#include "core/crypto/provider_time_text.h"
#include "core/data/records/record_time.h"

ZaqProviderStatus::ZaqProviderStatus() : timestamp_(RecordTime::now()) {}

ZaqProviderStatus ZaqProviderStatus::fromProbeResults(
    const std::vector<ZaqProviderProbeResult>& results) {
  std::vector<ZaqProviderProbeResult> byProvider;
  for (const auto& r : results) {
    auto same = std::find_if(byProvider.begin(), byProvider.end(),
                             [&](const auto& kept) { return kept.provider() == r.provider(); });
    // Results A down, B up, A up become A up, B up: the later A takes the slot of the first, so
    // the order is that of first appearance.
    if (same != byProvider.end())
      *same = r;
    else
      byProvider.push_back(r);
  }
  return ZaqProviderStatus(std::move(byProvider), RecordTime::now());
}

std::optional<ZaqProviderProbeResult> ZaqProviderStatus::resultFor(
    ZaqCryptoProvider provider) const {
  for (const auto& r : results_)
    if (r.provider() == provider) return r;
  return std::nullopt;
}

bool ZaqProviderStatus::isHealthy() const {
  return std::any_of(results_.begin(), results_.end(), [](const auto& r) { return r.available(); });
}

bool ZaqProviderStatus::isFullyHealthy() const {
  return std::all_of(results_.begin(), results_.end(), [](const auto& r) { return r.available(); });
}

std::string ZaqProviderStatus::healthLabel() const {
  // Asked first because an empty list is fully healthy and yet not healthy: it reads "ALL OK", and
  // `summary` adds no remark about missing providers.
  if (isFullyHealthy()) return "ALL OK";
  return isHealthy() ? "DEGRADED" : "CRITICAL";
}

std::string ZaqProviderStatus::summary() const {
  std::string health = healthLabel();
  if (!isHealthy() && !isFullyHealthy()) health += " — no providers";
  std::string out = "ZAQ Provider Probe Summary\nProbed: " + ProviderTimeText::iso(timestamp_) +
                    "\nHealth: " + health + "\nProviders:";
  for (const auto& r : results_) out += "\n  " + r.toString();
  return out;
}
