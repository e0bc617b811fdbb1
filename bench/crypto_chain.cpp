// Cost of the cipher chain, every baseline measured in this run.
//
// 1. Each primitive layer, seal + open on one buffer, on libsodium and on OpenSSL, and the
//    library the software provider picked.
// 2. Per combo and size, encrypt + decrypt of one message: the fastest raw layers (for each
//    layer the faster library at that size, called back to back in place on one buffer, the
//    chain's padding included), the chain through the router directly, and through the pool.
// 3. The chain's own steps alone (associated data, rotation seed, layer keys, padding, buffers).
// The crypto worker pool's own costs follow from their own section.
//
// Ends with one `ratio` line per target. Arguments: none for everything, "pool" for the pool's
// section only, or a combo (and a size) to narrow the combo table to them.
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <openssl/rand.h>
#include <sodium.h>

#include <QCoro/QCoroTask>
#include <QtCore/QCoreApplication>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/crypto/crypto_isolate_manager.h"
#include "core/data/records/zaq_data.h"
#include "core/zaq/channel_zaq_profile.h"
#include "core/zaq/cipher_constants.h"
#include "core/zaq/crypto_wolf_ssl.h"
#include "core/zaq/crypto_worker_layers.h"
#include "core/zaq/zaq_cryptography_executor.h"
#include "core/zaq/zaq_key_schedule.h"
#include "core/zaq/zaq_provider_router.h"
#include "core/zaq/zaq_rotation_seed.h"
#include "zaq_cryptography/zaq_crypto.h"
#include "bench/crypto_pool_section.h"

namespace {

using Bytes = vessa::Bytes;
using Clock = std::chrono::steady_clock;
using C = CipherConstants;
using Layers = CryptoWorkerLayers;

const std::string kChannel = "5b0c2f4e-8d1a-4c3b-9e7f-1a2b3c4d5e6f";
constexpr double kMinSeconds = 0.3;
constexpr int kMinRounds = 3;
constexpr int kRepeats = 6;
constexpr size_t kKiB = 1024;

// Seconds of CPU time the calling thread has used.
double threadCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Microseconds per call of each function: the best of several short runs, taken in turn so
// that what the machine's other work costs falls on all of them alike (it only ever slows a
// run down). With `threadCpu`, the calling thread's CPU time rather than the wall clock: work
// that stays on this thread is then measured without the time other processes took the
// processor away (the machine's load still costs it caches).
std::vector<double> bestMicros(const std::vector<std::function<void()>>& fns,
                               bool threadCpu = false) {
  for (const auto& fn : fns)
    for (int i = 0; i < 2; ++i) fn();  // warm-up: key set-up, first allocations
  std::vector<double> best(fns.size(), 1e300);
  for (int repeat = 0; repeat < kRepeats; ++repeat) {
    for (size_t f = 0; f < fns.size(); ++f) {
      int rounds = 0;
      const auto start = Clock::now();
      const double cpuStart = threadCpuSeconds();
      double elapsed = 0;
      do {
        fns[f]();
        ++rounds;
        elapsed = std::chrono::duration<double>(Clock::now() - start).count();
      } while (elapsed < kMinSeconds / kRepeats || rounds < kMinRounds);
      const double spent = threadCpu ? threadCpuSeconds() - cpuStart : elapsed;
      best[f] = std::min(best[f], spent * 1e6 / rounds);
    }
  }
  return best;
}

void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("raw layer failed: ") + what);
}

// ---- raw primitives, in place, straight on each library ----

enum Lib { kSodium = 0, kOpenssl = 1 };
const char* libName(int lib) { return lib == kSodium ? "libsodium" : "OpenSSL"; }

struct Openssl {
  EVP_CIPHER* aes = EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr);
  EVP_CIPHER* chacha = EVP_CIPHER_fetch(nullptr, "ChaCha20-Poly1305", nullptr);
  EVP_CIPHER_CTX* cipherCtx = EVP_CIPHER_CTX_new();
  EVP_MAC_CTX* hmac = nullptr;
  EVP_MD* blake = EVP_MD_fetch(nullptr, "BLAKE2B-512", nullptr);
  EVP_MD_CTX* mdCtx = EVP_MD_CTX_new();
  Openssl() {
    EVP_MAC* mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    hmac = EVP_MAC_CTX_new(mac);
    EVP_MAC_free(mac);
    char digest[] = "SHA512";
    const OSSL_PARAM p[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                            OSSL_PARAM_END};
    check(EVP_MAC_CTX_set_params(hmac, p) == 1, "hmac set-up");
  }
};

