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
#include "tests/core/data/my_vessa_fixture.h"
#include "tests/core/proc/fakes/recording_proc_conn.h"
#include "tests/core/proc/fakes/recording_proc_msg.h"
#include "tests/core/proc/fakes/recording_ui_send.h"
#include "tests/core/relay/relay_test_support.h"

namespace {

using namespace std::chrono_literals;
namespace v1 = relayorch::v1;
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

    orchDbid = store
                   ->addOrchestrator(OrchestratorData(
                       -1, "o", std::nullopt, "127.0.0.1", orchestrator.port(), "o-uuid", false,
                       pki.ca.der, pki.adminClient.der, pki.adminClient.key.pkcs8Der(),
                       std::nullopt, std::nullopt, true, vessa::DateTime{}))
                   ->dbid;
    active = addRelay(relay1, "o-1", "running", inDays(1.5));
    warm = addRelay(relay2, "o-2", "reserved", inDays(8));
    auto record = RelayPoolData::blank("ultra", RelayMode::orchUltra);
    record.relayDbIdList = {active, warm};
    OrchUltraModeData state(orchDbid);
    state.targetPoolSize = 2;
    state.activeRelayDbid = active;
    state.nextRelayDbids = {warm};
    RelayPoolModeData modeData;
    modeData.orchUltra = state;
    record.relayModeData = modeData;
    poolDbid = store->addRelayPool(record)->dbid;
    auto channel = newChannel("c");
    channel->relayPoolDbid = poolDbid;
    channelDbid = store->addChannel(*channel)->dbid;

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

  vessa::DateTime inDays(double days) const {
    vessa::DateTime t = RecordTime::localFromMillis(orchClock.nowMs());
    t.micros += static_cast<int64_t>(days * 86'400'000'000.0);
    return t;
  }
  int64_t addRelay(const vornel_test::TestRelayServer& server, const std::string& id,
                   const std::string& actualState, vessa::DateTime advertisedUntil) {
    RelayData r(-1, id, "127.0.0.1", server.port(), vornel_test::kRelayToken, 60, "user-1");
    r.tlsMode = "insecure";  // the test relays are plaintext; activation keeps a set mode
    RelayOrchData orch(orchDbid, id, "ultra");
    orch.actualState = actualState;
    orch.advertisedUntil = advertisedUntil;
    orch.certExpiresAt = inDays(20);
    r.orch = orch;
    return store->addRelay(r)->dbid;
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
  v1::Relay started;
  started.set_relay_id("o-2");
  started.set_actual_state("running");
  started.mutable_advertised_until()->set_seconds(orchClock.nowMs() / 1000 + 10 * 86'400);
  orchestrator.script("ActivateRelay", [started](const auto&, auto* response) {
    response->CopyFrom(started);
    return grpc::Status::OK;
  });
  v1::Relay reserved;
  reserved.set_relay_id("o-3");
  reserved.set_listen_host("127.0.0.1");
  reserved.set_listen_port(1);
  reserved.set_ca_cert_pem(pki.ca.pem);
  reserved.set_client_cert_pem(pki.adminClient.pem);
  reserved.set_client_key_pem(pki.adminClient.key.pkcs8Pem());
  orchestrator.script("ReserveRelay", [reserved](const auto&, auto* response) {
    response->CopyFrom(reserved);
    return grpc::Status::OK;
  });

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
