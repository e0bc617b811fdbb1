// Two message engines that talk through test relays on loopback. Each has its own store in its
// own folder (and its own store root), its own connection state with a reconnect loop, and the
// real control-message handler over a recording fake of the background actions (whose
// ratchet-key answers go out through the engine). They share the real message crypto and one
// virtual clock. Both hold the same channel (same uuid and cipher settings); its pool holds
// one relay, or every relay of the test in mirror mode.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <QCoro/QCoroTask>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/async/clock.h"
#include "core/bloc/conn_state.h"
#include "core/crypto/crypto_zaq.h"
#include "core/data/my_vessa.h"
#include "core/data/my_vessa_msg_box_manager.h"
#include "core/data/records/relay_pool_data.h"
#include "core/data/records/zaq_data.h"
#include "core/proc/engine/proc_bg_msg.h"
#include "core/proc/engine/proc_bg_msg_inbound.h"
#include "core/proc/xtra/proc_bg_msg_xtra.h"
#include "core/relay/relay_state.h"
#include "core/store_key/memory_store_key_provider.h"
#include "tests/core/async/run_task.h"
#include "tests/core/data/my_vessa_fixture.h"
#include "tests/core/proc/engine/engine_handle.h"
#include "tests/core/proc/fakes/recording_proc_conn.h"
#include "tests/core/proc/fakes/recording_ui_send.h"
#include "tests/core/proc/xtra/recording_app_actions_bg_xtra.h"
#include "tests/core/qlog_capture.h"
#include "tests/core/relay/relay_test_support.h"
#include "vessa/vessa_impl.h"

namespace vornel_test {

inline constexpr const char* kRelayPairChannelUuid = "c0ffee00-0000-4000-8000-0000000000a2";

// The recording actions; a ratchet-key answer the handler asks for is sent by the engine.
class SyncingActions : public RecordingAppActionsBGXtra {
 public:
  using RecordingAppActionsBGXtra::RecordingAppActionsBGXtra;
  QCoro::Task<bool> sendRatchetSync(int64_t channelDbid, int64_t toRelayUserId) override {
    co_await RecordingAppActionsBGXtra::sendRatchetSync(channelDbid, toRelayUserId);
    if (!engine) co_return false;
    co_return co_await engine->sendRatchetSync(channelDbid, toRelayUserId);
  }
  ProcBgMsg* engine = nullptr;
};

// The connection state as the engine's network side, counting what reached a relay.
class CountingNetwork : public NetworkSendAbstract {
 public:
  QCoro::Task<SendOutResult> sendOutDetailed(RelayMsgData msg) override {
    SendOutResult result = co_await conn->sendOutDetailed(std::move(msg));
    if (result.sent()) ++sent;
    co_return result;
  }
  QCoro::Task<bool> sendOut(RelayMsgData msg) override {
    const bool ok = co_await conn->sendOut(std::move(msg));
    if (ok) ++sent;
    co_return ok;
  }
  std::set<int64_t> getRouteRelayDbidsForChannel(int64_t channelDbid) override {
    return conn->getRouteRelayDbidsForChannel(channelDbid);
  }
  QCoro::Task<std::vector<vessa::Bytes>> getAttachmentChunks(
      int64_t channelDbid, std::string transferId, AttachmentTransferCancelToken cancelToken,
      AttachmentProgress onProgress, std::optional<int64_t> preferredRelayDbid,
      std::optional<int64_t> expectedBytes) override {
    return conn->getAttachmentChunks(channelDbid, std::move(transferId), std::move(cancelToken),
                                     std::move(onProgress), preferredRelayDbid, expectedBytes);
  }

  ConnState* conn = nullptr;
  int sent = 0;  // messages the relays took, over every run
};

class RelayPeer {
 public:
  RelayPeer(VirtualClock& clock, std::shared_ptr<CryptoAbstract> crypto, std::string user)
      : user(std::move(user)), clock_(clock), crypto_(std::move(crypto)) {
    char tmpl[] = "/tmp/relay-peer-XXXXXX";
    dir = ::mkdtemp(tmpl);
  }
  ~RelayPeer() {
    down();
    closeStore();
    std::filesystem::remove_all(dir);
  }

