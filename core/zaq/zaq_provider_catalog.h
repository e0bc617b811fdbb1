// The static provider catalog: which provider implements which cipher id, and whether it can
// be used in this build.
#pragma once

#include <optional>
#include <utility>
#include <vector>

#include "core/zaq/zaq_crypto_provider.h"

struct ZaqCipherCapability {
  bool available = false;    // the provider can be used in this build
  int efficiencyScore = 0;   // relative speed, higher is better
  int reliabilityScore = 0;  // relative trust, higher is better
};

class ZaqProviderCatalog {
 public:
  // The providers whose row lists `cipherId` (available ones only unless `availableOnly` is
  // false), by efficiency score, then reliability score, higher first; equal scores keep
  // catalog order.
  static const std::vector<ZaqCryptoProvider>& providersSupporting(int cipherId,
                                                                   bool availableOnly = true);
  static std::optional<ZaqCipherCapability> capability(ZaqCryptoProvider provider, int cipherId);
  // Whether the provider lists the cipher, regardless of availability.
  static bool supports(ZaqCryptoProvider provider, int cipherId);
  // Every provider in catalog order with the cipher ids of its row, ascending.
  static std::vector<std::pair<ZaqCryptoProvider, std::vector<int>>> entries();
};
