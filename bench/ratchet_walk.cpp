// The longest walk one inbound message may cost: a receiving state made from the root (a new
// member) stepped to the largest allowed counter, for each kdf hash, the way the background
// worker runs it (in slices on its event loop). The baseline is the same number of bare
// hashes of the same input size, measured in this run.
//
// Prints the walk's time, the longest time it held the event loop, and their ratios to the
// targets (2 s for the walk, 50 ms for one hold).
//
// Then the same through the message engine (a store in a temporary folder, the crypto pool,
// the retries in virtual time): the longest event-loop hold while a forged message whose
// counter is just under the walk bound is processed (its walk, the resync and six retries),
// next to the longest hold of an ordinary message through the same path in the same run. These
// holds are counted in the event loop thread's CPU time, so that a busy machine's scheduling
// does not decide them (see `BenchApp`), and only the time of the loop's handlers counts.
#include <sodium.h>
#include <stdlib.h>
#include <time.h>

#include <QCoro/QCoroTask>
#include <QCoro/QCoroTimer>
#include <QtCore/QCoreApplication>
#include <QtCore/QThread>
#include <QtCore/QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bench/engine_bench_seams.h"
#include "core/async/clock.h"
#include "core/bloc/channel_state.h"
#include "core/crypto/crypto_isolate_manager.h"
#include "core/crypto/crypto_zaq.h"
#include "core/data/my_vessa.h"
#include "core/data/records/channel_data.h"
#include "core/data/records/msg_data.h"
#include "core/data/records/zaq_data.h"
#include "core/proc/engine/proc_bg_msg.h"
#include "core/proc/engine/proc_bg_msg_crypto_context.h"
#include "core/proc/engine/proc_bg_msg_inbound.h"
#include "core/store_key/memory_store_key_provider.h"
#include "core/utilz/qlog.h"
#include "core/zaq/channel_zaq_profile.h"
#include "core/zaq/cipher_constants.h"
#include "core/zaq/ratchet_engine.h"
#include "core/zaq/zaq_key_schedule.h"
#include "tests/core/async/run_task.h"

namespace {

using Steady = std::chrono::steady_clock;

const std::string kChannel = "5b0c2f4e-8d1a-4c3b-9e7f-1a2b3c4d5e6f";
const std::string kSender = "0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f9";
constexpr double kWalkTargetSeconds = 2.0;
constexpr double kHoldTargetMs = 50.0;

double secondsSince(Steady::time_point start) {
  return std::chrono::duration<double>(Steady::now() - start).count();
}

struct Walk {
  double seconds = 0;
  double longestHoldMs = 0;
};

// The walk on the event loop, with a zero-delay timer noting the gaps between its turns.
Walk timedWalk(const ZAQData& zaq) {
  auto state = RatchetEngine::initializeFromRoot(
      zaq, kChannel, ZaqKeySchedule::deriveRootKey(&zaq, kChannel), kSender);
  RatchetWalkBudget budget(RatchetEngine::kMaxWalkSteps);
  Walk walk;
  auto lastTurn = Steady::now();
  QTimer ticker;
  QObject::connect(&ticker, &QTimer::timeout, [&] {
    const auto now = Steady::now();
    walk.longestHoldMs = std::max(
        walk.longestHoldMs, std::chrono::duration<double, std::milli>(now - lastTurn).count());
    lastTurn = now;
  });
  ticker.start(0);
  const auto start = Steady::now();
  lastTurn = start;
  QCoro::waitFor(
      RatchetEngine::advanceReceivingInSlices(zaq, RatchetEngine::kMaxWalkSteps, state, budget));
  walk.seconds = secondsSince(start);
  const auto end = Steady::now();
  walk.longestHoldMs = std::max(walk.longestHoldMs,
                                std::chrono::duration<double, std::milli>(end - lastTurn).count());
  if (state->lastReceivedCounter != RatchetEngine::kMaxWalkSteps) std::abort();
  return walk;
}

// One bare hash per step, of a chain key and a label of the walk's size.
double baselineSeconds(const ZAQData& zaq) {
  const ZaqKdfFunction fn = ZaqKeySchedule::kdfFunctionOf(&zaq);
  vessa::Bytes key(32, 1);
  const auto start = Steady::now();
  for (int64_t i = 0; i < RatchetEngine::kMaxWalkSteps; ++i)
    key = RatchetEngine::kdf(fn, key, "next|" + kChannel);
  return secondsSince(start);
}

// This thread's CPU time: the machine's other load does not count in a hold.
double threadCpuMs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

double wallMs() {
  return std::chrono::duration<double, std::milli>(Steady::now().time_since_epoch()).count();
}

// Times what the main thread's event handlers take (the hold meter's own turns left out). A
// handler's time is the smaller of its thread CPU time and its steady time, each read next to
// the handler: the CPU time does not count another process that ran meanwhile, and the steady
// time (read without a system call) does not count the clock's own system call, which on a
// virtual machine now and then stalls for a millisecond in the hypervisor.
class BenchApp : public QCoreApplication {
 public:
  using QCoreApplication::QCoreApplication;
  bool notify(QObject* receiver, QEvent* event) override {
    if (receiver == meterTicker || depth_ > 0 || QThread::currentThread() != thread())
      return QCoreApplication::notify(receiver, event);
    ++depth_;
    const double cpu0 = threadCpuMs();
    const double wall0 = wallMs();
    const bool handled = QCoreApplication::notify(receiver, event);
    const double wall1 = wallMs();
    const double cpu1 = threadCpuMs();
    --depth_;
    handlerMs += std::min(cpu1 - cpu0, wall1 - wall0);
    return handled;
  }
  static inline const QObject* meterTicker = nullptr;
  // What the handlers took since the hold meter last looked.
  static inline double handlerMs = 0;

