#include "core/zaq/zaq_layer_keys.h"

#include <openssl/rand.h>
#include <pthread.h>
#include <sodium.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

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
  vessa::Bytes out(text.size() / 4 * 3 + 3);
  out.resize(decodeBase64UrlNoPadInto(text, out.data(), out.size()));
  return out;
}

size_t ZaqLayerKeys::decodeBase64UrlNoPadInto(const std::string& text, uint8_t* out,
                                              size_t capacity) {
  if (text.empty()) return 0;
  // The "=" that make the length a multiple of 4 are appended (the alphabet accepts them), on
  // the stack for texts of usual keys.
  const size_t missing = (4 - text.size() % 4) % 4;
  const size_t paddedLength = text.size() + missing;
  char local[192];
  std::string heap;
  char* padded = local;
  if (paddedLength > sizeof local) {
    heap.resize(paddedLength);
    padded = heap.data();
  }
  std::memcpy(padded, text.data(), text.size());
  std::memset(padded + text.size(), '=', missing);
  size_t len = 0;
  const char* end = nullptr;
  if (sodium_base642bin(out, capacity, padded, paddedLength, nullptr, &len, &end,
                        sodium_base64_VARIANT_URLSAFE) != 0 ||
      end != padded + paddedLength) {
    sodium_memzero(padded, paddedLength);
    throw ZaqArgumentError("Invalid base64url text");
  }
  sodium_memzero(padded, paddedLength);
  return len;
}

std::string ZaqLayerKeys::label(int layerIndex, int cipherId) {
  return "|lk|" + std::to_string(layerIndex) + "|c|" + std::to_string(cipherId);
}

vessa::Bytes ZaqLayerKeys::derive(const vessa::Map& params, int layerIndex, int cipherId,
                                  size_t length, Sha512 sha512) {
  vessa::Bytes key(std::min(length, kMaxKeyBytes));
  deriveInto(params, layerIndex, cipherId, length, sha512, key.data());
  return key;
}

void ZaqLayerKeys::deriveInto(const vessa::Map& params, int layerIndex, int cipherId, size_t length,
                              Sha512 sha512, uint8_t* out) {
  if (length > kMaxKeyBytes) throw ZaqArgumentError("Layer key longer than its hash");
  const std::string* rootText = ZaqParams::text(params, kRootKeyParam);
  if (!rootText) throw ZaqArgumentError("Cipher parameters hold no layer root key");
  // Root and label side by side in one buffer, as they are hashed; on the stack for every root
  // the key schedule and the ratchet make (at most 64 bytes), on the heap beyond that.
  char label[40];
  const int labelLength = std::snprintf(label, sizeof label, "|lk|%d|c|%d", layerIndex, cipherId);
  const size_t rootCap = rootText->size() / 4 * 3 + 3;
  std::array<uint8_t, 160> local;
  vessa::Bytes heap;
  uint8_t* input = local.data();
  if (rootCap + static_cast<size_t>(labelLength) > local.size()) {
    heap.resize(rootCap + static_cast<size_t>(labelLength));
    input = heap.data();
  }
  const size_t rootLength = decodeBase64UrlNoPadInto(*rootText, input, rootCap);
  std::memcpy(input + rootLength, label, static_cast<size_t>(labelLength));
  uint8_t hash[kMaxKeyBytes];
  sha512(input, rootLength + static_cast<size_t>(labelLength), hash);
  sodium_memzero(input, rootLength);
  std::memcpy(out, hash, length);
  sodium_memzero(hash, sizeof hash);
}

bool ZaqLayerKeys::constantTimeEquals(const vessa::Bytes& a, const vessa::Bytes& b) {
  return a.size() == b.size() && constantTimeEquals(a.data(), b.data(), a.size());
}

bool ZaqLayerKeys::constantTimeEquals(const uint8_t* a, const uint8_t* b, size_t n) {
  uint8_t diff = 0;
  for (size_t i = 0; i < n; ++i) diff |= static_cast<uint8_t>(a[i] ^ b[i]);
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
