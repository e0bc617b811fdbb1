// What the benchmarks that send to the test relay share: a store in a temporary folder with one
// relay on a test relay in this process, a pool and a channel, the connection state over them,
// and the connection state's send loop that relay_send measures.
#pragma once

#include <stdlib.h>

#include <QCoro/QCoroTask>
#include <QtCore/QCoreApplication>
#include <QtCore/QElapsedTimer>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "core/bloc/conn_state.h"
#include "core/data/my_vessa.h"
#include "core/data/records/channel_data.h"
#include "core/data/records/relay_data.h"
#include "core/data/records/relay_pool_data.h"
#include "core/data/records/zaq_data.h"
#include "core/relay/relay_state.h"
#include "core/store_key/memory_store_key_provider.h"
#include "relay/test_relay_server.h"
#include "tests/core/proc/fakes/recording_proc_conn.h"
#include "vessa/vessa_impl.h"

namespace relay_bench {

constexpr const char* kToken = "bench-token";
constexpr size_t kPayloadBytes = 1024;  // an encrypted text message with its chain overhead

inline void spinUntil(const std::function<bool()>& done) {
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    if (timer.elapsed() > 60000) throw std::runtime_error("timed out waiting");
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  }
}

template <typename T>
T run(QCoro::Task<T> task) {
  return QCoro::waitFor(std::move(task));
}

inline double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// One way of sending a round of messages: its name and a call that sends them and says how
// many went out.
struct Sender {
  const char* name;
  std::function<int()> sendRound;
};

// Median messages per second of each sender over `rounds` rounds that alternate between the
// two, each round `count` messages; prints every round. A round that sent fewer than `count`
// is reported on stderr and sets `status` to 1.
inline std::pair<double, double> alternateRounds(int rounds, int count, const Sender& first,
                                                 const Sender& second, int& status) {
  std::vector<double> firstRates, secondRates;
  for (int round = 0; round < rounds; ++round) {
    QElapsedTimer timer;
    timer.start();
    const int sentFirst = first.sendRound();
    const double firstSeconds = timer.nsecsElapsed() / 1e9;
    timer.restart();
    const int sentSecond = second.sendRound();
    const double secondSeconds = timer.nsecsElapsed() / 1e9;
    if (sentFirst != count || sentSecond != count) {
      std::fprintf(stderr, "round %d: sent %d (%s) and %d (%s) of %d\n", round, sentFirst,
                   first.name, sentSecond, second.name, count);
      status = 1;
    }
    firstRates.push_back(count / firstSeconds);
    secondRates.push_back(count / secondSeconds);
    std::printf("round %d: %s %.0f msg/s, %s %.0f msg/s\n", round, first.name, firstRates.back(),
                second.name, secondRates.back());
  }
  return {median(firstRates), median(secondRates)};
}

// `count` messages of kPayloadBytes through the connection state, one after the other; how
// many were sent.
inline QCoro::Task<int> sendThroughConnState(ConnState& conn, int64_t channelDbid, int count) {
  const vessa::Bytes payload(kPayloadBytes, 0x5a);
  int sent = 0;
  for (int i = 0; i < count; ++i) {
    const SendOutResult result = co_await conn.sendOutDetailed(RelayMsgData(channelDbid, payload));
    if (result.sent()) ++sent;
  }
  co_return sent;
}

// The store, the relay, its pool and one channel, and the connection state over them.
class RelayBenchSetup {
 public:
  // `zaq`: the channel's cipher settings; none leaves the store's own.
  explicit RelayBenchSetup(const std::string& name, std::shared_ptr<ZAQData> zaq = nullptr)
      : relay(vornel_test::TestRelayOptions{"127.0.0.1", 0, std::nullopt, kToken}) {
    std::string tmpl = "/tmp/" + name + "-XXXXXX";
    dir = ::mkdtemp(tmpl.data());
    store = run(
        MyVessa::init1(dir, vessa::Vessa(), nullptr, std::make_shared<MemoryStoreKeyProvider>()));
    store->init2();
    auto relayRecord =
        store->addRelay(RelayData(-1, name, "127.0.0.1", relay.port(), kToken, 60, "bench-user"));
    auto poolRecord = RelayPoolData::blank(name, RelayMode::single);
    poolRecord.relayDbIdList = {relayRecord->dbid};
    auto channelRecord = ChannelData::blank({.name = name});
    channelRecord->relayPoolDbid = store->addRelayPool(poolRecord)->dbid;
    if (zaq) channelRecord->zaq = std::move(zaq);
    channelDbid = store->addChannel(*channelRecord)->dbid;
    relayDbid = relayRecord->dbid;
    conn = run(ConnState::initFromStorage(*store));
  }
  // Whatever uses the connection state (an engine) must be gone before this.
  ~RelayBenchSetup() {
    run(conn->closeAllRelays());
    conn.reset();
    store.reset();
    vessa::Vessa().close();
    std::filesystem::remove_all(dir);
  }
  RelayBenchSetup(const RelayBenchSetup&) = delete;
  RelayBenchSetup& operator=(const RelayBenchSetup&) = delete;

  // Binds the connection state to the engine side and the UI bridge, and waits until the
  // relay is online (the store's first-run seed relays are not reachable here).
  void connect(ProcMsgAbstract& procMsg, UISendAbstract& ui) {
    conn->init2(&loop, &procMsg, &ui);
    spinUntil([&] { return conn->onlineRelayDbids().count(relayDbid) > 0; });
  }

  vornel_test::TestRelayServer relay;
  std::string dir;
  std::unique_ptr<MyVessa> store;
  int64_t relayDbid = -1;
  int64_t channelDbid = -1;
  std::unique_ptr<ConnState> conn;
  vornel_test::RecordingProcConn loop;
};

}  // namespace relay_bench
