// The connection state over a real store: the load from the store's records, relay events
// (online, offline, error) with the queued-message hand-off, sends and routes, attachment
// relay choice, membership; and against live test relays, failover while a relay's server is
// killed and restarted, and a close that a hanging relay cannot hold up.
#include "core/bloc/conn_state.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <stdexcept>

#include "core/bloc/relay_pool_state.h"
#include "core/data/records/msg_data_out_cache.h"
#include "core/data/records/relay_pool_data.h"
#include "core/relay/relay_channel_name.h"
#include "core/utilz/secret_fingerprint.h"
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
using vornel_test::startTask;
using Dbids = std::set<int64_t>;

vessa::Bytes bytes(const std::string& s) { return vessa::Bytes(s.begin(), s.end()); }

// A UI bridge whose relay report fails while `failReports` holds.
class FailingUISend : public RecordingUISend {
 public:
  QCoro::Task<void> relayConnectionStateUI(int64_t relayDbid, RelayConnectionStatus status,
                                           std::optional<vessa::DateTime> lastConnected) override {
    if (failReports) throw std::runtime_error("ui gone");
    co_await RecordingUISend::relayConnectionStateUI(relayDbid, status, lastConnected);
  }
  bool failReports = false;
};

// A test relay that can be killed and started again on the same port.
struct RestartableRelay {
  RestartableRelay() { start(0); }
  void start(int port) {
    server = std::make_unique<vornel_test::TestRelayServer>(
        vornel_test::TestRelayOptions{"127.0.0.1", port, std::nullopt, vornel_test::kRelayToken});
  }
  void kill() { server->stop(); }
  void restart() {
    const int port = server->port();
    server.reset();
    start(port);
  }
  int sends() { return server->service().callCount(RelayMethod::SendMessage); }
  RelayData record(const std::string& name) const {
    return RelayData(-1, name, "127.0.0.1", server->port(), vornel_test::kRelayToken, 60, "user-1");
  }
  std::unique_ptr<vornel_test::TestRelayServer> server;
};

class ConnStateTest : public MyVessaTest {
 protected:
  ConnStateTest() {
    start();
    dropFirstRunSeed();  // only what a test adds
  }
  // Before any member goes: the relays close while their servers and clocks still exist.
  void TearDown() override {
    if (!conn) return;
    for (const auto& r : conn->relays()) vornel_test::runAdvancing(r->disconnect(), clock, 100ms);
    conn.reset();
  }

  std::shared_ptr<RelayData> relay(const std::string& name, int port = 1) {
    return store->addRelay(RelayData(-1, name, "127.0.0.1", port, "t", 60, "user-1"));
  }
  std::shared_ptr<RelayPoolData> pool(const std::string& name, RelayMode mode,
                                      const std::vector<int64_t>& members,
                                      std::optional<std::vector<int64_t>> priority = {}) {
    auto record = RelayPoolData::blank(name, mode);
    record.relayDbIdList = members;
    RelayPoolModeData modeData;
    modeData.relayDbIdPriorityList = std::move(priority);
    record.relayModeData = modeData;
    return store->addRelayPool(record);
  }
  std::shared_ptr<ChannelData> channel(const std::string& name, int64_t poolDbid) {
    auto record = newChannel(name);
    record->relayPoolDbid = poolDbid;
    return store->addChannel(*record);
  }
  void queueOut(int64_t channelDbid, const std::string& text) {
    ASSERT_NE(store->storeMsgOut(channelDbid, 0, bytes(text), 1000, 0, "me", true), nullptr);
  }
  void load() {
    conn = runTask(ConnState::initFromStorage(*store, clock));
    ASSERT_TRUE(conn->initialized());
  }
  void bind() { conn->init2(&loop, &engine, &ui); }
  // Binds while every relay looks busy connecting, so nothing dials a relay that is not there
  // (an attempt left running would outlive the test).
  void bindWithoutDialling() {
    for (const auto& r : conn->relays()) r->status = RelayConnectionStatus::connecting;
    bind();
    for (const auto& r : conn->relays()) r->status = RelayConnectionStatus::disconnected;
  }
  // Marks a relay connected without dialling and lets its pools see it.
  void markConnected(int64_t dbid, bool connected = true) {
    conn->relayState(dbid)->status =
        connected ? RelayConnectionStatus::connected : RelayConnectionStatus::disconnected;
    for (const auto& p : conn->relayPools()) p->procRelayPoolStatus();
  }

