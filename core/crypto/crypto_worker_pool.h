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
#include <algorithm>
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
  // answered together in their order. A job that throws fails the task with its text once the
  // others have ended. The caller's thread is woken shortly before the batch is expected to
  // end and then watches for at most `kCallerLinger`, while the last job hands the answer
  // over directly: a thread left asleep until the answer itself arrives takes tens of
  // microseconds to run again on a virtual machine, a good part of a page's time.
  template <typename T>
  QCoro::Task<std::vector<T>> runBatch(std::vector<std::function<T()>> jobs, int priority);
  // The same for `count` jobs that one function runs by their index (0 .. count - 1): the
  // caller hands over no function per job.
  template <typename T>
  QCoro::Task<std::vector<T>> runBatch(size_t count, std::function<T(size_t)> job, int priority);

  // How long a worker that finished a job watches for the next before it goes back to sleep
  // in its event loop; 0 sends it to sleep at once. The benchmark compares settings.
  static constexpr std::chrono::microseconds kLinger{200};
  static constexpr std::chrono::microseconds kDefaultLinger = kLinger;
  void setLinger(std::chrono::microseconds linger);

  // How long before a batch's expected end its caller is woken (about what a sleeping thread
  // needs to run again here), and how long the caller then watches for the answer at most.
  static constexpr std::chrono::microseconds kCallerWakeLead{100};
  static constexpr std::chrono::microseconds kCallerLinger{200};

  // One look of a thread that only waits for memory to change: the processor saves power and
  // leaves more to another thread on the same core.
  static void pauseProcessor();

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
  template <typename T>
  struct Handover;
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
  // Returns once `ready()` holds or `until` passes, keeping the thread awake meanwhile.
  template <typename Ready>
  static void watch(Ready ready, std::chrono::steady_clock::time_point until);
  // Takes the pool's lock, looking for it a little before waiting in the kernel.
  static void lockAwake(std::unique_lock<std::mutex>& lock);
  static void yieldProcessor();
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

// Between a batch's last job and a caller woken early that watches for the answer: the job
// hands the answer over directly while the caller watches, and posts it otherwise. One
// compare-and-swap decides which, so the answer takes exactly one way.
template <typename T>
struct CryptoWorkerPool::Handover {
  enum State : int { kAway, kWatching, kHanded, kPosted, kGaveUp };
  std::atomic<int> state{kAway};
  // Written by the job before `kHanded`, read by the caller after it.
  std::optional<std::vector<T>> answer;
  std::optional<std::string> failure;

  // The job's side: true when the caller took the answer (`out` is then empty).
  bool hand(std::optional<std::vector<T>>& out, const std::optional<std::string>& error) {
    int s = state.load(std::memory_order_acquire);
    for (;;) {
      if (s == kWatching) {
        answer = std::move(out);
        failure = error;
        if (state.compare_exchange_strong(s, kHanded, std::memory_order_acq_rel)) return true;
        out = std::move(answer);
        answer.reset();
        failure.reset();
      } else if (s == kAway) {
        if (state.compare_exchange_strong(s, kPosted, std::memory_order_acq_rel)) return false;
      } else {
        return false;
      }
    }
  }
  // The caller's side: watches for at most `limit`; true when the answer was handed over.
  bool watchFor(std::chrono::microseconds limit) {
    int s = kAway;
    if (!state.compare_exchange_strong(s, kWatching, std::memory_order_acq_rel)) return false;
    watch([this] { return state.load(std::memory_order_acquire) == kHanded; },
          std::chrono::steady_clock::now() + limit);
    s = kWatching;
    return !state.compare_exchange_strong(s, kGaveUp, std::memory_order_acq_rel);
  }
};

// What the jobs of one batch share: the function that runs them, their answers in order, and
// where the answer goes. The caller's first wait ends early, before the batch's expected end
// (it then watches for the answer), or with the answer itself when the batch ends first.
template <typename T>
struct CryptoWorkerPool::Batch {
  Batch(std::function<T(size_t)> j, size_t n, size_t workers,
        JobResultSender<std::optional<std::vector<T>>> early, JobResultSender<std::vector<T>> r,
        std::shared_ptr<Handover<T>> h)
      : job(std::move(j)),
        answers(n),
        left(n),
        workers(std::max<size_t>(1, std::min(n, workers))),
        first(std::move(early)),
        reply(std::move(r)),
        handover(std::move(h)) {}
  std::function<T(size_t)> job;
  std::vector<std::optional<T>> answers;
  std::atomic<size_t> left;
  // Workers that run the batch's jobs at once.
  size_t workers;
  std::mutex failureMutex;
  std::optional<std::string> failure;
  // The early wake-up (no value) or the answer; the answer after an early wake-up, unless
  // it was handed over.
  JobResultSender<std::optional<std::vector<T>>> first;
  JobResultSender<std::vector<T>> reply;
  std::atomic<bool> firstUsed{false};
  std::shared_ptr<Handover<T>> handover;

