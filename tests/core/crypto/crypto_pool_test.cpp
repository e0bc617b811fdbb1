// The crypto worker pool and its managers: jobs through the cipher chain on the workers,
// priorities, time limits, the shared pool, probes, benchmarks and the worker function.
#include <gtest/gtest.h>

#include <QCoro/QCoroTask>
#include <QCoro/QCoroTimer>
#include <QtCore/QElapsedTimer>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <semaphore>
#include <set>
#include <stdexcept>
#include <thread>

#include "core/async/clock.h"
#include "core/async/time_limit.h"
#include "core/crypto/crypto_context.h"
#include "core/crypto/crypto_isolate_manager.h"
#include "core/crypto/crypto_worker.h"
#include "core/crypto/crypto_worker_pool.h"
#include "core/crypto/crypto_zaq.h"
#include "core/crypto/provider_probe_result.h"
#include "core/data/records/zaq_data.h"
#include "core/zaq/channel_zaq_profile.h"
#include "core/zaq/zaq_errors.h"
#include "core/zaq/zaq_key_schedule.h"
#include "tests/core/async/run_task.h"

namespace {

using namespace std::chrono_literals;
using Bytes = vessa::Bytes;

const std::string kUuid = "3f2a9c1e-7b4d-4e8a-9f10-2c5d6e7f8a9b";

// A channel's cipher sequence and job parameters for a combo.
struct Channel {
  std::vector<int> ciphers;
  vessa::Map params;
};

Channel channelFor(int64_t combo, int64_t iterations = 1) {
  const ZAQData zaq(combo, iterations);
  const ChannelZaqProfile profile = ChannelZaqProfile::fromZaqData(&zaq);
  return {profile.cipherSequence(),
          ZaqKeySchedule::buildMessageParams(profile.params(), &zaq, kUuid, true).params};
}

Bytes payload(size_t n) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i * 7);
  return b;
}

template <typename T>
T run(QCoro::Task<T> task) {
  return vornel_test::runTask(std::move(task));
}

CryptoIsolateManager& initialized(CryptoIsolateManager& manager) {
  run(manager.initialize());
  return manager;
}

// Holds every worker of the pool in a job until released one worker at a time.
class WorkerBlock {
 public:
  WorkerBlock() : workers_(CryptoWorkerPool::instance().workerCount()) {
    for (int i = 0; i < workers_; ++i) {
      tasks_.push_back(CryptoWorkerPool::instance().run(
          [gate = gate_, started = started_] {
            ++*started;
            gate->acquire();
            return vessa::Map{};
          },
          CryptoJobPriority::highest));
    }
    // Every worker has taken its blocker before anything else is queued.
    QElapsedTimer clock;
    clock.start();
    while (*started_ < workers_ && clock.elapsed() < 5000) std::this_thread::sleep_for(1ms);
    EXPECT_EQ(*started_, workers_);
  }
  ~WorkerBlock() { releaseAll(); }
  void releaseOne() { gate_->release(); }
  void releaseAll() {
    gate_->release(workers_ - released_);
    released_ = workers_;
    for (auto& t : tasks_) run(std::move(t));
    tasks_.clear();
  }
  int workers() const { return workers_; }

 private:
  int workers_;
  int released_ = 0;
  std::shared_ptr<std::counting_semaphore<64>> gate_ =
      std::make_shared<std::counting_semaphore<64>>(0);
  std::shared_ptr<std::atomic<int>> started_ = std::make_shared<std::atomic<int>>(0);
  std::vector<QCoro::Task<vessa::Map>> tasks_;
};

TEST(CryptoWorkerPool, WorkerCountRule) {
  const struct {
    int requested, processors, workers;
  } cases[] = {{4, 16, 4}, {4, 5, 4}, {4, 4, 3}, {4, 2, 1}, {4, 1, 1}, {4, 0, 1}, {1, 8, 1}};
  for (const auto& c : cases)
    EXPECT_EQ(CryptoWorkerPool::workerCountFor(c.requested, c.processors), c.workers)
        << c.requested << " on " << c.processors;
}