 private:
  int depth_ = 0;
};

// The holds of the event loop: what its handlers took between two of its turns, noted by a
// zero-delay timer while it runs. The loop's own turning (a wait on the kernel every turn,
// some hundred thousand turns while a walk runs on the crypto pool) is not counted.
class HoldMeter {
 public:
  HoldMeter() {
    QObject::connect(&ticker_, &QTimer::timeout, [this] { note(); });
    BenchApp::meterTicker = &ticker_;
  }
  void start() {
    longestMs_ = 0;
    BenchApp::handlerMs = 0;
    ticker_.start(0);
  }
  double stop() {
    note();
    ticker_.stop();
    return longestMs_;
  }

 private:
  void note() {
    longestMs_ = std::max(longestMs_, BenchApp::handlerMs);
    BenchApp::handlerMs = 0;
  }
  QTimer ticker_;
  double longestMs_ = 0;
};

// The UI bridge of the engine, counting what it is handed (messages and failure entries).
class CountingUi : public vornel_bench::QuietUi {
 public:
  QCoro::Task<void> sendUI(int64_t, const MsgDataUI&) override {
    ++shown;
    co_return;
  }
  int shown = 0;
};

// One inbound message through the engine, until it is handled for good (its retries fired in
// virtual time); the longest hold of the event loop meanwhile.
double engineHold(ProcBgMsg& engine, VirtualClock& clock, CountingUi& ui, InMsgData in,
                  int expectShown) {
  HoldMeter meter;
  const int before = ui.shown;
  meter.start();
  engine.procMsgIn(std::move(in));
  vornel_test::runTask([&]() -> QCoro::Task<void> {
    for (int i = 0; i < 100000; ++i) {
      clock.advance(std::chrono::milliseconds(100));
      if (ui.shown - before >= expectShown && !engine.loopRunning() &&
          engine.inbound()->pendingRetries() == 0)
        co_return;
      co_await QCoro::sleepFor(std::chrono::milliseconds(1));
    }
    std::printf("the engine did not settle\n");
    std::abort();
  }());
  const double hold = meter.stop();
  if (ui.shown - before != expectShown) {
    std::printf("unexpected: %d entries shown, %d expected\n", ui.shown - before, expectShown);
    std::abort();
  }
  return hold;
}

double median(std::vector<double> v) { return vornel_bench::median(std::move(v)); }

struct EngineHolds {
  double ordinaryMs = 0;
  double forgedMs = 0;
};

EngineHolds engineHolds() {
  char tmpl[] = "/tmp/ratchet-walk-XXXXXX";
  const std::string dir = ::mkdtemp(tmpl);
  auto keys = std::make_shared<MemoryStoreKeyProvider>();
  auto crypto = std::make_shared<CryptoZaq>(std::make_shared<CryptoIsolateManager>());
  vornel_bench::SinkNetwork net;
  CountingUi ui;
  VirtualClock clock;
  EngineHolds holds;
  {
    auto store = vornel_test::runTask(MyVessa::init1(dir, vessa::Vessa(), nullptr, keys));
    store->init2();
    auto c = ChannelData::blank({.name = "bench", .uuid = kChannel});
    c->zaq = std::make_shared<ZAQData>(5, 1, ZAQDataOptions{.ratchetFrequency = 0});
    const int64_t channel = store->addChannel(*c)->dbid;
    auto channelState =
        std::make_shared<ChannelState>(ChannelState{store->channelDataMap().at(channel), nullptr});
    const ZAQData& zaq = *store->channelDataMap().at(channel)->zaq;
    const ChannelZaqProfile profile = ChannelZaqProfile::fromZaqData(&zaq);
    auto sender = RatchetEngine::initializeFromRoot(
        zaq, kChannel, ZaqKeySchedule::deriveRootKey(&zaq, kChannel), kSender);
    auto engine = ProcBgMsg::init(*store, net, ui, clock, crypto);
    engine->markLifecycleOnline();
    int64_t sequence = 0;
    auto inbound = [&](vessa::Bytes data, int64_t counter, const std::string& from) {
      InMsgData in;
      in.channelState = channelState;
      in.relayChanId = 1;
      in.fromRelayUserId = 11;
      in.data = std::move(data);
      in.relayDbid = 1;
      in.relayName = "relay1";
      in.relaySequence = ++sequence;
      in.senderCounter = counter;
      in.senderUuid = from;
      return in;
    };

    // Rounds of ordinary messages, each followed by one forged message: both kinds meet the
    // same load of the machine, which drifts over a run. Each forged message names a sender
    // never seen (its chain starts at counter 0), so that its walk is as long as the bound
    // allows; it is shown as failed at every attempt.
    constexpr int kRounds = 5;
    constexpr int kOrdinaryPerRound = 7;
    std::vector<double> ordinary;
    std::vector<double> forged;
    for (int round = 0; round < kRounds; ++round) {
      vessa::Bytes sealed;
      for (int i = 0; i < kOrdinaryPerRound; ++i) {
        const RatchetAdvanceResult sent = RatchetEngine::advanceSending(zaq, *sender);
        const MsgData msg(
            "message " + std::to_string(sent.counter), MsgType::text, kSender,
            MsgDataOptions{.timestamp = vessa::DateTime{1'760'000'000'000'000 + sent.counter}});
        sealed = vornel_test::runTask(crypto->encrypt(
            msg.toMap(), ProcBgMsgCryptoContext::ratchetKeyedContext(
                             zaq, kChannel, true, profile, sent.counter, sent.messageKey, true)));
        ordinary.push_back(
            engineHold(*engine, clock, ui, inbound(sealed, sent.counter, kSender), 1));
      }
      const std::string stranger = "forged-sender-" + std::to_string(round);
      forged.push_back(engineHold(*engine, clock, ui,
                                  inbound(sealed, RatchetEngine::kMaxWalkSteps - 1, stranger),
                                  1 + ProcBgMsgInbound::kMaxInboundRetries));
    }
    engine.reset();
    store->close();
    vessa::Vessa().close();
    holds.ordinaryMs = median(ordinary);
    holds.forgedMs = median(forged);
  }
  std::filesystem::remove_all(dir);
  return holds;
}

}  // namespace

int main(int argc, char** argv) {
  BenchApp app(argc, argv);
  if (sodium_init() < 0) return 1;
  std::printf("walk of %lld steps from a state made at the root, in slices of %lld\n",
              static_cast<long long>(RatchetEngine::kMaxWalkSteps),
              static_cast<long long>(RatchetEngine::kWalkSliceSteps));
  std::printf("%-12s %10s %12s %14s %12s\n", "kdf", "walk s", "baseline s", "walk/baseline",
              "hold ms");
  double worstWalk = 0;
  double worstHold = 0;
  for (int kdf = 1; kdf <= 4; ++kdf) {
    const ZAQData zaq(5, 1, ZAQDataOptions{.kdfFunction = kdf, .ratchetFrequency = 0});
    const Walk walk = timedWalk(zaq);
    const double baseline = baselineSeconds(zaq);
    std::printf("%-12s %10.3f %12.3f %14.2f %12.1f\n",
                zaqKdfFunctionName(zaqKdfFunctionFromInt(kdf)).c_str(), walk.seconds, baseline,
                walk.seconds / baseline, walk.longestHoldMs);
    worstWalk = std::max(worstWalk, walk.seconds);
    worstHold = std::max(worstHold, walk.longestHoldMs);
  }
  std::printf("ratio longest walk / %.0f s: %.3f (target <= 1)\n", kWalkTargetSeconds,
              worstWalk / kWalkTargetSeconds);
  std::printf("ratio longest event-loop hold / %.0f ms: %.3f (target <= 1)\n", kHoldTargetMs,
              worstHold / kHoldTargetMs);

  Qlog::setLog(Qlog::logOff());
  const EngineHolds holds = engineHolds();
  std::printf("through the message engine (medians of the longest hold per message):\n");
  std::printf("  ordinary message:                          %8.2f ms\n", holds.ordinaryMs);
  std::printf("  forged message at counter %lld (7 attempts): %8.2f ms\n",
              static_cast<long long>(RatchetEngine::kMaxWalkSteps - 1), holds.forgedMs);
  std::printf(
      "ratio longest event-loop hold, message at the walk bound / ordinary message: %.2f "
      "(target <= 3)\n",
      holds.forgedMs / holds.ordinaryMs);
  return 0;
}
