// The background actions' ultra pool over two live test relays and a test orchestrator: a
// due rotation, run by the actions' own orchestrator operations while the user keeps sending,
// moves later sends to the new active relay, and every message (those sent during the pass
// and one waiting in the durable outgoing queue) leaves exactly once. Virtual time; the days
// of the rotation move on the wall clock alone.
#include <gtest/gtest.h>

#include "core/bloc/conn_state.h"
#include "core/bloc/relay_pool_state.h"
#include "core/data/my_vessa_fixture.h"
#include "core/data/records/channel_data.h"
#include "core/proc/actions/app_actions_bg.h"
#include "core/proc/orch/app_actions_bg_orch.h"
#include "core/relay/relay_state.h"
#include "relay/test_orchestrator_server.h"
#include "tests/core/proc/actions/app_actions_bg_fixture.h"
#include "tests/core/proc/fakes/fake_msg_crypto.h"
#include "tests/core/proc/orch/ultra_pool_seed.h"
#include "tests/core/relay/relay_test_support.h"

namespace {

using namespace std::chrono_literals;
using vornel_test::RelayMethod;
using vornel_test::runAdvancing;
using vornel_test::runTask;
using vornel_test::spinUntil;

class AppActionsBGUltraTest : public MyVessaTest {
 protected:
  void SetUp() override {
    start();
    dropFirstRunSeed();
    seed = vornel_test::seedUltraPool(*store, clock, pki, orchestrator.port(), relay1.port(),
                                      relay2.port(), *newChannel("Ultra"));
    active = seed.active;
    warm = seed.warm;
    poolDbid = seed.poolDbid;
    channelDbid = seed.channelDbid;
    stop();

    const auto options = vornel_test::inProcessActionsOptions(
        keys, clock, std::make_shared<vornel_test::FakeMsgCrypto>());
    actions = runTask(AppActionsBG::create(
        dir, [](const IsoCmd&) {}, options));
    ASSERT_TRUE(spinUntil([&] { return online(active); }));
  }
  void TearDown() override {
    if (actions) {
      for (const auto& r : actions->connState->relays())
        runAdvancing(r->disconnect(), clock, 100ms);
    }
    actions.reset();
  }

  bool online(int64_t relayDbid) const {
    return actions->connState->onlineRelayDbids().count(relayDbid) > 0;
  }
  QCoro::Task<SendMsgAck> send(const std::string& text) {
    auto me = actions->connState->channelState(channelDbid)->channelData->me->uuid;
    MsgData msg(text, MsgType::text, me);
    return actions->sendMessageFromUI(SendMsgCmd(++nextId, SendMsgData(channelDbid, msg.toMap())));
  }
  // Waits for `done`, moving the steady clock about as fast as real time: the relay calls'
  // deadlines run on it while the test relays answer in real time.
  bool settle(const std::function<bool()>& done) {
    return spinUntil([&] {
      clock.advance(1ms);
      return done();
    });
  }
  SendMsgAck sendNow(const std::string& text) {
    auto running = vornel_test::startTask(send(text));
    EXPECT_TRUE(settle([&] { return running->ended(); }));
    return running->value.value_or(SendMsgAck());
  }
  int sends() {
    return relay1.service().callCount(RelayMethod::SendMessage) +
           relay2.service().callCount(RelayMethod::SendMessage);
  }
  void scriptRotation() { vornel_test::scriptRotation(orchestrator, pki, clock); }

