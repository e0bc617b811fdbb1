// The one process-wide pool of crypto workers. Each worker is a thread with its own Qt event
// loop; a job is a function that carries all its input by value and answers a value (a map,
// or any other value type), which comes back by value into the event loop of the thread that
// queued it.
//
// Waiting jobs sit in a queue of seven priority levels (0 first, then the order of arrival);
// the first idle worker takes the most urgent one. Workers run one job at a time and live
// until the application object goes away. A worker that finds the queue empty after a job
// watches the queue a little longer before it goes back to its event loop (`setLinger`): a
// job queued meanwhile starts at once, without waking a sleeping thread, which costs the
// caller and the job tens of microseconds on a virtual machine. Jobs come in bursts (a page
// of messages, a conversation's back and forth), so the short watch catches most of them;
// it pauses the processor between looks and hands it to any other thread that wants it.
#pragma once

#include <QCoro/QCoroTask>
#include <array>
#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/async/job_result.h"
#include "vessa/value.h"

class QThread;
class CryptoPoolWorker;

class CryptoWorkerPool {
 public:
  static constexpr int kPriorityLevels = 7;
  using Job = std::function<vessa::Map()>;

  // The process's pool: never destroyed, its workers end with the application object.
  static CryptoWorkerPool& instance();

  // A pool of its own (tests); destroying it stops it: waiting jobs fail, running ones end.
  CryptoWorkerPool() = default;
  ~CryptoWorkerPool() { stop(); }
  CryptoWorkerPool(const CryptoWorkerPool&) = delete;
  CryptoWorkerPool& operator=(const CryptoWorkerPool&) = delete;

  // The workers a pool runs for a request: the request, capped at one less than the
  // processors, and never fewer than one.
  static int workerCountFor(int requested, int processors);

  // Starts the workers on the first call in the process (needs the application object);
  // later calls change nothing. Answers the number of workers.
  int start(int requested);
  // 0 before `start`.
  int workerCount() const;

  // Queues a job at a level 0..6 (others are clamped). Completes on the calling thread with
  // the job's map; a job that throws fails the task with JobFailed and its text; a job
  // queued before `start` or after the pool stopped fails with JobFailed.
  QCoro::Task<vessa::Map> run(Job job, int priority);
  // The same for a job answering any other value: it moves across as it is.
  template <typename T>
  QCoro::Task<T> run(std::function<T()> job, int priority);
  // Several jobs queued together (a page of messages), spread over the idle workers at once,
  // answered together in their order with a single wake-up of the caller. A job that throws
  // fails the task with its text once the others have ended.
  template <typename T>
  QCoro::Task<std::vector<T>> runBatch(std::vector<std::function<T()>> jobs, int priority);

  // How long a worker that finished a job watches for the next before it goes back to sleep
  // in its event loop; 0 sends it to sleep at once. The benchmark compares settings.
  static constexpr std::chrono::microseconds kLinger{200};
  static constexpr std::chrono::microseconds kDefaultLinger = kLinger;
  void setLinger(std::chrono::microseconds linger);

 private:
  friend class CryptoPoolWorker;
  // A job and where its answer goes, with the answer's type erased.
  class Work {
   public:
    virtual ~Work() = default;
    // Runs the job and keeps its answer; a job that throws fails with its text.
    virtual void run() = 0;
    // Hands the answer kept by `run` to the waiter.
    virtual void deliver() = 0;
    virtual void fail(std::string error) = 0;
  };
  template <typename T>
  class TypedWork;
  template <typename T>
  struct Batch;
  template <typename T>
  class BatchWork;
  using Entry = std::unique_ptr<Work>;

  void submit(Entry entry, int priority);
  void submitAll(std::vector<Entry> entries, int priority);
  // The most urgent waiting job; the lock is held.
  std::optional<Entry> popLocked();
  // The next job for a worker that ran `done`, or none (the worker is then idle). `done`'s
  // answer goes out on the way, once the worker counts as idle or lingering again: a caller
  // that queues its next job as soon as the answer arrives then finds this worker awake
  // rather than waking another one.
  std::optional<Entry> next(CryptoPoolWorker* worker, Work& done);
  // Returns once a job may be waiting, the pool stops, or `until` passes; the lock is not
  // held.
  void pollForJob(std::chrono::steady_clock::time_point until) const;
  void stop();

