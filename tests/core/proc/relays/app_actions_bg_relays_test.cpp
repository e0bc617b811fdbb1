// Relay and pool administration over the whole background actions (real store, connection
// state and reconnect loop on a virtual clock) against test relays on 127.0.0.1: two pools
// sharing a relay with one removed, a changed endpoint dialled by the reconnect loop, relay
// removal from every pool, adding relays and pools, switching relays on and off, relays taken
// out of the reconnect loop and attempts under way ended unconnected, changing a pool, the
// owner going while an operation waits, and the commands through the worker program.
#include "core/proc/relays/app_actions_bg_relays.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/bloc/conn_state.h"
#include "core/bloc/relay_pool_state.h"
#include "core/data/my_vessa_fixture.h"
#include "core/data/records/app_settings_data.h"
#include "core/data/records/channel_data.h"
#include "core/proc/actions/app_actions_bg.h"
#include "core/proc/cmd/iso_cmds.h"
#include "core/proc/conn/proc_bg_conn.h"
#include "core/proc/harness/bg_worker_store_fixture.h"
#include "core/relay/relay_state.h"
#include "tests/core/async/end_waits.h"
#include "tests/core/proc/fakes/fake_msg_crypto.h"
#include "tests/core/relay/relay_test_support.h"

namespace {

using namespace std::chrono_literals;
using vornel_test::runAdvancing;
using vornel_test::runTask;
using vornel_test::spinUntil;
using Dbids = std::vector<int64_t>;

std::string classOf(const vessa::Map& m) { return m.find(vessa::Value("isoCmd"))->asText(); }

class AppActionsBGRelaysTest : public MyVessaTest {
 protected:
  AppActionsBGRelaysTest() {
    start();
    dropFirstRunSeed();
  }
  ~AppActionsBGRelaysTest() override {
    if (!actions) return;
    // A connect still under way reports to the connection state and starts timers on the clock
    // when it ends: it must end while they still exist. The loop starts no new one, and the
    // clock stands still meanwhile (no deadline passes before a relay could answer).
    actions->procConn->cancellAll();
    spinUntil([&] {
      return std::none_of(conn().relays().begin(), conn().relays().end(), [](const auto& r) {
        return r->status == RelayConnectionStatus::connecting ||
               r->status == RelayConnectionStatus::reconnecting;
      });
    });
    // The relays close while their servers and the clock still exist.
    for (const auto& r : conn().relays()) runAdvancing(r->disconnect(), clock, 100ms);
    actions.reset();
    vornel_test::endWaitsLeftOn(clock);
  }

  vornel_test::TestRelayServer& server() {
    servers.push_back(std::make_unique<vornel_test::TestRelayServer>(
        vornel_test::TestRelayOptions{"127.0.0.1", 0, std::nullopt, vornel_test::kRelayToken}));
    return *servers.back();
  }
  static RelayData relayRecord(const std::string& name, int port) {
    // A user of its own on each relay: two relays of one user on one server would replace each
    // other's message stream there.
    return RelayData(-1, name, "127.0.0.1", port, vornel_test::kRelayToken, 60, "user-" + name);
  }
  // Seeding (before `create`).
  int64_t seedRelay(const std::string& name, int port) {
    return store->addRelay(relayRecord(name, port))->dbid;
  }
  int64_t seedPool(const std::string& name, const Dbids& members) {
    auto record = RelayPoolData::blank(name, RelayMode::multi);
    for (int64_t dbid : members) record.addRelay(dbid);
    return store->addRelayPool(record)->dbid;
  }
  int64_t seedChannel(const std::string& name, int64_t poolDbid) {
    auto record = newChannel(name);
    record->relayPoolDbid = poolDbid;
    return store->addChannel(*record)->dbid;
  }

