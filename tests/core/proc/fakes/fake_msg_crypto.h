// A message crypto that leaves the message readable: the "ciphertext" is the compact JSON of
// {"counter": <the context's ratchet counter>, "message": <the map>}, so tests read what
// reached the network. Each call yields to the event loop once, as a pool job would, so other
// flows interleave; `failNext` makes the next calls throw, `onEncrypt` acts while one runs.
#pragma once

#include <QCoro/QCoroTask>
#include <QCoro/QCoroTimer>
#include <chrono>
#include <functional>
#include <stdexcept>
#include <vector>

#include "core/crypto/crypto_abstract.h"
#include "core/crypto/enc_dec_json.h"

namespace vornel_test {

class FakeMsgCrypto : public CryptoAbstract {
 public:
  QCoro::Task<vessa::Bytes> encrypt(vessa::Map message, CryptoContext context) override {
    co_await QCoro::sleepFor(std::chrono::milliseconds(0));
    contexts.push_back(context);
    if (onEncrypt) onEncrypt();
    if (failNext > 0) {
      --failNext;
      throw std::runtime_error("CryptoZaq encrypt failed: test failure");
    }
    co_return EncDecJson::toJsonBytes(
        vessa::Map{{"counter", context.ratchetCounter()}, {"message", std::move(message)}});
  }
  QCoro::Task<vessa::Map> decrypt(vessa::Bytes ciphertext, CryptoContext) override {
    co_return EncDecJson::parseObject(ciphertext);
  }

  // What a fake ciphertext holds.
  static int64_t counterOf(const vessa::Bytes& bytes) {
    return EncDecJson::parseObject(bytes).find("counter")->asInt();
  }
  static vessa::Map messageOf(const vessa::Bytes& bytes) {
    return EncDecJson::parseObject(bytes).find("message")->asMap();
  }

  std::vector<CryptoContext> contexts;
  int failNext = 0;
  std::function<void()> onEncrypt;  // called in each encryption, after its yield
};

}  // namespace vornel_test
