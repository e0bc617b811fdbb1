// The reconnect loop in virtual time: which relays are queued, the immediate pass, the retry
// tiers with their jitter, the pause between passes, errors, cancelling, relays coming back or
// going away, and the loop's owner going while a pass sleeps.
#include "core/proc/conn/proc_bg_conn.h"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "core/data/records/relay_data.h"
#include "core/relay/relay_state.h"
#include "tests/core/async/end_waits.h"
#include "tests/core/async/run_task.h"
#include "tests/core/proc/fakes/recording_proc_conn_state.h"
#include "tests/core/qlog_capture.h"

namespace {

using namespace std::chrono_literals;
using vornel_test::RecordingProcConnState;

struct Attempt {
  int64_t relayDbid;
  int retryPass;        // the relay's pass count when it was attempted
  int connectAttempts;  // failed attempts before this one
};

class ProcBgConnTest : public ::testing::Test {
 protected:
  ProcBgConnTest() {
    vornel_test::qtApp();
    loop = makeLoop();
  }
  ~ProcBgConnTest() override {
    loop.reset();
    vornel_test::endWaitsLeftOn(clock);
  }

  std::unique_ptr<ProcBgConn> makeLoop(bool defaultRandom = false) {
    ProcBgConn::Random random;
    if (!defaultRandom) {
      random = [this](int bound) {
        int draw = 0;
        if (!draws.empty()) {
          draw = draws.front();
          draws.pop_front();
        }
        EXPECT_LT(draw, bound);
        return draw;
      };
    }
    return std::make_unique<ProcBgConn>(
        events, [this](int64_t dbid) { return relays.count(dbid) ? relays[dbid] : nullptr; }, clock,
        random, [this](RelayState& relay) { return fakeReconnect(relay); },
        [this](const std::string& e) { uncaught.push_back(e); });
  }

  // Counts attempts as a relay state does: one more on a failure, both counters 0 once
  // connected.
  QCoro::Task<RelayConnectResult> fakeReconnect(RelayState& relay) {
    attempts.push_back({relay.dbid(), relay.reconnectPasses, relay.connectAttempts});
    if (onAttempt) onAttempt(relay.dbid());
    if (auto held = holdFirstAttempt.extract(relay.dbid())) co_await clock.sleep(held.mapped());
    RelayConnectResult result = RelayConnectResult::disconnected;
    if (up.count(relay.dbid())) result = RelayConnectResult::connected;
    if (refusing.count(relay.dbid())) result = RelayConnectResult::error;
    if (result == RelayConnectResult::connected) {
      relay.connectAttempts = 0;
      relay.reconnectPasses = 0;
      relay.status = RelayConnectionStatus::connected;
    } else {
      ++relay.connectAttempts;
    }
    co_return result;
  }

  RelayState& addRelay(int64_t dbid) {
    auto record = std::make_shared<RelayData>(dbid, "r" + std::to_string(dbid), "127.0.0.1",
                                              40000 + dbid, "token", 60, "user-1");
    relays[dbid] = std::make_shared<RelayState>(record, clock);
    return *relays[dbid];
  }

  std::vector<int> passesOf(int64_t dbid) const {
    std::vector<int> out;
    for (const auto& a : attempts)
      if (a.relayDbid == dbid) out.push_back(a.retryPass);
    return out;
  }