  VirtualClock clock;
  RecordingProcConn loop;
  RecordingProcMsg engine;
  FailingUISend ui;
  std::unique_ptr<ConnState> conn;
};

TEST_F(ConnStateTest, LoadSharesTheStoreRecordsAndRepairsAStalePriorityList) {
  auto r1 = relay("r1"), r2 = relay("r2"), loose = relay("loose");
  // The priority list names a relay that is not a member and misses r1.
  auto p = pool("p", RelayMode::multi, {r1->dbid, r2->dbid}, std::vector<int64_t>{99, r2->dbid});
  auto c1 = channel("c1", p->dbid);
  auto orphan = channel("orphan", 4242);
  load();

  EXPECT_EQ(conn->toString(), "ConnState{ relays: 3, channels: 2 }");
  // The very records of the store's maps, not copies.
  EXPECT_EQ(conn->relayState(r1->dbid)->relayData, store->relayDataMap().at(r1->dbid));
  auto poolState = conn->relayPoolState(p->dbid);
  EXPECT_EQ(poolState->relayPoolData, store->relayPoolDataMap().at(p->dbid));
  EXPECT_EQ(conn->channelState(c1->dbid)->channelData, store->channelDataMap().at(c1->dbid));
  EXPECT_EQ(conn->channelState(c1->dbid)->relayPoolState, poolState);
  EXPECT_EQ(conn->channelState(orphan->dbid)->relayPoolState, nullptr);
  EXPECT_EQ(ConnState::channelStateText(*conn->channelState(orphan->dbid)),
            "ChannelState{ name: orphan, isConnected: null }");
  // The loose relay is known but in no pool; the pool holds its two members and its channel.
  EXPECT_NE(conn->relayState(loose->dbid), nullptr);
  EXPECT_EQ(poolState->relayStates().size(), 2u);
  EXPECT_EQ(poolState->channelStates.size(), 1u);
  EXPECT_EQ(conn->relayState(r1->dbid)->channelStates().size(), 1u);

  const std::vector<int64_t> repaired{r2->dbid, r1->dbid};
  EXPECT_EQ(*poolState->relayPoolData->relayModeData->relayDbIdPriorityList, repaired);
  EXPECT_TRUE(logged("[CS ] repaired relay priority list for pool: p"));
  // The repair reached the box.
  conn.reset();
  restart();
  EXPECT_EQ(*store->relayPoolDataMap().at(p->dbid)->relayModeData->relayDbIdPriorityList, repaired);
}

TEST_F(ConnStateTest, ConnectPlanPutsPoolsWithAPreferredRelayFirst) {
  auto r1 = relay("r1"), r2 = relay("r2"), r3 = relay("r3");
  auto a = pool("a", RelayMode::multi, {r1->dbid}, std::vector<int64_t>{r1->dbid});
  auto b =
      pool("b", RelayMode::multi, {r2->dbid, r3->dbid}, std::vector<int64_t>{r2->dbid, r3->dbid});
  auto c =
      pool("c", RelayMode::multi, {r1->dbid, r3->dbid}, std::vector<int64_t>{r1->dbid, r3->dbid});
  load();
  // Not bound yet: the pools plan but nothing dials.
  runTask(conn->connectAllRelayPools());
  EXPECT_EQ(conn->lastConnectAttemptPlan(),
            (std::vector<int64_t>{r1->dbid, r2->dbid, r3->dbid, r1->dbid, r3->dbid}));
  runTask(conn->connectAllRelayPools(false, {r3->dbid}));
  // b and c list r3 and come first (in list order); inside a pool r3 goes first.
  EXPECT_EQ(conn->lastConnectAttemptPlan(),
            (std::vector<int64_t>{r3->dbid, r2->dbid, r3->dbid, r1->dbid, r1->dbid}));
  EXPECT_TRUE(
      logged("[CS ] connectAllRelayPools()  connectSequentially=false  "
             "forceConnectAll=false  preferredRelayDbids={" +
             std::to_string(r3->dbid) + "}"));
}

