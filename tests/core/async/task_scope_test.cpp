// Coroutines of an object that is destroyed or closed while they wait: they fail with
// TaskScopeClosed instead of resuming into the object, new ones are refused, and an owner can
// wait (bounded) for its running ones.
#include "core/async/task_scope.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include "core/async/clock.h"
#include "tests/core/async/run_task.h"

namespace {

using namespace std::chrono_literals;

// An owner whose coroutine waits on a timer, then reads a member.
class Owner {
 public:
  explicit Owner(Clock& clock) : clock_(clock) {}
  QCoro::Task<int> readLater() {
    auto guard = scope_.enter();
    co_await clock_.sleep(10ms);
    guard.check();
    co_return value_;
  }
  // The same after a pause on the scope's own sleep.
  QCoro::Task<int> readAfterPause(std::chrono::milliseconds pause) {
    auto guard = scope_.enter();
    co_await scope_.sleep(clock_, pause);
    guard.check();
    co_return value_;
  }
  TaskScope& scope() { return scope_; }

 private:
  Clock& clock_;
  int value_ = 7;
  TaskScope scope_{"The owner"};
};

TEST(TaskScope, AWaitingTaskOfADestroyedOwnerFailsInsteadOfResumingIntoIt) {
  VirtualClock clock;
  auto owner = std::make_unique<Owner>(clock);
  auto finished = owner->readLater();
  EXPECT_EQ(owner->scope().running(), 1);
  clock.advance(10ms);
  EXPECT_EQ(vornel_test::runTask(std::move(finished)), 7);
  EXPECT_EQ(owner->scope().running(), 0);

  auto waiting = owner->readLater();
  owner.reset();  // freed while `waiting` sleeps
  clock.advance(10ms);
  try {
    vornel_test::runTask(std::move(waiting));
    FAIL() << "resumed into a destroyed owner";
  } catch (const TaskScopeClosed& e) {
    EXPECT_STREQ(e.what(), "The owner is closed");
  }
}

TEST(TaskScope, AClosedScopeRefusesNewTasks) {
  VirtualClock clock;
  Owner owner(clock);
  owner.scope().close();
  EXPECT_TRUE(owner.scope().closed());
  EXPECT_THROW(vornel_test::runTask(owner.readLater()), TaskScopeClosed);
  EXPECT_EQ(owner.scope().running(), 0);
}

TEST(TaskScope, DrainedWaitsForRunningTasksWithinItsLimit) {
  VirtualClock clock;
  Owner owner(clock);
  auto task = owner.readLater();

  // The task needs 10 ms, the wait allows 5: the limit ends it.
  std::optional<bool> early;
  auto tooShort = [](TaskScope& s, Clock& c, std::optional<bool>& out) -> QCoro::Task<void> {
    out = co_await s.drained(5ms, c);
  }(owner.scope(), clock, early);
  clock.advance(5ms);
  vornel_test::runTask(std::move(tooShort));
  EXPECT_EQ(early, false);

  std::optional<bool> late;
  auto longEnough = [](TaskScope& s, Clock& c, std::optional<bool>& out) -> QCoro::Task<void> {
    out = co_await s.drained(1000ms, c);
  }(owner.scope(), clock, late);
  clock.advance(5ms);  // the task ends
  EXPECT_EQ(vornel_test::runTask(std::move(task)), 7);
  vornel_test::runTask(std::move(longEnough));
  EXPECT_EQ(late, true);
  EXPECT_EQ(clock.pendingTimers(), 0);  // the limit's timer went with the wait
  EXPECT_TRUE(vornel_test::runTask(owner.scope().drained(1ms, clock)));  // nothing runs
}

TEST(TaskScope, ASleepEndsAtItsDelayOrWhenItsScopeClosesWhicheverComesFirst) {
  VirtualClock clock;
  auto owner = std::make_unique<Owner>(clock);
  auto paused = owner->readAfterPause(10ms);
  clock.advance(9ms);
  EXPECT_FALSE(paused.isReady());
  clock.advance(1ms);
  EXPECT_EQ(vornel_test::runTask(std::move(paused)), 7);

  // Two tasks sleep for an hour; their owner goes. Their timers go with it, and they end from
  // the event loop (not inside the closing call) without the clock moving.
  auto first = owner->readAfterPause(1h);
  auto second = owner->readAfterPause(2h);
  ASSERT_EQ(clock.pendingTimers(), 2);
  owner.reset();
  EXPECT_EQ(clock.pendingTimers(), 0);
  EXPECT_FALSE(first.isReady());
  EXPECT_THROW(vornel_test::runTask(std::move(first)), TaskScopeClosed);
  EXPECT_THROW(vornel_test::runTask(std::move(second)), TaskScopeClosed);
}

}  // namespace