  void create() {
    stop();
    AppActionsBGOptions options;
    options.storeKeys = keys;
    options.clock = &clock;
    options.openLogFile = false;
    options.initCipherLibrary = false;
    options.crypto = crypto;
    actions = runTask(AppActionsBG::create(
        dir, [this](const IsoCmd& m) { sent.push_back(m.toMap()); }, options));
  }
  ConnState& conn() { return *actions->connState; }
  AppActionsBGRelays& relays() { return *actions->relayActions; }
  RelayState& relay(int64_t dbid) { return *conn().relayState(dbid); }
  bool online(int64_t dbid) { return conn().onlineRelayDbids().count(dbid) > 0; }
  bool connected(int64_t dbid) {
    return relay(dbid).status == RelayConnectionStatus::connected && online(dbid);
  }
  // Turns the loop while virtual time moves on in `step`s.
  bool spinAdvancing(const std::function<bool()>& done, std::chrono::milliseconds step = 100ms) {
    return spinUntil([&] {
      clock.advance(step);
      return done();
    });
  }
  // Moves virtual time on by `total`, turning the loop at every step.
  void advanceFor(std::chrono::milliseconds total, std::chrono::milliseconds step = 500ms) {
    for (auto t = 0ms; t < total; t += step) {
      clock.advance(step);
      for (int i = 0; i < 5; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
    }
  }
  // Runs an operation with the clock standing still: its network calls answer in real time,
  // and a deadline on the virtual clock cannot pass before the relay could answer.
  template <typename T>
  T run(QCoro::Task<T> task) {
    return runTask(std::move(task));
  }
  std::shared_ptr<ChannelData> storedChannel(int64_t dbid) {
    auto& map = actions->myVessa->channelDataMap();
    auto it = map.find(dbid);
    return it == map.end() ? nullptr : it->second;
  }
  std::vector<int64_t> reportedStates(int64_t relayDbid) {
    std::vector<int64_t> states;
    for (const auto& m : sent)
      if (classOf(m) == "RelayConnectionStateResult" &&
          m.find(vessa::Value("relayDbid"))->asInt() == relayDbid)
        states.push_back(m.find(vessa::Value("state"))->asInt());
    return states;
  }
  bool inReconnectLoop(int64_t dbid) {
    const ProcBgConn& loop = *actions->procConn;
    for (const auto* list : {&loop.pendingRelays(), &loop.failedRelays(), &loop.retryRelays()})
      for (const auto& r : *list)
        if (r->dbid() == dbid) return true;
    return false;
  }

  VirtualClock clock;
  std::shared_ptr<vornel_test::FakeMsgCrypto> crypto =
      std::make_shared<vornel_test::FakeMsgCrypto>();
  std::vector<std::unique_ptr<vornel_test::TestRelayServer>> servers;
  std::unique_ptr<AppActionsBG> actions;
  std::vector<vessa::Map> sent;
};

TEST_F(AppActionsBGRelaysTest, RemovingOneOfTwoPoolsOrphansItsChannelsAndKeepsTheSharedRelay) {
  const int64_t own = seedRelay("own", server().port());
  const int64_t shared = seedRelay("shared", server().port());
  const int64_t other = seedRelay("other", server().port());
  const int64_t gone = seedPool("gone", {own, shared});
  const int64_t kept = seedPool("kept", {shared, other});
  const int64_t first = seedChannel("first", gone);
  const int64_t staying = seedChannel("staying", kept);
  const int64_t second = seedChannel("second", gone);
  const auto before = store->channelDataMap().at(first)->toMap();
  create();
  ASSERT_TRUE(
      spinAdvancing([&] { return connected(own) && connected(shared) && connected(other); }, 10ms));

  EXPECT_TRUE(run(relays().removeRelayPool(gone)));

  // The shared relay still carries the other pool; only the pool's own relay was closed, and
  // the UI heard of it.
  EXPECT_TRUE(connected(shared));
  EXPECT_TRUE(connected(other));
  EXPECT_EQ(relay(own).status, RelayConnectionStatus::disconnected);
  EXPECT_FALSE(online(own));
  EXPECT_FALSE(inReconnectLoop(own));
  ASSERT_FALSE(reportedStates(own).empty());
  EXPECT_EQ(reportedStates(own).back(), static_cast<int64_t>(RelayConnectionStatus::disconnected));
  auto keptPool = conn().relayPoolState(kept);
  EXPECT_TRUE(keptPool->isConnected);
  EXPECT_FALSE(conn().getRouteRelayDbidsForChannel(staying).empty());
  EXPECT_NE(relay(shared).channelStateByDbid(staying), nullptr);
  EXPECT_EQ(relay(shared).channelStateByDbid(first), nullptr);

  // Both channels are read-only without a pool, in their places, live and stored; all else
  // is as it was.
  ASSERT_EQ(conn().channels().size(), 3u);
  EXPECT_EQ(conn().channels()[0]->channelData->dbid, first);
  EXPECT_EQ(conn().channels()[2]->channelData->dbid, second);
  for (int64_t dbid : {first, second}) {
    auto live = conn().channelState(dbid);
    EXPECT_EQ(live->relayPoolState, nullptr);
    EXPECT_TRUE(live->channelData->isReadOnly);
    EXPECT_EQ(live->channelData->relayPoolDbid, -1);
    auto stored = storedChannel(dbid);
    ASSERT_NE(stored, nullptr);
    EXPECT_TRUE(stored->isReadOnly);
    EXPECT_EQ(stored->relayPoolDbid, -1);
  }
  auto after = storedChannel(first)->toMap();
  after[vessa::Value("isReadOnly")] = *before.find(vessa::Value("isReadOnly"));
  after[vessa::Value("relayPoolDbid")] = *before.find(vessa::Value("relayPoolDbid"));
  EXPECT_EQ(vessa::Value(after), vessa::Value(before));
  EXPECT_EQ(conn().channelState(staying)->relayPoolState, keptPool);

  // The pool is gone everywhere; its relays stay stored and live.
  EXPECT_EQ(conn().relayPoolState(gone), nullptr);
  EXPECT_EQ(conn().relayPools().size(), 1u);
  EXPECT_EQ(actions->myVessa->relayPoolDataMap().count(gone), 0u);
  EXPECT_EQ(actions->myVessa->relayDataMap().count(own), 1u);
  EXPECT_NE(conn().relayState(own), nullptr);
  EXPECT_TRUE(
      logged("[AABG] removeRelayPool() orphaned 2 channel(s) from pool " + std::to_string(gone)));
  EXPECT_FALSE(run(relays().removeRelayPool(gone)));

  // The last pool goes with all of its relays and a channel; a pool without channels logs no
  // orphan line.
  const int64_t empty =
      run(relays().addRelayPool(RelayPoolData::blank("empty")))->relayPoolData->dbid;
  EXPECT_TRUE(run(relays().removeRelayPool(empty)));
  EXPECT_FALSE(logged("orphaned 0"));
  EXPECT_TRUE(run(relays().removeRelayPool(kept)));
  EXPECT_FALSE(online(shared));
  EXPECT_FALSE(online(other));
  EXPECT_TRUE(conn().relayPools().empty());
}

TEST_F(AppActionsBGRelaysTest, AChangedEndpointIsDialledByTheReconnectLoop) {
  auto& before = server();
  auto& after = server();
  const int64_t moving = seedRelay("moving", before.port());
  const int64_t dead = seedRelay("dead", 1);  // nothing listens there
  seedChannel("c", seedPool("p", {moving, dead}));
  create();
  ASSERT_TRUE(
      spinAdvancing([&] { return connected(moving) && !reportedStates(moving).empty(); }, 10ms));
  ASSERT_TRUE(spinAdvancing([&] { return inReconnectLoop(dead); }));
  const int registeredBefore = before.service().callCount(vornel_test::RelayMethod::RegisterClient);
  auto registeredAfter = [&] {
    return after.service().callCount(vornel_test::RelayMethod::RegisterClient);
  };

  // Connected: disconnected and reported offline at once, then the loop connects it to the
  // new port.
  const size_t reports = reportedStates(moving).size();
  auto record = *relay(moving).relayData;
  record.port = after.port();
  EXPECT_TRUE(run(relays().updateRelay(record)));
  ASSERT_GT(reportedStates(moving).size(), reports);
  EXPECT_NE(reportedStates(moving)[reports],
            static_cast<int64_t>(RelayConnectionStatus::connected));
  EXPECT_EQ(actions->myVessa->relayDataMap().at(moving)->port, after.port());
  ASSERT_TRUE(spinAdvancing([&] { return connected(moving); }));
  EXPECT_GE(registeredAfter(), 1);
  EXPECT_EQ(before.service().callCount(vornel_test::RelayMethod::RegisterClient), registeredBefore);

  // Never connected, failing in the loop: its next attempt dials the new port.
  record = *relay(dead).relayData;
  record.port = after.port();
  const int registeredMoved = registeredAfter();
  EXPECT_TRUE(run(relays().updateRelay(record)));
  // (In small steps: the connected relay's keep-alive knock must not come due meanwhile.)
  ASSERT_TRUE(spinAdvancing([&] { return connected(dead); }));
  EXPECT_GT(registeredAfter(), registeredMoved);

  record.dbid = 999;
  EXPECT_FALSE(run(relays().updateRelay(record)));
  EXPECT_TRUE(logged("[AABG] updateRelay() relay not found: 999"));
}

TEST_F(AppActionsBGRelaysTest, RemovingARelayTakesItOutOfEveryPoolAndAlwaysClosesIt) {
  const int64_t both = seedRelay("both", server().port());
  const int64_t spare = seedRelay("spare", server().port());
  const int64_t dropped = seedRelay("dropped", server().port());
  const int64_t one = seedPool("one", {both, spare, dropped});
  const int64_t two = seedPool("two", {spare, both});
  seedChannel("c1", one);
  seedChannel("c2", two);
  create();
  ASSERT_TRUE(spinAdvancing(
      [&] { return connected(both) && connected(spare) && connected(dropped); }, 10ms));

  EXPECT_TRUE(run(relays().removeRelay(both)));
  for (int64_t poolDbid : {one, two}) {
    auto pool = conn().relayPoolState(poolDbid);
    const auto& stored = *actions->myVessa->relayPoolDataMap().at(poolDbid);
    for (const Dbids* list :
         std::vector<const Dbids*>{&pool->relayPoolData->relayDbIdList, &stored.relayDbIdList,
                                   &*stored.relayModeData->relayDbIdPriorityList})
      EXPECT_EQ(std::count(list->begin(), list->end(), both), 0) << poolDbid;
    EXPECT_EQ(pool->relayStates().size(), poolDbid == one ? 2u : 1u);
    EXPECT_TRUE(pool->isConnected);
  }
  EXPECT_EQ(conn().relayState(both), nullptr);
  EXPECT_EQ(actions->myVessa->relayDataMap().count(both), 0u);
  EXPECT_FALSE(online(both));

  // A relay that no pool record lists any more is still live and connected until removed:
  // removing it closes it too.
  auto changed =
      conn().relayPoolState(one)->relayPoolData->copyWith({.relayDbIdList = Dbids{spare}});
  EXPECT_TRUE(run(relays().updateRelayPool(changed)));
  auto droppedRelay = conn().relayState(dropped);
  ASSERT_TRUE(connected(dropped));
  EXPECT_TRUE(run(relays().removeRelay(dropped)));
  EXPECT_EQ(droppedRelay->status, RelayConnectionStatus::disconnected);
  EXPECT_FALSE(droppedRelay->rpc->connectedFlag());
  EXPECT_FALSE(online(dropped));

  EXPECT_FALSE(run(relays().removeRelay(dropped)));
  EXPECT_TRUE(
      logged("[AABG] FATAL: removeRelay(), relay " + std::to_string(dropped) + " not found"));
}

TEST_F(AppActionsBGRelaysTest, AddsRelaysAndPools) {
  auto& relayServer = server();
  create();
  const int64_t relayCounter = actions->myVessa->appSettingsData()->relayDbid;

  // A new pool: stored under the next number, live, not connected (no relays, no channels).
  auto pool = run(relays().addRelayPool(RelayPoolData::blank("fresh", RelayMode::multi)));
  ASSERT_NE(pool, nullptr);
  const int64_t poolDbid = pool->relayPoolData->dbid;
  EXPECT_EQ(conn().relayPoolState(poolDbid), pool);
  EXPECT_EQ(actions->myVessa->relayPoolDataMap().at(poolDbid), pool->relayPoolData);
  EXPECT_FALSE(pool->isConnected);

  // A relay into the pool and into one that does not exist: the relay is stored, numbered
  // from the counter, joins the pool, and the missing pool is logged.
  const int64_t dbid =
      run(relays().addRelayAddPools(relayRecord("r", relayServer.port()), {poolDbid, 4242}));
  EXPECT_EQ(dbid, relayCounter);
  EXPECT_EQ(actions->myVessa->appSettingsData()->relayDbid, relayCounter + 1);
  EXPECT_EQ(actions->myVessa->relayDataMap().at(dbid)->name, "r");
  EXPECT_TRUE(logged("[AABG] FATAL: addRelayToPool(), relay pool 4242 not found"));
  EXPECT_TRUE(logged("[AABG] FATAL: addRelayAddPools(), failed to add relay"));
  // A pool without channels does not connect its relay.
  EXPECT_EQ(pool->relayStates().size(), 1u);
  EXPECT_EQ(relay(dbid).status, RelayConnectionStatus::disconnected);

  // Twice into the same pool: one entry in the members and the priority list.
  EXPECT_TRUE(run(relays().addRelayToPool(dbid, poolDbid)));
  const auto& stored = *actions->myVessa->relayPoolDataMap().at(poolDbid);
  EXPECT_EQ(stored.relayDbIdList, Dbids{dbid});
  EXPECT_EQ(*stored.relayModeData->relayDbIdPriorityList, Dbids{dbid});
  EXPECT_EQ(pool->relayStates().size(), 1u);
  EXPECT_FALSE(run(relays().addRelayToPool(777, poolDbid)));
  EXPECT_TRUE(logged("[AABG] FATAL: addRelayToPool(), relay 777 not found"));

  // A relay stored alone is live but not connected and in no pool.
  const int64_t alone = run(relays().addRelayToDBOnly(relayRecord("alone", relayServer.port())));
  EXPECT_EQ(alone, dbid + 1);
  EXPECT_NE(conn().relayState(alone), nullptr);
  EXPECT_EQ(relay(alone).status, RelayConnectionStatus::disconnected);
  EXPECT_EQ(relayServer.service().callCount(vornel_test::RelayMethod::RegisterClient), 0);
}

TEST_F(AppActionsBGRelaysTest, ARelayJoiningAPoolWithChannelsConnects) {
  auto& relayServer = server();
  seedChannel("c", seedPool("p", {}));
  create();
  const int64_t poolDbid = conn().relayPools().front()->relayPoolData->dbid;
  const int64_t dbid =
      run(relays().addRelayAddPools(relayRecord("r", relayServer.port()), {poolDbid}));
  ASSERT_GE(dbid, 0);
  ASSERT_TRUE(spinAdvancing([&] { return connected(dbid); }, 10ms));
  EXPECT_TRUE(conn().relayPoolState(poolDbid)->isConnected);
}

TEST_F(AppActionsBGRelaysTest, SwitchesRelaysOnAndOffAndDisconnectsThem) {
  auto& relayServer = server();
  const int64_t dbid = seedRelay("r", relayServer.port());
  {
    auto record = store->relayDataMap().at(dbid);
    record->isActive = false;
    store->storeRelay(record);
  }
  seedChannel("c", seedPool("p", {dbid}));
  create();
  ASSERT_TRUE(spinUntil([&] { return relay(dbid).status == RelayConnectionStatus::not_active; }));

  // On: connected, and stored active.
  EXPECT_TRUE(run(relays().setRelayActive(dbid, true)));
  EXPECT_TRUE(spinAdvancing([&] { return connected(dbid); }, 10ms));
  EXPECT_TRUE(actions->myVessa->relayDataMap().at(dbid)->isActive);

  // The loop that retried it while it was off lets it go once it sees it connected.
  ASSERT_TRUE(spinAdvancing([&] { return !inReconnectLoop(dbid); }, 500ms));

  // Disconnect: offline without a reconnect.
  EXPECT_TRUE(run(relays().disconnectRelay(dbid)));
  EXPECT_EQ(relay(dbid).status, RelayConnectionStatus::disconnected);
  EXPECT_TRUE(spinUntil([&] { return !online(dbid); }));
  advanceFor(30s);
  EXPECT_FALSE(inReconnectLoop(dbid));
  EXPECT_EQ(relay(dbid).status, RelayConnectionStatus::disconnected);

  // Off while connected: disconnected first, then stored inactive; off again only stores.
  EXPECT_TRUE(run(relays().setRelayActive(dbid, true)));
  ASSERT_TRUE(spinAdvancing([&] { return connected(dbid); }, 10ms));
  EXPECT_TRUE(run(relays().setRelayActive(dbid, false)));
  EXPECT_EQ(relay(dbid).status, RelayConnectionStatus::disconnected);
  EXPECT_FALSE(actions->myVessa->relayDataMap().at(dbid)->isActive);
  EXPECT_TRUE(run(relays().setRelayActive(dbid, false)));

  for (const auto& [name, done] : std::vector<std::pair<std::string, bool>>{
           {"setRelayActive", run(relays().setRelayActive(99, true))},
           {"disconnectRelay", run(relays().disconnectRelay(99))}}) {
    EXPECT_FALSE(done) << name;
    EXPECT_TRUE(logged("[AABG] " + name + "() relay not found: 99")) << name;
  }
}

TEST_F(AppActionsBGRelaysTest, ARelayDisconnectedSwitchedOffOrRemovedLeavesTheReconnectLoop) {
  // Every relay's registration fails at first, so each one waits in the loop's retry list.
  struct Case {
    std::string what;
    std::function<bool(int64_t)> apply;
  };
  const std::vector<Case> cases{
      {"disconnected", [&](int64_t d) { return run(relays().disconnectRelay(d)); }},
      {"switched off", [&](int64_t d) { return run(relays().setRelayActive(d, false)); }},
      {"removed", [&](int64_t d) { return run(relays().removeRelay(d)); }},
      {"left alone", [](int64_t) { return true; }},
  };
  std::vector<vornel_test::TestRelayServer*> relayServers;
  Dbids dbids;
  for (const auto& c : cases) {
    relayServers.push_back(&server());
    relayServers.back()->service().script().set(
        vornel_test::RelayMethod::RegisterClient,
        vornel_test::statusScript(grpc::StatusCode::UNAVAILABLE, "down"));
    dbids.push_back(seedRelay(c.what, relayServers.back()->port()));
  }
  seedChannel("c", seedPool("p", dbids));
  create();
  std::vector<std::shared_ptr<RelayState>> held;
  for (int64_t d : dbids) held.push_back(conn().relayState(d));
  ASSERT_TRUE(spinAdvancing([&] {
    return std::all_of(dbids.begin(), dbids.end(), [&](int64_t d) { return inReconnectLoop(d); });
  }));

  std::vector<int> registered;
  for (size_t i = 0; i < cases.size(); ++i) {
    EXPECT_TRUE(cases[i].apply(dbids[i])) << cases[i].what;
    relayServers[i]->service().script().clear();
    registered.push_back(
        relayServers[i]->service().callCount(vornel_test::RelayMethod::RegisterClient));
  }
  // The relay left alone shows that the loop would have connected the others by now.
  ASSERT_TRUE(spinAdvancing([&] { return connected(dbids.back()); }, 500ms));
  advanceFor(60s);
  for (size_t i = 0; i + 1 < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].what);
    EXPECT_FALSE(inReconnectLoop(dbids[i]));
    EXPECT_NE(held[i]->status, RelayConnectionStatus::connected);
    EXPECT_FALSE(online(dbids[i]));
    EXPECT_EQ(relayServers[i]->service().callCount(vornel_test::RelayMethod::RegisterClient),
              registered[i]);
  }
}

