// The per-message seed that picks a provider for each layer of an encryption. The choice only
// spreads work over the providers: every provider writes the same layer format, so the
// receiver never needs the seed.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>

#include "core/zaq/zaq_crypto_provider.h"

class ZaqRotationSeed {
 public:
  using Page = std::array<uint8_t, 32>;

  // HMAC-SHA256 keyed by the channel uuid's UTF-8 bytes over the 8-byte big-endian counter.
  static ZaqRotationSeed derive(const std::string& channelUuid, int64_t counter);

  const Page& seed() const { return seed_; }
  // Page 0 is the seed; page k > 0 is HMAC-SHA256 keyed by the seed over "|page|<k>",
  // derived on first use and kept for the life of this seed.
  const Page& page(int pageNumber);
  // Two bytes per layer, 16 layers per page, pick among the available providers of the cipher
  // in catalog order. Throws ZaqStateError when no available provider supports the cipher.
  ZaqCryptoProvider selectProvider(int layerIndex, int cipherId);

 private:
  explicit ZaqRotationSeed(const Page& seed) : seed_(seed) {}
  Page seed_;
  // Pages above 0; most messages have at most 16 layers and never need one.
  std::map<int, Page> pages_;
};
