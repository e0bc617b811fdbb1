// The shared time limit: a task that finishes in time gives its value or its failure; a slow
// one gives TimeLimitExceeded while it runs on to its end, and its late value goes nowhere.
#include "core/async/time_limit.h"

#include <gtest/gtest.h>

#include <QCoro/QCoroTask>
#include <QCoro/QCoroTimer>
#include <QtCore/QElapsedTimer>
#include <stdexcept>

#include "tests/core/async/run_task.h"

namespace {

using namespace std::chrono_literals;

QCoro::Task<int> valueAfter(std::chrono::milliseconds delay, int value, bool* finished = nullptr) {
  co_await QCoro::sleepFor(delay);
  if (finished) *finished = true;
  co_return value;
}

QCoro::Task<int> failAfter(std::chrono::milliseconds delay) {
  co_await QCoro::sleepFor(delay);
  throw std::invalid_argument("bad input");
}

QCoro::Task<void> nothingAfter(std::chrono::milliseconds delay, bool* finished = nullptr) {
  co_await QCoro::sleepFor(delay);
  if (finished) *finished = true;
}

TEST(TimeLimit, TaskWithinTheLimitGivesItsOutcome) {
  vornel_test::qtApp();
  EXPECT_EQ(vornel_test::runTask(withTimeLimit(valueAfter(5ms, 42), 2s)), 42);
  // Already finished before the race starts.
  EXPECT_EQ(vornel_test::runTask(withTimeLimit(valueAfter(0ms, 7), 2s)), 7);
  EXPECT_THROW(vornel_test::runTask(withTimeLimit(failAfter(5ms), 2s)), std::invalid_argument);
  QElapsedTimer clock;
  clock.start();
  vornel_test::runTask(withTimeLimit(nothingAfter(5ms), 2s));
  EXPECT_LT(clock.elapsed(), 1000);
}

TEST(TimeLimit, SlowTaskTimesOutAndRunsOnToItsEnd) {
  vornel_test::qtApp();
  bool finished = false;
  QElapsedTimer clock;
  clock.start();
  try {
    vornel_test::runTask(withTimeLimit(valueAfter(300ms, 1, &finished), 50ms));
    FAIL() << "no time-out";
  } catch (const TimeLimitExceeded& e) {
    EXPECT_STREQ(e.what(), "Timed out after 50 ms");
    EXPECT_EQ(e.limit(), 50ms);
  }
  EXPECT_GE(clock.elapsed(), 50);
  EXPECT_LT(clock.elapsed(), 300);
  EXPECT_FALSE(finished);
  // The abandoned task still completes; nobody is resumed a second time.
  vornel_test::runTask(QCoro::sleepFor(400ms));
  EXPECT_TRUE(finished);
}

TEST(TimeLimit, VoidTaskTimesOut) {
  vornel_test::qtApp();
  bool finished = false;
  EXPECT_THROW(vornel_test::runTask(withTimeLimit(nothingAfter(200ms, &finished), 20ms)),
               TimeLimitExceeded);
  // The abandoned task ends within the test, not suspended past the program's end.
  vornel_test::runTask(QCoro::sleepFor(300ms));
  EXPECT_TRUE(finished);
}

}  // namespace
