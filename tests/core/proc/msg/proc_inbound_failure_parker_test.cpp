// A message that failed locally must not be acknowledged away: it is parked first, and while
// it cannot be parked the acknowledgement stops below it. Runs in virtual time.
#include "core/proc/msg/proc_inbound_failure_parker.h"

#include <gtest/gtest.h>

#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/proc/msg/proc_processing_coordinator.h"
#include "tests/core/proc/msg/coordinator_ops.h"
#include "tests/core/qlog_capture.h"

namespace {

using namespace coordinator_ops;
using namespace std::chrono_literals;
using Boundaries = std::map<int64_t, int64_t>;

// A pending box whose writes fail a given number of times first.
struct FlakyPendingBox {
  explicit FlakyPendingBox(VirtualClock& c, int failures = 0) : clock(c), failuresLeft(failures) {}
  VirtualClock& clock;
  int failuresLeft = 0;
  // Chooses how a failure shows: an exception when true, a false result otherwise. The parker has
  // to retry after both.
  bool throwOnFailure = false;
  std::vector<std::chrono::milliseconds> attempts;
  int stored = 0;

  ProcInboundFailureParker::ParkOperation operation() {
    return [this]() -> QCoro::Task<bool> {
      // Noted before the outcome is known, so failed attempts count too. The closure holds `this`,
      // so the box must outlive the retries.
      attempts.push_back(clock.steadyNow());
      if (failuresLeft > 0) {
        --failuresLeft;
        if (throwOnFailure) throw std::runtime_error("pending box write failed");
        co_return false;
      }
      ++stored;
      co_return true;
    };
  }
};

struct ParkerTest : ::testing::Test {
  vornel_test::QlogCapture logs;
  VirtualClock clock;
  Logged t;
  // Built from the coordinator and the clock, so it has to be declared after `t` and `clock`.
  ProcInboundFailureParker parker{t.coordinator, clock};
  FlakyPendingBox box{clock};

