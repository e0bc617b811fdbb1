// Shared set-up of the cipher-chain tests: parameter maps with a root key, hex helpers, the
// native library initialised once on the test thread, library pins and routers over the real
// providers.
#pragma once

#include <gtest/gtest.h>
#include <sodium.h>

#include <memory>
#include <string>
#include <vector>

#include "core/zaq/crypto_wolf_ssl.h"
#include "core/zaq/crypto_worker_layers.h"
#include "core/zaq/zaq_cryptography_executor.h"
#include "core/zaq/zaq_provider_router.h"
#include "vessa/value.h"
#include "zaq_cryptography/zaq_crypto.h"

namespace zaqtest {

inline vessa::Bytes bytesOf(const std::string& s) { return vessa::Bytes(s.begin(), s.end()); }

inline vessa::Bytes fromHex(const std::string& hex) {
  vessa::Bytes out(hex.size() / 2);
  size_t len = 0;
  if (sodium_hex2bin(out.data(), out.size(), hex.data(), hex.size(), nullptr, &len, nullptr))
    throw std::invalid_argument("bad hex in test");
  out.resize(len);
  return out;
}

inline std::string toHex(const vessa::Bytes& b) {
  std::string out(b.size() * 2 + 1, '\0');
  sodium_bin2hex(out.data(), out.size(), b.data(), b.size());
  out.pop_back();
  return out;
}

inline std::string base64UrlNoPad(const vessa::Bytes& b) {
  std::string out(sodium_base64_ENCODED_LEN(b.size(), sodium_base64_VARIANT_URLSAFE_NO_PADDING),
                  '\0');
  sodium_bin2base64(out.data(), out.size(), b.data(), b.size(),
                    sodium_base64_VARIANT_URLSAFE_NO_PADDING);
  out.resize(out.find('\0'));
  return out;
}

// A parameter map keyed by `rootKey` (the 32 bytes 0..31 unless given).
inline vessa::Map paramsWithRoot(vessa::Bytes rootKey = {}) {
  if (rootKey.empty())
    for (uint8_t i = 0; i < 32; ++i) rootKey.push_back(i);
  vessa::Map params;
  params.set("phase1_root_key_b64", base64UrlNoPad(rootKey));
  return params;
}

// The native library on the calling thread, initialised at most once.
inline void ensureNative() {
  if (!ZaqCrypto::isInitialized()) ZaqCrypto::init();
}

// Pins the software provider's primitives to one library for a scope, then restores them.
class LibraryPin {
 public:
  using Layers = CryptoWorkerLayers;
  explicit LibraryPin(Layers::Library library) {
    for (Layers::Primitive p : Layers::kPrimitives) {
      before_.push_back(Layers::libraryFor(p));
      pinned_.push_back(Layers::useLibrary(p, library));
    }
  }
  ~LibraryPin() {
    size_t i = 0;
    for (Layers::Primitive p : Layers::kPrimitives) Layers::useLibrary(p, before_[i++]);
  }
  LibraryPin(const LibraryPin&) = delete;
  LibraryPin& operator=(const LibraryPin&) = delete;
  // Whether the primitive runs on the pinned library (it stays put where that one is unusable).
  bool pinned(Layers::Primitive p) const { return pinned_[static_cast<size_t>(p)]; }

 private:
  std::vector<Layers::Library> before_;
  std::vector<bool> pinned_;
};

// Routers over the real providers: the software one, the native one, and both.
class Routers : public ::testing::Test {
 protected:
  using P = ZaqCryptoProvider;
  void SetUp() override { ensureNative(); }
  std::shared_ptr<ZaqCipherExecutor> software_ = std::make_shared<ZaqCryptographyExecutor>();
  std::shared_ptr<ZaqCipherExecutor> native_ = std::make_shared<CryptoWolfSsl>();
  ZaqProviderRouter softwareOnly_{{{P::cryptography, software_}}};
  ZaqProviderRouter nativeOnly_{{{P::wolfssl, native_}}};
  ZaqProviderRouter both_{{{P::cryptography, software_}, {P::wolfssl, native_}}};
};

}  // namespace zaqtest
