// Two message engines, each over its own store in its own temporary folder (and its own store
// root), sharing one real message crypto (the crypto worker pool) and one virtual clock. Both
// hold the same channel (same uuid and cipher settings, an asymmetric step every 3 messages);
// what one engine sends is handed to the other as the relay would deliver it (in memory), with
// the relay and sequence the test chooses.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <QCoro/QCoroTimer>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "core/async/clock.h"
#include "core/bloc/channel_state.h"
#include "core/crypto/crypto_zaq.h"
#include "core/data/my_vessa.h"
#include "core/data/records/relay_pool_data.h"
#include "core/data/records/zaq_data.h"
#include "core/proc/engine/proc_bg_msg.h"
#include "core/proc/engine/proc_bg_msg_inbound.h"
#include "core/qlog_capture.h"
#include "core/qt_test_app.h"
#include "core/store_key/memory_store_key_provider.h"
#include "tests/core/async/run_task.h"
#include "tests/core/proc/fakes/recording_network_send.h"
#include "tests/core/proc/fakes/recording_proc_bg_msg_xtra.h"
#include "tests/core/proc/fakes/recording_ui_send.h"
#include "vessa/vessa_impl.h"

namespace vornel_test {

inline constexpr int64_t kPairRelay = 7;
inline constexpr const char* kPairChannelUuid = "c0ffee00-0000-4000-8000-000000000001";

// One side: store, engine and the recording seams.
class EnginePeer {
 public:
  EnginePeer(VirtualClock& clock, std::shared_ptr<CryptoAbstract> crypto, int64_t relayUserId)
      : relayUserId(relayUserId), clock_(clock), crypto_(std::move(crypto)) {
    char tmpl[] = "/tmp/engine-peer-XXXXXX";
    dir = ::mkdtemp(tmpl);
  }
  ~EnginePeer() {
    stop();
    std::filesystem::remove_all(dir);
  }

  // Opens the store (first time: with the channel) and an engine with its own inbound step.
  void start(int64_t combo, int64_t ratchetFrequency = 3) {
    store = runTask(MyVessa::init1(dir, root, nullptr, keys));
    store->init2();
    if (channel < 0) {
      auto pool = store->addRelayPool(RelayPoolData::blank("pool"));
      pool->relayDbIdList = {kPairRelay};
      store->storeRelayPool(pool);
      ZAQDataOptions options;
      options.ratchetFrequency = ratchetFrequency;
      auto c = ChannelData::blank(
          {.name = "pair", .relayPoolDbid = pool->dbid, .uuid = std::string(kPairChannelUuid)});
      c->zaq = std::make_shared<ZAQData>(combo, 1, options);
      channel = store->addChannel(*c)->dbid;
    }
    net.routes[channel] = {kPairRelay};
    engine = ProcBgMsg::init(*store, net, ui, clock_, crypto_);
    engine->setXtra(&xtra);
    engine->markLifecycleOnline();
  }
  void stop() {
    engine.reset();
    store.reset();
    root.close();
  }
  // A later run of the program on the same folder.
  void restart() {
    const int64_t combo = channelData()->zaq->combo();
    stop();
    start(combo);
  }

  std::shared_ptr<ChannelData> channelData() const { return store->channelDataMap().at(channel); }
  std::string me() const { return engine->myIdentifier(); }

  // The message as the relay would hand it over.
  InMsgData inbound(const RelayMsgData& sent, int64_t relaySequence, int64_t relayDbid = kPairRelay,
                    int64_t fromRelayUserId = 11) const {
    InMsgData in;
    in.channelState = std::make_shared<ChannelState>(ChannelState{channelData(), nullptr});
    in.relayChanId = 1;
    in.fromRelayUserId = fromRelayUserId;
    in.options = sent.msgOptions;
    in.data = sent.encData;
    in.relayDbid = relayDbid;
    in.relayName = "relay" + std::to_string(relayDbid);
    in.relaySequence = relaySequence;
    in.senderCounter = sent.senderCounter;
    in.senderUuid = sent.senderUuid;
    return in;
  }

  int64_t storedCount() { return store->getOrCreateMsgBoxManagerData(channel)->totalMsgs; }
  std::vector<std::string> shownTexts() const { return ui.shownTexts(); }

  int64_t relayUserId;
  std::string dir;
  vessa::VessaImpl root;
  std::shared_ptr<MemoryStoreKeyProvider> keys = std::make_shared<MemoryStoreKeyProvider>();
  std::unique_ptr<MyVessa> store;
  RecordingNetworkSend net;
  RecordingUISend ui;
  RecordingProcBgMsgXtra xtra;
  std::unique_ptr<ProcBgMsg> engine;
  int64_t channel = -1;

 private:
  VirtualClock& clock_;
  std::shared_ptr<CryptoAbstract> crypto_;
};

class EnginePairTest : public ::testing::Test {
 protected:
  EnginePairTest() { qtApp(); }

  void startBoth(int64_t combo, int64_t ratchetFrequency = 3) {
    a.start(combo, ratchetFrequency);
    b.start(combo, ratchetFrequency);
  }

  // Runs the event loop until `done` holds (bounded, real time: the crypto pool works).
  template <typename F>
  static void runUntil(F done) {
    runTask([](F d) -> QCoro::Task<void> {
      for (int i = 0; i < 20000 && !d(); ++i)
        co_await QCoro::sleepFor(std::chrono::milliseconds(1));
    }(done));
  }
  // Until both loops have stopped and nothing is due now.
  void settle() {
    runTask([](EnginePairTest& t) -> QCoro::Task<void> {
      for (int i = 0; i < 20000; ++i) {
        t.clock.runDue();
        if (!t.a.engine->loopRunning() && !t.b.engine->loopRunning()) {
          co_await QCoro::sleepFor(std::chrono::milliseconds(1));
          t.clock.runDue();
          if (!t.a.engine->loopRunning() && !t.b.engine->loopRunning()) co_return;
        }
        co_await QCoro::sleepFor(std::chrono::milliseconds(1));
      }
      ADD_FAILURE() << "the engines did not settle";
    }(*this));
  }

  // `from` sends a text; returns what reached its network (after an own asymmetric step the
  // engine also pushes its keys to the channel: that sync message follows it).
  RelayMsgData send(EnginePeer& from, const std::string& text) {
    const size_t before = from.net.sent.size();
    from.engine->procMsgOut(std::make_shared<OutMsgData>(
        from.channel, MsgData(text, MsgType::text, from.me(),
                              MsgDataOptions{.timestamp = vessa::DateTime{nextMicros()}})));
    settle();
    EXPECT_GT(from.net.sent.size(), before);
    return from.net.sent.at(before);
  }
  // Hands a sent message to `to` and waits for it.
  void deliver(EnginePeer& to, InMsgData msg) {
    to.engine->procMsgIn(std::move(msg));
    settle();
  }
  void relay(EnginePeer& from, EnginePeer& to, const std::string& text) {
    deliver(to, to.inbound(send(from, text), ++sequence, kPairRelay, from.relayUserId));
  }

  int64_t nextMicros() { return micros += 1000; }
  bool logged(const std::string& part) const { return log.contains(part); }

  QlogCapture log;
  VirtualClock clock;
  std::shared_ptr<CryptoZaq> crypto = std::make_shared<CryptoZaq>();
  EnginePeer a{clock, crypto, 11};
  EnginePeer b{clock, crypto, 22};
  int64_t sequence = 0;
  int64_t micros = 1'760'000'000'000'000;
};

}  // namespace vornel_test
