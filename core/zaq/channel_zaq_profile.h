// A channel's cipher profile: the layers every message of the channel passes through (the
// cipher sequence), an informational route naming a provider per layer, and the parameter
// map that travels with every crypto job of the channel.
//
// Pure computation over the channel's cipher settings. Only the cipher sequence reaches a
// peer (as the shape of the ciphertext): it depends on the combo and the iteration count
// alone. The route and the execution mode are diagnostics; the router picks the provider
// that really runs each layer per message.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "core/zaq/cipher_constants.h"
#include "core/zaq/zaq_crypto_provider.h"
#include "vessa/value.h"

class ZAQData;

// One provider of a combo and the cipher ids it is meant to run, in order.
struct ZaqProviderSpec {
  ZaqCryptoProvider provider;
  std::vector<int> ciphers;

  // {"provider": name, "ciphers": ids}.
  vessa::Map toMap() const;
  friend bool operator==(const ZaqProviderSpec&, const ZaqProviderSpec&) = default;
};

// One layer of the route: the chosen provider and the ones that may stand in for it.
struct ZaqRouteStep {
  int cipher;
  ZaqCryptoProvider provider;
  std::vector<ZaqCryptoProvider> fallbackProviders;

  // {"cipher": id, "provider": name, "fallbackProviders": names}.
  vessa::Map toMap() const;
  friend bool operator==(const ZaqRouteStep&, const ZaqRouteStep&) = default;
};

class ChannelZaqProfile {
 public:
  static constexpr int64_t kMinIterations = 1;
  static constexpr int64_t kMaxIterations = 16;

  // The profile of a channel's settings. Absent settings are refused (ZaqArgumentError): a
  // channel runs without a cipher layer only when its settings say combo 0, never because
  // they are missing, so a caller that gets this error cannot encrypt. An unrecognised
  // execution mode throws ZaqArgumentError "Unsupported ZAQ execution mode: <text>"; a block
  // size or minimum padding above 64 KiB throws ZaqRangeError.
  static ChannelZaqProfile fromZaqData(const ZAQData* zaq);
  static ChannelZaqProfile fromZaqData(const std::shared_ptr<const ZAQData>& zaq) {
    return fromZaqData(zaq.get());
  }

  // The combo table: combo 0 has no provider; a number outside 0 to 9, negative ones
  // included, selects the five-cipher software chain.
  static std::vector<ZaqProviderSpec> providersForCombo(int64_t combo);
  // One step per cipher of the specs, in order. `strict` keeps each spec's provider with no
  // fallback; the other modes choose among the combo's providers that can run the cipher.
  static std::vector<ZaqRouteStep> resolveRoute(const std::vector<ZaqProviderSpec>& specs,
                                                ZaqExecutionMode mode);

  // A temporary profile hands its parts over by value, so that
  // `fromZaqData(zaq).params()` never leaves a dangling reference.
  const std::vector<ZaqRouteStep>& route() const& { return route_; }
  std::vector<ZaqRouteStep> route() && { return std::move(route_); }
  // The route's cipher ids, repeated once per (clamped) iteration.
  const std::vector<int>& cipherSequence() const& { return cipherSequence_; }
  std::vector<int> cipherSequence() && { return std::move(cipherSequence_); }
  const vessa::Map& params() const& { return params_; }
  vessa::Map params() && { return std::move(params_); }

 private:
  ChannelZaqProfile(std::vector<ZaqRouteStep> route, std::vector<int> cipherSequence,
                    vessa::Map params)
      : route_(std::move(route)),
        cipherSequence_(std::move(cipherSequence)),
        params_(std::move(params)) {}

  std::vector<ZaqRouteStep> route_;
  std::vector<int> cipherSequence_;
  vessa::Map params_;
};