TEST_F(ConnStateTest, OnlineHandsQueuedMessagesOfConnectedPoolsToTheEngineOnce) {
  auto r1 = relay("r1"), r2 = relay("r2");
  auto live = pool("live", RelayMode::single, {r1->dbid});
  auto idle = pool("idle", RelayMode::single, {r2->dbid});
  auto c1 = channel("c1", live->dbid);
  auto c2 = channel("c2", idle->dbid);
  load();
  bindWithoutDialling();
  queueOut(c1->dbid, "one");
  queueOut(c1->dbid, "two");
  queueOut(c2->dbid, "three");
  // r1 also carries c2, whose pool is not connected: c2 keeps its queue.
  conn->relayState(r1->dbid)->addChannelState(conn->channelState(c2->dbid));

  markConnected(r1->dbid);
  runTask(conn->procRelayOnline(*conn->relayState(r1->dbid)));
  EXPECT_EQ(conn->onlineRelayDbids(), Dbids{r1->dbid});
  EXPECT_EQ(engine.preActivated, std::vector<int64_t>{r1->dbid});
  ASSERT_EQ(engine.retried.size(), 2u);
  EXPECT_EQ(engine.retried[0]->data, bytes("one"));
  EXPECT_EQ(engine.retried[1]->data, bytes("two"));
  EXPECT_TRUE(store->msgDataOutMap().at(c1->dbid).empty());
  EXPECT_EQ(store->msgDataOutMap().at(c2->dbid).size(), 1u);
  ASSERT_EQ(ui.relayReports.size(), 1u);
  EXPECT_EQ(ui.relayReports[0].status, RelayConnectionStatus::connected);
  const auto stamped = r1->lastConnected;
  ASSERT_TRUE(stamped.has_value());
  EXPECT_EQ(ui.relayReports[0].lastConnected, stamped);
  EXPECT_TRUE(conn->relayPoolState(live->dbid)->isConnected);

  // A second online event is a duplicate: nothing handed on, stored or reported again.
  queueOut(c1->dbid, "later");
  clock.advance(5s);
  runTask(conn->procRelayOnline(*conn->relayState(r1->dbid)));
  EXPECT_EQ(engine.retried.size(), 2u);
  EXPECT_EQ(engine.preActivated.size(), 1u);
  EXPECT_EQ(ui.relayReports.size(), 1u);
  EXPECT_EQ(r1->lastConnected, stamped);
  EXPECT_TRUE(logged("[CS ] relay online duplicate ignored: r1 dbid=" + std::to_string(r1->dbid)));
}

TEST_F(ConnStateTest, OfflineAndErrorEventsLeaveTheOnlineSetAndTellTheRightParties) {
  auto r1 = relay("r1");
  auto p = pool("p", RelayMode::single, {r1->dbid});
  channel("c", p->dbid);
  load();
  bindWithoutDialling();
  auto& state = *conn->relayState(r1->dbid);
  markConnected(r1->dbid);
  runTask(conn->procRelayOnline(state));
  ASSERT_TRUE(conn->onlineRelayDbids().count(r1->dbid));

  markConnected(r1->dbid, false);
  clock.advance(1min);
  runTask(conn->procRelayOffline(state));
  EXPECT_TRUE(conn->onlineRelayDbids().empty());
  EXPECT_FALSE(conn->relayPoolState(p->dbid)->isConnected);
  EXPECT_EQ(engine.syncFailed, std::vector<int64_t>{r1->dbid});
  EXPECT_EQ(loop.reconnects, std::vector<int64_t>{r1->dbid});
  ASSERT_EQ(ui.relayReports.size(), 2u);
  EXPECT_EQ(ui.relayReports[1].status, RelayConnectionStatus::disconnected);
  EXPECT_EQ(ui.relayReports[1].lastConnected->micros, clock.nowMs() * 1000);

  // A user's disconnect: no reconnect.
  runTask(conn->procRelayOffline(state, false));
  EXPECT_EQ(loop.reconnects.size(), 1u);

  // An error: reported with the time unchanged, no reconnect, sync untouched.
  const auto before = r1->lastConnected;
  clock.advance(1min);
  state.status = RelayConnectionStatus::fatal_error_auth;
  runTask(conn->procRelayError(state));
  EXPECT_EQ(r1->lastConnected, before);
  EXPECT_EQ(loop.reconnects.size(), 1u);
  EXPECT_EQ(engine.syncFailed.size(), 2u);
  ASSERT_EQ(ui.connectionErrors.size(), 1u);
  EXPECT_EQ(ui.connectionErrors[0].status, RelayConnectionStatus::fatal_error_auth);
  EXPECT_EQ(ui.relayReports.back().lastConnected, before);

  conn->requestFcmTokenRefresh(r1->dbid);
  EXPECT_EQ(ui.fcmRefreshes, std::vector<int64_t>{r1->dbid});
}