  VirtualClock clock;
  vornel_test::TestOrchPki pki = vornel_test::makeOrchPki();
  vornel_test::TestOrchestratorServer orchestrator{pki};
  vornel_test::TestRelayServer relay1{{"127.0.0.1", 0, std::nullopt, vornel_test::kRelayToken}};
  vornel_test::TestRelayServer relay2{{"127.0.0.1", 0, std::nullopt, vornel_test::kRelayToken}};
  std::unique_ptr<AppActionsBG> actions;
  vornel_test::UltraPoolSeed seed;
  int64_t active = -1, warm = -1, poolDbid = -1, channelDbid = -1;
  int64_t nextId = 0;
};

TEST_F(AppActionsBGUltraTest, RotationWhileSendingMovesSendsToTheNewRelayAndLosesNothing) {
  ASSERT_TRUE(sendNow("before").success);
  ASSERT_TRUE(settle([&] { return sends() == 1; }));
  EXPECT_EQ(relay1.service().callCount(RelayMethod::SendMessage), 1);

  scriptRotation();
  // Not due yet: the pass changes nothing and asks the orchestrator nothing.
  AppActionsBGOrch& orch = *actions->orchActions;
  EXPECT_EQ(runTask(orch.reconcileOrchUltraPool(poolDbid)),
            (AppActionsBGOrch::Outcome{true, std::nullopt}));
  EXPECT_TRUE(orchestrator.calls().empty());

  // A message waiting in the durable queue for a route, then half a day later (within a day of
  // the active relay's end) the pass rotates while two sends are under way.
  ASSERT_NE(actions->myVessa->storeMsgOut(channelDbid, 0, vessa::Bytes{7, 7}, 1000, 0, "me", true),
            nullptr);
  clock.setWallTime(clock.now().addSecs(13 * 3600));
  auto during1 = vornel_test::startTask(send("during 1"));
  auto pass = vornel_test::startTask(orch.reconcileOrchUltraPool(poolDbid));
  auto during2 = vornel_test::startTask(send("during 2"));
  ASSERT_TRUE(settle([&] { return pass->ended() && during1->ended() && during2->ended(); }));
  ASSERT_TRUE(pass->value && during1->value && during2->value);
  EXPECT_EQ(*pass->value, (AppActionsBGOrch::Outcome{true, std::nullopt}));
  EXPECT_TRUE(during1->value->success);
  EXPECT_TRUE(during2->value->success);
  ASSERT_TRUE(settle([&] { return online(warm); }));

  const auto& live = *actions->connState->relayPoolState(poolDbid)->relayPoolData;
  EXPECT_EQ(live.relayModeData->orchUltra->activeRelayDbid, warm);
  EXPECT_EQ(live.relayModeData->orchUltra->expiringRelayDbids, std::vector<int64_t>{active});

  const int relay1Before = relay1.service().callCount(RelayMethod::SendMessage);
  ASSERT_TRUE(sendNow("after").success);
  // Every message out exactly once: before, during 1, during 2, the queued one, after.
  ASSERT_TRUE(settle([&] { return sends() >= 5; }));
  vornel_test::spinUntil([] { return false; }, 200ms);  // a duplicate would show up by now
  EXPECT_EQ(sends(), 5);
  EXPECT_EQ(relay1.service().callCount(RelayMethod::SendMessage), relay1Before);
  EXPECT_TRUE(actions->myVessa->takeMsgOutQueue(channelDbid).empty());
}

TEST_F(AppActionsBGUltraTest, AWakeRunsTheDuePassOfEveryUltraPoolWithoutBeingAsked) {
  scriptRotation();
  clock.setWallTime(clock.now().addSecs(13 * 3600));
  auto sleep = vornel_test::startTask(actions->desktopSuspend());
  ASSERT_TRUE(settle([&] { return sleep->ended(); }));
  EXPECT_TRUE(orchestrator.calls().empty());
  auto wake = vornel_test::startTask(actions->desktopWake());
  ASSERT_TRUE(settle([&] { return wake->ended(); }));
  ASSERT_FALSE(wake->failure);

  auto activeNow = [&] {
    return actions->connState->relayPoolState(poolDbid)
        ->relayPoolData->relayModeData->orchUltra->activeRelayDbid;
  };
  ASSERT_TRUE(settle([&] { return activeNow() == warm && online(warm); }));
  EXPECT_FALSE(orchestrator.calls().empty());
  ASSERT_TRUE(sendNow("after wake").success);
  ASSERT_TRUE(settle([&] { return relay2.service().callCount(RelayMethod::SendMessage) == 1; }));
}

TEST_F(AppActionsBGUltraTest, DestroyingAnOrchestratedRelayClosesItAndRemovesItEverywhere) {
  orchestrator.script("DestroyRelay", [](const auto&, auto*) { return grpc::Status::OK; });
  auto destroy = vornel_test::startTask(actions->orchActions->destroyOrchRelay(active));
  ASSERT_TRUE(settle([&] { return destroy->ended(); }));
  ASSERT_TRUE(destroy->value);
  EXPECT_EQ(*destroy->value, (AppActionsBGOrch::Outcome{true, std::nullopt}));
  EXPECT_EQ(actions->connState->relayState(active), nullptr);
  EXPECT_FALSE(online(active));
  EXPECT_EQ(actions->myVessa->relayDataMap().count(active), 0u);
  EXPECT_EQ(actions->connState->relayPoolState(poolDbid)->relayPoolData->relayDbIdList,
            std::vector<int64_t>{warm});
  EXPECT_EQ(actions->myVessa->relayPoolDataMap().at(poolDbid)->relayDbIdList,
            std::vector<int64_t>{warm});
  EXPECT_TRUE(settle([&] { return relay1.service().openStreams() == 0; }));
}

}  // namespace