  // Each job's end, after `jobTime`; the last one answers for the batch. The caller is woken
  // early once the jobs left, at this one's length, fill no more than the lead time.
  void finish(std::chrono::steady_clock::duration jobTime) {
    const size_t stillLeft = left.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (stillLeft > 0) {
      const size_t rounds = (stillLeft + workers - 1) / workers;
      if (jobTime * static_cast<int64_t>(rounds) <= kCallerWakeLead &&
          !firstUsed.exchange(true, std::memory_order_relaxed))
        first.send(std::nullopt);
      return;
    }
    // What the jobs captured goes now, so that its last owner is normally the caller, which
    // allocated it: freed here, it would go back to the caller's heap from another thread.
    job = nullptr;
    std::optional<std::vector<T>> out;
    if (!failure) {
      out.emplace();
      out->reserve(answers.size());
      for (auto& a : answers) out->push_back(std::move(*a));
    }
    if (!firstUsed.exchange(true, std::memory_order_relaxed)) {
      failure ? first.fail(*failure) : first.send(std::move(out));
    } else if (!handover->hand(out, failure)) {
      failure ? reply.fail(*failure) : reply.send(std::move(*out));
    }
  }
  void failWith(std::string error) {
    std::lock_guard lock(failureMutex);
    if (!failure) failure = std::move(error);
  }
};

template <typename T>
class CryptoWorkerPool::BatchWork final : public CryptoWorkerPool::Work {
 public:
  BatchWork(std::shared_ptr<Batch<T>> batch, size_t index)
      : batch_(std::move(batch)), index_(index) {}
  void run() override {
    const auto start = std::chrono::steady_clock::now();
    try {
      batch_->answers[index_] = batch_->job(index_);
    } catch (const std::exception& e) {
      batch_->failWith(e.what());
    } catch (...) {
      batch_->failWith("Crypto job failed");
    }
    took_ = std::chrono::steady_clock::now() - start;
  }
  void deliver() override { batch_->finish(took_); }
  void fail(std::string error) override {
    batch_->failWith(std::move(error));
    batch_->finish({});
  }

 private:
  std::shared_ptr<Batch<T>> batch_;
  size_t index_;
  std::chrono::steady_clock::duration took_{};
};

template <typename T>
QCoro::Task<std::vector<T>> CryptoWorkerPool::runBatch(std::vector<std::function<T()>> jobs,
                                                       int priority) {
  const size_t count = jobs.size();
  return runBatch<T>(
      count,
      [jobs = std::make_shared<std::vector<std::function<T()>>>(std::move(jobs))](size_t i) {
        return (*jobs)[i]();
      },
      priority);
}

template <typename T>
QCoro::Task<std::vector<T>> CryptoWorkerPool::runBatch(size_t count, std::function<T(size_t)> job,
                                                       int priority) {
  if (count == 0) co_return std::vector<T>{};
  JobResult<std::optional<std::vector<T>>> first;
  JobResult<std::vector<T>> result;
  // Only the jobs hold the batch: if they are all lost, so are its senders, and the waits
  // below fail instead of hanging.
  auto handover = std::make_shared<Handover<T>>();
  auto batch = std::make_shared<Batch<T>>(std::move(job), count,
                                          static_cast<size_t>(workerCount()), first.sender(),
                                          result.sender(), handover);
  std::vector<Entry> entries;
  entries.reserve(count);
  for (size_t i = 0; i < count; ++i) entries.push_back(std::make_unique<BatchWork<T>>(batch, i));
  batch.reset();
  submitAll(std::move(entries), priority);
  std::optional<std::vector<T>> early = co_await first;
  if (early) co_return std::move(*early);
  if (handover->watchFor(kCallerLinger)) {
    if (handover->failure) throw JobFailed(*handover->failure);
    co_return std::move(*handover->answer);
  }
  std::vector<T> reply = co_await result;
  co_return reply;
}

template <typename Ready>
void CryptoWorkerPool::watch(Ready ready, std::chrono::steady_clock::time_point until) {
  for (unsigned looks = 1;; ++looks) {
    if (ready()) return;
    if (looks % 16 == 0) {
      if (std::chrono::steady_clock::now() >= until) return;
      // A busy machine gets the processor back every few microseconds.
      yieldProcessor();
    }
    pauseProcessor();
  }
}

template <typename T>
QCoro::Task<T> CryptoWorkerPool::run(std::function<T()> job, int priority) {
  JobResult<T> result;
  submit(std::make_unique<TypedWork<T>>(std::move(job), result.sender()), priority);
  T reply = co_await result;
  co_return reply;
}