// A connect that ends after its relay was removed: the relay is closed, and nothing counts it
// online, stores its record again, reports it or hands it to the reconnect loop.
TEST_F(ConnStateTest, EventsOfARelayNoLongerHeldAreDropped) {
  auto r1 = relay("r1");
  auto p = pool("p", RelayMode::single, {r1->dbid});
  channel("c", p->dbid);
  load();
  bindWithoutDialling();
  auto gone = conn->relayState(r1->dbid);
  store->deleteRelay(r1->dbid);
  runTask(conn->delRelay(r1->dbid));

  gone->status = RelayConnectionStatus::connected;
  runTask(conn->procRelayOnline(*gone));
  EXPECT_TRUE(spinUntil([&] { return gone->status == RelayConnectionStatus::disconnected; }));
  gone->status = RelayConnectionStatus::fatal_error_auth;
  runTask(conn->procRelayError(*gone));
  runTask(conn->procRelayOffline(*gone, true));

  EXPECT_TRUE(conn->onlineRelayDbids().empty());
  EXPECT_EQ(store->relayDataMap().count(r1->dbid), 0u);
  EXPECT_TRUE(engine.preActivated.empty());
  EXPECT_TRUE(engine.syncFailed.empty());
  EXPECT_TRUE(loop.reconnects.empty());
  EXPECT_TRUE(ui.relayReports.empty());
  EXPECT_TRUE(ui.connectionErrors.empty());
}

TEST_F(ConnStateTest, AFailedOnlineHandlingIsUndoneSoTheNextOneRunsInFull) {
  auto r1 = relay("r1");
  auto p = pool("p", RelayMode::single, {r1->dbid});
  channel("c", p->dbid);
  load();
  bindWithoutDialling();
  markConnected(r1->dbid);
  ui.failReports = true;
  runTask(conn->procRelayOnline(*conn->relayState(r1->dbid)));
  EXPECT_TRUE(conn->onlineRelayDbids().empty());
  EXPECT_TRUE(logged("[CS ] procRelayOnline() error:\nui gone"));
  EXPECT_TRUE(logged("[CS ] procRelayOnline() stacktrace:\nruntime_error"));
  ui.failReports = false;
  runTask(conn->procRelayOnline(*conn->relayState(r1->dbid)));
  EXPECT_EQ(conn->onlineRelayDbids(), Dbids{r1->dbid});
  EXPECT_EQ(engine.preActivated.size(), 2u);
  EXPECT_EQ(ui.relayReports.size(), 1u);
}

