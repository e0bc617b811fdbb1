// Helpers for tests that drive relay clients against the test relay: turning the event loop
// while real network work and virtual time interleave, and relay records for each TLS mode.
#pragma once

#include <QCoro/QCoroTask>
#include <QtCore/QCoreApplication>
#include <QtCore/QElapsedTimer>
#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <type_traits>

#include "core/async/clock.h"
#include "core/data/records/channel_data.h"
#include "core/data/records/relay_data.h"
#include "core/data/records/zaq_data.h"
#include "relay/test_relay_server.h"
#include "tests/core/qt_test_app.h"

namespace vornel_test {

// Turns the event loop until `done` holds or `limit` of real time passed; says which.
inline bool spinUntil(const std::function<bool()>& done,
                      std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  qtApp();
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    if (timer.elapsed() > limit.count()) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// A task started now and left running while the test moves time; `value` once it ended.
template <typename T>
struct Running {
  std::optional<T> value;
  std::exception_ptr failure;
  bool ended() const { return value.has_value() || failure; }
};

template <typename T>
std::shared_ptr<Running<T>> startTask(QCoro::Task<T> task) {
  auto running = std::make_shared<Running<T>>();
  [](QCoro::Task<T> t, std::shared_ptr<Running<T>> r) -> QCoro::Task<void> {
    try {
      r->value.emplace(co_await t);
    } catch (...) {
      r->failure = std::current_exception();
    }
  }(std::move(task), running);
  return running;
}

struct Done {};
inline std::shared_ptr<Running<Done>> startTask(QCoro::Task<void> task) {
  return startTask([](QCoro::Task<void> t) -> QCoro::Task<Done> {
    co_await t;
    co_return Done{};
  }(std::move(task)));
}

// Scripts for the test relay: a delay (cancel-aware), a status, a refusal; `times` calls, or
// every call when 0 or below.
inline MethodScript delayScript(std::chrono::milliseconds delay, int times = -1) {
  MethodScript s;
  s.delay = delay;
  s.times = times;
  return s;
}
inline MethodScript statusScript(grpc::StatusCode code, const std::string& message,
                                 int times = -1) {
  MethodScript s;
  s.status = grpc::Status(code, message);
  s.times = times;
  return s;
}
inline MethodScript refusalScript(const std::string& text, int times = -1) {
  MethodScript s;
  s.refusal = text;
  s.times = times;
  return s;
}

// Runs a task to its end while moving `clock` on in small steps: for work that waits on both
// the network and timers (a close drains its stream for up to 200 ms of clock time).
template <typename T>
T runAdvancing(QCoro::Task<T> task, VirtualClock& clock,
               std::chrono::milliseconds step = std::chrono::milliseconds(10)) {
  auto running = startTask(std::move(task));
  QElapsedTimer timer;
  timer.start();
  while (!running->ended() && timer.elapsed() < 20000) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    if (!running->ended()) clock.advance(step);
  }
  if (running->failure) std::rethrow_exception(running->failure);
  if (!running->ended()) throw std::runtime_error("task did not end");
  if constexpr (!std::is_void_v<T>) return std::move(*running->value);
}

// The relay's TLS modes as a relay record names them.
enum class TlsKind { plaintext, selfSigned, ca };

inline std::string modeName(TlsKind mode) {
  switch (mode) {
    case TlsKind::plaintext:
      return "plaintext";
    case TlsKind::selfSigned:
      return "self-signed";
    case TlsKind::ca:
      return "ca";
  }
  return "?";
}

constexpr const char* kRelayToken = "relay-token";

// A running test relay and a record that reaches it in that mode.
struct LoopbackRelay {
  explicit LoopbackRelay(TlsKind mode)
      : pki(mode == TlsKind::plaintext
                ? std::nullopt
                : std::optional<TestRelayPki>(makeRelayPki(mode == TlsKind::selfSigned))),
        server(TestRelayOptions{"127.0.0.1", 0,
                                pki ? std::optional<TestRelayTls>(pki->serverTls()) : std::nullopt,
                                kRelayToken}),
        mode(mode) {}

  std::shared_ptr<RelayData> record(int64_t dbid = 1, const std::string& user = "user-1") const {
    auto relay = std::make_shared<RelayData>(dbid, "loop", "127.0.0.1", server.port(), kRelayToken,
                                             60, user, std::string("Loop"));
    if (pki) {
      relay->tlsMode = modeName(mode);
      relay->relayId = "relay-test-client";
      relay->serverCertDer = pki->server.der;
      relay->caCertDer = pki->ca.der;
      relay->clientCertDer = pki->client.der;
      relay->clientKeyPkcs8 = pki->client.key.pkcs8Der();
    }
    return relay;
  }

  std::optional<TestRelayPki> pki;
  mutable TestRelayServer server;
  TlsKind mode;
};

inline std::shared_ptr<ChannelData> testChannel(int64_t dbid, const std::string& uuid,
                                                const std::string& name = "chan") {
  ChannelData::Fields f;
  f.dbid = dbid;
  f.uuid = uuid;
  f.name = name;
  f.zaq = std::make_shared<ZAQData>(9, 1);
  return std::make_shared<ChannelData>(f);
}

}  // namespace vornel_test