  mutable std::mutex mutex_;
  // Changed under the lock; atomic so that lingering workers can watch it without the lock.
  std::atomic<bool> stopped_{false};
  std::vector<QThread*> threads_;
  std::vector<CryptoPoolWorker*> workers_;
  std::vector<CryptoPoolWorker*> idle_;
  std::array<std::deque<Entry>, kPriorityLevels> queue_;
  // Waiting jobs (changed under the lock; lingering workers watch it without the lock), and
  // workers lingering now.
  std::atomic<size_t> queued_{0};
  size_t lingering_ = 0;
  std::atomic<int64_t> lingerMicros_{kDefaultLinger.count()};
};

template <typename T>
class CryptoWorkerPool::TypedWork final : public CryptoWorkerPool::Work {
 public:
  TypedWork(std::function<T()> job, JobResultSender<T> reply)
      : job_(std::move(job)), reply_(std::move(reply)) {}
  void run() override {
    try {
      answer_.emplace(job_());
    } catch (const std::exception& e) {
      failure_ = e.what();
    } catch (...) {
      failure_ = "Crypto job failed";
    }
  }
  void deliver() override {
    if (answer_) {
      reply_.send(std::move(*answer_));
    } else {
      reply_.fail(failure_.value_or("Crypto job failed"));
    }
  }
  void fail(std::string error) override { reply_.fail(std::move(error)); }

 private:
  std::function<T()> job_;
  JobResultSender<T> reply_;
  std::optional<T> answer_;
  std::optional<std::string> failure_;
};

// What the jobs of one batch share: their answers in order, and one sender for all of them.
template <typename T>
struct CryptoWorkerPool::Batch {
  explicit Batch(size_t n, JobResultSender<std::vector<T>> r)
      : answers(n), left(n), reply(std::move(r)) {}
  std::vector<std::optional<T>> answers;
  std::atomic<size_t> left;
  std::mutex failureMutex;
  std::optional<std::string> failure;
  JobResultSender<std::vector<T>> reply;

  // Each job's end; the last one answers for the batch.
  void finish() {
    if (left.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    if (failure) {
      reply.fail(*failure);
      return;
    }
    std::vector<T> out;
    out.reserve(answers.size());
    for (auto& a : answers) out.push_back(std::move(*a));
    reply.send(std::move(out));
  }
  void failWith(std::string error) {
    std::lock_guard lock(failureMutex);
    if (!failure) failure = std::move(error);
  }
};

template <typename T>
class CryptoWorkerPool::BatchWork final : public CryptoWorkerPool::Work {
 public:
  BatchWork(std::function<T()> job, std::shared_ptr<Batch<T>> batch, size_t index)
      : job_(std::move(job)), batch_(std::move(batch)), index_(index) {}
  void run() override {
    try {
      batch_->answers[index_] = job_();
    } catch (const std::exception& e) {
      batch_->failWith(e.what());
    } catch (...) {
      batch_->failWith("Crypto job failed");
    }
  }
  void deliver() override { batch_->finish(); }
  void fail(std::string error) override {
    batch_->failWith(std::move(error));
    batch_->finish();
  }

 private:
  std::function<T()> job_;
  std::shared_ptr<Batch<T>> batch_;
  size_t index_;
};

template <typename T>
QCoro::Task<std::vector<T>> CryptoWorkerPool::runBatch(std::vector<std::function<T()>> jobs,
                                                       int priority) {
  if (jobs.empty()) co_return std::vector<T>{};
  JobResult<std::vector<T>> result;
  auto batch = std::make_shared<Batch<T>>(jobs.size(), result.sender());
  std::vector<Entry> entries;
  entries.reserve(jobs.size());
  for (size_t i = 0; i < jobs.size(); ++i)
    entries.push_back(std::make_unique<BatchWork<T>>(std::move(jobs[i]), batch, i));
  batch.reset();
  submitAll(std::move(entries), priority);
  std::vector<T> reply = co_await result;
  co_return reply;
}

template <typename T>
QCoro::Task<T> CryptoWorkerPool::run(std::function<T()> job, int priority) {
  JobResult<T> result;
  submit(std::make_unique<TypedWork<T>>(std::move(job), result.sender()), priority);
  T reply = co_await result;
  co_return reply;
}