  // Opens the store; the first time also adds the relays, their pool and the channel.
  void open(const std::vector<TestRelayServer*>& relays, int64_t combo, RelayMode mode,
            int64_t ratchetFrequency) {
    store = runTask(MyVessa::init1(dir, root, nullptr, keys));
    store->init2();
    if (channel >= 0) return;
    removeStoreSeed(*store);
    for (size_t i = 0; i < relays.size(); ++i) {
      relayDbids.push_back(store
                               ->addRelay(RelayData(-1, "relay" + std::to_string(i), "127.0.0.1",
                                                    relays[i]->port(), kRelayToken, 60, user))
                               ->dbid);
    }
    auto pool = RelayPoolData::blank("pool", mode);
    pool.relayDbIdList = relayDbids;
    ZAQDataOptions options;
    options.ratchetFrequency = ratchetFrequency;
    auto c = ChannelData::blank({.name = "pair", .uuid = std::string(kRelayPairChannelUuid)});
    c->relayPoolDbid = store->addRelayPool(pool)->dbid;
    c->zaq = std::make_shared<ZAQData>(combo, 1, options);
    channel = store->addChannel(*c)->dbid;
  }
  // The connection state, the engine and the handler over the open store; connecting starts.
  void up() {
    conn = runTask(ConnState::initFromStorage(*store, clock_));
    net.conn = conn.get();
    engine = ProcBgMsg::init(*store, net, ui, clock_, crypto_);
    actions = makeActions ? makeActions(*this) : std::make_unique<SyncingActions>(*store);
    actions->engine = engine.get();
    xtra = std::make_unique<ProcBgMsgXtra>(*actions);
    engine->setXtra(xtra.get());
    engine->setInMsgQueCallback([this, alive = alive_] { acknowledge(*this, alive); });
    engine->markLifecycleOnline();
    handle.engine = engine.get();
    conn->init2(&loop, &handle, &ui);
  }
  // Every relay online and its replay ended.
  bool ready() const {
    return conn && conn->onlineRelayDbids().size() == relayDbids.size() &&
           engine->syncingRelays().empty();
  }
  bool idle() const {
    return !engine->loopRunning() && engine->outQueueLength() == 0 &&
           engine->retryQueueLength() == 0 && engine->pendingStoreCount() == 0;
  }
  // The engine and its handler go; the connection state stays.
  void dropEngine() {
    *alive_ = false;
    alive_ = std::make_shared<bool>(true);
    acksInFlight = 0;
    handle.engine = nullptr;
    engine.reset();
    xtra.reset();
    actions.reset();
  }
  void down() {
    dropEngine();
    if (conn) {
      for (const auto& r : conn->relays()) runAdvancing(r->disconnect(), clock_);
    }
    loop.queued.clear();
    conn.reset();
  }
  void closeStore() {
    store.reset();
    root.close();
  }

  std::shared_ptr<ChannelData> channelData() const { return store->channelDataMap().at(channel); }
  std::string me() const { return engine->myIdentifier(); }
  // This member's id on the relay at `i` of the pool.
  int64_t relayUserId(size_t i = 0) const {
    return conn->relayState(relayDbids.at(i))->relayUserID;
  }
  int64_t storedCount() { return store->getOrCreateMsgBoxManagerData(channel)->totalMsgs; }
  // Messages waiting in the durable outgoing queue of the channel.
  size_t outgoingCount() const {
    auto it = store->msgDataOutMap().find(channel);
    return it == store->msgDataOutMap().end() ? 0 : it->second.size();
  }
  std::vector<std::string> shownTexts() const { return ui.shownTexts(); }
  // The stored page of the channel, decrypted by a cold start's reader, newest first.
  std::vector<std::string> storedTexts() {
    auto page = runTask(store->msgBoxManager().getRecentMsgsEnc(channel, storedCount()));
    std::vector<std::string> out;
    for (const auto& m : runTask(engine->decryptStoredMsgs(channel, page)))
      out.push_back((m.type() == MsgType::decrypt_error ? "!" : "") + m.content());
    return out;
  }

  std::string user;
  std::string dir;
  vessa::VessaImpl root;
  std::shared_ptr<MemoryStoreKeyProvider> keys = std::make_shared<MemoryStoreKeyProvider>();
  std::unique_ptr<MyVessa> store;
  std::vector<int64_t> relayDbids;
  int64_t channel = -1;
  RecordingUISend ui;
  CountingNetwork net;
  RecordingProcConn loop;
  EngineHandle handle;
  std::unique_ptr<ConnState> conn;
  std::unique_ptr<SyncingActions> actions;
  // Makes the actions at each start, when set (else the recording ones).
  std::function<std::unique_ptr<SyncingActions>(RelayPeer&)> makeActions;
  std::unique_ptr<ProcBgMsgXtra> xtra;
  std::unique_ptr<ProcBgMsg> engine;
  int acksInFlight = 0;

 private:
  // The background service's part once the engine allows it: the relays acknowledge the
  // replay, and what they confirmed goes back to the engine.
  static QCoro::Task<void> acknowledge(RelayPeer& p, std::shared_ptr<bool> alive) {
    ++p.acksInFlight;
    struct Done {
      RelayPeer& p;
      std::shared_ptr<bool> alive;
      ~Done() {
        if (*alive) --p.acksInFlight;
      }
    } done{p, alive};
    try {
      const auto boundaries = p.engine->ackPendingReplayBoundaries();
      ConnState::AckPairs confirmed;
      if (boundaries.empty()) {
        confirmed = co_await p.conn->ackPendingReplayIfAny();
      } else {
        confirmed = co_await p.conn->ackReplayThroughBoundaries(boundaries);
      }
      if (!*alive) co_return;
      for (const auto& [relay, sequence] : confirmed)
        p.engine->releaseInboundSeenThrough(relay, sequence);
    } catch (const std::exception&) {
      // The connection state closed meanwhile: a later run acknowledges.
    }
  }

