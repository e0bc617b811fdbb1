// Virtual time: timers fire in deadline order inside `advance`, cancelled ones never fire, and
// coroutines sleeping or racing a limit on a virtual clock resume without real waiting.
#include "core/async/clock.h"

#include <gtest/gtest.h>

#include <QtCore/QElapsedTimer>
#include <string>
#include <vector>

#include "core/async/time_limit.h"
#include "tests/core/async/run_task.h"

namespace {

using namespace std::chrono_literals;

TEST(VirtualClock, FiresDueTimersInDeadlineOrderAndSkipsCancelled) {
  VirtualClock clock;
  const auto start = clock.now();
  std::vector<std::string> fired;
  // Inside a callback the clock stands at that timer's own deadline, not at the end of the
  // advance, so b notes 100 and not 250.
  auto a = clock.singleShot(300ms, [&] { fired.push_back("a@" + std::to_string(clock.steadyNow().count())); });
  auto b = clock.singleShot(100ms, [&] { fired.push_back("b@" + std::to_string(clock.steadyNow().count())); });
  auto c = clock.singleShot(100ms, [&] { fired.push_back("c"); });
  auto d = clock.singleShot(200ms, [&] { fired.push_back("d"); });
  d->cancel();
  // Declared outside the callback because a dropped handle cancels its timer: a handle local to e
  // would end the 50 ms timer before it fell due.
  std::unique_ptr<TimerHandle> chained;
  auto e = clock.singleShot(150ms, [&] {
    // A timer made by a callback fires within the same advance when it falls due.
    chained = clock.singleShot(50ms, [&] { fired.push_back("chained@" + std::to_string(clock.steadyNow().count())); });
  });
  // Runs b and c at 100 ms, e at 150 and the timer e made at 150 + 50 = 200. e notes nothing
  // itself, so four callbacks leave three entries.
  EXPECT_EQ(clock.advance(250ms), 4);
  EXPECT_EQ(fired, (std::vector<std::string>{"b@100", "c", "chained@200"}));
  EXPECT_TRUE(a->active());
  EXPECT_EQ(clock.nextDue(), 50ms);
  a.reset();  // dropping the handle cancels
  EXPECT_EQ(clock.advance(1h), 0);
  EXPECT_EQ(clock.now(), start.addMSecs(250 + 3600 * 1000));
  EXPECT_EQ(clock.nextDue(), -1ms);
}

TEST(VirtualClock, WallTimeMovesAloneWithoutFiringTimers) {
  VirtualClock clock;
  bool fired = false;
  auto t = clock.singleShot(10ms, [&] { fired = true; });
  const auto later = clock.now().addDays(2);
  clock.setWallTime(later);
  EXPECT_EQ(clock.now(), later);
  EXPECT_FALSE(fired);
  // The jump of two days did not count towards the timer, which still needs its full 10 ms of
  // advance.
  clock.advance(10ms);
  EXPECT_TRUE(fired);
  EXPECT_EQ(clock.now(), later.addMSecs(10));
}

// Keeps `clock` by reference while suspended, so the clock has to outlive the task.
QCoro::Task<int> sleepThen(Clock& clock, std::chrono::milliseconds d, int v) {
  co_await clock.sleep(d);
  co_return v;
}

TEST(VirtualClock, SleepAndTimeLimitRunInVirtualTime) {
  vornel_test::qtApp();
  VirtualClock clock;
  QElapsedTimer real;
  real.start();

  bool done = false;
  int value = 0;
  // The captures live in the lambda object, not in the coroutine, so the lambda stays a named
  // local for as long as the task can resume.
  auto runner = [&]() -> QCoro::Task<void> {
    value = co_await sleepThen(clock, 1h, 5);
    done = true;
  };
  auto task = runner();
  clock.advance(59min);
  EXPECT_FALSE(done);
  clock.advance(1min);
  EXPECT_TRUE(done);
  EXPECT_EQ(value, 5);

  std::string outcome;
  auto limited = [&]() -> QCoro::Task<void> {
    try {
      co_await withTimeLimit(sleepThen(clock, 30s, 1), 15s, clock);
      outcome = "value";
    } catch (const TimeLimitExceeded& e) {
      outcome = e.what();
    }
  };
  auto t2 = limited();
  clock.advance(15s);
  EXPECT_EQ(outcome, "Timed out after 15000 ms");
  clock.advance(15s);  // the abandoned task runs to its end, nobody is resumed twice
  EXPECT_EQ(clock.pendingTimers(), 0);

  auto t3 = limited();
  // Passes both deadlines in one call. The limit at 15 s still comes before the sleep's end at 30
  // s, so the outcome does not turn to "value".
  clock.advance(1h);
  EXPECT_EQ(outcome, "Timed out after 15000 ms");
  EXPECT_LT(real.elapsed(), 1000);
}

TEST(SystemClock, SleepsForRealAndTellsUtc) {
  vornel_test::qtApp();
  auto& clock = Clock::system();
  EXPECT_EQ(clock.now().timeSpec(), Qt::UTC);
  const auto before = clock.steadyNow();
  // The real sleep ends only while an event loop turns, which runTask provides.
  EXPECT_EQ(vornel_test::runTask(sleepThen(clock, 20ms, 3)), 3);
  EXPECT_GE(clock.steadyNow() - before, 20ms);
}

}  // namespace
