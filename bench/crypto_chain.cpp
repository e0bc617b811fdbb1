// Cost of the cipher chain, per combo and payload size, in one run: encrypt + decrypt of one
// message through the router directly, through the crypto worker pool, and the raw
// primitives (libsodium / OpenSSL) of the same layers called back to back on the same bytes.
//
// Prints microseconds per message (encrypt + decrypt) and the ratios chain/raw and
// pool/direct, plus what one pool round trip adds per job.
#include <openssl/evp.h>
#include <sodium.h>

#include <QCoro/QCoroTask>
#include <QtCore/QCoreApplication>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/crypto/crypto_isolate_manager.h"
#include "core/crypto/crypto_worker_pool.h"
#include "core/data/zaq_data.h"
#include "core/zaq/channel_zaq_profile.h"
#include "core/zaq/cipher_constants.h"
#include "core/zaq/crypto_wolf_ssl.h"
#include "core/zaq/zaq_cryptography_executor.h"
#include "core/zaq/zaq_key_schedule.h"
#include "core/zaq/zaq_provider_router.h"
#include "zaq_cryptography/zaq_crypto.h"

namespace {

using Bytes = vessa::Bytes;
using Clock = std::chrono::steady_clock;
using C = CipherConstants;

const std::string kChannel = "5b0c2f4e-8d1a-4c3b-9e7f-1a2b3c4d5e6f";
constexpr double kMinSeconds = 0.25;
constexpr int kMinRounds = 5;

// Microseconds per call of `fn`, repeated until it has run long enough to be steady.
double perCallMicros(const std::function<void()>& fn) {
  for (int i = 0; i < 2; ++i) fn();  // warm-up: key set-up, first allocations
  int rounds = 0;
  const auto start = Clock::now();
  double elapsed = 0;
  do {
    fn();
    ++rounds;
    elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  } while (elapsed < kMinSeconds || rounds < kMinRounds);
  return elapsed * 1e6 / rounds;
}

// ---- raw primitives: the same layers on preallocated buffers ----

struct RawLayer {
  int cipher;
  Bytes key;
};

void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("raw layer failed: ") + what);
}

void opensslAesGcm(bool enc, const uint8_t* in, size_t n, uint8_t* out, const uint8_t* key,
                   const uint8_t* nonce, const Bytes& ad) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  int len = 0;
  check(EVP_CipherInit_ex(ctx, EVP_aes_256_gcm(), nullptr, key, nonce, enc) == 1, "aes init");
  check(EVP_CipherUpdate(ctx, nullptr, &len, ad.data(), static_cast<int>(ad.size())) == 1, "ad");
  const size_t body = enc ? n : n - 16;
  check(EVP_CipherUpdate(ctx, out, &len, in, static_cast<int>(body)) == 1, "aes update");
  if (enc) {
    check(EVP_CipherFinal_ex(ctx, out + body, &len) == 1, "aes final");
    check(EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, out + body) == 1, "aes tag");
  } else {
    check(EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, 16, const_cast<uint8_t*>(in + body)) == 1,
          "aes tag");
    check(EVP_CipherFinal_ex(ctx, out + body, &len) == 1, "aes verify");
  }
  EVP_CIPHER_CTX_free(ctx);
}

// One layer on `in` into `out` (resized), as the chain's layer format lays it out.
void rawLayer(const RawLayer& l, bool enc, const Bytes& in, Bytes& out, const Bytes& ad) {
  unsigned long long n = 0;
  switch (l.cipher) {
    case C::aes256Gcm:
    case C::chaCha20Poly1305:
    case C::xChaCha20Poly1305: {
      const size_t nonce = l.cipher == C::xChaCha20Poly1305 ? 24 : 12;
      if (enc) {
        out.resize(nonce + in.size() + 16);
        randombytes_buf(out.data(), nonce);
      } else {
        out.resize(in.size() - nonce - 16);
      }
      const uint8_t* npub = enc ? out.data() : in.data();
      uint8_t* dst = enc ? out.data() + nonce : out.data();
      const uint8_t* src = enc ? in.data() : in.data() + nonce;
      const size_t srcLen = enc ? in.size() : in.size() - nonce;
      if (l.cipher == C::aes256Gcm) {
        if (crypto_aead_aes256gcm_is_available()) {
          check((enc ? crypto_aead_aes256gcm_encrypt(dst, &n, src, srcLen, ad.data(), ad.size(),
                                                     nullptr, npub, l.key.data())
                     : crypto_aead_aes256gcm_decrypt(dst, &n, nullptr, src, srcLen, ad.data(),
                                                     ad.size(), npub, l.key.data())) == 0,
                "aes");
        } else {
          opensslAesGcm(enc, src, srcLen, dst, l.key.data(), npub, ad);
        }
      } else if (l.cipher == C::chaCha20Poly1305) {
        check((enc ? crypto_aead_chacha20poly1305_ietf_encrypt(
                         dst, &n, src, srcLen, ad.data(), ad.size(), nullptr, npub, l.key.data())
                   : crypto_aead_chacha20poly1305_ietf_decrypt(dst, &n, nullptr, src, srcLen,
                                                               ad.data(), ad.size(), npub,
                                                               l.key.data())) == 0,
              "chacha");
      } else {
        check((enc ? crypto_aead_xchacha20poly1305_ietf_encrypt(
                         dst, &n, src, srcLen, ad.data(), ad.size(), nullptr, npub, l.key.data())
                   : crypto_aead_xchacha20poly1305_ietf_decrypt(dst, &n, nullptr, src, srcLen,
                                                                ad.data(), ad.size(), npub,
                                                                l.key.data())) == 0,
              "xchacha");
      }
      return;
    }
    case C::hmacSha512:
    case C::blake2b: {
      const size_t body = enc ? in.size() : in.size() - 64;
      uint8_t tag[64];
      if (l.cipher == C::hmacSha512) {
        crypto_auth_hmacsha512_state st;
        crypto_auth_hmacsha512_init(&st, l.key.data(), l.key.size());
        crypto_auth_hmacsha512_update(&st, in.data(), body);
        crypto_auth_hmacsha512_final(&st, tag);
      } else {
        crypto_generichash(tag, 64, in.data(), body, nullptr, 0);
      }
      out.resize(enc ? body + 64 : body);
      std::copy(in.begin(), in.begin() + static_cast<std::ptrdiff_t>(body), out.begin());
      if (enc) {
        std::copy(tag, tag + 64, out.begin() + static_cast<std::ptrdiff_t>(body));
      } else {
        check(sodium_memcmp(tag, in.data() + body, 64) == 0, "mac");
      }
      return;
    }
    default:
      throw std::runtime_error("no raw layer for cipher " + std::to_string(l.cipher));
  }
}