Openssl& openssl() {
  static Openssl o;
  return o;
}

void opensslAead(const EVP_CIPHER* cipher, bool seal, uint8_t* p, size_t n, uint8_t* tag,
                 const Bytes& ad, const uint8_t* nonce12, const uint8_t* key) {
  EVP_CIPHER_CTX* ctx = openssl().cipherCtx;
  int len = 0;
  uint8_t last[16];
  check(EVP_CipherInit_ex2(ctx, cipher, key, nonce12, seal, nullptr) == 1, "init");
  check(EVP_CipherUpdate(ctx, nullptr, &len, ad.data(), static_cast<int>(ad.size())) == 1, "ad");
  check(EVP_CipherUpdate(ctx, p, &len, p, static_cast<int>(n)) == 1, "update");
  if (seal) {
    check(EVP_CipherFinal_ex(ctx, last, &len) == 1, "final");
    check(EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_GET_TAG, 16, tag) == 1, "tag");
  } else {
    check(EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_SET_TAG, 16, tag) == 1, "tag");
    check(EVP_CipherFinal_ex(ctx, last, &len) == 1, "verify");
  }
}

void sodiumAead(int cipher, bool seal, uint8_t* p, size_t n, uint8_t* tag, const Bytes& ad,
                const uint8_t* nonce, const uint8_t* key) {
  int rc = 0;
  if (cipher == C::aes256Gcm) {
    rc = seal ? crypto_aead_aes256gcm_encrypt_detached(p, tag, nullptr, p, n, ad.data(), ad.size(),
                                                       nullptr, nonce, key)
              : crypto_aead_aes256gcm_decrypt_detached(p, nullptr, p, n, tag, ad.data(), ad.size(),
                                                       nonce, key);
  } else if (cipher == C::chaCha20Poly1305) {
    rc = seal ? crypto_aead_chacha20poly1305_ietf_encrypt_detached(p, tag, nullptr, p, n, ad.data(),
                                                                   ad.size(), nullptr, nonce, key)
              : crypto_aead_chacha20poly1305_ietf_decrypt_detached(p, nullptr, p, n, tag, ad.data(),
                                                                   ad.size(), nonce, key);
  } else {
    rc = seal ? crypto_aead_xchacha20poly1305_ietf_encrypt_detached(
                    p, tag, nullptr, p, n, ad.data(), ad.size(), nullptr, nonce, key)
              : crypto_aead_xchacha20poly1305_ietf_decrypt_detached(
                    p, nullptr, p, n, tag, ad.data(), ad.size(), nonce, key);
  }
  check(rc == 0, "sodium aead");
}

void digest64(int cipher, int lib, const uint8_t* key, const uint8_t* p, size_t n, uint8_t* out) {
  if (cipher == C::hmacSha512) {
    if (lib == kSodium) {
      crypto_auth_hmacsha512_state st;
      crypto_auth_hmacsha512_init(&st, key, 64);
      crypto_auth_hmacsha512_update(&st, p, n);
      crypto_auth_hmacsha512_final(&st, out);
      return;
    }
    size_t written = 0;
    check(EVP_MAC_init(openssl().hmac, key, 64, nullptr) == 1 &&
              EVP_MAC_update(openssl().hmac, p, n) == 1 &&
              EVP_MAC_final(openssl().hmac, out, &written, 64) == 1,
          "hmac");
    return;
  }
  if (lib == kSodium) {
    crypto_generichash(out, 64, p, n, nullptr, 0);
    return;
  }
  unsigned written = 0;
  check(EVP_DigestInit_ex2(openssl().mdCtx, openssl().blake, nullptr) == 1 &&
            EVP_DigestUpdate(openssl().mdCtx, p, n) == 1 &&
            EVP_DigestFinal_ex(openssl().mdCtx, out, &written) == 1,
        "blake2b");
}

