/*
 * Builds a channel's profile from its cipher settings. The combo number selects provider specs,
 * resolveRoute turns them into one step per cipher, and the steps' cipher ids, repeated per
 * iteration, form the sequence. Resolving may replace a step's provider but leaves its cipher and
 * position alone, which keeps the sequence independent of the execution mode. fromZaqData runs
 * these stages in order and records their results in the parameter map.
 */
#include "core/zaq/channel_zaq_profile.h"

#include <algorithm>

#include "core/data/records/zaq_data.h"
#include "core/zaq/zaq_errors.h"
#include "core/zaq/zaq_provider_catalog.h"
#include "core/zaq/zaq_provider_router.h"

namespace {

using P = ZaqCryptoProvider;
using C = CipherConstants;

bool contains(const std::vector<P>& list, P p) {
  return std::find(list.begin(), list.end(), p) != list.end();
}

// Candidates for one cipher among the combo's providers (in order of first appearance).
std::vector<P> orderedProviderCandidates(int cipher, const std::vector<P>& comboProviders,
                                         ZaqExecutionMode mode) {
  std::vector<P> out;
  if (mode == ZaqExecutionMode::auto_) {
    // Two passes over the catalog: available providers first, then all of them. The second pass
    // meets the available ones again, so the test against `out` keeps each provider once, at its
    // earlier place. The result follows catalog order, not combo order.
    for (bool availableOnly : {true, false})
      for (P p : ZaqProviderCatalog::providersSupporting(cipher, availableOnly))
        if (contains(comboProviders, p) && !contains(out, p)) out.push_back(p);
    return out;
  }
  for (P p : comboProviders)
    if (ZaqProviderCatalog::supports(p, cipher)) out.push_back(p);
  // Higher efficiency wins, then higher reliability. The sort is stable, so providers equal in
  // both scores keep their combo order and the route comes out the same each time.
  std::stable_sort(out.begin(), out.end(), [cipher](P a, P b) {
    // The dereferences rely on the filter above: only providers that report support for this
    // cipher reach the sort.
    const auto ca = *ZaqProviderCatalog::capability(a, cipher);
    const auto cb = *ZaqProviderCatalog::capability(b, cipher);
    if (ca.efficiencyScore != cb.efficiencyScore) return ca.efficiencyScore > cb.efficiencyScore;
    return ca.reliabilityScore > cb.reliabilityScore;
  });
  return out;
}

vessa::TextList providerNames(const std::vector<P>& providers) {
  vessa::TextList names;
  for (P p : providers) names.push_back(zaqCryptoProviderName(p));
  return names;
}

}  // namespace

vessa::Map ZaqProviderSpec::toMap() const {
  return vessa::Map{{"provider", zaqCryptoProviderName(provider)},
                    {"ciphers", vessa::IntList(ciphers.begin(), ciphers.end())}};
}

vessa::Map ZaqRouteStep::toMap() const {
  return vessa::Map{{"cipher", cipher},
                    {"provider", zaqCryptoProviderName(provider)},
                    {"fallbackProviders", providerNames(fallbackProviders)}};
}

// The order of specs, and of ciphers inside a spec, is the order of the layers. Reordering an
// entry changes the cipher sequence of the channels that use that combo.
std::vector<ZaqProviderSpec> ChannelZaqProfile::providersForCombo(int64_t combo) {
  switch (combo) {
    case 0:
      return {};
    case 1:
      return {{P::wolfssl, {C::aes256Gcm, C::chaCha20Poly1305}},
              {P::cryptography, {C::hmacSha512, C::blake2b}}};
    case 2:
      return {{P::boringssl, {C::chaCha20Poly1305, C::xChaCha20Poly1305}},
              {P::cryptography, {C::aes256Gcm}}};
    // Gives three layers with the ids 12, 13 and 33, one from each provider.
    case 3:
      return {{P::openssl, {C::aes256Gcm}},
              {P::wolfssl, {C::chaCha20Poly1305}},
              {P::cryptography, {C::blake2b}}};
    case 4:
      return {{P::wolfssl, {C::xChaCha20Poly1305}},
              {P::openssl, {C::hmacSha512}},
              {P::cryptography, {C::blake2b}}};
    case 5:
      return {{P::cryptography, {C::aes256Gcm}}};
    case 6:
      return {{P::cryptography, {C::chaCha20Poly1305}}};
    case 7:
      return {{P::cryptography, {C::xChaCha20Poly1305}}};
    case 8:
      return {{P::cryptography, {C::aes256Gcm, C::chaCha20Poly1305}}};
    case 9:
      return {{P::cryptography, {C::aes256Gcm, C::chaCha20Poly1305, C::xChaCha20Poly1305}}};
    default:
      return {
          {P::cryptography,
           {C::aes256Gcm, C::chaCha20Poly1305, C::xChaCha20Poly1305, C::hmacSha512, C::blake2b}}};
  }
}

