// The one process-wide pool of crypto workers. Each worker is a thread with its own Qt event
// loop; a job is a function that carries all its input by value and answers a value (a map,
// or any other value type), which comes back by value into the event loop of the thread that
// queued it.
//
// Waiting jobs sit in a queue of seven priority levels (0 first, then the order of arrival);
// the first idle worker takes the most urgent one. Workers run one job at a time and live
// until the application object goes away.
#pragma once

#include <QCoro/QCoroTask>
#include <array>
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

  static CryptoWorkerPool& instance();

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

 private:
  friend class CryptoPoolWorker;
  // A job and where its answer goes, with the answer's type erased.
  class Work {
   public:
    virtual ~Work() = default;
    // Runs the job; a job that throws fails with its text.
    virtual void run() = 0;
    virtual void fail(std::string error) = 0;
  };
  template <typename T>
  class TypedWork;
  using Entry = std::unique_ptr<Work>;

  CryptoWorkerPool() = default;
  void submit(Entry entry, int priority);
  // The next job for a worker that finished one, or none (the worker is then idle).
  std::optional<Entry> next(CryptoPoolWorker* worker);
  void stop();

  mutable std::mutex mutex_;
  bool stopped_ = false;
  std::vector<QThread*> threads_;
  std::vector<CryptoPoolWorker*> workers_;
  std::vector<CryptoPoolWorker*> idle_;
  std::array<std::deque<Entry>, kPriorityLevels> queue_;
};

template <typename T>
class CryptoWorkerPool::TypedWork final : public CryptoWorkerPool::Work {
 public:
  TypedWork(std::function<T()> job, JobResultSender<T> reply)
      : job_(std::move(job)), reply_(std::move(reply)) {}
  void run() override {
    try {
      reply_.send(job_());
    } catch (const std::exception& e) {
      reply_.fail(e.what());
    } catch (...) {
      reply_.fail("Crypto job failed");
    }
  }
  void fail(std::string error) override { reply_.fail(std::move(error)); }

 private:
  std::function<T()> job_;
  JobResultSender<T> reply_;
};

template <typename T>
QCoro::Task<T> CryptoWorkerPool::run(std::function<T()> job, int priority) {
  JobResult<T> result;
  submit(std::make_unique<TypedWork<T>>(std::move(job), result.sender()), priority);
  T reply = co_await result;
  co_return reply;
}