TEST_F(ConnStateTest, SendsAndRoutesWithoutAConnectedPoolAnswerWithoutRaising) {
  auto r1 = relay("r1");
  auto p = pool("p", RelayMode::single, {r1->dbid});
  auto c = channel("c", p->dbid);
  auto orphan = channel("orphan", 4242);
  load();
  struct Case {
    int64_t channelDbid;
    SendOutDisposition disposition;
    const char* error;
  };
  const Case cases[] = {
      {9999, SendOutDisposition::failed, "Channel not found"},
      {orphan->dbid, SendOutDisposition::noRoute, "No connected relays found"},
      {c->dbid, SendOutDisposition::noRoute, "No connected relays found"},  // pool not connected
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.channelDbid);
    auto result = runTask(conn->sendOutDetailed(RelayMsgData(k.channelDbid, bytes("x"))));
    EXPECT_EQ(result.disposition, k.disposition);
    EXPECT_TRUE(result.attemptedRelayDbids.empty());
    EXPECT_EQ(result.error, std::optional<std::string>(k.error));
    EXPECT_FALSE(runTask(conn->sendOut(RelayMsgData(k.channelDbid, bytes("x")))));
    EXPECT_TRUE(conn->getRouteRelayDbidsForChannel(k.channelDbid).empty());
  }
  EXPECT_TRUE(logged("[CS ] FATAL: send() channel not found for dbid: 9999"));
  markConnected(r1->dbid);
  EXPECT_EQ(conn->getRouteRelayDbidsForChannel(c->dbid), Dbids{r1->dbid});
}

TEST_F(ConnStateTest, AttachmentDownloadsGoThroughOneChosenRelay) {
  auto r1 = relay("r1"), r2 = relay("r2");
  auto p = pool("p", RelayMode::backup, {r1->dbid, r2->dbid});
  auto c = channel("c", p->dbid);
  auto orphan = channel("orphan", 4242);
  load();
  auto poolState = conn->relayPoolState(p->dbid);
  std::vector<int64_t> asked;
  std::optional<std::string> failWith;
  std::optional<int64_t> bound;
  poolState->relayDownload = [&](RelayState& relay, std::string transferId,
                                 AttachmentTransferCancelToken, AttachmentProgress,
                                 std::optional<int64_t> expected)
      -> QCoro::Task<std::vector<vessa::Bytes>> {
    asked.push_back(relay.dbid());
    bound = expected;
    if (failWith) throw std::runtime_error(*failWith);
    co_return std::vector<vessa::Bytes>{bytes(transferId)};
  };
  auto download = [&](int64_t channelDbid, std::optional<int64_t> preferred) {
    return runTask(conn->getAttachmentChunks(channelDbid, "t1", {}, {}, preferred));
  };
  auto failure = [&](int64_t channelDbid) -> std::string {
    try {
      download(channelDbid, std::nullopt);
    } catch (const std::exception& e) {
      return e.what();
    }
    return "no failure";
  };
  EXPECT_EQ(failure(9999), "Channel not found for dbid: 9999");
  EXPECT_EQ(failure(orphan->dbid), "Relay pool not connected");
  EXPECT_EQ(failure(c->dbid), "Relay pool not connected");
  EXPECT_TRUE(asked.empty());

  markConnected(r1->dbid);
  markConnected(r2->dbid);
  EXPECT_EQ(download(c->dbid, r2->dbid), std::vector<vessa::Bytes>{bytes("t1")});
  EXPECT_EQ(bound, std::nullopt);
  // The caller's size bound reaches the relay's download.
  runTask(conn->getAttachmentChunks(c->dbid, "t1", {}, {}, r2->dbid, 220));
  EXPECT_EQ(bound, 220);
  asked.pop_back();
  markConnected(r2->dbid, false);
  download(c->dbid, r2->dbid);  // preferred relay offline: the mode's choice
  EXPECT_EQ(asked, (std::vector<int64_t>{r2->dbid, r1->dbid}));
  // A failing relay is the download's failure; no other relay is tried.
  markConnected(r2->dbid);
  failWith = "stream broke";
  EXPECT_EQ(failure(c->dbid), "stream broke");
  EXPECT_EQ(asked.size(), 3u);
}

TEST_F(ConnStateTest, MembershipIgnoresDuplicates) {
  auto r1 = relay("r1");
  auto p = pool("p", RelayMode::single, {r1->dbid});
  auto c = channel("Quillwort Harbour", p->dbid);
  load();
  auto again = std::make_shared<RelayState>(r1, clock);
  runTask(conn->addRelay(again));
  EXPECT_NE(conn->relayState(r1->dbid), again);
  EXPECT_TRUE(
      logged("[CS ] addRelay() relay already exists: r1  dbid: " + std::to_string(r1->dbid)));
  conn->addChannel(conn->channelState(c->dbid));
  EXPECT_EQ(conn->channels().size(), 1u);
  // A chat space's name is the members' own text: the log shows its fingerprint.
  EXPECT_TRUE(logged("[CS ] addChannel() channel already exists: " +
                     secretFingerprint("Quillwort Harbour")));
  EXPECT_FALSE(logged("Quillwort"));
  runTask(conn->delRelay(r1->dbid));
  EXPECT_EQ(conn->relayState(r1->dbid), nullptr);
  EXPECT_TRUE(conn->relays().empty());
  // The pool keeps it until its owner removes it there.
  EXPECT_EQ(conn->relayPoolState(p->dbid)->relayStates().size(), 1u);
}

