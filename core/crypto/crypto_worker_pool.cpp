#include "core/crypto/crypto_worker_pool.h"

#include <openssl/crypto.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QEvent>
#include <QtCore/QThread>
#include <algorithm>
#include <cstdlib>
#include <optional>
#include <thread>

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace {

QEvent::Type runEventType() {
  static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
  return type;
}

constexpr const char* kNotRunningText = "The crypto worker pool is not running";

// Every cipher layer writes a fresh buffer as large as the message. Left to its defaults,
// glibc maps each buffer above 128 KiB anew and hands it back on free, so every layer of a
// large attachment pays page faults over its whole length (several times the cipher's own
// cost). Buffers up to this size stay in the heap, and this much free heap is kept.
constexpr int kHeapBufferLimit = 8 * 1024 * 1024;
constexpr int kKeptFreeHeap = 32 * 1024 * 1024;

void keepLargeBuffersInTheHeap() {
#ifdef __GLIBC__
  mallopt(M_MMAP_THRESHOLD, kHeapBufferLimit);
  mallopt(M_TRIM_THRESHOLD, kKeptFreeHeap);
#endif
}

// A pool worker's thread: OpenSSL keeps state per thread (error queue, random generators, cipher
// caches) that is freed only when the thread says it ends.
class CryptoPoolThread final : public QThread {
 protected:
  void run() override {
    QThread::run();
    OPENSSL_thread_stop();
  }
};

}  // namespace

// Lives on its worker thread; runs the job it is handed, then every job the queue still has.
class CryptoPoolWorker final : public QObject {
 public:
  using Entry = CryptoWorkerPool::Entry;

  class RunEvent final : public QEvent {
   public:
    explicit RunEvent(Entry e) : QEvent(runEventType()), entry(std::move(e)) {}
    Entry entry;
  };

  explicit CryptoPoolWorker(CryptoWorkerPool& pool) : pool_(pool) {}

  bool event(QEvent* e) override {
    if (e->type() != runEventType()) return QObject::event(e);
    std::optional<Entry> entry = std::move(static_cast<RunEvent*>(e)->entry);
    while (entry) {
      const Entry done = std::move(*entry);
      done->run();
      entry = pool_.next(this, *done);
    }
    return true;
  }

 private:
  CryptoWorkerPool& pool_;
};

CryptoWorkerPool& CryptoWorkerPool::instance() {
  // Never destroyed: workers may still be finishing jobs while statics go away.
  static CryptoWorkerPool* pool = new CryptoWorkerPool;
  return *pool;
}

int CryptoWorkerPool::workerCountFor(int requested, int processors) {
  return std::max(1, std::min(requested, processors - 1));
}

int CryptoWorkerPool::start(int requested) {
  std::lock_guard lock(mutex_);
  if (!threads_.empty() || stopped_) return static_cast<int>(threads_.size());
  keepLargeBuffersInTheHeap();
  const int count = workerCountFor(requested, QThread::idealThreadCount());
  for (int i = 0; i < count; ++i) {
    auto* thread = new CryptoPoolThread;
    thread->setObjectName(QStringLiteral("crypto-worker-%1").arg(i));
    auto* worker = new CryptoPoolWorker(*this);
    worker->moveToThread(thread);
    thread->start();
    threads_.push_back(thread);
    workers_.push_back(worker);
    idle_.push_back(worker);
  }
  // The workers end with the application object, which owns the event machinery they use, and
  // at the latest when the process exits: an application object that is itself a static (tests)
  // goes only after exit handlers that libraries registered later, such as OpenSSL's clean-up,
  // and workers still running then would touch what those handlers freed. OpenSSL is set up
  // first so that its handler runs after ours.
  if (this == &instance()) {
    qAddPostRoutine([] { CryptoWorkerPool::instance().stop(); });
    OPENSSL_init_crypto(0, nullptr);
    std::atexit([] { CryptoWorkerPool::instance().stop(); });
  }
  return count;
}

int CryptoWorkerPool::workerCount() const {
  std::lock_guard lock(mutex_);
  return static_cast<int>(threads_.size());
}

QCoro::Task<vessa::Map> CryptoWorkerPool::run(Job job, int priority) {
  return run<vessa::Map>(std::move(job), priority);
}

void CryptoWorkerPool::submit(Entry entry, int priority) {
  std::vector<Entry> one;
  one.push_back(std::move(entry));
  submitAll(std::move(one), priority);
}