// A batch spreads over the workers and answers in its own order; one failing job fails the
// batch with its text, but only once every other job has run.
TEST(CryptoWorkerPool, BatchAnswersInOrderAndFailsWhole) {
  vornel_test::qtApp();
  CryptoIsolateManager manager;
  initialized(manager);
  CryptoWorkerPool& pool = CryptoWorkerPool::instance();
  auto threads = std::make_shared<std::mutex>();
  auto seen = std::make_shared<std::set<std::thread::id>>();
  std::vector<std::function<int()>> jobs;
  for (int i = 0; i < 24; ++i) {
    jobs.push_back([i, threads, seen] {
      std::this_thread::sleep_for(2ms);
      std::lock_guard lock(*threads);
      seen->insert(std::this_thread::get_id());
      return i * i;
    });
  }
  const std::vector<int> squares = run(pool.runBatch(std::move(jobs), 2));
  ASSERT_EQ(squares.size(), 24u);
  for (int i = 0; i < 24; ++i) EXPECT_EQ(squares[i], i * i);
  EXPECT_GE(static_cast<int>(seen->size()), std::min(2, pool.workerCount()));
  EXPECT_FALSE(seen->count(std::this_thread::get_id()));

  auto ran = std::make_shared<std::atomic<int>>(0);
  std::vector<std::function<int()>> failing;
  for (int i = 0; i < 6; ++i) {
    failing.push_back([i, ran]() -> int {
      ++*ran;
      if (i == 1) throw std::runtime_error("page entry 1 broke");
      std::this_thread::sleep_for(5ms);
      return i;
    });
  }
  try {
    run(pool.runBatch(std::move(failing), 2));
    ADD_FAILURE() << "the batch did not fail";
  } catch (const JobFailed& e) {
    EXPECT_STREQ(e.what(), "page entry 1 broke");
  }
  EXPECT_EQ(ran->load(), 6);
  EXPECT_TRUE(run(pool.runBatch(std::vector<std::function<int()>>{}, 2)).empty());
}

// A pool stopped with a batch in flight: the jobs running end, the waiting ones never run, and
// the caller hears of it once, with the pool's text, instead of waiting forever.
TEST(CryptoWorkerPool, StoppedWithABatchInFlight) {
  vornel_test::qtApp();
  auto pool = std::make_unique<CryptoWorkerPool>();
  const int workers = pool->start(2);
  CryptoWorkerPool* stopping = pool.get();
  auto ran = std::make_shared<std::atomic<int>>(0);
  std::vector<std::function<int()>> jobs;
  for (int i = 0; i < workers + 3; ++i) {
    jobs.push_back([i, ran, stopping] {
      ++*ran;
      // Held until the pool is stopping: it has taken its waiting jobs back by then.
      while (stopping->workerCount() > 0) std::this_thread::sleep_for(1ms);
      return i;
    });
  }
  auto pending = pool->runBatch(std::move(jobs), 2);
  QElapsedTimer clock;
  clock.start();
  while (*ran < workers && clock.elapsed() < 5000) std::this_thread::sleep_for(1ms);
  ASSERT_EQ(ran->load(), workers);
  pool.reset();
  EXPECT_EQ(ran->load(), workers);
  try {
    run(std::move(pending));
    ADD_FAILURE() << "the batch did not fail";
  } catch (const JobFailed& e) {
    EXPECT_STREQ(e.what(), "The crypto worker pool is not running");
  }
  // A pool that never started refuses work at once.
  CryptoWorkerPool idle;
  EXPECT_THROW(run(idle.runBatch(std::vector<std::function<int()>>{[] { return 1; }}, 2)),
               JobFailed);
}