// Three relays by priority 1, 2, 3 carrying one channel, live on loopback.
class ConnStateLiveTest : public ConnStateTest {
 protected:
  void SetUp() override {
    for (int i = 0; i < 3; ++i) {
      servers.push_back(std::make_unique<RestartableRelay>());
      dbids.push_back(store->addRelay(servers.back()->record("r" + std::to_string(i + 1)))->dbid);
    }
    auto p = pool("p", RelayMode::multi, dbids, dbids);
    channelDbid = channel("c", p->dbid)->dbid;
    load();
    bind();  // connects every relay in the background
    ASSERT_TRUE(spinUntil([&] { return conn->onlineRelayDbids().size() == 3; }));
  }
  SendOutResult send(const std::string& text) {
    return runTask(conn->sendOutDetailed(RelayMsgData(channelDbid, bytes(text))));
  }
  std::vector<int> sendCounts() {
    return {servers[0]->sends(), servers[1]->sends(), servers[2]->sends()};
  }
  bool offline(int i) { return !conn->onlineRelayDbids().count(dbids[i]); }

  std::vector<std::unique_ptr<RestartableRelay>> servers;
  std::vector<int64_t> dbids;
  int64_t channelDbid = -1;
  RestartableRelay slow;
  VirtualClock frozen;  // a clock that only the test moves
};

TEST_F(ConnStateLiveTest, FailsOverWhileTheFirstRelayIsDownAndPrefersItAgainOnceBack) {
  EXPECT_TRUE(send("a").sent());
  EXPECT_EQ(sendCounts(), (std::vector<int>{1, 0, 0}));

  servers[0]->kill();
  ASSERT_TRUE(spinUntil([&] { return offline(0); }));
  // Handed to the reconnect loop (the client may report the loss more than once).
  EXPECT_NE(std::find(loop.reconnects.begin(), loop.reconnects.end(), dbids[0]),
            loop.reconnects.end());
  auto result = send("b");
  EXPECT_TRUE(result.sent());
  EXPECT_EQ(result.relayDbid, dbids[1]);
  EXPECT_EQ(conn->getRouteRelayDbidsForChannel(channelDbid), Dbids{dbids[1]});

  // With every relay down nothing routes; the engine keeps the message queued.
  servers[1]->kill();
  servers[2]->kill();
  ASSERT_TRUE(spinUntil([&] { return offline(1) && offline(2); }));
  EXPECT_EQ(send("c").disposition, SendOutDisposition::noRoute);
  queueOut(channelDbid, "c");
  EXPECT_TRUE(engine.retried.empty());

  servers[0]->restart();
  // The loop's passes for the first relay alone, until it is back (its channel may still be
  // backing off from the dead port); the others stay down. Attempts at the dead ones would
  // move the clock on by their deadlines after the first relay is back, until its keep-alive
  // knock ran past its own deadline before the relay could answer, which closes the relay.
  std::erase_if(loop.queued, [&](RelayState* r) { return r->dbid() != dbids[0]; });
  ASSERT_FALSE(loop.queued.empty());
  ASSERT_TRUE(spinUntil(
      [&] {
        vornel_test::runAdvancing(loop.reconnectQueued(*conn), clock, 100ms);
        return conn->onlineRelayDbids().count(dbids[0]) > 0;
      },
      30s));
  EXPECT_EQ(conn->onlineRelayDbids(), Dbids{dbids[0]});
  ASSERT_EQ(engine.retried.size(), 1u);
  EXPECT_EQ(engine.retried[0]->data, bytes("c"));
  result = send("d");
  EXPECT_TRUE(result.sent());
  EXPECT_EQ(result.relayDbid, dbids[0]);
  EXPECT_EQ(servers[0]->sends(), 1);  // the restarted server's first
  EXPECT_EQ(conn->getRouteRelayDbidsForChannel(channelDbid), Dbids{dbids[0]});
}

