// The message engine over a real store in a temporary folder, with recording fakes for the
// network, the UI bridge and the inbound step, a readable fake message crypto and a virtual
// clock. One encrypted channel (combo 3, an asymmetric step every 3 messages) in a pool of
// relay 7, routed through relay 7.
#pragma once

#include <QCoro/QCoroTimer>
#include <chrono>
#include <memory>
#include <string>

#include "core/async/clock.h"
#include "core/data/my_vessa_msg_box_manager.h"
#include "core/data/records/relay_pool_data.h"
#include "core/data/records/zaq_data.h"
#include "core/proc/engine/proc_bg_msg.h"
#include "tests/core/data/my_vessa_fixture.h"
#include "tests/core/proc/fakes/fake_msg_crypto.h"
#include "tests/core/proc/fakes/recording_in_step.h"
#include "tests/core/proc/fakes/recording_network_send.h"
#include "tests/core/proc/fakes/recording_ui_send.h"
#include "tests/core/relay/relay_test_support.h"

class EngineTest : public MyVessaTest {
 protected:
  static constexpr int64_t kRelay = 7;
  static constexpr int64_t kBaseMicros = 1'700'000'000'000'000;

  EngineTest() {
    start();
    auto pool = store->addRelayPool(RelayPoolData::blank("pool"));
    pool->relayDbIdList = {kRelay};
    store->storeRelayPool(pool);
    poolDbid = pool->dbid;
    channel = addChannel(3);
    net.routes[channel] = {kRelay};
    makeEngine();
  }
  ~EngineTest() override { engine.reset(); }

  void makeEngine() {
    engine = ProcBgMsg::init(*store, net, ui, inStep, clock, crypto);
    engine->markLifecycleOnline();
  }

  int64_t addChannel(int64_t combo) {
    ZAQDataOptions options;
    options.ratchetFrequency = 3;
    auto c = ChannelData::blank({.name = "c", .relayPoolDbid = poolDbid});
    c->zaq = std::make_shared<ZAQData>(combo, 1, options);
    return store->addChannel(*c)->dbid;
  }

  std::shared_ptr<OutMsgData> message(MsgType type, int n, int64_t channelDbid = -1) {
    return std::make_shared<OutMsgData>(
        channelDbid < 0 ? channel : channelDbid,
        MsgData("m" + std::to_string(n), type, engine->myIdentifier(),
                MsgDataOptions{.timestamp = vessa::DateTime{kBaseMicros + n * 1000}}));
  }
  std::shared_ptr<OutMsgData> text(int n) { return message(MsgType::text, n); }
  int64_t timestampOf(int n) const { return (kBaseMicros + n * 1000) / 1000; }

  // Waits until the loop has stopped and no kick is pending.
  void settle() {
    vornel_test::runTask([](EngineTest& t) -> QCoro::Task<void> {
      for (int i = 0; i < 5000; ++i) {
        t.clock.advance(std::chrono::milliseconds(0));
        if (!t.engine->loopRunning()) {
          t.clock.advance(std::chrono::milliseconds(0));
          if (!t.engine->loopRunning()) co_return;
        }
        co_await QCoro::sleepFor(std::chrono::milliseconds(1));
      }
      ADD_FAILURE() << "the engine's loop did not stop";
    }(*this));
  }
  // Runs the event loop until `done` holds (bounded).
  template <typename F>
  void runUntil(F done) {
    vornel_test::runTask([](F d) -> QCoro::Task<void> {
      for (int i = 0; i < 5000 && !d(); ++i) co_await QCoro::sleepFor(std::chrono::milliseconds(1));
    }(done));
  }

  // Sends one message through the loop and returns its result.
  OutMsgProcessResult send(std::shared_ptr<OutMsgData> msg) {
    auto result = std::make_shared<std::optional<OutMsgProcessResult>>();
    msg->completer = [result](const OutMsgProcessResult& r) { *result = r; };
    engine->procMsgOut(msg);
    settle();
    EXPECT_TRUE(result->has_value());
    return result->value_or(OutMsgProcessResult{});
  }

  // Holds the channel's turn in the store's message boxes (a purge that dates a stored
  // message for an hour of the virtual clock), so that box operations of the channel wait.
  std::shared_ptr<vornel_test::Running<MsgPurgeResult>> holdChannelTurn() {
    EXPECT_TRUE(vornel_test::runTask(
        store->msgBoxManager().storeMessage(channel, vessa::Bytes{9}, std::nullopt, std::nullopt)));
    return vornel_test::startTask(store->msgBoxManager().purgeMessagesOlderThan(
        channel, vessa::DateTime{kBaseMicros},
        [this](int64_t, std::shared_ptr<MsgDataEnc>) -> QCoro::Task<std::optional<vessa::DateTime>> {
          co_await clock.sleep(std::chrono::hours(1));
          co_return std::nullopt;
        }));
  }
  // A wake's store replacing the message boxes under the engine.
  void resumeStore() {
    store->closeAllBoxes();
    store->resume();
  }
  // Stores a message in the channel's boxes, as a step that waits on the store does.
  QCoro::Task<void> storeInBoxes() {
    auto storing =
        store->msgBoxManager().storeMessage(channel, vessa::Bytes{1}, std::nullopt, std::nullopt);
    co_await std::move(storing);
  }

  const MyVessa::MsgOutList& mirrors(int64_t channelDbid) {
    static const MyVessa::MsgOutList none;
    auto it = store->msgDataOutMap().find(channelDbid);
    return it == store->msgDataOutMap().end() ? none : it->second;
  }
  int64_t localCopies(int64_t channelDbid) {
    return store->getOrCreateMsgBoxManagerData(channelDbid)->totalMsgs;
  }
  vessa::Map payload(size_t i) {
    return vornel_test::FakeMsgCrypto::messageOf(net.sent.at(i).encData);
  }
  int64_t counter(size_t i) {
    return vornel_test::FakeMsgCrypto::counterOf(net.sent.at(i).encData);
  }

  VirtualClock clock;
  vornel_test::RecordingUISend ui;
  vornel_test::RecordingNetworkSend net;
  vornel_test::RecordingInStep inStep;
  std::shared_ptr<vornel_test::FakeMsgCrypto> crypto =
      std::make_shared<vornel_test::FakeMsgCrypto>();
  int64_t poolDbid = -1;
  int64_t channel = -1;
  std::unique_ptr<ProcBgMsg> engine;
};