// A batch wakes its caller early once little work seems left. Here the first job ends at
// once while the others take longer: held until long after the caller gave up watching (the
// answer is posted), or a few tens of microseconds each (mostly handed over while it
// watches). Either way the caller gets every answer in order, or a job's failure, and never
// an early empty answer.
TEST(CryptoWorkerPool, CallerWokenEarlyStillGetsTheWholeBatch) {
  vornel_test::qtApp();
  auto pool = std::make_unique<CryptoWorkerPool>();
  const int workers = pool->start(2);
  const struct {
    bool heldLong, oneThrows;
  } cases[] = {{true, false}, {true, true}, {false, false}, {false, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.heldLong ? "held long" : "short jobs") +
                 (c.oneThrows ? ", one throws" : ""));
    auto gate = std::make_shared<std::counting_semaphore<64>>(0);
    auto ran = std::make_shared<std::atomic<int>>(0);
    const int later = workers + 2;
    std::vector<std::function<int()>> jobs;
    jobs.push_back([ran] {
      ++*ran;
      return 100;
    });
    for (int i = 1; i <= later; ++i) {
      jobs.push_back([i, gate, ran, c]() -> int {
        if (c.heldLong) {
          gate->acquire();
        } else {
          const auto until = std::chrono::steady_clock::now() + 40us;
          while (std::chrono::steady_clock::now() < until) {
          }
        }
        ++*ran;
        if (c.oneThrows && i == 2) throw std::runtime_error("later entry broke");
        return 100 + i;
      });
    }
    auto pending = pool->runBatch(std::move(jobs), 2);
    if (c.heldLong) {
      QElapsedTimer clock;
      clock.start();
      // The quick job ends and its early wake-up is handled (the caller's watch included).
      while (*ran < 1 && clock.elapsed() < 5000) std::this_thread::sleep_for(1ms);
      for (int i = 0; i < 5; ++i) {
        QCoreApplication::processEvents();
        std::this_thread::sleep_for(1ms);
      }
      EXPECT_FALSE(pending.isReady());
      gate->release(later);
    }
    if (c.oneThrows) {
      try {
        run(std::move(pending));
        ADD_FAILURE() << "the batch did not fail";
      } catch (const JobFailed& e) {
        EXPECT_STREQ(e.what(), "later entry broke");
      }
    } else {
      const std::vector<int> answers = run(std::move(pending));
      ASSERT_EQ(answers.size(), static_cast<size_t>(later + 1));
      for (int i = 0; i <= later; ++i) EXPECT_EQ(answers[i], 100 + i);
    }
    EXPECT_EQ(ran->load(), later + 1);
  }
}

// A worker counts as free again before its answer goes out, so a caller that queues its next
// job as soon as the answer arrives hands it to the same worker, lingering or not, instead of
// waking another one. A pool stopped while a worker lingers (here for an hour) ends at once.
TEST(CryptoWorkerPool, BackToBackJobsStayOnOneWorker) {
  vornel_test::qtApp();
  auto pool = std::make_unique<CryptoWorkerPool>();
  pool->start(3);
  const auto threadOf = [] { return std::hash<std::thread::id>{}(std::this_thread::get_id()); };
  for (auto linger : {0us, CryptoWorkerPool::kLinger, std::chrono::microseconds(1h)}) {
    SCOPED_TRACE("linger " + std::to_string(linger.count()));
    pool->setLinger(linger);
    std::set<size_t> threads;
    for (int i = 0; i < 20; ++i)
      threads.insert(run(pool->run(std::function<size_t()>(threadOf), 2)));
    EXPECT_EQ(threads.size(), 1u);
    EXPECT_FALSE(threads.count(threadOf()));
  }
  pool.reset();
}

TEST(CryptoIsolateManager, UseBeforeInitializeFails) {
  vornel_test::qtApp();
  CryptoIsolateManager manager;
  try {
    run(manager.encrypt(payload(4), kUuid, {12}, true, std::nullopt, vessa::Map{}));
    FAIL() << "ran";
  } catch (const ZaqStateError& e) {
    EXPECT_STREQ(e.what(), "CryptoIsolateManager must be initialized before use");
  }
  EXPECT_THROW(run(manager.probeProviders()), ZaqStateError);
  EXPECT_EQ(manager.metrics().errors, 0);
}