TEST_F(ConnStateLiveTest, AnAttachmentComesFromThePreferredRelaysServer) {
  std::vector<messaging::AttachmentChunk> chunks(2);
  for (uint32_t i = 0; i < chunks.size(); ++i) {
    chunks[i].set_transfer_id("t-live");
    chunks[i].set_sequence_number(i);
    chunks[i].set_total_chunks(2);
    chunks[i].set_chunk_data(i == 0 ? "abc" : "de");
  }
  servers[1]->server->service().serveAttachment(relayTransferName("t-live"), chunks);
  auto got = runTask(conn->getAttachmentChunks(channelDbid, "t-live", {}, {}, dbids[1]));
  EXPECT_EQ(got, (std::vector<vessa::Bytes>{bytes("abc"), bytes("de")}));
  // The relay that does not hold the transfer answers with the relay's own failure.
  EXPECT_ANY_THROW(runTask(conn->getAttachmentChunks(channelDbid, "t-live", {}, {}, dbids[2])));
}

TEST_F(ConnStateLiveTest, AcknowledgesEachRelayOnItsOwnAndSkipsUnknownOnes) {
  // The second relay's acknowledgement call fails; the third is still acknowledged.
  servers[1]->server->service().script().set(
      RelayMethod::AckMessages, vornel_test::statusScript(grpc::StatusCode::INTERNAL, "bug"));
  const std::map<int64_t, int64_t> boundaries{
      {dbids[0], 5}, {dbids[1], 6}, {dbids[2], 7}, {9999, 8}};
  const auto confirmed = runTask(conn->ackReplayThroughBoundaries(boundaries));
  EXPECT_EQ(confirmed, (ConnState::AckPairs{{dbids[0], 5}, {dbids[2], 7}}));
  EXPECT_EQ(servers[0]->server->service().acks().size(), 1u);
  EXPECT_EQ(servers[2]->server->service().acks().at(0).second, 7u);
  EXPECT_TRUE(logged("[CS ] ackReplayThroughBoundaries() error for relay " +
                     std::to_string(dbids[1]) + ": "));
  // Nothing is pending without a replay: nothing is sent.
  EXPECT_TRUE(runTask(conn->ackPendingReplayIfAny()).empty());
  EXPECT_EQ(servers[0]->server->service().acks().size(), 1u);
}

// The state goes while a relay's acknowledgement is under way, and that acknowledgement then
// fails: the task ends there instead of going on to the next relay through the freed state.
TEST_F(ConnStateLiveTest, AnAcknowledgementThatFailsAfterTheStateWentTouchesNothingOfIt) {
  auto& first = servers[0]->server->service();
  first.script().set(RelayMethod::AckMessages,
                     vornel_test::statusScript(grpc::StatusCode::INTERNAL, "gone"));
  first.script().hold(RelayMethod::AckMessages);
  auto acks = startTask(conn->ackReplayThroughBoundaries({{dbids[0], 5}, {dbids[1], 6}}));
  ASSERT_TRUE(spinUntil([&] { return first.acks().size() == 1; }));
  conn.reset();
  first.script().release(RelayMethod::AckMessages);
  ASSERT_TRUE(spinUntil([&] { return acks->ended(); }));
  ASSERT_TRUE(acks->failure);
  EXPECT_THROW(std::rethrow_exception(acks->failure), TaskScopeClosed);
  EXPECT_TRUE(servers[1]->server->service().acks().empty());
}

