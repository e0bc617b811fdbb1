// A readable message crypto (`FakeMsgCrypto`) that records each message it is given and takes
// `delay` of the given clock's time per encryption, so tests can hold an encryption open.
// `inFlight` counts the encryptions still running: they can outlive the engine that started
// them, and the crypto must outlive them.
#pragma once

#include <QCoro/QCoroTask>
#include <chrono>
#include <vector>

#include "core/async/clock.h"
#include "tests/core/proc/fakes/fake_msg_crypto.h"

namespace vornel_test {

class SlowMsgCrypto : public FakeMsgCrypto {
 public:
  explicit SlowMsgCrypto(Clock& clock) : clock_(clock) {}
  QCoro::Task<vessa::Bytes> encrypt(vessa::Map message, CryptoContext context) override {
    messages.push_back(message);
    ++inFlight;
    struct Done {
      int& count;
      ~Done() { --count; }
    } done{inFlight};
    if (delay.count() > 0) co_await clock_.sleep(delay);
    co_return co_await FakeMsgCrypto::encrypt(std::move(message), std::move(context));
  }
  std::chrono::milliseconds delay{0};
  std::vector<vessa::Map> messages;
  int inFlight = 0;

 private:
  Clock& clock_;
};

}  // namespace vornel_test