TEST(CryptoIsolateManager, EncryptDecryptThroughTheChain) {
  vornel_test::qtApp();
  CryptoIsolateManager manager;
  initialized(manager);
  int64_t counter = 0;
  for (int64_t combo : {0, 1, 5, 9, 12}) {
    const Channel ch = channelFor(combo, combo == 9 ? 2 : 1);
    for (size_t size : {0, 100, 70000}) {
      const Bytes plain = payload(size);
      const CryptoResult enc =
          run(manager.encrypt(plain, kUuid, ch.ciphers, false, counter, ch.params, counter));
      ASSERT_TRUE(enc.isSuccess()) << combo << ": " << enc.errorText().value_or("");
      EXPECT_EQ(enc.workerId().rfind(CryptoWorker::kWorkerIdPrefix, 0), 0u);
      if (combo != 0) {
        EXPECT_NE(enc.data(), plain);
      }
      const CryptoResult dec =
          run(manager.decrypt(enc.data(), kUuid, ch.ciphers, counter, ch.params, counter));
      ASSERT_TRUE(dec.isSuccess()) << combo << ": " << dec.errorText().value_or("");
      EXPECT_EQ(dec.data(), plain) << combo << " " << size;
      ++counter;
    }
  }
  EXPECT_EQ(manager.metrics().encryptions, counter);
  EXPECT_EQ(manager.metrics().decryptions, counter);
  EXPECT_EQ(manager.metrics().immediateEncryptions, 0);

  // A damaged ciphertext answers an error result; the manager itself does not fail.
  const Channel ch = channelFor(5);
  CryptoResult enc = run(manager.encrypt(payload(10), kUuid, ch.ciphers, true, 1, ch.params, 1));
  ASSERT_TRUE(enc.isSuccess());
  EXPECT_EQ(manager.metrics().immediateEncryptions, 1);
  Bytes damaged = enc.data();
  damaged[damaged.size() / 2] ^= 1;
  const CryptoResult dec = run(manager.decrypt(damaged, kUuid, ch.ciphers, 1, ch.params, 1));
  EXPECT_FALSE(dec.isSuccess());
  EXPECT_TRUE(dec.data().empty());
  EXPECT_NE(dec.errorText().value_or("").find("authentication failed"), std::string::npos)
      << dec.errorText().value_or("");
  EXPECT_NE(dec.workerId(), CryptoResult::kManagerWorkerId);
  EXPECT_EQ(manager.metrics().errors, 1);
}

// A page's decryptions as one batch: each result is what its single job answers, in the page's
// order, and a broken message fails alone; workers that wait for the next job lose none.
TEST(CryptoIsolateManager, BatchAnswersAsSingleJobsInOrder) {
  vornel_test::qtApp();
  CryptoIsolateManager manager;
  initialized(manager);
  const Channel ch = channelFor(5);
  const size_t sizes[] = {0, 1, 300, 1024, 4096, 70000, 17, 65536};
  constexpr size_t kBroken = 3;
  std::vector<Bytes> plains;
  std::vector<Bytes> sealed;
  for (size_t i = 0; i < std::size(sizes); ++i) {
    plains.push_back(payload(sizes[i]));
    const CryptoResult enc = run(manager.encrypt(plains[i], kUuid, ch.ciphers, false,
                                                 static_cast<int64_t>(i), ch.params, 0));
    ASSERT_TRUE(enc.isSuccess());
    sealed.push_back(enc.data());
  }
  sealed[kBroken][sealed[kBroken].size() / 2] ^= 1;
  for (auto linger : {0us, CryptoWorkerPool::kLinger}) {
    SCOPED_TRACE("linger " + std::to_string(linger.count()));
    CryptoWorkerPool::instance().setLinger(linger);
    const CryptoMetrics before = manager.metrics();
    std::vector<CryptoOperation> ops;
    std::vector<std::string> ids;
    for (size_t i = 0; i < sealed.size(); ++i) {
      ops.push_back(CryptoOperation::decrypt(sealed[i], kUuid, ch.ciphers,
                                             static_cast<int64_t>(i), ch.params, 0));
      ids.push_back(ops.back().id());
    }
    const std::vector<CryptoResult> results = run(manager.runBatch(std::move(ops)));
    ASSERT_EQ(results.size(), sealed.size());
    for (size_t i = 0; i < sealed.size(); ++i) {
      EXPECT_EQ(results[i].operationId(), ids[i]);
      const CryptoResult single = run(manager.decrypt(
          sealed[i], kUuid, ch.ciphers, static_cast<int64_t>(i), ch.params, 0));
      EXPECT_EQ(results[i].isSuccess(), single.isSuccess()) << i;
      EXPECT_EQ(results[i].data(), single.data()) << i;
      EXPECT_EQ(results[i].errorText(), single.errorText()) << i;
      if (i == kBroken) {
        EXPECT_NE(results[i].errorText().value_or("").find("authentication failed"),
                  std::string::npos);
        EXPECT_NE(results[i].workerId(), CryptoResult::kManagerWorkerId);
      } else {
        EXPECT_EQ(results[i].data(), plains[i]) << i;
      }
    }
    // The batch and the single jobs each: every success and the one failure.
    EXPECT_EQ(manager.metrics().decryptions - before.decryptions,
              2 * static_cast<int64_t>(sealed.size() - 1));
    EXPECT_EQ(manager.metrics().errors - before.errors, 2);
  }
  CryptoWorkerPool::instance().setLinger(CryptoWorkerPool::kDefaultLinger);
  EXPECT_TRUE(run(manager.runBatch({})).empty());
}