struct RawLayer {
  int cipher;
  int lib;
  Bytes key;
};

size_t nonceOf(int cipher) {
  return cipher == C::xChaCha20Poly1305 ? 24 : (cipher == C::aes256Gcm || cipher == 13 ? 12 : 0);
}
size_t tagOf(int cipher) { return nonceOf(cipher) > 0 ? 16 : 64; }

// One message's bytes in place: [begin, begin + size) of `buf`.
struct View {
  Bytes buf;
  size_t begin = 0;
  size_t size = 0;
};

// A fresh random nonce, or the given one (to compare the libraries' bytes).
void rawSeal(const RawLayer& l, View& v, const Bytes& ad, const uint8_t* fixedNonce = nullptr) {
  const size_t nonce = nonceOf(l.cipher);
  if (nonce == 0) {
    digest64(l.cipher, l.lib, l.key.data(), v.buf.data() + v.begin, v.size,
             v.buf.data() + v.begin + v.size);
    v.size += 64;
    return;
  }
  v.begin -= nonce;
  uint8_t* n = v.buf.data() + v.begin;
  if (fixedNonce) {
    std::memcpy(n, fixedNonce, nonce);
  } else {
    check(RAND_bytes(n, static_cast<int>(nonce)) == 1, "nonce");
  }
  uint8_t* body = n + nonce;
  const size_t len = v.size;
  if (l.lib == kSodium) {
    sodiumAead(l.cipher, true, body, len, body + len, ad, n, l.key.data());
  } else if (l.cipher == C::xChaCha20Poly1305) {
    uint8_t sub[32], iv[12] = {0};
    crypto_core_hchacha20(sub, n, l.key.data(), nullptr);
    std::memcpy(iv + 4, n + 16, 8);
    opensslAead(openssl().chacha, true, body, len, body + len, ad, iv, sub);
  } else {
    opensslAead(l.cipher == C::aes256Gcm ? openssl().aes : openssl().chacha, true, body, len,
                body + len, ad, n, l.key.data());
  }
  v.size += nonce + 16;
}

void rawOpen(const RawLayer& l, View& v, const Bytes& ad) {
  const size_t nonce = nonceOf(l.cipher);
  if (nonce == 0) {
    uint8_t tag[64];
    v.size -= 64;
    digest64(l.cipher, l.lib, l.key.data(), v.buf.data() + v.begin, v.size, tag);
    check(sodium_memcmp(tag, v.buf.data() + v.begin + v.size, 64) == 0, "mac");
    return;
  }
  uint8_t* n = v.buf.data() + v.begin;
  uint8_t* body = n + nonce;
  const size_t len = v.size - nonce - 16;
  uint8_t tag[16];
  std::memcpy(tag, body + len, 16);
  if (l.lib == kSodium) {
    sodiumAead(l.cipher, false, body, len, tag, ad, n, l.key.data());
  } else if (l.cipher == C::xChaCha20Poly1305) {
    uint8_t sub[32], iv[12] = {0};
    crypto_core_hchacha20(sub, n, l.key.data(), nullptr);
    std::memcpy(iv + 4, n + 16, 8);
    opensslAead(openssl().chacha, false, body, len, tag, ad, iv, sub);
  } else {
    opensslAead(l.cipher == C::aes256Gcm ? openssl().aes : openssl().chacha, false, body, len, tag,
                ad, n, l.key.data());
  }
  v.begin += nonce;
  v.size = len;
}

// A buffer with room for the layers around `payload`.
View viewFor(const std::vector<RawLayer>& layers, const Bytes& payload) {
  size_t front = 0, back = 0;
  for (const auto& l : layers) {
    front += nonceOf(l.cipher);
    back += tagOf(l.cipher);
  }
  View v;
  v.buf.resize(front + payload.size() + back);
  v.begin = front;
  v.size = payload.size();
  return v;
}