TEST_F(ConnStateLiveTest, ItsRelaysAndTheirOpenStreamsGoWithIt) {
  std::vector<std::weak_ptr<RelayState>> relays(conn->relays().begin(), conn->relays().end());
  ASSERT_TRUE(spinUntil([&] {
    for (const auto& r : conn->relays())
      if (!r->rpc->hasMessageSubscription()) return false;
    return servers[0]->server->service().openStreams() == 1;
  }));
  // Destroyed without closing its relays first (a worker that ends): a relay that stayed
  // behind would keep its stream and report the stream's end into a clock that may be gone.
  conn.reset();
  for (const auto& r : relays) EXPECT_TRUE(r.expired());
  ASSERT_TRUE(spinUntil([&] {
    for (const auto& s : servers)
      if (s->server->service().openStreams() != 0) return false;
    return true;
  }));
  EXPECT_FALSE(logged("was connected for"));
}

// A replay with a gap closes the client in the background; the close drains the stream on the
// clock. The relay is removed and the connection state destroyed while it waits: the close
// must not resume into the client that went with them.
TEST_F(ConnStateTest, ABackgroundCloseWaitingOnTheClockOutlivesNothingItTouches) {
  RestartableRelay server;
  auto& service = server.server->service();
  messaging::Message a;
  a.set_server_seq(8);
  a.set_data("a");
  messaging::Message c = a;
  c.set_server_seq(10);
  service.setStreamHeaders({{"total-count", "3"}, {"last-seq", "10"}});
  service.scriptStream({a, c});
  const int64_t dbid = store->addRelay(server.record("r1"))->dbid;
  channel("c", pool("p", RelayMode::single, {dbid})->dbid);
  load();
  bind();
  ASSERT_TRUE(spinUntil([&] { return logged("Cached replay gap detected before ACK"); }));
  std::weak_ptr<RelayState> removed = conn->relayState(dbid);
  runTask(conn->delRelay(dbid));
  conn.reset();
  ASSERT_TRUE(removed.expired());
  // The drain's steps come due; the close ends without touching the freed client.
  for (int i = 0; i < 50; ++i) {
    clock.advance(100ms);
    QCoreApplication::processEvents();
  }
  EXPECT_FALSE(logged("[GRPC] closed connection to relay"));
}

TEST_F(ConnStateLiveTest, CloseAllRelaysEndsWithinItsBoundWhenARelayHangs) {
  // A fourth relay in a pool of its own whose timers never run: with a send in flight its
  // close cannot finish, so only the bound ends the wait.
  auto record = store->addRelay(slow.record("slow"));
  auto hung = std::make_shared<RelayState>(record, frozen);
  auto slowPool = std::make_shared<RelayPoolState>(pool("slow", RelayMode::single, {record->dbid}));
  slowPool->initState({hung}, conn->channels());
  slowPool->channelStates.push_back(conn->channelState(channelDbid));
  hung->addChannelState(conn->channelState(channelDbid));
  runTask(conn->addRelay(hung));
  conn->addRelayPool(slowPool);
  ASSERT_EQ(runTask(hung->connect(&engine, conn.get())), RelayConnectResult::connected);
  slow.server->service().script().set(RelayMethod::SendMessage, vornel_test::delayScript(60s));
  auto inFlight = startTask(hung->sendMsgRPC(RelayMsgData(channelDbid, bytes("x"))));
  ASSERT_TRUE(spinUntil([&] { return slow.sends() == 1; }));

  auto close = startTask(conn->closeAllRelays());
  EXPECT_TRUE(conn->onlineRelayDbids().empty());
  ASSERT_TRUE(spinUntil([&] {
    clock.advance(100ms);
    return close->ended() || clock.steadyNow() > 30s;
  }));
  EXPECT_TRUE(close->ended());
  EXPECT_LE(clock.steadyNow(), ConnState::kCloseAllRelaysBound + 100ms);
  EXPECT_TRUE(logged("[CS ] closeAllRelays() timed out after 12s, proceeding"));
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(conn->relayState(dbids[i])->status, RelayConnectionStatus::disconnected);
  EXPECT_EQ(hung->status, RelayConnectionStatus::disconnecting);
  // The states stay.
  EXPECT_EQ(conn->relays().size(), 4u);

  // Let the hanging close run out before the test ends.
  ASSERT_TRUE(spinUntil([&] {
    frozen.advance(1s);
    return hung->status == RelayConnectionStatus::disconnected && inFlight->ended();
  }));
}

}  // namespace