// ---- one combo ----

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

// A job that does nothing: what one trip to a worker and back costs by itself.
QCoro::Task<void> emptyRounds(int rounds) {
  for (int i = 0; i < rounds; ++i) {
    auto job = CryptoWorkerPool::instance().run([] { return vessa::Map{}; }, 2);
    co_await job;
  }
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

  const double hopUs = perCallMicros([] { QCoro::waitFor(emptyRounds(200)); }) / 200;
  std::printf("empty job through the pool and back: %.1f us\n", hopUs);
  std::printf("cipher chain: encrypt + decrypt per message, microseconds (AES instructions: %s)\n",
              crypto_aead_aes256gcm_is_available() ? "yes" : "no");
  std::printf("%-6s %-16s %9s %10s %10s %10s %10s %10s %12s\n", "combo", "layers", "size", "raw",
              "direct", "pool", "chain/raw", "pool/dir", "pool+us/job");
  // Optional arguments narrow the run to one combo and one size.
  const int64_t onlyCombo = argc > 1 ? std::atoll(argv[1]) : -1;
  const size_t onlySize = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 0;
  for (int64_t comboId : {5, 6, 9, 1}) {
    if (onlyCombo >= 0 && comboId != onlyCombo) continue;
    const Combo c = comboOf(comboId);
    std::string layers;
    for (int id : c.ciphers) {
      if (!layers.empty()) layers.push_back(',');
      layers.append(std::to_string(id));
    }
    std::vector<RawLayer> raw;
    for (size_t i = 0; i < c.ciphers.size(); ++i)
      raw.push_back({c.ciphers[i],
                     Bytes(c.ciphers[i] == C::hmacSha512 ? 64 : 32, static_cast<uint8_t>(i + 1))});
    const Bytes ad = ZaqProviderRouter::buildAssociatedDataBytes(c.params).value_or(Bytes{});
    for (size_t size : {100, 1024, 64 * 1024, 1024 * 1024}) {
      if (onlySize != 0 && size != onlySize) continue;
      const Bytes plain(size, 0x5a);
      // Raw: the same layers on the same sizes (the chain pads to the next 256-byte block).
      const Bytes padded = ZaqProviderRouter::applyPadding(plain, c.params);
      std::vector<Bytes> stages(raw.size() + 1);
      std::vector<Bytes> back(raw.size() + 1);
      const double rawUs = perCallMicros([&] {
        stages[0] = padded;
        for (size_t i = 0; i < raw.size(); ++i)
          rawLayer(raw[i], true, stages[i], stages[i + 1], ad);
        back[raw.size()] = stages[raw.size()];
        for (size_t i = raw.size(); i-- > 0;) rawLayer(raw[i], false, back[i + 1], back[i], ad);
        if (back[0] != padded) throw std::runtime_error("raw round trip differs");
      });
      int64_t counter = 0;
      const double directUs = perCallMicros([&] {
        const Bytes enc = router.encrypt(kChannel, c.ciphers, c.params, plain, ++counter);
        if (router.decrypt(c.ciphers, enc, c.params) != plain)
          throw std::runtime_error("chain round trip differs");
      });
      // Pool: one coroutine awaits each job in turn, so this is the latency a caller sees.
      int rounds = 0;
      const double poolUs = perCallMicros([&] {
                              const int n = size >= 64 * 1024 ? 1 : 50;
                              QCoro::waitFor(poolRounds(manager, c, plain, n));
                              rounds = n;
                            }) /
                            rounds;
      std::printf("%-6lld %-16s %9zu %10.1f %10.1f %10.1f %10.2f %10.2f %12.1f\n",
                  static_cast<long long>(comboId), layers.c_str(), size, rawUs, directUs, poolUs,
                  directUs / rawUs, poolUs / directUs, (poolUs - directUs) / 2);
    }
  }
  std::fflush(stdout);
  return 0;
}