// An attempt under way when its relay is disconnected or removed: the relay answers slowly,
// and the attempt ends without connecting it, reporting it online or storing it again.
TEST_F(AppActionsBGRelaysTest,
       AnAttemptUnderWayEndsUnconnectedWhenItsRelayIsDisconnectedOrRemoved) {
  auto& slow = server();
  auto& failing = server();
  const int64_t removed = seedRelay("removed", slow.port());
  const int64_t looping = seedRelay("looping", failing.port());
  seedChannel("c", seedPool("p", {removed, looping}));
  slow.service().script().set(vornel_test::RelayMethod::RegisterClient,
                              vornel_test::delayScript(800ms));
  failing.service().script().set(vornel_test::RelayMethod::RegisterClient,
                                 vornel_test::statusScript(grpc::StatusCode::UNAVAILABLE, "down"));
  create();
  auto removedRelay = conn().relayState(removed);
  auto loopingRelay = conn().relayState(looping);

  // Removed while the pool's connect waits for the relay's answer.
  ASSERT_TRUE(spinUntil([&] { return removedRelay->status == RelayConnectionStatus::connecting; }));
  EXPECT_TRUE(run(relays().removeRelay(removed)));
  // The pool's attempt ends when the relay's answer (a success) comes: nothing of the relay
  // may come back.
  ASSERT_TRUE(spinUntil([&] { return logged("connect of removed (pool) overtaken"); }));
  spinUntil([&] { return !removedRelay->rpc->connectedFlag(); }, 2s);
  EXPECT_EQ(removedRelay->status, RelayConnectionStatus::disconnected);
  EXPECT_FALSE(removedRelay->rpc->connectedFlag());
  EXPECT_FALSE(online(removed));
  EXPECT_EQ(actions->myVessa->relayDataMap().count(removed), 0u);
  for (int64_t state : reportedStates(removed))
    EXPECT_NE(state, static_cast<int64_t>(RelayConnectionStatus::connected));

  // Disconnected while the loop's attempt waits for the relay's answer.
  ASSERT_TRUE(spinAdvancing([&] { return inReconnectLoop(looping); }));
  failing.service().script().set(vornel_test::RelayMethod::RegisterClient,
                                 vornel_test::delayScript(800ms));
  ASSERT_TRUE(spinAdvancing(
      [&] { return loopingRelay->status == RelayConnectionStatus::connecting; }, 500ms));
  EXPECT_TRUE(run(relays().disconnectRelay(looping)));
  ASSERT_TRUE(spinUntil([&] {
    return loopingRelay->status == RelayConnectionStatus::connected ||
           logged("[PBC] connect attempt cancelled: looping");
  }));
  // Counted once the attempt has ended: the relay has seen its registration by then.
  const int registered = failing.service().callCount(vornel_test::RelayMethod::RegisterClient);
  advanceFor(60s);
  EXPECT_EQ(loopingRelay->status, RelayConnectionStatus::disconnected);
  EXPECT_FALSE(loopingRelay->rpc->connectedFlag());
  EXPECT_FALSE(online(looping));
  EXPECT_FALSE(inReconnectLoop(looping));
  EXPECT_EQ(failing.service().callCount(vornel_test::RelayMethod::RegisterClient), registered);
}