  VirtualClock clock;
  RecordingProcConnState events;
  std::map<int64_t, std::shared_ptr<RelayState>> relays;
  std::deque<int> draws;
  std::set<int64_t> up;
  std::set<int64_t> refusing;
  std::vector<Attempt> attempts;
  std::function<void(int64_t)> onAttempt;
  // Relays whose next attempt takes this long before it answers.
  std::map<int64_t, std::chrono::milliseconds> holdFirstAttempt;
  std::vector<std::string> uncaught;
  std::unique_ptr<ProcBgConn> loop;
};

TEST_F(ProcBgConnTest, QueuesOnlyRelaysThatAreDownAndNotQueuedYet) {
  struct Row {
    RelayConnectionStatus status;
    bool attempted;
  };
  const Row rows[] = {{RelayConnectionStatus::connected, false},
                      {RelayConnectionStatus::connecting, false},
                      {RelayConnectionStatus::reconnecting, true},
                      {RelayConnectionStatus::disconnected, true},
                      {RelayConnectionStatus::error_connect, true}};
  int64_t dbid = 1;
  for (const Row& row : rows) {
    RelayState& relay = addRelay(dbid);
    relay.status = row.status;
    loop->reConnect(relay);
    EXPECT_EQ(passesOf(dbid).empty(), !row.attempted) << relayConnectionStatusText(row.status);
    ++dbid;
  }
  // Already in the loop: queueing it again starts no attempt.
  const size_t before = attempts.size();
  loop->reConnect(*relays[4]);
  EXPECT_EQ(attempts.size(), before);
  // A relay the connection state does not hold is not queued.
  auto stray = std::make_shared<RelayState>(
      std::make_shared<RelayData>(99, "stray", "127.0.0.1", 1, "t", 60, "u"), clock);
  loop->reConnect(*stray);
  EXPECT_TRUE(passesOf(99).empty());
}

TEST_F(ProcBgConnTest, ImmediatePassReportsOnlineAndHandsFailuresToTheLoop) {
  RelayState& a = addRelay(1);
  RelayState& b = addRelay(2);
  up.insert(1);
  draws = {3};  // b's jitter
  loop->reConnect(a);
  loop->reConnect(b);
  clock.runDue();
  EXPECT_EQ(events.online, std::vector<int64_t>{1});
  EXPECT_TRUE(events.errors.empty());  // the immediate pass reports no failure
  ASSERT_EQ(loop->retryRelays().size(), 1u);
  EXPECT_EQ(loop->retryRelays()[0].get(), &b);
  EXPECT_EQ(loop->jitterOf(b), 3);
  EXPECT_TRUE(loop->loopRunning);
  EXPECT_FALSE(loop->connectOnceRunning);
  // The immediate attempt, then the loop's first pass (one failure: every pass).
  EXPECT_EQ(passesOf(2), (std::vector<int>{0, 0}));
}

TEST_F(ProcBgConnTest, RetryTiersFollowFailedAttemptsShiftedByJitter) {
  struct Row {
    int failedAtLoopStart;  // failed attempts once the immediate attempt is over
    int jitter;
    int passes;
    std::vector<int> attemptedAt;  // the relay's pass count at each loop attempt
  };
  const Row rows[] = {
      // Up to 5 failures: every pass; the sixth failure moves it to every fifth pass.
      {1, 2, 14, {0, 1, 2, 3, 4, 8, 13}},
      {5, 0, 12, {0, 5, 10}},
      // Jitter 3 with 10 failures: passes 2, 7, 12.
      {10, 3, 13, {2, 7, 12}},
      {65, 0, 26, {0, 25}},
      {66, 4, 50, {21, 46}},
      {113, 0, 301, {0, 300}},
      {114, 1, 300, {299}},
  };
  int64_t dbid = 1;
  for (const Row& row : rows) {
    loop = makeLoop();
    attempts.clear();
    RelayState& relay = addRelay(dbid);
    relay.connectAttempts = row.failedAtLoopStart - 1;
    draws = {row.jitter};
    loop->reConnect(relay);  // the immediate attempt and the first pass
    for (int pass = 1; pass < row.passes; ++pass) clock.advance(7s);
    auto loopPasses = passesOf(dbid);
    loopPasses.erase(loopPasses.begin());  // the immediate attempt
    EXPECT_EQ(loopPasses, row.attemptedAt)
        << "failed " << row.failedAtLoopStart << " jitter " << row.jitter;
    EXPECT_EQ(relay.reconnectPasses, row.passes);
    ++dbid;
  }
}

TEST_F(ProcBgConnTest, PauseBetweenPassesIsSevenToTenSeconds) {
  RelayState& relay = addRelay(1);
  draws = {0, 0, 1, 2, 3};  // jitter, then one pause per pass
  loop->reConnect(relay);
  for (auto expected : {7s, 8s, 9s, 10s}) {
    EXPECT_EQ(clock.nextDue(), expected);
    clock.advance(expected);
  }
  // The default random source stays in range too.
  loop.reset();
  clock.advance(10s);  // the old loop's last pause ends
  loop = makeLoop(/*defaultRandom=*/true);
  RelayState& other = addRelay(2);
  loop->reConnect(other);
  std::set<int64_t> seen;
  for (int i = 0; i < 200; ++i) {
    const auto due = clock.nextDue();
    ASSERT_GE(due, 7s);
    ASSERT_LE(due, 10s);
    seen.insert(due.count());
    clock.advance(due);
  }
  EXPECT_GT(seen.size(), 1u);
}

TEST_F(ProcBgConnTest, ConnectErrorLeavesTheLoopOnceWhileDisconnectedStays) {
  RelayState& refused = addRelay(1);
  RelayState& down = addRelay(2);
  loop->reConnect(refused);
  loop->reConnect(down);
  refusing.insert(1);  // only the loop's attempts are refused
  clock.advance(7s);
  clock.advance(7s);
  EXPECT_EQ(events.errors, std::vector<int64_t>{1});
  ASSERT_EQ(loop->retryRelays().size(), 1u);
  EXPECT_EQ(loop->retryRelays()[0].get(), &down);
  EXPECT_FALSE(loop->jitterOf(refused).has_value());
  EXPECT_EQ(passesOf(1).size(), 3u);  // immediate, loop pass 0, the refused attempt
  // Only a new drop brings it back.
  refusing.clear();
  up.insert(1);
  refused.status = RelayConnectionStatus::disconnected;
  loop->reConnect(refused);
  EXPECT_EQ(events.online, std::vector<int64_t>{1});
}

TEST_F(ProcBgConnTest, RelayThatComesBackIsReconnectedAtTheFirstPassItsTierAllows) {
  RelayState& relay = addRelay(1);
  relay.connectAttempts = 9;  // 10 failures after the immediate attempt: every fifth pass
  draws = {0};
  loop->reConnect(relay);  // loop pass 0 attempts it (jitter 0)
  clock.advance(7s);       // pass 1: not its turn
  up.insert(1);            // the relay's server is back
  for (int pass = 2; pass <= 4; ++pass) clock.advance(7s);
  EXPECT_TRUE(events.online.empty());
  clock.advance(7s);  // pass 5
  EXPECT_EQ(events.online, std::vector<int64_t>{1});
  EXPECT_EQ(passesOf(1), (std::vector<int>{0, 0, 5}));
  EXPECT_TRUE(loop->retryRelays().empty());
  EXPECT_EQ(relay.connectAttempts, 0);
  clock.advance(10s);  // the pause after the last pass, then the loop ends
  EXPECT_FALSE(loop->loopRunning);
  EXPECT_EQ(clock.pendingTimers(), 0);
}

// A relay that connects in a pass and is lost again while the pass attempts another one: the
// offline report finds it still listed, and the end of the pass must not drop it.
TEST_F(ProcBgConnTest, ARelayLostAgainBeforeItsPassEndsStaysInTheLoop) {
  RelayState& a = addRelay(1);
  RelayState& b = addRelay(2);
  loop->reConnect(a);
  loop->reConnect(b);
  clock.runDue();  // the immediate attempts and the first pass fail
  up.insert(1);
  onAttempt = [&](int64_t dbid) {
    if (dbid != 2 || a.status != RelayConnectionStatus::connected) return;
    a.status = RelayConnectionStatus::disconnected;
    up.erase(1);
    loop->reConnect(a);
  };
  clock.advance(7s);  // a connects, then drops while b is attempted
  EXPECT_EQ(events.online, std::vector<int64_t>{1});
  ASSERT_EQ(loop->retryRelays().size(), 2u);
  clock.advance(7s);
  EXPECT_EQ(passesOf(1).size(), 4u);  // attempted again in the next pass
}

TEST_F(ProcBgConnTest, CancelAllEmptiesEveryQueueAndTheLoopEndsAfterItsPause) {
  loop->reConnect(addRelay(1));
  loop->reConnect(addRelay(2));
  // The second waits for the sleeping loop's next pass.
  ASSERT_EQ(loop->retryRelays().size(), 1u);
  ASSERT_EQ(loop->failedRelays().size(), 1u);
  loop->cancellAll();
  EXPECT_TRUE(loop->retryRelays().empty());
  EXPECT_TRUE(loop->failedRelays().empty());
  EXPECT_FALSE(loop->jitterOf(*relays[1]).has_value());
  EXPECT_TRUE(loop->loopRunning);  // flags are left alone
  const size_t before = attempts.size();
  clock.advance(10s);
  EXPECT_FALSE(loop->loopRunning);
  EXPECT_EQ(attempts.size(), before);
}

// A sleep cancels the reconnects while an immediate pass waits for one of its relays: the
// relays that pass has still to attempt are cancelled as well, whatever the waiting attempt
// answers, and none of them comes online while the worker sleeps. A relay asked for again after
// the pass (the wake) is attempted as usual.
TEST_F(ProcBgConnTest, CancelAllDropsTheRelaysARunningImmediatePassHasStillToAttempt) {
  for (const bool heldRelayConnects : {false, true}) {
    SCOPED_TRACE(heldRelayConnects ? "the held attempt connects" : "the held attempt fails");
    relays.clear();
    attempts.clear();
    up.clear();
    events.online.clear();
    loop = makeLoop();
    RelayState& first = addRelay(1);
    RelayState& held = addRelay(2);
    RelayState& later = addRelay(3);
    up.insert(3);
    holdFirstAttempt = {{1, 1s}, {2, 5s}};
    loop->reConnect(first);  // the first pass takes relay 1 alone and waits for it
    loop->reConnect(held);
    loop->reConnect(later);
    clock.advance(1s);  // the next pass has taken relays 2 and 3 and waits for relay 2
    ASSERT_EQ(passesOf(2).size(), 1u);
    ASSERT_TRUE(passesOf(3).empty());

    loop->cancellAll();
    if (heldRelayConnects) up.insert(2);
    clock.advance(5s);
    EXPECT_TRUE(passesOf(3).empty()) << "attempted after the cancel";
    EXPECT_TRUE(events.online.empty());
    EXPECT_TRUE(loop->pendingRelays().empty());
    EXPECT_TRUE(loop->retryRelays().empty() && loop->failedRelays().empty());

    later.status = RelayConnectionStatus::disconnected;
    loop->reConnect(later);
    clock.runDue();
    EXPECT_EQ(passesOf(3).size(), 1u);
    EXPECT_EQ(events.online, std::vector<int64_t>{3});
  }
}

// A relay that dropped while a sleep closed the pools one by one was queued after the sleep
// cancelled the reconnects; the pool's close then found it already down. Its queued attempt,
// in the immediate pass or in the back-off loop, must not bring it online while the worker
// sleeps; asked for again afterwards (the wake), it is attempted as usual.
TEST_F(ProcBgConnTest, ARelayDisconnectedOnPurposeAfterItWasQueuedIsNotAttempted) {
  for (const bool inTheLoop : {false, true}) {
    SCOPED_TRACE(inTheLoop ? "waiting in the back-off loop" : "waiting for the immediate pass");
    relays.clear();
    attempts.clear();
    up.clear();
    events.online.clear();
    loop = makeLoop();
    RelayState& busy = addRelay(1);
    RelayState& dropped = addRelay(2);
    dropped.status = RelayConnectionStatus::disconnected;
    if (inTheLoop) {
      loop->reConnect(dropped);  // its immediate attempt fails: it waits for the next pass
      ASSERT_EQ(loop->retryRelays().size(), 1u);
    } else {
      holdFirstAttempt = {{1, 2s}};
      loop->reConnect(busy);  // the immediate pass waits for relay 1
      loop->reConnect(dropped);
    }
    const size_t before = passesOf(2).size();
    up.insert(2);
    vornel_test::runTask(dropped.disconnect());  // the sleep's close: already down
    clock.advance(20s);
    EXPECT_EQ(passesOf(2).size(), before) << "attempted after its disconnect";
    EXPECT_TRUE(events.online.empty());
    for (const auto& listed : loop->retryRelays()) EXPECT_NE(listed.get(), &dropped);

    loop->reConnect(dropped);  // the wake
    clock.runDue();
    EXPECT_EQ(passesOf(2).size(), before + 1);
    EXPECT_EQ(events.online, std::vector<int64_t>{2});
  }
}

TEST_F(ProcBgConnTest, RelayRemovedFromTheConnectionStateLeavesTheLoop) {
  loop->reConnect(addRelay(1));
  relays.erase(1);
  clock.advance(10s);
  EXPECT_EQ(passesOf(1).size(), 2u);  // no attempt after it went
  EXPECT_TRUE(loop->retryRelays().empty());
}

TEST_F(ProcBgConnTest, OwnerGoingWhileAPassSleepsEndsTheLoopQuietly) {
  loop->reConnect(addRelay(1));
  ASSERT_TRUE(loop->loopRunning);
  loop.reset();
  // The pause ends with its owner: nothing is left on the clock for the test to move past.
  EXPECT_EQ(clock.pendingTimers(), 0);
  const size_t before = attempts.size();
  clock.advance(60s);
  EXPECT_EQ(attempts.size(), before);
  EXPECT_TRUE(uncaught.empty());
}

TEST_F(ProcBgConnTest, AttemptLineNamesTheTier) {
  vornel_test::QlogCapture capture;
  RelayState& relay = addRelay(3);
  struct Row {
    int attempts;
    std::string line;
  };
  const Row rows[] = {
      {5, "[PBC] [10sec]  retrying connection for  [[r3]]  127.0.0.1:40003  5  every 10 seconds"},
      {6,
       "[PBC] [1min]  retrying connection for  [[r3]]  127.0.0.1:40003  6  every minute "
       "(jitter=0)"},
      {66,
       "[PBC] [5min]  retrying connection for  [[r3]]  127.0.0.1:40003  66  every 5 minutes "
       "(jitter=0)"},
      {114,
       "[PBC] [1hr]  retrying connection for  [[r3]]  127.0.0.1:40003  114  every hour "
       "(jitter=0)"},
  };
  for (const Row& row : rows) {
    relay.connectAttempts = row.attempts;
    loop->printConnectAttempt(relay);
    const auto lines = capture.lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines.back().find(row.line), std::string::npos) << lines.back();
  }
}

}  // namespace
