#include "core/zaq/zaq_layer_keys.h"

#include <openssl/rand.h>
#include <pthread.h>
#include <sodium.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <climits>
#include <cstring>

#include "core/zaq/zaq_errors.h"
#include "core/zaq/zaq_params.h"

namespace {

void drawRandom(uint8_t* out, size_t n) {
  for (size_t done = 0; done < n;) {
    const size_t piece = std::min<size_t>(n - done, INT_MAX);
    if (RAND_bytes(out + done, static_cast<int>(piece)) != 1)
      throw ZaqStateError("Secure random source failed");
    done += piece;
  }
}

// Counts the forks this process went through, in the child: a child holds a copy of its
// parent's stock, which the parent hands out too, so the child throws its copy away.
std::atomic<uint64_t> forkCount{0};

uint64_t currentForkCount() {
  static const bool registered =
      pthread_atfork(nullptr, nullptr, [] { forkCount.fetch_add(1); }) == 0;
  if (!registered) throw ZaqStateError("Secure random source failed");
  return forkCount.load(std::memory_order_relaxed);
}

// Random bytes drawn ahead for this thread; each byte is handed out once, then wiped.
struct RandomStock {
  static constexpr size_t kSize = 4096;
  std::array<uint8_t, kSize> bytes{};
  size_t used = kSize;
  uint64_t forks = 0;
  ~RandomStock() { sodium_memzero(bytes.data(), bytes.size()); }
};

}  // namespace

vessa::Bytes ZaqLayerKeys::decodeBase64UrlNoPad(const std::string& text) {
  if (text.empty()) return {};
  std::string padded = text;
  padded.append((4 - text.size() % 4) % 4, '=');
  vessa::Bytes out(padded.size() / 4 * 3);
  size_t len = 0;
  const char* end = nullptr;
  if (sodium_base642bin(out.data(), out.size(), padded.data(), padded.size(), nullptr, &len, &end,
                        sodium_base64_VARIANT_URLSAFE) != 0 ||
      end != padded.data() + padded.size())
    throw ZaqArgumentError("Invalid base64url text");
  out.resize(len);
  return out;
}

std::string ZaqLayerKeys::label(int layerIndex, int cipherId) {
  return "|lk|" + std::to_string(layerIndex) + "|c|" + std::to_string(cipherId);
}

vessa::Bytes ZaqLayerKeys::derive(const vessa::Map& params, int layerIndex, int cipherId,
                                  size_t length, const Sha512& sha512) {
  const std::string* rootText = ZaqParams::text(params, kRootKeyParam);
  if (!rootText) throw ZaqArgumentError("Cipher parameters hold no layer root key");
  vessa::Bytes input = decodeBase64UrlNoPad(*rootText);
  const std::string l = label(layerIndex, cipherId);
  input.insert(input.end(), l.begin(), l.end());
  vessa::Bytes key = sha512(input);
  sodium_memzero(input.data(), input.size());
  if (length > key.size()) throw ZaqArgumentError("Layer key longer than its hash");
  key.resize(length);
  return key;
}

bool ZaqLayerKeys::constantTimeEquals(const vessa::Bytes& a, const vessa::Bytes& b) {
  if (a.size() != b.size()) return false;
  uint8_t diff = 0;
  for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<uint8_t>(a[i] ^ b[i]);
  return diff == 0;
}

void ZaqLayerKeys::fillRandom(uint8_t* out, size_t n) {
  thread_local RandomStock stock;
  if (n > RandomStock::kSize / 4) {
    drawRandom(out, n);
    return;
  }
  const uint64_t forks = currentForkCount();
  if (stock.forks != forks || RandomStock::kSize - stock.used < n) {
    drawRandom(stock.bytes.data(), RandomStock::kSize);
    stock.used = 0;
    stock.forks = forks;
  }
  uint8_t* from = stock.bytes.data() + stock.used;
  std::memcpy(out, from, n);
  sodium_memzero(from, n);
  stock.used += n;
}
