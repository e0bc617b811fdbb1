// A relay pool's send rules against three live test relays, each told to answer, refuse, fail,
// raise or look offline; and, on relays that never dial, the priority order, the route and
// attachment choices, the connect order and the start-up guards.
#include "core/bloc/relay_pool_state.h"

#include <gtest/gtest.h>

#include "core/data/records/relay_pool_data.h"
#include "core/exceptionz/qex_wtf_exception.h"
#include "tests/core/async/run_task.h"
#include "tests/core/proc/fakes/recording_proc_conn_state.h"
#include "tests/core/proc/fakes/recording_proc_msg.h"
#include "tests/core/relay/relay_test_support.h"

namespace {

using vornel_test::LoopbackRelay;
using vornel_test::RecordingProcConnState;
using vornel_test::RecordingProcMsg;
using vornel_test::RelayMethod;
using vornel_test::runTask;
using vornel_test::TlsKind;
using Dbids = std::set<int64_t>;

constexpr int64_t kPool = 7;
constexpr int64_t kChannel = 11;
// Expected when a relay has no channel id entry for kChannel, which is what Does::raise arranges.
// It is compared whole, so a reworded message breaks those cases.
const std::string kRaised = "RelayMsgData: relayChanId cannot be negative";

// The pool argument decides whether initState takes the channel. The default belongs to kPool, and
// another number makes a foreign channel that the pool must leave out.
std::shared_ptr<ChannelState> poolChannel(int64_t dbid = kChannel,
                                          const std::string& uuid = "uuid-a",
                                          int64_t pool = kPool) {
  auto data = vornel_test::testChannel(dbid, uuid);
  data->relayPoolDbid = pool;
  return std::make_shared<ChannelState>(ChannelState{data, nullptr});
}

// A missing priority list stays distinct from an empty one, and both are tested. The active relay
// is stored whatever the mode, so one call can serve a table of all modes.
std::shared_ptr<RelayPoolData> poolRecord(RelayMode mode, std::vector<int64_t> members,
                                          std::optional<std::vector<int64_t>> priority,
                                          std::optional<int64_t> active = std::nullopt) {
  auto pool = std::make_shared<RelayPoolData>(kPool, "pool", mode);
  pool->relayDbIdList = std::move(members);
  RelayPoolModeData modeData;
  modeData.relayDbIdPriorityList = std::move(priority);
  if (active) {
    OrchUltraModeData ultra(1);
    ultra.activeRelayDbid = active;
    modeData.orchUltra = ultra;
  }
  pool->relayModeData = modeData;
  return pool;
}

vessa::Bytes bytes(const std::string& s) { return vessa::Bytes(s.begin(), s.end()); }

// The kinds differ in how far a send gets. With refuse and fail the server receives the call and
// turns it down, with raise the send breaks before any call leaves, and with offline the relay
// should not be chosen at all.
enum class Does { answer, refuse, fail, raise, offline };

// Three connected relays (dbids 1, 2, 3) carrying one channel; priority order 2, 3, 1.
class LivePool : public ::testing::Test {
 protected:
  // Server and state at index i carry dbid i + 1, and the helpers below rely on this when they
  // index with dbid - 1.
  LivePool() {
    vornel_test::qtApp();
    for (int i = 0; i < 3; ++i) {
      servers.push_back(std::make_unique<LoopbackRelay>(TlsKind::plaintext));
      auto state = std::make_shared<RelayState>(servers.back()->record(i + 1, "user-1"), clock);
      state->addChannelState(channel);
      // EXPECT is used because a fatal ASSERT returns from its function and does not compile in a
      // constructor. A failed connect is therefore recorded, but the test body still runs.
      EXPECT_EQ(runTask(state->connect(&engine, &events)), RelayConnectResult::connected)
          << state->lastError();
      relays.push_back(state);
    }
  }
  // Covers relays that a test appended to the list as well as the first three.
  ~LivePool() override {
    for (auto& r : relays) runTask(r->disconnect());
  }
  // The count runs over several cases on the same server, so the table test compares it with a
  // count taken before the send.
  int sends(int64_t dbid) const {
    return servers[dbid - 1]->server.service().callCount(RelayMethod::SendMessage);
  }
  // Tells relay `dbid` how to take the next sends; `undo` puts it back.
  void make(int64_t dbid, Does does) {
    auto& relay = *relays[dbid - 1];
    auto& script = servers[dbid - 1]->server.service().script();
    switch (does) {
      case Does::answer:
        break;
      case Does::refuse:
        script.set(RelayMethod::SendMessage, vornel_test::refusalScript("nope"));
        break;
      case Does::fail:
        script.set(RelayMethod::SendMessage,
                   vornel_test::statusScript(grpc::StatusCode::INTERNAL, "bug"));
        break;
      case Does::raise:
        // Without the entry, building the relay's message throws. The server sees nothing, yet the
        // pool still counts the relay as attempted.
        relay.dbidToRelayChanId.erase(kChannel);
        break;
      case Does::offline:
        // Only the status is changed and the connection stays up, so undo can bring the relay back
        // by setting the status again.
        relay.status = RelayConnectionStatus::disconnected;
        break;
    }
  }
  // Resets all three kinds of trouble whichever was set, so nothing leaks into the next case. The
  // channel id has to be passed in because raise erased it.
  void undo(int64_t dbid, int64_t relayChanId) {
    servers[dbid - 1]->server.service().script().clear();
    relays[dbid - 1]->dbidToRelayChanId[kChannel] = relayChanId;
    relays[dbid - 1]->status = RelayConnectionStatus::connected;
  }