// Seal then open every layer on the bytes in place, checking the round trip.
void rawRoundTrip(const std::vector<RawLayer>& layers, View& v, const Bytes& payload,
                  const Bytes& ad) {
  size_t front = 0;
  for (const auto& l : layers) front += nonceOf(l.cipher);
  v.begin = front;
  v.size = payload.size();
  std::memcpy(v.buf.data() + v.begin, payload.data(), payload.size());
  for (const auto& l : layers) rawSeal(l, v, ad);
  for (size_t i = layers.size(); i-- > 0;) rawOpen(layers[i], v, ad);
  check(v.size == payload.size() &&
            std::memcmp(v.buf.data() + v.begin, payload.data(), payload.size()) == 0,
        "round trip");
}

Bytes keyFor(int cipher) { return Bytes(cipher == C::hmacSha512 ? 64 : 32, 0x42); }

bool libUsable(int cipher, int lib) {
  return lib == kOpenssl || cipher != C::aes256Gcm || crypto_aead_aes256gcm_is_available();
}

Layers::Primitive primitiveOf(int cipher) {
  switch (cipher) {
    case C::aes256Gcm:
      return Layers::Primitive::aesGcm;
    case C::chaCha20Poly1305:
      return Layers::Primitive::chaCha20Poly1305;
    case C::xChaCha20Poly1305:
      return Layers::Primitive::xChaCha20Poly1305;
    case C::hmacSha512:
      return Layers::Primitive::hmacSha512;
    default:
      return Layers::Primitive::blake2b;
  }
}

constexpr int kPrimitiveIds[] = {C::aes256Gcm, C::chaCha20Poly1305, C::xChaCha20Poly1305,
                                 C::hmacSha512, C::blake2b};
const size_t kSizes[] = {100, kKiB, 64 * kKiB, 1024 * kKiB};

// Seal + open of one layer of `cipher` on `n` bytes, per library (a negative value: unusable).
struct PrimitiveCost {
  double us[2];
};

PrimitiveCost primitiveCost(int cipher, size_t n, const Bytes& ad) {
  PrimitiveCost cost{{-1, -1}};
  const Bytes payload(n, 0x5a);
  std::vector<std::vector<RawLayer>> layers;
  std::vector<View> views;
  std::vector<int> libs;
  for (int lib : {kSodium, kOpenssl}) {
    if (!libUsable(cipher, lib)) continue;
    libs.push_back(lib);
    layers.push_back({{cipher, lib, keyFor(cipher)}});
    views.push_back(viewFor(layers.back(), payload));
  }
  // Only correct layers count: both libraries must write the same bytes for the same key,
  // nonce and associated data (each round trip is checked as it is timed).
  std::vector<Bytes> written;
  const uint8_t nonce[24] = {3, 1, 4, 1, 5, 9, 2, 6};
  for (size_t i = 0; i < libs.size(); ++i) {
    View once = viewFor(layers[i], payload);
    std::memcpy(once.buf.data() + once.begin, payload.data(), payload.size());
    rawSeal(layers[i].front(), once, ad, nonce);
    written.emplace_back(once.buf.begin() + static_cast<std::ptrdiff_t>(once.begin),
                         once.buf.begin() + static_cast<std::ptrdiff_t>(once.begin + once.size));
  }
  if (written.size() == 2 && written[0] != written[1])
    throw std::runtime_error("libsodium and OpenSSL write different bytes for cipher " +
                             std::to_string(cipher));
  std::vector<std::function<void()>> fns;
  for (size_t i = 0; i < libs.size(); ++i)
    fns.push_back([&, i] { rawRoundTrip(layers[i], views[i], payload, ad); });
  const std::vector<double> us = bestMicros(fns, true);
  for (size_t i = 0; i < libs.size(); ++i) cost.us[libs[i]] = us[i];
  return cost;
}

int fastestLib(const PrimitiveCost& c) {
  if (c.us[kSodium] < 0) return kOpenssl;
  if (c.us[kOpenssl] < 0) return kSodium;
  return c.us[kOpenssl] < c.us[kSodium] ? kOpenssl : kSodium;
}

// ---- combos ----

struct Combo {
  int64_t combo;
  std::vector<int> ciphers;
  vessa::Map params;
};

