// An ultra pool over two live test relays rotates its active relay when the scheduler's pass
// finds it due: later sends leave through the new relay, and the queued outgoing messages of
// the pool's channel are handed back to the engine when the new relay comes online.
#include <gtest/gtest.h>

#include "core/bloc/conn_state.h"
#include "core/bloc/relay_pool_state.h"
#include "core/data/records/record_time.h"
#include "core/data/records/relay_pool_data.h"
#include "core/proc/orch/app_actions_bg_orch.h"
#include "core/relay/relay_state.h"
#include "relay/test_orchestrator_server.h"
#include "tests/core/proc/orch/ultra_pool_seed.h"
#include "tests/core/data/my_vessa_fixture.h"
#include "tests/core/proc/fakes/recording_proc_conn.h"
#include "tests/core/proc/fakes/recording_proc_msg.h"
#include "tests/core/proc/fakes/recording_ui_send.h"
#include "tests/core/relay/relay_test_support.h"

namespace {

using namespace std::chrono_literals;
using vornel_test::RecordingProcConn;
using vornel_test::RecordingProcMsg;
using vornel_test::RecordingUISend;
using vornel_test::RelayMethod;
using vornel_test::runTask;
using vornel_test::spinUntil;

vessa::Bytes bytes(const std::string& s) { return vessa::Bytes(s.begin(), s.end()); }

class UltraRotationTest : public MyVessaTest {
 protected:
  void SetUp() override {
    start();
    dropFirstRunSeed();

    const auto seed = vornel_test::seedUltraPool(*store, orchClock, pki, orchestrator.port(),
                                                 relay1.port(), relay2.port(), *newChannel("c"));
    orchDbid = seed.orchDbid;
    active = seed.active;
    warm = seed.warm;
    poolDbid = seed.poolDbid;
    channelDbid = seed.channelDbid;

    conn = runTask(ConnState::initFromStorage(*store, clock));
    conn->init2(&loop, &engine, &ui);
    ASSERT_TRUE(spinUntil([&] { return conn->onlineRelayDbids().count(active) > 0; }));

    AppActionsBGOrch::Hooks hooks;
    hooks.addRelayToDBOnly = [this](RelayData relay) -> QCoro::Task<int64_t> {
      auto stored = store->addRelay(relay);
      auto state = std::make_shared<RelayState>(stored, clock);
      co_await conn->addRelay(state);
      co_return stored->dbid;
    };
    hooks.removeRelay = [](int64_t) -> QCoro::Task<bool> { co_return false; };
    // As the actions connect a pool member: through its pool, which reports the result.
    hooks.connectRelay = [this](int64_t dbid) {
      connects.push_back(
          vornel_test::startTask(conn->relayPoolState(poolDbid)->ensureConnectedIfReady({dbid})));
    };
    hooks.sendRelayDataToUI = [this] { ++uiUpdates; };
    actions = std::make_unique<AppActionsBGOrch>(*store, *conn, hooks, orchClock);
  }
  void TearDown() override {
    actions.reset();
    if (!conn) return;
    for (const auto& r : conn->relays()) vornel_test::runAdvancing(r->disconnect(), clock, 100ms);
    conn.reset();
  }

  SendOutResult send(const std::string& text) {
    return runTask(conn->sendOutDetailed(RelayMsgData(channelDbid, bytes(text))));
  }
  static int sends(vornel_test::TestRelayServer& server) {
    return server.service().callCount(RelayMethod::SendMessage);
  }

  VirtualClock clock;      // the relays' knocks: never moved here
  VirtualClock orchClock;  // the scheduler's days
  vornel_test::TestOrchPki pki = vornel_test::makeOrchPki();
  vornel_test::TestOrchestratorServer orchestrator{pki};
  vornel_test::TestRelayServer relay1{{"127.0.0.1", 0, std::nullopt, vornel_test::kRelayToken}};
  vornel_test::TestRelayServer relay2{{"127.0.0.1", 0, std::nullopt, vornel_test::kRelayToken}};
  RecordingProcConn loop;
  RecordingProcMsg engine;
  RecordingUISend ui;
  std::unique_ptr<ConnState> conn;
  std::unique_ptr<AppActionsBGOrch> actions;
  std::vector<std::shared_ptr<vornel_test::Running<bool>>> connects;
  int64_t orchDbid = -1, active = -1, warm = -1, poolDbid = -1, channelDbid = -1;
  int uiUpdates = 0;
};

TEST_F(UltraRotationTest, SendsMoveToTheNewActiveRelayAndQueuedMessagesAreHandedBack) {
  auto first = send("a");
  ASSERT_TRUE(first.sent());
  EXPECT_EQ(first.relayDbid, active);
  EXPECT_EQ(sends(relay1), 1);

  // The orchestrator starts the warm relay; a new warm relay is reserved in its place.
  vornel_test::scriptRotation(orchestrator, pki, orchClock);

  // A message waiting for a route while the pool rotates.
  ASSERT_NE(store->storeMsgOut(channelDbid, 0, bytes("queued"), 1000, 0, "me", true), nullptr);
  // Not due yet: nothing changes.
  EXPECT_EQ(runTask(actions->reconcileOrchUltraPool(poolDbid)),
            (AppActionsBGOrch::Outcome{true, std::nullopt}));
  EXPECT_TRUE(orchestrator.calls().empty());

  orchClock.advance(13h);  // within a day of the active relay's advertised end
  EXPECT_EQ(runTask(actions->reconcileOrchUltraPool(poolDbid)),
            (AppActionsBGOrch::Outcome{true, std::nullopt}));
  ASSERT_TRUE(spinUntil([&] { return conn->onlineRelayDbids().count(warm) > 0; }));

  const auto& live = *conn->relayPoolState(poolDbid)->relayPoolData;
  const OrchUltraModeData& state = *live.relayModeData->orchUltra;
  EXPECT_EQ(state.activeRelayDbid, warm);
  EXPECT_EQ(state.expiringRelayDbids, std::vector<int64_t>{active});
  ASSERT_EQ(state.nextRelayDbids.size(), 1u);
  EXPECT_EQ(live.relayDbIdList, (std::vector<int64_t>{warm, state.nextRelayDbids[0], active}));
  EXPECT_EQ(store->relayPoolDataMap().at(poolDbid)->relayModeData->orchUltra->activeRelayDbid,
            warm);
  EXPECT_GE(uiUpdates, 1);

  auto second = send("b");
  ASSERT_TRUE(second.sent());
  EXPECT_EQ(second.relayDbid, warm);
  EXPECT_EQ(sends(relay1), 1);
  EXPECT_EQ(sends(relay2), 1);
  // The queued message went back to the engine when the new relay came online.
  bool handedBack = false;
  for (const auto& m : engine.retried) handedBack |= m->data == bytes("queued");
  EXPECT_TRUE(handedBack);
}

}  // namespace