void CryptoWorkerPool::submitAll(std::vector<Entry> entries, int priority) {
  const int level = std::clamp(priority, 0, kPriorityLevels - 1);
  std::unique_lock lock(mutex_, std::defer_lock);
  lockAwake(lock);
  if (threads_.empty() || stopped_) {
    for (Entry& entry : entries) entry->fail(kNotRunningText);
    return;
  }
  // Shown to the lingering workers once all are in, so that they do not queue up for the
  // lock while it is still being filled.
  size_t queued = queued_.load(std::memory_order_relaxed);
  for (Entry& entry : entries) {
    // A lingering worker takes a queued job as soon as it sees it; beyond those, a sleeping
    // worker gets the job handed into its event loop; beyond those, it waits in the queue.
    if (queued < lingering_ || idle_.empty()) {
      queue_[level].push_back(std::move(entry));
      ++queued;
    } else {
      CryptoPoolWorker* worker = idle_.back();
      idle_.pop_back();
      QCoreApplication::postEvent(worker, new CryptoPoolWorker::RunEvent(std::move(entry)));
    }
  }
  queued_.store(queued, std::memory_order_release);
}

std::optional<CryptoWorkerPool::Entry> CryptoWorkerPool::popLocked() {
  if (stopped_) return std::nullopt;
  for (auto& level : queue_) {
    if (level.empty()) continue;
    Entry entry = std::move(level.front());
    level.pop_front();
    --queued_;
    return entry;
  }
  return std::nullopt;
}

void CryptoWorkerPool::setLinger(std::chrono::microseconds linger) {
  lingerMicros_.store(std::max<int64_t>(0, linger.count()), std::memory_order_relaxed);
}

void CryptoWorkerPool::lockAwake(std::unique_lock<std::mutex>& lock) {
  // The lock is only ever held for a few list operations: a thread that waits for it in the
  // kernel costs far more (a system call each way, and a wake-up) than a few looks.
  constexpr int kLooks = 64;
  for (int i = 0; i < kLooks; ++i) {
    if (lock.try_lock()) return;
    pauseProcessor();
  }
  lock.lock();
}

std::optional<CryptoWorkerPool::Entry> CryptoWorkerPool::next(CryptoPoolWorker* worker,
                                                              Work& done) {
  std::unique_lock lock(mutex_, std::defer_lock);
  lockAwake(lock);
  std::optional<Entry> entry = popLocked();
  const std::chrono::microseconds linger(lingerMicros_.load(std::memory_order_relaxed));
  const bool lingers = !entry && !stopped_ && linger.count() > 0;
  if (lingers) {
    ++lingering_;
  } else if (!entry) {
    idle_.push_back(worker);
  }
  lock.unlock();
  done.deliver();
  if (!lingers) return entry;
  const auto until = std::chrono::steady_clock::now() + linger;
  for (;;) {
    pollForJob(until);
    lockAwake(lock);
    // Another worker may have taken the job first; watch on until the time is up.
    if ((entry = popLocked()) || stopped_ || std::chrono::steady_clock::now() >= until) break;
    lock.unlock();
  }
  --lingering_;
  if (!entry) idle_.push_back(worker);
  return entry;
}

void CryptoWorkerPool::pollForJob(std::chrono::steady_clock::time_point until) const {
  watch(
      [this] {
        return queued_.load(std::memory_order_acquire) > 0 ||
               stopped_.load(std::memory_order_relaxed);
      },
      until);
}

void CryptoWorkerPool::pauseProcessor() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

void CryptoWorkerPool::yieldProcessor() { std::this_thread::yield(); }

void CryptoWorkerPool::stop() {
  std::vector<QThread*> threads;
  std::vector<CryptoPoolWorker*> workers;
  std::array<std::deque<Entry>, kPriorityLevels> waiting;
  {
    std::lock_guard lock(mutex_);
    if (stopped_) return;
    stopped_ = true;
    threads.swap(threads_);
    workers.swap(workers_);
    idle_.clear();
    waiting.swap(queue_);
    queued_ = 0;
  }
  for (auto& level : waiting)
    for (auto& entry : level) entry->fail(kNotRunningText);
  for (QThread* thread : threads) {
    thread->quit();
    thread->wait();
  }
  for (CryptoPoolWorker* worker : workers) delete worker;
  for (QThread* thread : threads) delete thread;
}