TEST_F(AppActionsBGRelaysTest, ChangingAPoolKeepsItsIdentityUuidAndChannels) {
  const int64_t a = seedRelay("a", 1);
  const int64_t b = seedRelay("b", 1);
  const int64_t poolDbid = seedPool("p", {a});
  const int64_t channel = 42;  // the pool's channel list is kept as it is
  {
    auto record = store->relayPoolDataMap().at(poolDbid);
    record->channelDbIdList = {channel};
    store->storeRelayPool(record);
  }
  create();
  auto live = conn().relayPoolState(poolDbid)->relayPoolData;
  const std::string uuid = live->uuid;

  auto changed = RelayPoolData(poolDbid, "renamed", RelayMode::mirror, "another-uuid");
  changed.relayDbIdList = {b, a};
  EXPECT_TRUE(run(relays().updateRelayPool(changed)));
  EXPECT_EQ(conn().relayPoolState(poolDbid)->relayPoolData, live);
  EXPECT_EQ(live->name, "renamed");
  EXPECT_EQ(live->relayMode, RelayMode::mirror);
  EXPECT_EQ(live->relayDbIdList, (Dbids{b, a}));
  EXPECT_EQ(live->uuid, uuid);
  EXPECT_EQ(live->channelDbIdList, Dbids{channel});
  EXPECT_EQ(actions->myVessa->relayPoolDataMap().at(poolDbid)->name, "renamed");

  changed.dbid = 55;
  EXPECT_FALSE(run(relays().updateRelayPool(changed)));
  EXPECT_TRUE(logged("[AABG] updateRelayPool() failed, relay pool not found: 55"));
}