// Jobs and contexts share one parameter map instead of copying it per message; the jobs keep
// it alive after every other owner let it go, and read it as a copy would be read.
TEST(CryptoIsolateManager, JobsShareOneParameterMap) {
  vornel_test::qtApp();
  CryptoIsolateManager manager;
  initialized(manager);
  const Channel ch = channelFor(5);
  std::vector<Bytes> plains;
  std::vector<Bytes> sealed;
  for (size_t size : {0, 300, 70000}) {
    plains.push_back(payload(size));
    const CryptoResult enc = run(manager.encrypt(plains.back(), kUuid, ch.ciphers, false, 1,
                                                 vessa::Map(ch.params), 1));
    ASSERT_TRUE(enc.isSuccess());
    sealed.push_back(enc.data());
  }
  CryptoOperation::Params shared = CryptoOperation::shareParams(vessa::Map(ch.params));
  const vessa::Map* map = shared.get();
  const CryptoContext context(kUuid, 1, false, ch.ciphers, shared, 1);
  const CryptoContext copy = context;
  EXPECT_EQ(copy.sharedParams().get(), map);
  std::vector<CryptoOperation> ops;
  for (const Bytes& s : sealed) {
    ops.push_back(CryptoOperation::decrypt(s, kUuid, ch.ciphers, 1, copy.sharedParams(), 1));
    EXPECT_EQ(&ops.back().params(), map);
  }
  auto batch = manager.runBatch(std::move(ops));
  shared.reset();
  const std::vector<CryptoResult> results = run(std::move(batch));
  ASSERT_EQ(results.size(), plains.size());
  for (size_t i = 0; i < plains.size(); ++i) {
    ASSERT_TRUE(results[i].isSuccess()) << i << ": " << results[i].errorText().value_or("");
    EXPECT_EQ(results[i].data(), plains[i]) << i;
  }
  // The other way round, one job at a time: sealed with a shared map nobody else holds, opened
  // with a copy.
  const CryptoResult enc = run(manager.encrypt(plains[1], kUuid, ch.ciphers, false, 2,
                                               CryptoOperation::shareParams(ch.params), 2));
  ASSERT_TRUE(enc.isSuccess());
  const CryptoResult dec =
      run(manager.decrypt(enc.data(), kUuid, ch.ciphers, 2, vessa::Map(ch.params), 2));
  ASSERT_TRUE(dec.isSuccess()) << dec.errorText().value_or("");
  EXPECT_EQ(dec.data(), plains[1]);
  // No map at all reads as an empty one, which holds no key: an error result, not a crash.
  const CryptoContext none(kUuid, 0, false, ch.ciphers, CryptoOperation::Params(), 0);
  EXPECT_TRUE(none.params().empty());
  const CryptoResult keyless =
      run(manager.decrypt(sealed[1], kUuid, ch.ciphers, 1, none.sharedParams(), 1));
  EXPECT_FALSE(keyless.isSuccess());
}

// The batch's owner goes away while its jobs wait for workers: the caller gets TaskScopeClosed
// rather than a resumption into the freed facade or manager.
TEST(CryptoIsolateManager, OwnerDestroyedWhileABatchIsInFlight) {
  vornel_test::qtApp();
  auto zaq = std::make_unique<CryptoZaq>();
  const Channel ch = channelFor(5);
  const CryptoContext context(kUuid, 1, false, ch.ciphers, ch.params, 1);
  const Bytes sealed = run(zaq->encrypt(vessa::Map{{"text", "hi"}}, context));
  ASSERT_EQ(run(zaq->decryptAll({{sealed, context}}))[0].message, (vessa::Map{{"text", "hi"}}));
  WorkerBlock block;
  auto pending = zaq->decryptAll({{sealed, context}, {sealed, context}});
  EXPECT_FALSE(pending.isReady());
  zaq.reset();
  block.releaseAll();
  EXPECT_THROW(run(std::move(pending)), TaskScopeClosed);
}

