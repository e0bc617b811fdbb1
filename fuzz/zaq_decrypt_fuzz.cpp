// Arbitrary bytes through every decryption entry point of the cipher chain: the router over
// each provider set, every layer executor, padding stripping, the native library's AEAD and
// the root-key decoding. Any input must end in a result or an exception, never a crash; a
// result is never longer than what went in.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "core/zaq/crypto_wolf_ssl.h"
#include "core/zaq/zaq_cryptography_executor.h"
#include "core/zaq/zaq_layer_keys.h"
#include "core/zaq/zaq_provider_router.h"
#include "fuzz/zaq_fuzz_input.h"
#include "zaq_cryptography/zaq_crypto.h"

namespace {

using Bytes = vessa::Bytes;
using zaq_fuzz::params;
using zaq_fuzz::sequences;

// Runs `f`; a library failure is an expected answer, anything else is a bug.
template <typename F>
void expectAnswer(F&& f) {
  try {
    f();
  } catch (const std::exception&) {
  } catch (...) {
    std::abort();
  }
}

void checkNotLonger(const Bytes& out, size_t inputSize) {
  if (out.size() > inputSize) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool nativeReady = [] {
    ZaqCrypto::init();
    return true;
  }();
  (void)nativeReady;
  if (size < 2) return 0;
  const uint8_t selector = data[0];
  const int layer = data[1] % 70;
  const Bytes body(data + 2, data + size);

  static const auto software = std::make_shared<ZaqCryptographyExecutor>();
  static const auto native = std::make_shared<CryptoWolfSsl>();
  ZaqProviderRouter::Executors executors;
  if (selector & zaq_fuzz::kSoftware) executors[ZaqCryptoProvider::cryptography] = software;
  if (selector & zaq_fuzz::kNative || executors.empty())
    executors[ZaqCryptoProvider::wolfssl] = native;
  const ZaqProviderRouter router(executors);
  const auto& sequence = sequences()[selector % sequences().size()];

  expectAnswer([&] { checkNotLonger(router.decrypt(sequence, body, params()), body.size()); });
  for (int cipher : {1, 12, 13, 14, 15, 30, 32, 33, 99}) {
    expectAnswer([&] { software->executeSingleCipher(body, cipher, params(), false, layer); });
    expectAnswer([&] { native->executeSingleCipher(body, cipher, params(), false, layer); });
  }
  checkNotLonger(ZaqProviderRouter::stripPadding(body), body.size());

  // Raw library AEAD with key and nonce lengths taken from the input.
  const size_t keyLen = body.empty() ? 0 : body[0] % 40;
  const size_t nonceLen = body.size() < 2 ? 0 : body[1] % 30;
  if (body.size() >= keyLen + nonceLen) {
    const Bytes key(body.begin(), body.begin() + keyLen);
    const Bytes nonce(body.begin() + keyLen, body.begin() + keyLen + nonceLen);
    const Bytes sealed(body.begin() + keyLen + nonceLen, body.end());
    expectAnswer([&] {
      checkNotLonger(ZaqCrypto::decryptAead(static_cast<ZaqAeadAlgorithm>(selector % 5), key, nonce,
                                            sealed, body),
                     sealed.size());
    });
  }
  expectAnswer([&] { ZaqLayerKeys::decodeBase64UrlNoPad(std::string(body.begin(), body.end())); });
  return 0;
}
