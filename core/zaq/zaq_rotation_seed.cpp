/*
 * Turns a channel uuid and a message counter into a repeatable provider choice for each layer.
 * derive hashes the two into the seed, page expands it on demand, and selectProvider maps two page
 * bytes onto the catalog's candidates. Pages depend only on the seed and their number, so layers
 * may be asked for in any order.
 */
#include "core/zaq/zaq_rotation_seed.h"

#include <sodium.h>

#include "core/zaq/zaq_errors.h"
#include "core/zaq/zaq_provider_catalog.h"

namespace {

ZaqRotationSeed::Page hmacSha256(const uint8_t* key, size_t keyLen, const uint8_t* data,
                                 size_t dataLen) {
  ZaqRotationSeed::Page out{};
  crypto_auth_hmacsha256_state state;
  crypto_auth_hmacsha256_init(&state, key, keyLen);
  crypto_auth_hmacsha256_update(&state, data, dataLen);
  crypto_auth_hmacsha256_final(&state, out.data());
  return out;
}

}  // namespace

ZaqRotationSeed ZaqRotationSeed::derive(const std::string& channelUuid, int64_t counter) {
  uint8_t be[8];
  const uint64_t u = static_cast<uint64_t>(counter);  // two's complement
  // Shifting fixes the byte order whatever the host's: counter 258 ends in the bytes 1, 2.
  for (int i = 0; i < 8; ++i) be[i] = static_cast<uint8_t>(u >> (56 - 8 * i));
  return ZaqRotationSeed(hmacSha256(reinterpret_cast<const uint8_t*>(channelUuid.data()),
                                    channelUuid.size(), be, sizeof be));
}

const ZaqRotationSeed::Page& ZaqRotationSeed::page(int pageNumber) {
  if (pageNumber == 0) return seed_;
  auto it = pages_.find(pageNumber);
  if (it != pages_.end()) return it->second;
  const std::string label = "|page|" + std::to_string(pageNumber);
  const Page& s = seed();
  return pages_[pageNumber] = hmacSha256(
             s.data(), s.size(), reinterpret_cast<const uint8_t*>(label.data()), label.size());
}

ZaqCryptoProvider ZaqRotationSeed::selectProvider(int layerIndex, int cipherId) {
  const auto& candidates = ZaqProviderCatalog::providersSupporting(cipherId);
  if (candidates.empty())
    throw ZaqStateError("No available provider supports cipher " + std::to_string(cipherId) +
                        " for layer " + std::to_string(layerIndex));
  // A lone candidate needs no page bytes.
  if (candidates.size() == 1) return candidates.front();
  const Page& bytes = page(layerIndex / 16);
  // Layer 37 reads bytes 10 and 11 of page 2; values 1 and 2 give 258, which picks index 0 of
  // three candidates.
  const size_t offset = static_cast<size_t>(layerIndex % 16) * 2;
  const unsigned v = bytes[offset] * 256u + bytes[offset + 1];
  return candidates[v % candidates.size()];
}