// The editor sends an Ultra pool from the copy it took when it opened; the worker may have
// rotated the pool since. The live members and rotation state stay, the rest is taken.
TEST_F(AppActionsBGRelaysTest, AnUltraEditKeepsTheRotationMadeSinceTheEditorsCopy) {
  const int64_t a = seedRelay("a", 1);
  const int64_t b = seedRelay("b", 1);
  const int64_t c = seedRelay("c", 1);
  auto record = RelayPoolData::blank("ultra", RelayMode::orchUltra);
  record.relayDbIdList = {a, b};
  OrchUltraModeData ultra(7);
  ultra.activeRelayDbid = a;
  ultra.nextRelayDbids = {b};
  record.relayModeData = RelayPoolModeData();
  record.relayModeData->orchUltra = ultra;
  const int64_t poolDbid = store->addRelayPool(record)->dbid;
  create();
  auto live = conn().relayPoolState(poolDbid)->relayPoolData;
  const RelayPoolData editorCopy = *live;

  // A rotation: c joins warm, b becomes active, a expires.
  live->relayDbIdList = {a, b, c};
  OrchUltraModeData& rotation = *live->relayModeData->orchUltra;
  rotation.activeRelayDbid = b;
  rotation.nextRelayDbids = {c};
  rotation.expiringRelayDbids = {a};
  rotation.lastRotationAt = vessa::DateTime{1'700'000'000'000'000, true};
  rotation.lastReplenishAt = vessa::DateTime{1'700'000'100'000'000, true};

  RelayPoolData edit = editorCopy;
  edit.name = "renamed";
  OrchUltraModeData& policy = *edit.relayModeData->orchUltra;
  policy.orchestratorDbid = 8;
  policy.targetPoolSize = 6;
  policy.rotationLeadDays = 3;
  policy.destroyGracePeriodHours = 72;

  RelayPoolData expected = *live;
  expected.name = "renamed";
  OrchUltraModeData& merged = *expected.relayModeData->orchUltra;
  merged.orchestratorDbid = 8;
  merged.targetPoolSize = 6;
  merged.rotationLeadDays = 3;
  merged.destroyGracePeriodHours = 72;

  EXPECT_TRUE(run(relays().updateRelayPool(edit)));
  EXPECT_EQ(live->toMap(), expected.toMap());
  EXPECT_EQ(actions->myVessa->relayPoolDataMap().at(poolDbid)->toMap(), expected.toMap());

  // Out of Ultra the change is taken whole.
  RelayPoolData multi = editorCopy.copyWith({.relayMode = RelayMode::multi});
  multi.relayDbIdList = {c};
  multi.relayModeData.reset();
  EXPECT_TRUE(run(relays().updateRelayPool(multi)));
  EXPECT_EQ(live->relayMode, RelayMode::multi);
  EXPECT_EQ(live->relayDbIdList, Dbids{c});
  EXPECT_FALSE(live->relayModeData);
}

// A write the store refuses is a failure of the operation, never an answer of success.
TEST_F(AppActionsBGRelaysTest, AWriteTheStoreRefusesIsAnsweredAsFailure) {
  const int64_t a = seedRelay("a", 1);
  const int64_t b = seedRelay("b", 1);
  const int64_t poolDbid = seedPool("p", {a});
  const int64_t other = seedPool("q", {});
  create();
  const RelayData changedRelay = relay(a).relayData->copyWith({.name = "renamed"});
  const RelayPoolData changedPool = conn().relayPoolState(poolDbid)->relayPoolData->copyWith();
  // Every box closed: each write below is refused.
  actions->myVessa->closeAllBoxes();

  struct Case {
    const char* what;
    std::function<bool()> operation;
  };
  const std::vector<Case> cases = {
      {"switching a relay off", [&] { return run(relays().setRelayActive(b, false)); }},
      {"switching a relay on", [&] { return run(relays().setRelayActive(b, true)); }},
      {"adding a relay to a pool", [&] { return run(relays().addRelayToPool(b, other)); }},
      {"changing a relay", [&] { return run(relays().updateRelay(changedRelay)); }},
      {"changing a pool", [&] { return run(relays().updateRelayPool(changedPool)); }},
      {"removing a relay", [&] { return run(relays().removeRelay(a)); }},
      {"removing a pool", [&] { return run(relays().removeRelayPool(poolDbid)); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_FALSE(c.operation());
  }
}

TEST_F(AppActionsBGRelaysTest, AnOperationWaitingWhenItsOwnerGoesEndsClosed) {
  const int64_t dbid = seedRelay("r", server().port());
  seedChannel("c", seedPool("p", {dbid}));
  create();
  ASSERT_TRUE(spinAdvancing([&] { return connected(dbid); }, 10ms));
  // The removal waits on the relay's close; its owner goes meanwhile.
  auto removal = vornel_test::startTask(relays().removeRelay(dbid));
  ASSERT_FALSE(removal->ended());
  actions->relayActions.reset();
  ASSERT_TRUE(spinAdvancing([&] { return removal->ended(); }, 10ms));
  ASSERT_TRUE(removal->failure);
  EXPECT_THROW(std::rethrow_exception(removal->failure), TaskScopeClosed);
}

class RelaysWorkerTest : public vornel_test::BgWorkerStoreTest {};

TEST_F(RelaysWorkerTest, TheCommandsAreAnsweredByTheWorker) {
  worker->start();
  ASSERT_TRUE(worker->awaitMessage("IsoRelayState", 0));

  auto pool = std::make_shared<RelayPoolData>(RelayPoolData::blank("made", RelayMode::multi));
  worker->send(AddRelayPoolCmd(1, pool));
  auto added = worker->awaitMessage("AddRelayPoolResult", 1);
  ASSERT_TRUE(added);
  const auto result = AddRelayPoolResult::fromMap(*added);
  ASSERT_TRUE(result.success);
  ASSERT_TRUE(result.relayPoolUI);
  EXPECT_FALSE(result.relayPoolUI->find(vessa::Value("isConnected"))->asBool());
  const auto made =
      RelayPoolData::fromMap(result.relayPoolUI->find(vessa::Value("relayPoolData"))->asMap());
  EXPECT_EQ(made.name, "made");

  auto relayCmd = AddRelayAddPoolsCmd::fromObject(RelayData(-1, "r", "127.0.0.1", 1, "t", 60, "u"),
                                                  {made.dbid});
  relayCmd.id = 2;
  worker->send(relayCmd);
  auto relayAdded = worker->awaitMessage("AddRelayAddPoolsResult", 2);
  ASSERT_TRUE(relayAdded);
  const int64_t relayDbid = AddRelayAddPoolsResult::fromMap(*relayAdded).relayDbid;
  EXPECT_GE(relayDbid, 0);

  worker->send(RemoveRelayCmd(3, relayDbid));
  EXPECT_TRUE(successOf("RemoveRelayResult", 3));
  worker->send(RemoveRelayPoolCmd(4, made.dbid));
  EXPECT_TRUE(successOf("RemoveRelayPoolResult", 4));
  worker->send(RemoveRelayPoolCmd(5, made.dbid));
  EXPECT_FALSE(successOf("RemoveRelayPoolResult", 5));
  worker->kill();

  withStore([&](MyVessa& store) {
    EXPECT_EQ(store.relayPoolDataMap().count(made.dbid), 0u);
    EXPECT_EQ(store.relayDataMap().count(relayDbid), 0u);
  });
}

}  // namespace
