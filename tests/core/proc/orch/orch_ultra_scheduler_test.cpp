// The ultra-pool scheduler with recording callbacks in virtual time: the first pass, the
// bootstrap and rotation from the warm queue, replenishment, pruning, the skipped and failed
// passes, two overlapping passes on one pool, and the scheduler going away mid-pass.
#include "core/proc/orch/orch_ultra_scheduler.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <set>
#include <stdexcept>

#include "core/async/clock.h"
#include "core/bloc/relay_pool_state.h"
#include "core/data/records/record_time.h"
#include "core/data/records/relay_pool_data.h"
#include "core/relay/relay_state.h"
#include "tests/core/async/run_task.h"
#include "tests/core/relay/relay_test_support.h"

namespace {

using namespace std::chrono_literals;
using Made = OrchUltraScheduler::Made;
using Outcome = OrchUltraScheduler::Outcome;

constexpr int64_t kDay = int64_t{86'400} * 1'000'000;
constexpr int64_t kPool = 7;
constexpr int64_t kOrch = 3;

class OrchUltraSchedulerTest : public ::testing::Test {
 protected:
  OrchUltraSchedulerTest() { vornel_test::qtApp(); }

  vessa::DateTime now() const { return RecordTime::localFromMillis(clock.nowMs()); }
  vessa::DateTime inDays(double days) const {
    vessa::DateTime t = now();
    t.micros += static_cast<int64_t>(days * kDay);
    return t;
  }

  // A relay of the pool's orchestrator; without `companion` it has no orchestrator view.
  void addRelay(int64_t dbid, std::optional<vessa::DateTime> advertisedUntil = std::nullopt,
                std::optional<vessa::DateTime> certExpiresAt = std::nullopt,
                bool companion = true) {
    auto record = std::make_shared<RelayData>(dbid, "r" + std::to_string(dbid), "127.0.0.1", 1, "",
                                              0, "user");
    if (companion) {
      RelayOrchData orch(kOrch, "orch-" + std::to_string(dbid), "ultra");
      orch.advertisedUntil = advertisedUntil;
      orch.certExpiresAt = certExpiresAt;
      record->orch = orch;
    }
    relays[dbid] = std::make_shared<RelayState>(record, clock);
  }

  void makePool(OrchUltraModeData state, RelayMode mode = RelayMode::orchUltra) {
    auto record = std::make_shared<RelayPoolData>(kPool, "ultra pool", mode);
    RelayPoolModeData modeData;
    modeData.orchUltra = std::move(state);
    record->relayModeData = modeData;
    pool = std::make_shared<RelayPoolState>(record);
  }
  static OrchUltraModeData state(int64_t target = 5) {
    OrchUltraModeData s(kOrch);
    s.targetPoolSize = target;
    return s;
  }

  // ---- the fakes ----
  QCoro::Task<Made> provision(int64_t orch, std::string relayClass) {
    EXPECT_EQ(orch, kOrch);
    EXPECT_EQ(relayClass, "ultra");
    ++provisions;
    if (holdProvision) co_await clock.sleep(1h);
    if (provisionFails) co_return Made{-1, std::nullopt};
    const int64_t dbid = nextDbid++;
    addRelay(dbid, inDays(10));
    co_return Made{dbid, vessa::Map{}};
  }
  QCoro::Task<Made> reserve(int64_t, std::string relayClass, vessa::DateTime until) {
    EXPECT_EQ(relayClass, "ultra");
    reservedUntil.push_back(until);
    const size_t call = reservedUntil.size();
    if (throwingReserves.count(call)) throw std::runtime_error("orchestrator down");
    if (failingReserves.count(call)) co_return Made{-1, std::nullopt};
    const int64_t dbid = nextDbid++;
    addRelay(dbid, inDays(10));
    co_return Made{dbid, vessa::Map{}};
  }
  QCoro::Task<Outcome> activate(int64_t dbid) {
    activations.push_back(dbid);
    if (throwingActivation) throw std::runtime_error("activation crashed");
    if (failingActivations.count(dbid)) co_return Outcome{false, "not ready"};
    co_return Outcome{true, std::nullopt};
  }
  QCoro::Task<Outcome> destroy(int64_t dbid) {
    destroys.push_back(dbid);
    if (unreachable) co_return Outcome{false, "orchestrator unreachable"};
    relays.erase(dbid);
    co_return Outcome{true, std::nullopt};
  }
  QCoro::Task<void> discard(int64_t dbid) {
    discarded.push_back(dbid);
    co_return;
  }
  QCoro::Task<void> store(std::shared_ptr<RelayPoolData> record) {
    stored.push_back(record);
    co_return;
  }
  // As the actions' sync does: the live record follows the stored one.
  QCoro::Task<void> sync(int64_t) {
    ++syncs;
    if (!stored.empty()) pool->relayPoolData->relayModeData = stored.back()->relayModeData;
    co_return;
  }

  OrchUltraScheduler::Callbacks callbacks() {
    OrchUltraScheduler::Callbacks cb;
    cb.poolStatesFn = [this] { return std::vector<std::shared_ptr<RelayPoolState>>{pool}; };
    cb.poolStateFn = [this](int64_t dbid) {
      return pool && pool->relayPoolData->dbid == dbid ? pool : nullptr;
    };
    cb.relayStateFn = [this](int64_t dbid) -> std::shared_ptr<RelayState> {
      auto it = relays.find(dbid);
      return it == relays.end() ? nullptr : it->second;
    };
    cb.storePoolFn = [this](std::shared_ptr<RelayPoolData> p) { return store(std::move(p)); };
    cb.provisionFn = [this](int64_t o, std::string c) { return provision(o, std::move(c)); };
    cb.reserveFn = [this](int64_t o, std::string c, vessa::DateTime u) {
      return reserve(o, std::move(c), u);
    };
    cb.activateFn = [this](int64_t dbid) { return activate(dbid); };
    cb.destroyFn = [this](int64_t dbid) { return destroy(dbid); };
    cb.discardFn = [this](int64_t dbid) { return discard(dbid); };
    cb.syncFn = [this](int64_t p) { return sync(p); };
    return cb;
  }

  Outcome reconcile() { return vornel_test::runTask(scheduler->reconcile(kPool)); }
  OrchUltraModeData last() const { return *stored.back()->relayModeData->orchUltra; }
  static std::vector<int64_t> ids(std::initializer_list<int64_t> l) { return l; }

  VirtualClock clock;
  std::map<int64_t, std::shared_ptr<RelayState>> relays;
  std::shared_ptr<RelayPoolState> pool;
  std::unique_ptr<OrchUltraScheduler> scheduler =
      std::make_unique<OrchUltraScheduler>(callbacks(), clock);

  int64_t nextDbid = 100;
  int provisions = 0;
  int syncs = 0;
  bool holdProvision = false;
  bool provisionFails = false;
  bool throwingActivation = false;
  bool unreachable = false;
  std::set<size_t> failingReserves, throwingReserves;
  std::set<int64_t> failingActivations;
  std::vector<vessa::DateTime> reservedUntil;
  std::vector<int64_t> activations, destroys, discarded;
  std::vector<std::shared_ptr<RelayPoolData>> stored;
};

TEST_F(OrchUltraSchedulerTest, FirstPassMakesOneActiveAndWarmRelaysAWeekApart) {
  for (int64_t target : {5, 1}) {
    SCOPED_TRACE(target);
    stored.clear();
    reservedUntil.clear();
    makePool(state(target));
    EXPECT_EQ(reconcile(), (Outcome{true, std::nullopt}));
    ASSERT_EQ(stored.size(), 1u);
    const OrchUltraModeData s = last();
    ASSERT_TRUE(s.activeRelayDbid);
    EXPECT_EQ(s.nextRelayDbids.size(), static_cast<size_t>(target - 1));
    ASSERT_EQ(reservedUntil.size(), static_cast<size_t>(target - 1));
    for (size_t k = 0; k < reservedUntil.size(); ++k)
      EXPECT_EQ(reservedUntil[k], inDays(7.0 * static_cast<double>(k + 1)));
    EXPECT_EQ(s.lastRotationAt, now());
    EXPECT_EQ(s.lastReplenishAt, now());
    EXPECT_EQ(syncs, target == 5 ? 1 : 2);
  }
  EXPECT_EQ(provisions, 2);
  EXPECT_TRUE(activations.empty());
}

TEST_F(OrchUltraSchedulerTest, FailedProvisionStillFillsTheQueueAndTheNextPassBootstraps) {
  provisionFails = true;
  makePool(state());
  reconcile();
  EXPECT_FALSE(last().activeRelayDbid);
  EXPECT_EQ(last().nextRelayDbids, ids({100, 101, 102, 103}));

  reconcile();
  EXPECT_EQ(provisions, 1);  // a queue exists: no second initial provision
  EXPECT_EQ(activations, ids({100}));
  EXPECT_EQ(last().activeRelayDbid, 100);
  // The queue is topped up again, the new relay at the last slot.
  EXPECT_EQ(last().nextRelayDbids, ids({101, 102, 103, 104}));
  EXPECT_EQ(reservedUntil.back(), inDays(28));
}

TEST_F(OrchUltraSchedulerTest, AFailedReservationIsMadeUpAtTheLastSlotInTheSamePass) {
  failingReserves = {2};
  throwingReserves = {3};
  makePool(state());
  reconcile();
  // Slots 2 and 3 failed (one invalid, one thrown); replenish adds two more at slots 3 and 4.
  ASSERT_EQ(reservedUntil.size(), 6u);
  EXPECT_EQ(reservedUntil[4], inDays(21));
  EXPECT_EQ(reservedUntil[5], inDays(28));
  EXPECT_EQ(last().nextRelayDbids.size(), 4u);
}

TEST_F(OrchUltraSchedulerTest, BootstrapAndRotationTakeTheFirstWarmRelayThatActivates) {
  // Bootstrap: a fails, b wins, c stays warm; a leaves the state and is discarded.
  for (int64_t d : {1, 2, 3, 4, 5, 6}) addRelay(d, inDays(10));
  auto s = state(3);
  s.nextRelayDbids = {1, 2, 3};
  makePool(s);
  failingActivations = {1};
  reconcile();
  EXPECT_EQ(last().activeRelayDbid, 2);
  EXPECT_EQ(last().nextRelayDbids.front(), 3);
  EXPECT_EQ(discarded, ids({1}));

  // Rotation: due a day before the active relay's advertised end.
  auto r = state(3);
  r.activeRelayDbid = 4;
  r.nextRelayDbids = {5, 6};
  addRelay(4, inDays(1.5), inDays(5));  // retired, then kept until its expiry + grace
  makePool(r);
  stored.clear();
  reconcile();
  EXPECT_EQ(last().activeRelayDbid, 4);  // not due yet
  clock.advance(std::chrono::hours(13));
  failingActivations = {5};
  reconcile();
  EXPECT_EQ(last().activeRelayDbid, 6);
  EXPECT_EQ(last().expiringRelayDbids, ids({4}));
  EXPECT_EQ(last().lastRotationAt, now());
  EXPECT_EQ(discarded, ids({1, 5}));
}

TEST_F(OrchUltraSchedulerTest, WhenEveryCandidateFailsRotationKeepsTheQueueAndBootstrapEmptiesIt) {
  for (int64_t d : {1, 2, 3}) addRelay(d, inDays(0.5));
  auto s = state(3);
  s.activeRelayDbid = 1;
  s.nextRelayDbids = {2, 3};
  makePool(s);
  failingActivations = {2, 3};
  reconcile();
  EXPECT_EQ(last().activeRelayDbid, 1);
  EXPECT_EQ(last().nextRelayDbids, ids({2, 3}));
  EXPECT_TRUE(discarded.empty());

  auto b = state(1);  // target 1: replenish adds nothing back
  b.nextRelayDbids = {2, 3};
  makePool(b);
  reconcile();
  EXPECT_FALSE(last().activeRelayDbid);
  EXPECT_TRUE(last().nextRelayDbids.empty());
  EXPECT_EQ(discarded, ids({2, 3}));
}

TEST_F(OrchUltraSchedulerTest, AnActiveRelayWithoutAnEndDateIsNeverRotated) {
  addRelay(1, std::nullopt);
  addRelay(2, std::nullopt, std::nullopt, /*companion=*/false);
  addRelay(3, inDays(10));
  for (int64_t active : {1, 2}) {
    auto s = state(2);
    s.activeRelayDbid = active;
    s.nextRelayDbids = {3};
    makePool(s);
    clock.advance(std::chrono::hours(24 * 30));
    reconcile();
    EXPECT_EQ(last().activeRelayDbid, active);
  }
  EXPECT_TRUE(activations.empty());
}

TEST_F(OrchUltraSchedulerTest, PruneDestroysAfterTheGraceAndRetriesAnUnreachableOrchestrator) {
  addRelay(1, inDays(30));
  addRelay(10, std::nullopt, inDays(-1));    // expired a day ago: 24 h of grace left
  addRelay(11, std::nullopt, inDays(-3));    // past the 48 h grace
  addRelay(12, std::nullopt, std::nullopt);  // no expiry: destroyed at once
  auto s = state(1);
  s.activeRelayDbid = 1;
  s.expiringRelayDbids = {10, 11, 12, 13};  // 13 has no relay state any more
  makePool(s);

  unreachable = true;
  reconcile();
  EXPECT_EQ(destroys, ids({11, 12}));
  EXPECT_EQ(last().expiringRelayDbids, ids({10, 11, 12}));  // 13 dropped without a call

  unreachable = false;
  reconcile();  // the next pass destroys what the orchestrator could not before
  EXPECT_EQ(last().expiringRelayDbids, ids({10}));
  clock.advance(std::chrono::hours(25));
  reconcile();
  EXPECT_TRUE(last().expiringRelayDbids.empty());
  EXPECT_EQ(destroys, ids({11, 12, 11, 12, 10}));
}

TEST_F(OrchUltraSchedulerTest, SkippedAndFailedPasses) {
  // Not an ultra pool, or no pool at all: (true, none) and nothing stored.
  makePool(state(), RelayMode::multi);
  EXPECT_EQ(reconcile(), (Outcome{true, std::nullopt}));
  EXPECT_EQ(vornel_test::runTask(scheduler->reconcile(99)), (Outcome{true, std::nullopt}));
  EXPECT_TRUE(stored.empty());

  // An activation that throws ends the pass unstored; the sync still runs.
  addRelay(1, inDays(10));
  auto s = state(2);
  s.nextRelayDbids = {1};
  makePool(s);
  throwingActivation = true;
  const int before = syncs;
  EXPECT_EQ(reconcile(), (Outcome{false, std::string("activation crashed")}));
  EXPECT_TRUE(stored.empty());
  EXPECT_EQ(syncs, before + 1);
}

// Every pool size the pool editor offers (2 to 20) is the size the scheduler keeps.
TEST_F(OrchUltraSchedulerTest, EveryPoolSizeTheEditorOffersIsKept) {
  for (int64_t target : {15, 20}) {
    SCOPED_TRACE(target);
    stored.clear();
    reservedUntil.clear();
    makePool(state(target));
    reconcile();
    ASSERT_FALSE(stored.empty());
    EXPECT_EQ(last().nextRelayDbids.size(), static_cast<size_t>(target - 1));
  }
}

// Sizes out of bounds (a record from another device, or damaged) are read within bounds:
// no more than the largest pool is reserved, a negative lead or grace counts as none.
TEST_F(OrchUltraSchedulerTest, SizesOutOfBoundsAreReadWithinBounds) {
  auto huge = state(50);
  makePool(huge);
  reconcile();
  EXPECT_EQ(provisions, 1);
  EXPECT_EQ(reservedUntil.size(), static_cast<size_t>(OrchUltraModeData::kMaxTargetPoolSize - 1));

  // A lead of a million days would rotate at every pass; a negative grace would destroy a
  // retired relay before its certificate expired.
  addRelay(1, inDays(OrchUltraModeData::kMaxRotationLeadDays + 1));
  addRelay(2, inDays(10));
  addRelay(10, std::nullopt, inDays(1));
  auto s = state(2);
  s.rotationLeadDays = 1'000'000;
  s.destroyGracePeriodHours = -1'000'000;
  s.activeRelayDbid = 1;
  s.nextRelayDbids = {2};
  s.expiringRelayDbids = {10};
  makePool(s);
  reconcile();
  EXPECT_TRUE(activations.empty());
  EXPECT_TRUE(destroys.empty());
  EXPECT_EQ(last().activeRelayDbid, 1);
}

// A pool that came with an invite has no orchestrator of its own: a pass makes, activates and
// destroys nothing and stores nothing.
TEST_F(OrchUltraSchedulerTest, APoolWithoutAnOrchestratorOfItsOwnIsLeftAsItIs) {
  addRelay(1, inDays(0.5));
  addRelay(2, inDays(10));
  addRelay(10, std::nullopt, inDays(-30));
  OrchUltraModeData s(OrchUltraModeData::kNoOrchestrator);
  s.activeRelayDbid = 1;
  s.nextRelayDbids = {2};
  s.expiringRelayDbids = {10};
  makePool(s);
  EXPECT_EQ(reconcile(), (Outcome{true, std::nullopt}));
  OrchUltraModeData empty(OrchUltraModeData::kNoOrchestrator);
  makePool(empty);
  EXPECT_EQ(reconcile(), (Outcome{true, std::nullopt}));
  EXPECT_EQ(provisions, 0);
  EXPECT_TRUE(reservedUntil.empty());
  EXPECT_TRUE(activations.empty());
  EXPECT_TRUE(destroys.empty());
  EXPECT_TRUE(stored.empty());
}

TEST_F(OrchUltraSchedulerTest, OverlappingPassesOfOnePoolRunOneAfterTheOther) {
  makePool(state(2));
  holdProvision = true;
  auto first = vornel_test::startTask(scheduler->reconcile(kPool));
  auto second = vornel_test::startTask(scheduler->reconcileAll());
  ASSERT_TRUE(vornel_test::spinUntil([&] { return provisions == 1; }));
  vornel_test::spinUntil([] { return false; }, 20ms);
  EXPECT_FALSE(second->ended());  // waits for the pool's turn
  clock.advance(1h);
  ASSERT_TRUE(vornel_test::spinUntil([&] { return first->ended() && second->ended(); }));
  // The second pass saw the first one's relays: nothing provisioned or reserved twice.
  EXPECT_EQ(provisions, 1);
  EXPECT_EQ(reservedUntil.size(), 1u);
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_EQ(stored[0]->relayModeData->orchUltra->toMap(),
            stored[1]->relayModeData->orchUltra->toMap());
}

TEST_F(OrchUltraSchedulerTest, DestroyingTheSchedulerMidPassEndsThePass) {
  makePool(state(2));
  holdProvision = true;
  auto pass = vornel_test::startTask(scheduler->reconcile(kPool));
  ASSERT_TRUE(vornel_test::spinUntil([&] { return provisions == 1; }));
  scheduler.reset();
  clock.advance(1h);
  ASSERT_TRUE(vornel_test::spinUntil([&] { return pass->ended(); }));
  EXPECT_TRUE(pass->failure);
  EXPECT_TRUE(stored.empty());
}

}  // namespace
