// Results handed back from other threads: they arrive on the waiting thread, the first answer
// wins, and a job that never answers fails its waiter instead of leaving it hanging.
#include "core/async/job_result.h"

#include <gtest/gtest.h>

#include <QCoro/QCoroTask>
#include <QtCore/QThread>
#include <string>
#include <thread>

#include "tests/core/async/run_task.h"

namespace {

// Awaits the result and notes the thread the coroutine resumed on.
QCoro::Task<std::string> await(JobResult<std::string>& result, QThread** resumedOn) {
  std::string value = co_await result;
  *resumedOn = QThread::currentThread();
  co_return value;
}

TEST(JobResult, ValueFromAnotherThreadResumesOnTheWaitingThread) {
  vornel_test::qtApp();
  JobResult<std::string> result;
  QThread* resumedOn = nullptr;
  auto task = await(result, &resumedOn);
  std::thread([sender = result.sender()] { sender.send("done"); }).join();
  EXPECT_EQ(vornel_test::runTask(std::move(task)), "done");
  EXPECT_EQ(resumedOn, QThread::currentThread());
}

TEST(JobResult, FirstAnswerWins) {
  vornel_test::qtApp();
  JobResult<std::string> result;
  QThread* resumedOn = nullptr;
  auto task = await(result, &resumedOn);
  auto sender = result.sender();
  std::thread([sender] {
    sender.send("first");
    sender.fail("too late");
    sender.send("second");
  }).join();
  EXPECT_EQ(vornel_test::runTask(std::move(task)), "first");
}

// The waiter fails with JobFailed and exactly `text` once `answer` ran on another thread.
void expectFailure(void (*answer)(const JobResultSender<std::string>&), const char* text) {
  JobResult<std::string> result;
  QThread* resumedOn = nullptr;
  auto task = await(result, &resumedOn);
  std::thread([answer, sender = result.sender()] { answer(sender); }).join();
  try {
    vornel_test::runTask(std::move(task));
    ADD_FAILURE() << "no failure";
  } catch (const JobFailed& e) {
    EXPECT_STREQ(e.what(), text);
  }
}

TEST(JobResult, FailureAndLostJobFailTheWaiter) {
  vornel_test::qtApp();
  expectFailure([](const JobResultSender<std::string>& s) { s.fail("layer failed"); },
                "layer failed");
  // Every copy of the sender is dropped on the other thread without an answer.
  expectFailure([](const JobResultSender<std::string>& s) { auto copy = s; },
                "The job ended without a result");
}

TEST(JobResult, ValueArrivingAfterTheWaiterIsGoneIsDropped) {
  vornel_test::qtApp();
  JobResultSender<std::string> sender;
  {
    JobResult<std::string> result;
    sender = result.sender();
  }
  sender.send("late");
  QCoreApplication::processEvents();
  // The sender survives its result and can still be dropped safely; a fresh result works.
  sender = {};
  JobResult<std::string> next;
  QThread* resumedOn = nullptr;
  auto task = await(next, &resumedOn);
  next.sender().send("fresh");
  EXPECT_EQ(vornel_test::runTask(std::move(task)), "fresh");
}

}  // namespace