  // Members are destroyed in reverse order, so the fixture lets go of the relay states first and
  // then the servers, while the clock, engine and events handed to the states still exist. Keep
  // the states last.
  VirtualClock clock;
  RecordingProcMsg engine;
  RecordingProcConnState events;
  std::shared_ptr<ChannelState> channel = poolChannel();
  std::vector<std::unique_ptr<LoopbackRelay>> servers;
  std::vector<std::shared_ptr<RelayState>> relays;
};

TEST_F(LivePool, SendRulesPerModeTryTheRightRelaysAndReportWhatWasSent) {
  struct Case {
    const char* name;
    RelayMode mode;
    std::array<Does, 3> does;  // relays 1, 2, 3
    // The set the pool reports, which includes relays that raised. The delivered set is worked out
    // from the servers' call counts instead.
    Dbids attempted;
    Dbids delivered;
    SendOutDisposition disposition;
    // The relay named in the result. It is empty when there was no route and when every mirror
    // send failed. After a failed failover it is the last one tried.
    std::optional<int64_t> relay;
    std::optional<std::string> error;
  };
  using D = Does;
  using S = SendOutDisposition;
  // The text carries the status code only. The detail "bug" given to the script does not show up
  // in it.
  const std::string fail = "gRPC error: INTERNAL";
  // Read each row with the order 2, 3, 1 in mind. In "multi where all fail", relay 2 fails, 3
  // raises and 1 refuses, so the result names relay 1 with "nope". In "mirror where all fail", the
  // three errors are joined in that same order, 2 then 3 then 1.
  const Case cases[] = {
      {"single takes the first by priority",
       RelayMode::single,
       {D::answer, D::answer, D::answer},
       {2},
       {2},
       S::sent,
       2,
       std::nullopt},
      {"single never fails over",
       RelayMode::single,
       {D::answer, D::fail, D::answer},
       {2},
       {},
       S::failed,
       2,
       fail},
      {"single skips an offline relay",
       RelayMode::single,
       {D::answer, D::offline, D::answer},
       {3},
       {3},
       S::sent,
       3,
       std::nullopt},
      {"single with a raising relay fails without raising",
       RelayMode::single,
       {D::answer, D::raise, D::answer},
       {2},
       {},
       S::failed,
       2,
       kRaised},
      {"random sends like single",
       RelayMode::random,
       {D::answer, D::answer, D::answer},
       {2},
       {2},
       S::sent,
       2,
       std::nullopt},
      {"mirror reaches every relay once",
       RelayMode::mirror,
       {D::answer, D::answer, D::answer},
       {1, 2, 3},
       {1, 2, 3},
       S::sent,
       2,
       std::nullopt},
      {"mirror goes on past a raising relay",
       RelayMode::mirror,
       {D::answer, D::answer, D::raise},
       {1, 2, 3},
       {1, 2},
       S::sent,
       2,
       "Partial mirror send failure: 3: " + kRaised},
      {"mirror where all fail",
       RelayMode::mirror,
       {D::raise, D::refuse, D::fail},
       {1, 2, 3},
       {},
       S::failed,
       std::nullopt,
       "2: nope; 3: " + fail + "; 1: " + kRaised},
      {"multi fails over past a raising relay",
       RelayMode::multi,
       {D::answer, D::raise, D::answer},
       {2, 3},
       {3},
       S::sent,
       3,
       std::nullopt},
      {"backup fails over to the last",
       RelayMode::backup,
       {D::answer, D::refuse, D::fail},
       {1, 2, 3},
       {1},
       S::sent,
       1,
       std::nullopt},
      {"multi where all fail names the last",
       RelayMode::multi,
       {D::refuse, D::fail, D::raise},
       {1, 2, 3},
       {},
       S::failed,
       1,
       "nope"},
      {"orchUltra uses the active relay",
       RelayMode::orchUltra,
       {D::answer, D::answer, D::answer},
       {3},
       {3},
       S::sent,
       3,
       std::nullopt},
      {"orchUltra without its active relay",
       RelayMode::orchUltra,
       {D::answer, D::answer, D::offline},
       {},
       {},
       S::noRoute,
       std::nullopt,
       "No connected relays found"},
      {"flag connected but every relay gone",
       RelayMode::multi,
       {D::offline, D::offline, D::offline},
       {},
       {},
       S::noRoute,
       std::nullopt,
       "No connected relays found"},
  };
  // Taken before any case runs, because a raise case erases the entry and undo needs the value the
  // relay gave.
  std::map<int64_t, int64_t> chanIds;
  for (auto& r : relays) chanIds[r->dbid()] = r->dbidToRelayChanId.at(kChannel);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Relay 3 is set as active for every mode, but only orchUltra sends by it. With the same
    // record, single still goes to relay 2.
    RelayPoolState pool(poolRecord(c.mode, {1, 2, 3}, std::vector<int64_t>{2, 3, 1}, 3));
    pool.initState(relays, {channel});
    // Must come before make(). Computed afterwards, the flag would be false in the all-offline
    // case, and noRoute would come from the flag rather than from the search for a connected
    // relay.
    pool.procRelayPoolStatus();  // while all are connected: the flag may lag behind
    ASSERT_TRUE(pool.isConnected);
    std::map<int64_t, int> before;
    for (int64_t d = 1; d <= 3; ++d) {
      before[d] = sends(d);
      make(d, c.does[d - 1]);
    }
    SendOutResult result = runTask(pool.sendMsgRelayDetailed(RelayMsgData(kChannel, bytes("m"))));
    EXPECT_EQ(result.disposition, c.disposition);
    EXPECT_EQ(result.attemptedRelayDbids, c.attempted);
    EXPECT_EQ(result.relayDbid, c.relay);
    EXPECT_EQ(result.error, c.error);
    Dbids reached, delivered;
    for (int64_t d = 1; d <= 3; ++d) {
      // Guards against a relay being taken twice, for instance once from the priority list and
      // once as a remaining member.
      EXPECT_LE(sends(d) - before[d], 1) << "relay " << d << " tried twice";
      if (sends(d) > before[d]) reached.insert(d);
      // Refusing and failing relays receive the call too, so a higher count alone does not mean
      // delivery.
      if (sends(d) > before[d] && c.does[d - 1] == Does::answer) delivered.insert(d);
      // Runs after this relay's counts are read and before the next case makes its own pool on the
      // same relays.
      undo(d, chanIds[d]);
    }
    Dbids expectReached;
    // Attempted and reached differ by the raising relays. When mirror goes on past a raising relay
    // 3, the attempted set is 1, 2, 3 but only servers 1 and 2 see a call.
    for (int64_t d : c.attempted)
      if (c.does[d - 1] != Does::raise) expectReached.insert(d);
    EXPECT_EQ(reached, expectReached);
    EXPECT_EQ(delivered, c.delivered);
  }
}