// A batch stuck behind busy workers answers at its time limit, on the manager's clock: every
// operation gets a manager error of its own and counts as one. The jobs still run later and
// read their operations then; their late answers change nothing, and the next batch works.
TEST(CryptoIsolateManager, StuckBatchAnswersAtItsTimeLimit) {
  vornel_test::qtApp();
  VirtualClock clock;
  CryptoIsolateManager::TimeLimits limits;
  limits.job = 30s;
  CryptoIsolateManager manager(limits, clock);
  initialized(manager);
  const Channel ch = channelFor(5);
  const Bytes sealed =
      run(manager.encrypt(payload(700), kUuid, ch.ciphers, false, 1, ch.params, 0)).data();
  const auto batchOf = [&](int n) {
    std::vector<CryptoOperation> ops;
    for (int i = 0; i < n; ++i)
      ops.push_back(CryptoOperation::decrypt(sealed, kUuid, ch.ciphers, 1, ch.params, 0));
    return ops;
  };
  {
    WorkerBlock block;
    std::vector<CryptoOperation> ops = batchOf(3);
    std::vector<std::string> ids;
    for (const CryptoOperation& op : ops) ids.push_back(op.id());
    auto pending = manager.runBatch(std::move(ops));
    clock.advance(29999ms);
    EXPECT_FALSE(pending.isReady());
    clock.advance(1ms);
    ASSERT_TRUE(pending.isReady());
    const std::vector<CryptoResult> late = run(std::move(pending));
    ASSERT_EQ(late.size(), 3u);
    for (size_t i = 0; i < late.size(); ++i) {
      EXPECT_FALSE(late[i].isSuccess());
      EXPECT_EQ(late[i].operationId(), ids[i]);
      EXPECT_EQ(late[i].workerId(), CryptoResult::kManagerWorkerId);
      EXPECT_EQ(late[i].errorText(), "Timed out after 30000 ms");
    }
    EXPECT_EQ(manager.metrics().errors, 3);
  }
  const std::vector<CryptoResult> next = run(manager.runBatch(batchOf(2)));
  ASSERT_EQ(next.size(), 2u);
  for (const CryptoResult& r : next) EXPECT_EQ(r.data(), payload(700));
  run(QCoro::sleepFor(20ms));
  EXPECT_EQ(manager.metrics().errors, 3);
  EXPECT_EQ(manager.metrics().decryptions, 2);
}

TEST(CryptoIsolateManager, OwnMessageOvertakesWaitingJobs) {
  vornel_test::qtApp();
  CryptoIsolateManager messages;
  CryptoIsolateManager attachments;
  initialized(messages);
  initialized(attachments);
  std::vector<std::string> order;
  auto note = [&order](CryptoIsolateManager& m, Bytes data, bool own,
                       std::string label) -> QCoro::Task<void> {
    const Channel c = channelFor(9);
    const CryptoResult r =
        co_await m.encrypt(std::move(data), kUuid, c.ciphers, own, std::nullopt, c.params);
    EXPECT_TRUE(r.isSuccess());
    order.push_back(std::move(label));
  };
  WorkerBlock block;
  std::vector<QCoro::Task<void>> jobs;
  for (int i = 0; i < 3; ++i)
    jobs.push_back(note(attachments, payload(50000), false, "file" + std::to_string(i)));
  jobs.push_back(note(messages, payload(40), true, "own"));
  // One worker comes free: it takes the own message first, then the files in turn.
  block.releaseOne();
  for (auto& j : jobs) run(std::move(j));
  EXPECT_EQ(order, (std::vector<std::string>{"own", "file0", "file1", "file2"}));
  EXPECT_EQ(messages.metrics().immediateEncryptions, 1);
  EXPECT_EQ(attachments.metrics().encryptions, 3);
  EXPECT_EQ(attachments.metrics().immediateEncryptions, 0);
}