Combo comboOf(int64_t combo) {
  const ZAQData zaq(combo, 1);
  const ChannelZaqProfile profile = ChannelZaqProfile::fromZaqData(&zaq);
  return {combo, profile.cipherSequence(),
          ZaqKeySchedule::buildMessageParams(profile.params(), &zaq, kChannel, true).params};
}

QCoro::Task<void> poolRounds(CryptoIsolateManager& manager, const Combo& c, const Bytes& plain,
                             int rounds) {
  for (int i = 0; i < rounds; ++i) {
    const CryptoResult enc =
        co_await manager.encrypt(plain, kChannel, c.ciphers, false, i, c.params, i);
    if (!enc.isSuccess()) throw std::runtime_error(enc.errorText().value_or("encrypt"));
    const CryptoResult dec =
        co_await manager.decrypt(enc.data(), kChannel, c.ciphers, i, c.params, i);
    if (!dec.isSuccess() || dec.data() != plain)
      throw std::runtime_error(dec.errorText().value_or("decrypt mismatch"));
  }
}

std::string sizeText(size_t n) {
  if (n >= 1024 * kKiB) return std::to_string(n / (1024 * kKiB)) + "MiB";
  if (n >= kKiB) return std::to_string(n / kKiB) + "KiB";
  return std::to_string(n) + "B";
}