TEST_F(LivePool, APoolThatIsNotConnectedTouchesNoRelay) {
  RelayPoolState pool(poolRecord(RelayMode::mirror, {1, 2, 3}, std::nullopt));
  // All three relays are connected, but no status pass follows, so the pool's own flag is still
  // false. That flag alone must stop the send.
  pool.initState(relays, {channel});
  SendOutResult result = runTask(pool.sendMsgRelayDetailed(RelayMsgData(kChannel, bytes("m"))));
  EXPECT_EQ(result.disposition, SendOutDisposition::noRoute);
  EXPECT_EQ(result.error, "No connected relays found");
  for (int64_t d = 1; d <= 3; ++d) EXPECT_EQ(sends(d), 0);
}

// A pool that goes while a relay call is out: the call's end touches nothing of the pool.
TEST_F(LivePool, APoolDestroyedDuringARelayCallStopsThere) {
  using namespace std::chrono_literals;
  {
    // Mirror: relay 2 (first by priority) answers late; the walk must not go on to 3 and 1.
    auto pool = std::make_unique<RelayPoolState>(
        poolRecord(RelayMode::mirror, {1, 2, 3}, std::vector<int64_t>{2, 3, 1}));
    pool->initState(relays, {channel});
    pool->updateRelayPoolStatus();
    // Index 1 is relay 2. The delay keeps its call open long enough for the pool to be destroyed
    // in the middle of it.
    servers[1]->server.service().script().set(RelayMethod::SendMessage,
                                              vornel_test::delayScript(200ms, 1));
    auto send =
        vornel_test::startTask(pool->sendMsgRelayDetailed(RelayMsgData(kChannel, bytes("m"))));
    // Waits until the call has reached the server. Destroying the pool earlier would test a send
    // that had not yet gone out.
    ASSERT_TRUE(vornel_test::spinUntil([&] { return sends(2) == 1; }));
    pool.reset();
    ASSERT_TRUE(vornel_test::spinUntil([&] { return send->ended(); }));
    // The caller must get an exception and not a result or an endless wait, since the pool that
    // would finish the walk is gone.
    EXPECT_THROW(std::rethrow_exception(send->failure), TaskScopeClosed);
    EXPECT_EQ(sends(3), 0);
    EXPECT_EQ(sends(1), 0);
  }
  {
    // A relay added live connects unawaited; its outcome arrives after the pool is gone and is
    // not reported through the freed pool.
    servers.push_back(std::make_unique<LoopbackRelay>(TlsKind::plaintext));
    auto late = std::make_shared<RelayState>(servers.back()->record(4, "user-1"), clock);
    // Joining the fixture's list makes the destructor disconnect this relay too.
    relays.push_back(late);
    // Slows the registration so that the relay is still connecting when the status is checked and
    // the pool is destroyed.
    servers.back()->server.service().script().set(RelayMethod::RegisterClient,
                                                  vornel_test::delayScript(200ms, 1));
    auto pool =
        std::make_unique<RelayPoolState>(poolRecord(RelayMode::multi, {1, 2, 3, 4}, std::nullopt));
    pool->initState({relays[0], relays[1], relays[2]}, {channel});
    // Returns at once as the three relays are already connected, but it hands the pool the engine
    // and events. Without them addRelayLive would not dial.
    EXPECT_TRUE(runTask(pool->connect(&engine, &events, true)));
    pool->addRelayLive(late);
    ASSERT_EQ(late->status, RelayConnectionStatus::connecting);
    pool.reset();
    ASSERT_TRUE(
        vornel_test::spinUntil([&] { return late->status == RelayConnectionStatus::connected; }));
    // The condition is never true, so this just keeps the event loop running for 20 ms and gives a
    // wrong late report time to arrive.
    vornel_test::spinUntil([] { return false; }, 20ms);
    // The relay did connect, so an entry for 4 could only have come through the destroyed pool.
    EXPECT_EQ(std::count(events.online.begin(), events.online.end(), 4), 0);
  }
}

