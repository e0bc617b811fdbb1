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

}  // namespace