std::vector<ZaqRouteStep> ChannelZaqProfile::resolveRoute(const std::vector<ZaqProviderSpec>& specs,
                                                          ZaqExecutionMode mode) {
  std::vector<ZaqRouteStep> steps;
  std::vector<P> comboProviders;
  for (const auto& spec : specs) {
    // Each provider is kept once; otherwise one named by two specs could appear twice among the
    // candidates, and so be listed as its own fallback.
    if (!contains(comboProviders, spec.provider)) comboProviders.push_back(spec.provider);
    for (int cipher : spec.ciphers) steps.push_back({cipher, spec.provider, {}});
  }
  if (mode == ZaqExecutionMode::strict) return steps;
  // A second loop is needed because `comboProviders` is complete only after all specs are read: a
  // step may move to a provider that a later spec brought in.
  for (auto& step : steps) {
    std::vector<P> candidates = orderedProviderCandidates(step.cipher, comboProviders, mode);
    // With no candidate the step keeps its spec's provider and an empty fallback list. This also
    // guards front() and begin() + 1 below, which need at least one element.
    if (candidates.empty()) continue;
    step.provider = candidates.front();
    step.fallbackProviders.assign(candidates.begin() + 1, candidates.end());
  }
  return steps;
}

ChannelZaqProfile ChannelZaqProfile::fromZaqData(const ZAQData* zaq) {
  if (!zaq) throw ZaqArgumentError("No cipher settings for the channel: cannot build its profile");
  // Runs before anything is built, so sizes over the cap end the call here.
  ZaqProviderRouter::requirePaddingWithinCaps(zaq->minPaddingBytes(), zaq->blockSize());

  const int64_t combo = zaq->combo();
  // A stored 0 becomes 1 and a stored 40 becomes 16. The upper bound also limits the sequence: the
  // five-cipher chain reaches at most 5 * 16 = 80 layers.
  const int64_t iterations = std::clamp(zaq->iterations(), kMinIterations, kMaxIterations);
  // Normalizing first yields a number from 1 to 4, so the conversion to the enumerator always
  // finds a match.
  const ZaqKdfFunction kdf =
      zaqKdfFunctionFromInt(normalizeZaqKdfFunctionValue(vessa::Value(zaq->kdfFunction())));
  const ZaqExecutionMode mode = zaqExecutionModeFromString(zaq->executionMode());

  const std::vector<ZaqProviderSpec> specs = providersForCombo(combo);
  std::vector<ZaqRouteStep> route = resolveRoute(specs, mode);

  std::vector<int> sequence;
  // The whole route is repeated, not each cipher in turn: combo 3 with two iterations gives 12,
  // 13, 33, 12, 13, 33. Combo 0 has an empty route, so its sequence stays empty for any iteration
  // count.
  for (int64_t i = 0; i < iterations; ++i)
    for (const auto& step : route) sequence.push_back(step.cipher);

  vessa::List specMaps;
  for (const auto& spec : specs) specMaps.emplace_back(spec.toMap());
  vessa::List routeMaps;
  for (const auto& step : route) routeMaps.emplace_back(step.toMap());

  // `zaq_iterations` holds the clamped count, in agreement with the sequence, while `zaq_combo`
  // keeps the stored number even when it selected the default chain.
  vessa::Map params{
      {"argon2_memory", 65536},
      {"argon2_parallelism", 4},
      {"argon2_iterations", 3},
      {"argon2_hash_length", 32},
      {"aes_key_size", 256},
      {"aes_nonce_size", 12},
      {"chacha_nonce_size", 12},
      {"xchacha_nonce_size", 24},
      {"hmac_key_size", 64},
      {"blake2b_hash_size", 64},
      {"zaq_combo", combo},
      {"zaq_iterations", iterations},
      {"zaq_kdf_function", zaqKdfFunctionName(kdf)},
      {"zaq_kdf_function_value", zaqKdfFunctionValue(kdf)},
      {"zaq_execution_mode", zaqExecutionModeName(mode)},
      {"zaq_allow_fallback", mode != ZaqExecutionMode::strict},
      {"zaq_providers", std::move(specMaps)},
      {"zaq_route", std::move(routeMaps)},
      {"zaq_min_padding_bytes", zaq->minPaddingBytes()},
      {"zaq_block_size", zaq->blockSize()},
  };
  // The route may be moved only here, after the sequence and the route maps have been read from
  // it.
  return ChannelZaqProfile(std::move(route), std::move(sequence), std::move(params));
}