TEST(CryptoIsolateManager, JobOverItsLimitAnswersAnErrorAndThePoolStaysUsable) {
  vornel_test::qtApp();
  CryptoIsolateManager::TimeLimits limits;
  limits.job = 150ms;
  CryptoIsolateManager manager(limits);
  initialized(manager);
  const Channel ch = channelFor(5);
  {
    WorkerBlock block;
    const CryptoResult late =
        run(manager.encrypt(payload(10), kUuid, ch.ciphers, true, 1, ch.params, 1));
    EXPECT_FALSE(late.isSuccess());
    EXPECT_EQ(late.workerId(), "manager_error");
    EXPECT_EQ(late.errorText(), "Timed out after 150 ms");
    EXPECT_GE(late.processingTime(), 150ms);
    EXPECT_LT(late.processingTime(), 5s);
    EXPECT_EQ(manager.metrics().errors, 1);
    EXPECT_EQ(manager.metrics().encryptions, 0);
  }
  // The abandoned job has run by now (the block's release waits for the workers); its late
  // reply changed nothing, and the next job goes through.
  const CryptoResult next =
      run(manager.encrypt(payload(10), kUuid, ch.ciphers, true, 2, ch.params, 2));
  EXPECT_TRUE(next.isSuccess());
  run(QCoro::sleepFor(50ms));
  EXPECT_EQ(manager.metrics().errors, 1);
  EXPECT_EQ(manager.metrics().encryptions, 1);
  EXPECT_NE(manager.metrics().toString().find("encryptions: 1, decryptions: 0, errors: 1,"),
            std::string::npos);
}

TEST(CryptoIsolateManager, ManagersShareOnePool) {
  vornel_test::qtApp();
  CryptoIsolateManager first;
  initialized(first);
  const int workers = CryptoWorkerPool::instance().workerCount();
  EXPECT_GE(workers, 1);
  EXPECT_LE(workers, CryptoIsolateManager::kRequestedWorkers);
  CryptoIsolateManager second;
  initialized(second);
  EXPECT_EQ(CryptoWorkerPool::instance().workerCount(), workers);
  EXPECT_EQ(CryptoWorkerPool::instance().start(8), workers);

  // While the pool's workers are held, the second manager's job waits for them: it has no
  // workers of its own.
  const Channel ch = channelFor(5);
  WorkerBlock block;
  auto pending = second.encrypt(payload(10), kUuid, ch.ciphers, false, 1, ch.params, 1);
  run(QCoro::sleepFor(100ms));
  EXPECT_FALSE(pending.isReady());
  block.releaseOne();
  EXPECT_TRUE(run(std::move(pending)).isSuccess());
}

TEST(CryptoIsolateManager, ProbeReportsTheProvidersOfAWorker) {
  vornel_test::qtApp();
  CryptoIsolateManager manager;
  initialized(manager);
  EXPECT_FALSE(manager.lastProviderStatus().has_value());
  const ZaqProviderStatus status = run(manager.probeProviders());
  ASSERT_EQ(status.results().size(), 2u);
  EXPECT_EQ(status.results()[0].provider(), ZaqCryptoProvider::cryptography);
  EXPECT_TRUE(status.results()[0].available());
  EXPECT_EQ(status.results()[1].provider(), ZaqCryptoProvider::wolfssl);
  // The native library is linked in: a worker starts it on its first job.
  EXPECT_TRUE(status.results()[1].available());
  EXPECT_TRUE(status.isFullyHealthy());
  ASSERT_TRUE(manager.lastProviderStatus().has_value());
  EXPECT_EQ(manager.lastProviderStatus()->results().size(), 2u);
  EXPECT_EQ(manager.metrics().encryptions + manager.metrics().errors, 0);
}

