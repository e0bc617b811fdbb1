/*
 * Answers which providers can run a cipher from one fixed table, built on first use and never
 * changed afterwards. Provider lists are filtered and sorted once per cipher id and availability
 * flag, then served by reference from a second table; the other lookups scan the rows directly.
 */
#include "core/zaq/zaq_provider_catalog.h"

#include <algorithm>
#include <map>
#include <utility>

#include "core/zaq/cipher_constants.h"

namespace {

struct CatalogRow {
  ZaqCryptoProvider provider;
  std::map<int, ZaqCipherCapability> ciphers;
};

CatalogRow row(ZaqCryptoProvider provider, std::initializer_list<int> ids, bool available) {
  CatalogRow r{provider, {}};
  // Every cipher in a row gets the same availability and equal scores of 50, so ranking currently
  // falls through to row order.
  for (int id : ids) r.ciphers[id] = ZaqCipherCapability{available, 50, 50};
  return r;
}

// The order of the rows is the order in which candidates are listed.
const std::vector<CatalogRow>& catalog() {
  using C = CipherConstants;
  static const std::vector<CatalogRow> rows = {
      row(ZaqCryptoProvider::cryptography,
          {C::aes256Gcm, C::chaCha20Poly1305, C::xChaCha20Poly1305, C::hmacSha512, C::blake2b},
          true),
      row(ZaqCryptoProvider::wolfssl,
          {C::aes256Gcm, C::chaCha20Poly1305, C::xChaCha20Poly1305, C::ascon128a, C::hmacSha256,
           C::hmacSha512, C::blake2b, C::sha256, C::sha384, C::sha512, C::blake2bHash, C::sha3_256,
           C::x25519, C::x448},
          true),
      row(ZaqCryptoProvider::openssl,
          {C::aes256Gcm, C::chaCha20Poly1305, C::hmacSha512, C::blake2b}, false),
      row(ZaqCryptoProvider::boringssl,
          {C::aes256Gcm, C::chaCha20Poly1305, C::xChaCha20Poly1305, C::hmacSha512, C::blake2b},
          false),
  };
  return rows;
}

std::vector<ZaqCryptoProvider> sortedProviders(int cipherId, bool availableOnly) {
  std::vector<std::pair<ZaqCryptoProvider, ZaqCipherCapability>> found;
  for (const auto& r : catalog()) {
    auto it = r.ciphers.find(cipherId);
    if (it == r.ciphers.end() || (availableOnly && !it->second.available)) continue;
    found.emplace_back(r.provider, it->second);
  }
  // Stability matters because the scores tie: for aes256Gcm with availableOnly set, cryptography
  // stays ahead of wolfssl, and a reordering here would change which provider callers meet first.
  std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
    if (a.second.efficiencyScore != b.second.efficiencyScore)
      return a.second.efficiencyScore > b.second.efficiencyScore;
    return a.second.reliabilityScore > b.second.reliabilityScore;
  });
  std::vector<ZaqCryptoProvider> out;
  for (const auto& f : found) out.push_back(f.first);
  return out;
}

}  // namespace

const std::vector<ZaqCryptoProvider>& ZaqProviderCatalog::providersSupporting(int cipherId,
                                                                              bool availableOnly) {
  // The catalog never changes, and every layer of every message asks: each answer is worked
  // out once.
  using Key = std::pair<int, bool>;
  static const std::map<Key, std::vector<ZaqCryptoProvider>> answers = [] {
    std::map<Key, std::vector<ZaqCryptoProvider>> out;
    // An id listed by several rows is computed again for each, but emplace keeps the first answer
    // and the repeats are identical.
    for (const auto& r : catalog())
      for (const auto& [id, capability] : r.ciphers)
        for (bool only : {false, true}) out.emplace(Key{id, only}, sortedProviders(id, only));
    return out;
  }();
  // Static because a reference is returned; an id no row lists gets this empty list instead of an
  // error.
  static const std::vector<ZaqCryptoProvider> none;
  const auto it = answers.find(Key{cipherId, availableOnly});
  return it == answers.end() ? none : it->second;
}

std::optional<ZaqCipherCapability> ZaqProviderCatalog::capability(ZaqCryptoProvider provider,
                                                                  int cipherId) {
  for (const auto& r : catalog()) {
    if (r.provider != provider) continue;
    auto it = r.ciphers.find(cipherId);
    // An unavailable provider still yields a value here, with available false; nullopt means only
    // that its row lacks the cipher.
    if (it != r.ciphers.end()) return it->second;
  }
  return std::nullopt;
}

bool ZaqProviderCatalog::supports(ZaqCryptoProvider provider, int cipherId) {
  // So openssl with aes256Gcm gives true although its row is marked unavailable.
  return capability(provider, cipherId).has_value();
}

std::vector<std::pair<ZaqCryptoProvider, std::vector<int>>> ZaqProviderCatalog::entries() {
  std::vector<std::pair<ZaqCryptoProvider, std::vector<int>>> out;
  for (const auto& r : catalog()) {
    std::vector<int> ids;
    // The ids come out ascending because the row's map is ordered by key, whatever order the table
    // lists them in.
    for (const auto& [id, capability] : r.ciphers) ids.push_back(id);
    out.emplace_back(r.provider, std::move(ids));
  }
  return out;
}
