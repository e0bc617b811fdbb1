// Messages per second from the message engine to the test relay on loopback: 1 KiB text
// messages on a combo 5 channel, from the outbound queue through the real crypto pool, the
// durable mirror, the connection state's send and the local copy. Next to it, in the same run
// and to the same relay, the rate of bare sends through the connection state (relay_send's
// method), which is the most the engine could reach. Rounds alternate; medians are compared.
//
// Ends with one `ratio` line. Argument: messages per round (default 400).
#include <stdlib.h>

#include <QCoro/QCoroTask>
#include <QtCore/QCoreApplication>
#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>

#include "bench/engine_bench_seams.h"
#include "bench/relay_bench_support.h"
#include "core/crypto/crypto_isolate_manager.h"
#include "core/crypto/crypto_zaq.h"
#include "core/proc/engine/proc_bg_msg.h"
#include "core/utilz/qlog.h"

namespace {

constexpr int kRounds = 5;

class NoInbound : public ProcMsgInStepAbstract {
 public:
  QCoro::Task<InboundStepResult> procMsgInStep(InMsgData&) override {
    co_return InboundStepResult{true};
  }
  bool scheduleInboundRetry(const InMsgData&) override { return false; }
};

MsgData textMessage(int64_t i, const std::string& me) {
  return MsgData(std::string(relay_bench::kPayloadBytes, 'a' + i % 26), MsgType::text, me,
                 MsgDataOptions{.timestamp = vessa::DateTime{1'700'000'000'000'000 + i * 1000}});
}

// `count` messages through the engine; how many reached the relay.
int sendThroughEngine(ProcBgMsg& engine, int64_t channelDbid, int count, int64_t& next) {
  const std::string me = engine.myIdentifier();
  auto sent = std::make_shared<int>(0);
  auto done = std::make_shared<int>(0);
  for (int i = 0; i < count; ++i) {
    auto msg = std::make_shared<OutMsgData>(channelDbid, textMessage(next++, me));
    msg->completer = [sent, done](const OutMsgProcessResult& r) {
      ++*done;
      if (r.releaseSignal == DeferredOutboundReleaseResultSignal::sent) ++*sent;
    };
    engine.procMsgOut(std::move(msg));
  }
  relay_bench::spinUntil([&] { return *done == count && !engine.loopRunning(); });
  return *sent;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  Qlog::setLog(Qlog::logErrorsOnly());
  const int count = argc > 1 ? std::max(1, std::atoi(argv[1])) : 400;
  int status = 0;
  {
    relay_bench::RelayBenchSetup setup("engine-bench", std::make_shared<ZAQData>(5, 1));
    auto crypto = std::make_shared<CryptoZaq>(std::make_shared<CryptoIsolateManager>());
    vornel_bench::QuietUi ui;
    NoInbound inbound;
    auto engine = ProcBgMsg::init(*setup.store, *setup.conn, ui, inbound, Clock::system(), crypto);
    engine->markLifecycleOnline();
    setup.connect(*engine, ui);
    relay_bench::spinUntil([&] { return engine->syncingRelays().empty(); });

    int64_t next = 0;
    // Warm both paths (the pool's workers start, the chain's state is made).
    sendThroughEngine(*engine, setup.channelDbid, count, next);
    relay_bench::run(relay_bench::sendThroughConnState(*setup.conn, setup.channelDbid, count));

    const auto [engineRate, connRate] = relay_bench::alternateRounds(
        kRounds, count,
        {"engine", [&] { return sendThroughEngine(*engine, setup.channelDbid, count, next); }},
        {"connection state",
         [&] {
           return relay_bench::run(
               relay_bench::sendThroughConnState(*setup.conn, setup.channelDbid, count));
         }},
        status);
    engine.reset();
    std::printf("engine to relay:          %.0f msg/s (median of %d x %d, combo 5, %zu bytes)\n",
                engineRate, kRounds, count, relay_bench::kPayloadBytes);
    std::printf("connection state to relay: %.0f msg/s\n", connRate);
    std::printf("ratio engine_throughput/relay_send: %.2f (target >= 0.2)\n",
                engineRate / connRate);
  }
  return status;
}