// What the chain does besides its layers, each step alone, per message of `size` bytes and per
// round trip where it runs once each way: where the chain's time over the raw layers goes.
void printStages(const Combo& c, size_t size) {
  const Bytes plain(size, 0x5a);
  // Six channels' maps, taken in turn: more than a thread keeps, so each call writes anew.
  std::vector<vessa::Map> others;
  // (Combos above 9 share one chain, but each writes its own number into the associated data.)
  for (int64_t k : {11, 12, 13, 14, 15, 16}) others.push_back(comboOf(k).params);
  size_t nextOther = 0;
  // The same channel's next message, with its own sequence and direction (left out of the
  // associated data): taken in turn with `c.params`.
  vessa::Map nextMessage = c.params;
  {
    vessa::Map ad = nextMessage.find(vessa::Value("phase1_associated_data"))->asMap();
    ad.set("message_sequence", 7);
    ad.set("direction", "in");
    nextMessage.set("phase1_associated_data", ad);
  }
  const Bytes padded = ZaqProviderRouter::applyPadding(plain, c.params);
  int64_t counter = 0;
  bool flip = false;
  const std::vector<std::pair<std::string, std::function<void()>>> stages = {
      {"associated data, kept text (x2)",
       [&] {
         for (int i = 0; i < 2; ++i)
           if (!ZaqProviderRouter::buildAssociatedDataBytes(c.params)) throw std::logic_error("ad");
       }},
      {"associated data, next ratchet message (x2)",
       [&] {
         for (int i = 0; i < 2; ++i) {
           flip = !flip;
           if (!ZaqProviderRouter::buildAssociatedDataBytes(flip ? nextMessage : c.params))
             throw std::logic_error("ad");
         }
       }},
      {"associated data, two channels in turn (x2)",
       [&] {
         for (int i = 0; i < 2; ++i) {
           flip = !flip;
           if (!ZaqProviderRouter::buildAssociatedDataBytes(flip ? others[0] : c.params))
             throw std::logic_error("ad");
         }
       }},
      {"associated data, written anew (x2)",
       [&] {
         for (int i = 0; i < 2; ++i) {
           nextOther = (nextOther + 1) % others.size();
           if (!ZaqProviderRouter::buildAssociatedDataBytes(others[nextOther]))
             throw std::logic_error("ad");
         }
       }},
      {"rotation seed and provider choice",
       [&] {
         ZaqRotationSeed seed = ZaqRotationSeed::derive(kChannel, ++counter);
         for (size_t i = 0; i < c.ciphers.size(); ++i)
           seed.selectProvider(static_cast<int>(i), c.ciphers[i]);
       }},
      {"layer keys, software (x2 per layer)",
       [&] {
         for (size_t i = 0; i < 2 * c.ciphers.size(); ++i)
           if (Layers::deriveLayerKey(c.params, 0, C::aes256Gcm, 32).size() != 32)
             throw std::logic_error("key");
       }},
      {"layer keys, native (x2 per layer)",
       [&] {
         for (size_t i = 0; i < 2 * c.ciphers.size(); ++i)
           if (CryptoWolfSsl::deriveLayerKey(c.params, 0, C::aes256Gcm, 32).size() != 32)
             throw std::logic_error("key");
       }},
      {"padding written on a copy",
       [&] {
         if (ZaqProviderRouter::applyPadding(plain, c.params).size() != padded.size())
           throw std::logic_error("pad");
       }},
      {"padding stripped",
       [&] {
         if (ZaqProviderRouter::stripPadding(padded).size() != plain.size())
           throw std::logic_error("strip");
       }},
      {"a zeroed vector of the message's size",
       [&] {
         Bytes b(padded.size());
         if (b[b.size() / 2] != 0) throw std::logic_error("zero");
       }},
      {"a copy of the message",
       [&] {
         Bytes b(padded);
         if (b.size() != padded.size()) throw std::logic_error("copy");
       }},
  };
  std::vector<std::function<void()>> fns;
  for (const auto& stage : stages) fns.push_back(stage.second);
  const std::vector<double> us = bestMicros(fns, true);
  std::printf("  combo %lld, %s, microseconds of CPU time:\n", static_cast<long long>(c.combo),
              sizeText(size).c_str());
  for (size_t i = 0; i < stages.size(); ++i)
    std::printf("    %-44s %9.2f\n", stages[i].first.c_str(), us[i]);
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  if (sodium_init() < 0) return 1;
  ZaqCrypto::init();
  CryptoIsolateManager manager;
  QCoro::waitFor(manager.initialize());

  ZaqProviderRouter::Executors executors;
  executors[ZaqCryptoProvider::cryptography] = std::make_shared<ZaqCryptographyExecutor>();
  executors[ZaqCryptoProvider::wolfssl] = std::make_shared<CryptoWolfSsl>();
  const ZaqProviderRouter router(executors);
  const bool poolOnly = argc > 1 && std::string(argv[1]) == "pool";
  const int64_t onlyCombo = argc > 1 && !poolOnly ? std::atoll(argv[1]) : -1;
  const size_t onlySize = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 0;
  std::vector<std::string> ratios;
  char line[256];

  // 1. Primitives on both libraries.
  const Bytes ad = ZaqProviderRouter::buildAssociatedDataBytes(comboOf(1).params).value_or(Bytes{});
  std::printf("single layer, seal + open, microseconds of CPU time (AES instructions: %s)\n",
              crypto_aead_aes256gcm_is_available() ? "yes" : "no");
  std::printf("%-20s %9s %10s %10s %10s  %s\n", "primitive", "size", "libsodium", "OpenSSL",
              "faster", "software provider uses");
  // fastest[cipher index][size index]
  int fastest[5][4];
  const std::vector<int> onlyCiphers =
      onlyCombo >= 0 ? comboOf(onlyCombo).ciphers : std::vector<int>{};
  for (size_t p = 0; p < 5 && !poolOnly; ++p) {
    const int cipher = kPrimitiveIds[p];
    for (size_t s = 0; s < 4; ++s) {
      // A narrowed run times only the primitives and the size it needs.
      const bool needed =
          (onlyCombo < 0 || std::count(onlyCiphers.begin(), onlyCiphers.end(), cipher) > 0) &&
          (onlySize == 0 || kSizes[s] == onlySize);
      fastest[p][s] = kOpenssl;
      if (!needed) continue;
      const PrimitiveCost cost = primitiveCost(cipher, kSizes[s], ad);
      fastest[p][s] = fastestLib(cost);
      std::printf("%-20s %9s %10.2f %10.2f %10s  %s\n",
                  Layers::primitiveName(primitiveOf(cipher)).c_str(), sizeText(kSizes[s]).c_str(),
                  cost.us[kSodium], cost.us[kOpenssl], libName(fastest[p][s]),
                  Layers::libraryName(Layers::libraryFor(primitiveOf(cipher))).c_str());
    }
  }

  // 2. Combos.
  std::printf(
      "\ncipher chain: encrypt + decrypt per message, microseconds; raw = fastest library per "
      "layer; raw and direct in this thread's CPU time, pool/dir on the wall clock\n");
  std::printf("%-6s %-16s %9s %10s %10s %10s %10s %10s\n", "combo", "layers", "size", "raw",
              "direct", "pool", "chain/raw", "pool/dir");
  for (int64_t comboId : {1, 5, 6, 9}) {
    if (poolOnly || (onlyCombo >= 0 && comboId != onlyCombo)) continue;
    const Combo c = comboOf(comboId);
    std::string layers;
    for (int id : c.ciphers) {
      if (!layers.empty()) layers.push_back(',');
      layers.append(std::to_string(id));
    }
    const Bytes comboAd = ZaqProviderRouter::buildAssociatedDataBytes(c.params).value_or(Bytes{});
    for (size_t s = 0; s < 4; ++s) {
      const size_t size = kSizes[s];
      if (onlySize != 0 && size != onlySize) continue;
      const Bytes plain(size, 0x5a);
      std::vector<RawLayer> raw;
      for (int cipher : c.ciphers) {
        const size_t p = static_cast<size_t>(
            std::find(std::begin(kPrimitiveIds), std::end(kPrimitiveIds), cipher) -
            std::begin(kPrimitiveIds));
        if (p >= std::size(kPrimitiveIds))
          throw std::runtime_error("no raw layer for cipher " + std::to_string(cipher));
        raw.push_back({cipher, fastest[p][s], keyFor(cipher)});
      }
      // The raw layers work on what the chain's layers see: the padded message.
      const Bytes padded = ZaqProviderRouter::applyPadding(plain, c.params);
      View v = viewFor(raw, padded);
      int64_t counter = 0;
      // Pool: one coroutine awaits each job in turn, so this is the latency a caller sees.
      const int rounds = size >= 64 * kKiB ? 1 : 20;
      const auto direct = [&] {
        const Bytes enc = router.encrypt(kChannel, c.ciphers, c.params, plain, ++counter);
        if (router.decrypt(c.ciphers, enc, c.params) != plain)
          throw std::runtime_error("chain round trip differs");
      };
      // The raw layers and the chain stay on this thread: their CPU time is compared. The pool
      // hands work to another thread, so it is set against the chain on the wall clock.
      const std::vector<double> cpuUs =
          bestMicros({[&] { rawRoundTrip(raw, v, padded, comboAd); }, direct}, true);
      const std::vector<double> wallUs =
          bestMicros({direct, [&] { QCoro::waitFor(poolRounds(manager, c, plain, rounds)); }});
      const double rawUs = cpuUs[0];
      const double directUs = cpuUs[1];
      const double poolUs = wallUs[1] / rounds;
      std::printf("%-6lld %-16s %9s %10.1f %10.1f %10.1f %10.2f %10.2f\n",
                  static_cast<long long>(comboId), layers.c_str(), sizeText(size).c_str(), rawUs,
                  directUs, poolUs, directUs / rawUs, poolUs / wallUs[0]);
      if (size >= 64 * kKiB) {
        std::snprintf(line, sizeof line,
                      "ratio chain/fastest-raw combo %lld %s: %.2f (target <= 1.2)",
                      static_cast<long long>(comboId), sizeText(size).c_str(), directUs / rawUs);
        ratios.push_back(line);
      }
    }
  }

  // 3. Where the chain's own time goes.
  if (!poolOnly) {
    std::printf("\nthe chain's own steps (no layer):\n");
    const std::vector<int64_t> stageCombos =
        onlyCombo >= 0 ? std::vector<int64_t>{onlyCombo} : std::vector<int64_t>{5, 1};
    for (int64_t comboId : stageCombos) {
      for (size_t size : {64 * kKiB, 1024 * kKiB})
        if (onlySize == 0 || size == onlySize) printStages(comboOf(comboId), size);
    }
  }

  std::printf("\n");
  for (const std::string& r : ratios) std::printf("%s\n", r.c_str());
  std::fflush(stdout);
  runPoolSection();
  return 0;
}