  // Relay 3 replayed 4, 5 and 6; 4 and 6 are stored, 5 is in the inbound step.
  void replay() {
    t.run({preActivate(3), stored(3, 4), accept(3, 5), processing(3, 5), stored(3, 6)});
  }
  // The task runs at once up to its first real wait, so the first attempt has been made when this
  // returns.
  QCoro::Task<bool> failLocally() {
    return parker.parkLocalFailure(Key{3, 5}, kChannel, box.operation());
  }
  Boundaries boundaries() { return t.coordinator.ackPendingReplayBoundaries(); }
};

TEST_F(ParkerTest, ParkedAtOnceThenAcknowledgedLikeAStoredMessage) {
  replay();
  auto task = failLocally();
  // The first write succeeds, so the task ends without the clock moving.
  ASSERT_TRUE(task.isReady());
  EXPECT_EQ(box.stored, 1);
  t.run({relayAckPending(3)});
  EXPECT_TRUE(t.coordinator.canAckPendingReplay());
  // 5 is parked and no longer blocks, so the boundary runs over 4 and 5 up to 6.
  EXPECT_EQ(boundaries(), (Boundaries{{3, 6}}));
  EXPECT_TRUE(t.coordinator.inboundReplayItem(Key{3, 5})->isParked());
}

TEST_F(ParkerTest, UnparkableMessageHoldsTheBoundaryUntilParked) {
  box.failuresLeft = 3;
  box.throwOnFailure = true;
  replay();
  t.run({relayAckPending(3)});
  bool done = false;
  bool parked = false;
  // The lambda's captures live in `runner` and not in the coroutine, so it must stay alive as long
  // as the task.
  auto runner = [&]() -> QCoro::Task<void> {
    parked = co_await failLocally();
    done = true;
  };
  auto task = runner();
  EXPECT_FALSE(done);
  // 6 is stored too, but the boundary stops below the held 5.
  EXPECT_EQ(boundaries(), (Boundaries{{3, 4}}));
  // The relay acknowledges through 4; 6 stays behind the held message.
  t.run({releaseThrough(3, 4), relayAckPending(3)});
  EXPECT_FALSE(t.coordinator.canAckPendingReplay());
  EXPECT_TRUE(boundaries().empty());
  EXPECT_TRUE(t.coordinator.isRelayAckHeld(3));

  clock.advance(3500ms);  // attempts at 0, 0.5 s, 1.5 s and 3.5 s: the pauses grow
  // Each pause doubles: 500, 1000 and 2000 ms add up to 500, 1500 and 3500. The fourth attempt
  // stores the message.
  EXPECT_EQ(box.attempts, (std::vector<std::chrono::milliseconds>{0ms, 500ms, 1500ms, 3500ms}));
  ASSERT_TRUE(done);
  EXPECT_TRUE(parked);
  EXPECT_EQ(box.stored, 1);
  // Parking alone lifts the hold: the pending acknowledgement, noted before, now reaches 6 without
  // another relayAckPending.
  EXPECT_TRUE(t.coordinator.canAckPendingReplay());
  EXPECT_EQ(boundaries(), (Boundaries{{3, 6}}));
  EXPECT_EQ(clock.pendingTimers(), 0);

  bool warned = false;
  for (const auto& line : logs.lines()) {
    if (line.find("[PMSG] inbound=(3,5) failed locally and could not be parked; acknowledgement "
                  "held, retry in 500 ms") != std::string::npos &&
        line.find("pending box write failed") != std::string::npos) {
      warned = true;
    }
  }
  EXPECT_TRUE(warned);
}

TEST_F(ParkerTest, PausesStopGrowingAtTheirCap) {
  box.failuresLeft = 100;
  replay();
  auto task = failLocally();
  clock.advance(10min);
  // Stops the test here if there are too few attempts, since the next line indexes the one before
  // last.
  ASSERT_GE(box.attempts.size(), 3u);
  const auto last = box.attempts.back() - box.attempts[box.attempts.size() - 2];
  EXPECT_EQ(last, ProcInboundFailureParker::kMaxRetryDelay);
  EXPECT_FALSE(task.isReady());
  // The reset ends the hold, but the sleeping retry notices only when it wakes, so one more full
  // pause has to pass.
  t.run({reset()});
  clock.advance(ProcInboundFailureParker::kMaxRetryDelay);
  EXPECT_TRUE(task.isReady());
}

TEST_F(ParkerTest, HoldEndingOtherwiseStopsTheRetries) {
  struct Row {
    const char* name;
    std::vector<Op> ending;
  };
  const std::vector<Row> rows = {
      {"processed again", {retry(3, 5, "again"), processing(3, 5), commit(3, 5)}},
      {"relay re-activated after going offline", {relayFailed(3), preActivate(3)}},
      {"suspend reset", {reset()}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Logged local;
    ProcInboundFailureParker localParker{local.coordinator, clock};
    // With 100 failures the parking cannot succeed within the test, so only the end of the hold
    // can finish the task.
    FlakyPendingBox localBox{clock, 100};
    local.run({preActivate(3), accept(3, 5)});
    // Starts as true, so a false afterwards must have come from the parker.
    bool result = true;
    bool done = false;
    auto runner = [&]() -> QCoro::Task<void> {
      result = co_await localParker.parkLocalFailure(Key{3, 5}, kChannel, localBox.operation());
      done = true;
    };
    auto task = runner();
    // Applied while the retry sleeps its first 500 ms. The hold is gone at once; the 1 s advance
    // then wakes the retry, which gives up without a second attempt.
    local.run(row.ending);
    EXPECT_FALSE(local.coordinator.isRelayAckHeld(3));
    clock.advance(1s);
    EXPECT_TRUE(done);
    EXPECT_FALSE(result);
    EXPECT_EQ(localBox.attempts.size(), 1u);
    // The key is released as well, so a later failure of the same message is not taken for one
    // still being parked.
    EXPECT_FALSE(localParker.isParking(Key{3, 5}));
  }
}

TEST_F(ParkerTest, ASecondFailureOfAMessageBeingParkedDoesNotParkItTwice) {
  // One failure keeps the first call waiting in its 500 ms pause while the second arrives.
  box.failuresLeft = 1;
  replay();
  auto first = failLocally();
  EXPECT_TRUE(parker.isParking(Key{3, 5}));
  auto second = failLocally();
  ASSERT_TRUE(second.isReady());
  clock.advance(500ms);
  EXPECT_TRUE(first.isReady());
  EXPECT_EQ(box.stored, 1);
  // Both attempts, at 0 and 500 ms, belong to the first call; the second returned without trying
  // the box.
  EXPECT_EQ(box.attempts.size(), 2u);
}

}  // namespace