// Relays that are never dialled: statuses are set by hand.
class OfflinePool : public ::testing::Test {
 protected:
  OfflinePool() {
    vornel_test::qtApp();
    for (int64_t d = 1; d <= 4; ++d) {
      auto record = std::make_shared<RelayData>(d, "r" + std::to_string(d), "127.0.0.1", 1, "t", 60,
                                                "user-1", std::string("R"));
      relays.push_back(std::make_shared<RelayState>(record, clock));
    }
  }
  // Every relay not named goes offline, so calls do not add up. Only relay statuses change, and a
  // pool notices after its next updateRelayPoolStatus.
  void connected(std::initializer_list<int64_t> dbids) {
    for (auto& r : relays) r->status = RelayConnectionStatus::disconnected;
    for (int64_t d : dbids) relays[d - 1]->status = RelayConnectionStatus::connected;
  }
  static std::vector<int64_t> order(const RelayPoolState& pool) {
    std::vector<int64_t> out;
    for (const auto& r : pool.sortedRelaysByPriority()) out.push_back(r->dbid());
    return out;
  }

  VirtualClock clock;
  std::vector<std::shared_ptr<RelayState>> relays;
};

TEST_F(OfflinePool, PriorityOrderRepairsStaleListsAndKeepsInsertionOrderForTheRest) {
  struct Case {
    const char* name;
    std::optional<std::vector<int64_t>> priority;
    std::vector<int64_t> expected;
  };
  const Case cases[] = {
      {"missing list", std::nullopt, {1, 2, 3}},
      {"empty list", std::vector<int64_t>{}, {1, 2, 3}},
      {"full list", std::vector<int64_t>{3, 1, 2}, {3, 1, 2}},
      {"unknown dbid ignored, missing member last", std::vector<int64_t>{9, 3, 1}, {3, 1, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RelayPoolState pool(poolRecord(RelayMode::multi, {1, 2, 3}, c.priority));
    // All four relays are passed although the record lists three. Relay 4 must be left out, so no
    // expected order contains it.
    pool.initState(relays, {});
    EXPECT_EQ(order(pool), c.expected);
  }
}

TEST_F(OfflinePool, RouteAndAttachmentChoicePerMode) {
  // Insertion order 1, 2, 3; priority 3, 2, 1; active relay 3 (offline); 1 and 2 connected.
  struct Case {
    RelayMode mode;
    Dbids route;
    int64_t attachment;
  };
  // Relay 3 is first by priority but offline, so routes fall to 2. Attachments in single, mirror
  // and backup go to 1, the first connected by insertion order, while multi takes 2 by priority.
  // In orchUltra the active relay is already offline at the status pass and 2 is expected, unlike
  // the send table, where it drops out after the pass and there is no route.
  const Case cases[] = {
      {RelayMode::single, {2}, 1}, {RelayMode::mirror, {1, 2}, 1}, {RelayMode::multi, {2}, 2},
      {RelayMode::backup, {2}, 1}, {RelayMode::orchUltra, {2}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(relayModeToString(c.mode));
    RelayPoolState pool(poolRecord(c.mode, {1, 2, 3}, std::vector<int64_t>{3, 2, 1}, 3));
    pool.initState(relays, {});
    connected({1, 2});
    EXPECT_TRUE(pool.currentSendRouteRelayDbids().empty()) << "flag not yet recomputed";
    EXPECT_EQ(pool.selectRelayForAttachment(), nullptr);
    pool.updateRelayPoolStatus();
    EXPECT_EQ(pool.currentSendRouteRelayDbids(), c.route);
    ASSERT_NE(pool.selectRelayForAttachment(), nullptr);
    EXPECT_EQ(pool.selectRelayForAttachment()->dbid(), c.attachment);
  }
  // Tested apart from the table because the answer varies from call to call.
  RelayPoolState random(poolRecord(RelayMode::random, {1, 2, 3}, std::vector<int64_t>{3, 2, 1}));
  random.initState(relays, {});
  connected({1, 3});
  random.updateRelayPoolStatus();
  Dbids drawn;
  // With two connected relays and even draws, missing one of them in 200 tries is practically
  // impossible. Relay 2 is offline and must not turn up.
  for (int i = 0; i < 200; ++i) drawn.insert(random.selectRelayForAttachment()->dbid());
  EXPECT_EQ(drawn, (Dbids{1, 3}));
}

TEST_F(OfflinePool, ConnectOrderAndStartUpGuards) {
  RecordingProcMsg engine;
  RecordingProcConnState events;
  RelayPoolState pool(poolRecord(RelayMode::multi, {1, 2, 3}, std::vector<int64_t>{3, 1, 2}));
  // Connecting before initState is refused, as the pool has no relay states yet.
  EXPECT_THROW(runTask(pool.connect(&engine, &events)), QexWtfException);
  auto mine = poolChannel();
  auto other = poolChannel(12, "uuid-b", kPool + 1);
  EXPECT_TRUE(pool.initState(relays, {mine, other}));
  // A second initState is refused too, so a pool is filled once and later changes go through the
  // live methods.
  EXPECT_THROW(pool.initState(relays, {}), QexWtfException);
  EXPECT_EQ(pool.channelStates, (std::vector<std::shared_ptr<ChannelState>>{mine}));
  EXPECT_EQ(pool.relayStates().size(), 3u);
  EXPECT_EQ(relays[0]->channelStateByDbid(kChannel), mine);
  EXPECT_EQ(relays[0]->channelStateByDbid(12), nullptr);
  EXPECT_EQ(relays[3]->channelStateByDbid(kChannel), nullptr) << "relay 4 is not a member";

  EXPECT_EQ(pool.orderedRelayDbidsForConnect({}), (std::vector<int64_t>{3, 1, 2}));
  // Preferred relays move to the front and the others keep their priority order, so 3, 1, 2 with 2
  // preferred becomes 2, 3, 1.
  EXPECT_EQ(pool.orderedRelayDbidsForConnect({2}), (std::vector<int64_t>{2, 3, 1}));
  RelayPoolState ultra(poolRecord(RelayMode::orchUltra, {1, 2, 3}, std::nullopt, 2));
  ultra.initState(relays, {});
  // Only the active relay is dialled in this mode, and the preference for relay 1 does not add it.
  EXPECT_EQ(ultra.orderedRelayDbidsForConnect({1}), (std::vector<int64_t>{2}));
  RelayPoolState ultraNoActive(poolRecord(RelayMode::orchUltra, {1, 2, 3}, std::nullopt));
  ultraNoActive.initState(relays, {});
  EXPECT_TRUE(ultraNoActive.orderedRelayDbidsForConnect({}).empty());

  // A connected pool without preferred relays answers at once; relays already connected or in
  // flight are skipped, so no attempt (and no outcome) happens.
  connected({1, 2, 3});
  pool.updateRelayPoolStatus();
  EXPECT_TRUE(runTask(pool.connect(&engine, &events, true)));
  relays[0]->status = RelayConnectionStatus::connecting;
  // Relay 1 is asked for by name but is already in flight, so it is not dialled a second time.
  EXPECT_TRUE(runTask(pool.connect(&engine, &events, true, {1})));
  EXPECT_TRUE(events.online.empty() && events.offline.empty() && events.errors.empty());
}

TEST_F(OfflinePool, LiveMembershipFollowsTheRecord) {
  RecordingProcMsg engine;
  RecordingProcConnState events;
  auto chan = poolChannel();
  RelayPoolState pool(poolRecord(RelayMode::multi, {1, 2}, std::vector<int64_t>{2, 1}));
  pool.initState(relays, {chan});
  // Planted by hand, so the check below can tell that a relay leaving the pool also loses its
  // channel id.
  relays[0]->dbidToRelayChanId[kChannel] = 5;
  pool.relayPoolData->relayDbIdList = {2, 3};
  EXPECT_TRUE(pool.reconcileLiveMembership({chan}, relays));
  // The priority list still says 2, 1. Relay 1 is no longer a member and drops out, and relay 3 is
  // not listed and goes last, which gives 2, 3.
  EXPECT_EQ(order(pool), (std::vector<int64_t>{2, 3}));
  EXPECT_EQ(relays[0]->channelStateByDbid(kChannel), nullptr);
  EXPECT_EQ(relays[0]->dbidToRelayChanId.count(kChannel), 0u);
  EXPECT_EQ(relays[2]->channelStateByDbid(kChannel), chan);
  // False means nothing changed, so repeating the call with the same record is harmless.
  EXPECT_FALSE(pool.reconcileLiveMembership({chan}, relays));

  // Without a connect context a live relay waits for the next pool connect.
  pool.addRelayLive(relays[3]);
  EXPECT_EQ(relays[3]->status, RelayConnectionStatus::disconnected);
  // The channel is attached even though the relay was not dialled, so it is in place when the pool
  // connects.
  EXPECT_EQ(relays[3]->channelStateByDbid(kChannel), chan);

  pool.removeLocalChannelLive(chan);
  // The channel must go from the pool's own list and from its relays alike.
  EXPECT_TRUE(pool.channelStates.empty());
  EXPECT_EQ(relays[1]->channelStateByDbid(kChannel), nullptr);
}

}  // namespace