  VirtualClock& clock_;
  std::shared_ptr<CryptoAbstract> crypto_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

class RelayPairTest : public ::testing::Test {
 public:  // tables of cases arrange through the fixture
  RelayPairTest() { qtApp(); }

  // The relays, then both members with the channel, online.
  void startBoth(int64_t combo, RelayMode mode = RelayMode::single, size_t relayCount = 1,
                 int64_t ratchetFrequency = 3) {
    combo_ = combo;
    mode_ = mode;
    frequency_ = ratchetFrequency;
    for (size_t i = 0; i < relayCount; ++i)
      relays.push_back(std::make_unique<TestRelayServer>(
          TestRelayOptions{"127.0.0.1", 0, std::nullopt, kRelayToken}));
    for (RelayPeer* p : {&a, &b}) {
      p->open(servers(), combo, mode, ratchetFrequency);
      p->up();
    }
    ASSERT_TRUE(waitFor([&] { return a.ready() && b.ready(); }));
  }
  // A later run of the program for `p`, on the same folder.
  void restart(RelayPeer& p) {
    p.down();
    p.closeStore();
    p.open(servers(), combo_, mode_, frequency_);
    p.up();
    // Late replay items wait for the engine's acknowledgement poll: its time is let pass
    // whenever no acknowledgement is on its way (never during a call, so no limit cuts one).
    ASSERT_TRUE(waitFor([&] {
      if (!p.ready() && p.acksInFlight == 0 && p.engine->canAckPendingReplay())
        clock.advance(ProcBgMsg::kAckRetryPoll);
      return p.ready();
    })) << "online="
        << p.conn->onlineRelayDbids().size() << " syncing=" << p.engine->syncingRelays().size()
        << " " << runTask(p.engine->debugQueueSummary(p.channel));
  }
  std::vector<TestRelayServer*> servers() {
    std::vector<TestRelayServer*> out;
    for (auto& r : relays) out.push_back(r.get());
    return out;
  }

  // Turns the event loop and the due timers (virtual time stands still: no limit may cut a
  // call the relay has not answered yet in real time).
  bool waitFor(const std::function<bool()>& done) {
    return spinUntil(
        [&] {
          clock.runDue();
          return done();
        },
        std::chrono::seconds(20));
  }
  // Until both engines have nothing left to do (seen a few times in a row).
  void settle() {
    int quiet = 0;
    EXPECT_TRUE(waitFor([&] {
      quiet = a.idle() && b.idle() ? quiet + 1 : 0;
      return quiet >= 5;
    })) << a.engine->loopRunning()
        << a.engine->outQueueLength() << a.engine->retryQueueLength()
        << a.engine->pendingStoreCount() << " " << b.engine->loopRunning()
        << b.engine->outQueueLength() << b.engine->retryQueueLength()
        << b.engine->pendingStoreCount();
  }

  // Queues a message of `from` (a text unless told otherwise); returns at once.
  void post(RelayPeer& from, const std::string& text, MsgType type = MsgType::text,
            MsgDataOptions options = {}) {
    if (!options.timestamp) options.timestamp = vessa::DateTime{micros += 1000};
    from.engine->procMsgOut(
        std::make_shared<OutMsgData>(from.channel, MsgData(text, type, from.me(), options)));
  }
  // Waits until everything `from` has sent so far reached `to` through each relay of the
  // pool, then until both are quiet. `sentBefore`: what had been sent before the step, so the
  // step's own sending is awaited first.
  void caughtUp(RelayPeer& from, RelayPeer& to, int sentBefore = -1) {
    if (sentBefore >= 0) {
      EXPECT_TRUE(waitFor([&] { return from.net.sent > sentBefore; }));
    }
    settle();
    EXPECT_TRUE(waitFor([&] {
      for (int64_t relay : to.relayDbids)
        if (to.handle.reached[relay] < from.net.sent) return false;
      return true;
    }));
    settle();
  }
  // Sends a text and waits until `to` has taken it in (and whatever followed it).
  void relay(RelayPeer& from, RelayPeer& to, const std::string& text) {
    const int before = from.net.sent;
    post(from, text);
    caughtUp(from, to, before);
  }

  bool logged(const std::string& part) const { return log.contains(part); }

  QlogCapture log;
  VirtualClock clock;
  std::shared_ptr<CryptoZaq> crypto = std::make_shared<CryptoZaq>();
  std::vector<std::unique_ptr<TestRelayServer>> relays;
  RelayPeer a{clock, crypto, "user-a"};
  RelayPeer b{clock, crypto, "user-b"};
  int64_t micros = 1'760'000'000'000'000;

 private:
  int64_t combo_ = 0;
  RelayMode mode_ = RelayMode::single;
  int64_t frequency_ = 3;
};

}  // namespace vornel_test