TEST(CryptoIsolateManager, BenchmarkRunsOnAWorker) {
  vornel_test::qtApp();
  CryptoIsolateManager manager;  // initialised by the benchmark itself
  ZaqBenchmarkConfig config;
  config.providers = {ZaqCryptoProvider::cryptography};
  config.payloadSizes = {64};
  config.iterations = 1;
  config.combos = {0, 5};
  const ZaqBenchmarkResult result = run(manager.runBenchmark(config));
  EXPECT_TRUE(manager.isInitialized());
  EXPECT_EQ(result.toJson().find(vessa::Value("routerBenchmarks"))->asList().size(), 1u);

  config.iterations = 0;  // refused by the worker
  try {
    run(manager.runBenchmark(config));
    FAIL() << "ran";
  } catch (const ZaqStateError& e) {
    EXPECT_EQ(std::string(e.what()).rfind("Benchmark failed: ", 0), 0u) << e.what();
    EXPECT_GT(std::string(e.what()).size(), std::string("Benchmark failed: ").size());
  }
  EXPECT_EQ(manager.metrics().errors, 0);
}

// ---- the worker function, on a thread of the test's own ----

void failingNativeStart() { throw std::runtime_error("libzaq_cryptography.so: cannot open"); }

TEST(CryptoWorker, WithoutTheNativeLibraryJobsRunOnSoftware) {
  const Channel ch = channelFor(1);  // a combo that names the native provider
  std::thread([&] {
    CryptoWorker::setNativeStartForThisThread(&failingNativeStart);
    const vessa::Map reply = CryptoWorker::cryptoWorkerFunction(
        CryptoOperation::encrypt(payload(300), kUuid, ch.ciphers, false, 1, ch.params, 77).toMap());
    const CryptoResult enc = CryptoResult::fromMap(reply);
    ASSERT_TRUE(enc.isSuccess()) << enc.errorText().value_or("");
    const CryptoResult dec = CryptoResult::fromMap(CryptoWorker::cryptoWorkerFunction(
        CryptoOperation::decrypt(enc.data(), kUuid, ch.ciphers, 1, ch.params, 77).toMap()));
    EXPECT_EQ(dec.data(), payload(300));

    // A later attempt keeps the first failure's text.
    EXPECT_EQ(CryptoWorker::ensureWolfSslInitialized(), "libzaq_cryptography.so: cannot open");
    const vessa::Map probe = CryptoWorker::cryptoWorkerFunction(CryptoOperation::probe().toMap());
    EXPECT_EQ(*probe.find(vessa::Value("operationId")),
              vessa::Value("probe_" + CryptoWorker::workerId()));
    const auto& probes = probe.find(vessa::Value("probes"))->asList();
    ASSERT_EQ(probes.size(), 2u);
    const auto native = ZaqProviderProbeResult::fromMap(probes[1].asMap());
    EXPECT_EQ(native.provider(), ZaqCryptoProvider::wolfssl);
    EXPECT_FALSE(native.available());
    EXPECT_EQ(native.error(), "libzaq_cryptography.so: cannot open");
    EXPECT_TRUE(ZaqProviderProbeResult::fromMap(probes[0].asMap()).available());
  }).join();
}

TEST(CryptoWorker, BadJobsAnswerErrorReplies) {
  std::thread([] {
    vessa::Map unknownType = CryptoOperation::probe().toMap();
    unknownType.set("type", "shred");
    const CryptoResult r = CryptoResult::fromMap(CryptoWorker::cryptoWorkerFunction(unknownType));
    EXPECT_FALSE(r.isSuccess());
    EXPECT_NE(r.errorText().value_or("").find("Invalid OperationType: shred"), std::string::npos);
    EXPECT_EQ(r.operationId(), unknownType.find(vessa::Value("id"))->asText());
    EXPECT_EQ(r.workerId(), CryptoWorker::workerId());

    vessa::Map noId = unknownType;
    noId.erase(vessa::Value("id"));
    EXPECT_EQ(CryptoResult::fromMap(CryptoWorker::cryptoWorkerFunction(noId)).operationId(),
              "unknown");

    // A cipher id no provider runs.
    const vessa::Map job =
        CryptoOperation::encrypt(payload(5), kUuid, {99}, false, 1, channelFor(5).params).toMap();
    const CryptoResult noCipher = CryptoResult::fromMap(CryptoWorker::cryptoWorkerFunction(job));
    EXPECT_FALSE(noCipher.isSuccess());
    EXPECT_TRUE(noCipher.stackTrace().has_value());
  }).join();
}

}  // namespace
