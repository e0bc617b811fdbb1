// The crypto worker pool's own costs, each against a baseline measured in the same run, for
// the end of the crypto_chain benchmark:
//
// - a bare cross-thread round trip (one event into another thread's Qt event loop and one
//   back), an empty job through the pool, and what a 1 KiB decryption adds when it runs
//   through the pool (`CryptoIsolateManager::decrypt`, as the message engine calls it) rather
//   than on the calling thread; for workers that go back to sleep at once after a job and for
//   several lengths of lingering (the ratio line is for the pool's own setting);
// - 64 decryptions of 64 KiB handed to the pool as one batch (`CryptoIsolateManager::runBatch`,
//   as a page of stored messages goes) against the same decryptions one after another on the
//   calling thread, each side keeping the page's results to its end. Only with four or more
//   workers (the pool runs one less than the processors). The same page also runs on as many
//   plain threads of the benchmark's own, with no pool around them, to show what the machine
//   allows in this run.
//
// Every figure is the best of several runs taken in turn, so that the machine's other work
// falls on all of them alike. Ends with one `ratio` line per target.
#pragma once

#include <QCoro/QCoroTask>
#include <QtCore/QCoreApplication>
#include <QtCore/QEvent>
#include <QtCore/QEventLoop>
#include <QtCore/QThread>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/crypto/crypto_isolate_manager.h"
#include "core/crypto/crypto_operation.h"
#include "core/crypto/crypto_worker.h"
#include "core/crypto/crypto_worker_pool.h"
#include "core/data/records/zaq_data.h"
#include "core/zaq/channel_zaq_profile.h"
#include "core/zaq/zaq_key_schedule.h"

namespace crypto_pool_section {

using Bytes = vessa::Bytes;
using Steady = std::chrono::steady_clock;

inline const std::string kPoolChannel = "7d41c0aa-52e3-4f19-b6a8-0c9e1f2d3b4a";
constexpr int kTurns = 9;
constexpr int kJobsPerRun = 40;
constexpr int kBatch = 64;
constexpr size_t kBatchMessage = 64 * 1024;

// Microseconds per call of each function: each is called over and over for a while (so that
// threads that slept before a run weigh nothing), the functions taken in turn, the best of
// `kTurns` such runs kept (a warm-up run each first).
inline std::vector<double> bestCallMicros(const std::vector<std::function<void()>>& calls) {
  constexpr auto kRunLength = std::chrono::milliseconds(40);
  std::vector<double> best(calls.size(), 1e300);
  for (int turn = -1; turn < kTurns; ++turn) {
    for (size_t i = 0; i < calls.size(); ++i) {
      const auto start = Steady::now();
      int n = 0;
      do {
        calls[i]();
        ++n;
      } while (Steady::now() - start < kRunLength);
      if (turn < 0) continue;
      best[i] = std::min(
          best[i], std::chrono::duration<double, std::micro>(Steady::now() - start).count() / n);
    }
  }
  return best;
}

// ---- the bare round trip: a ping into an echoing thread's loop and back, `n` times ----

inline QEvent::Type pingType() {
  static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
  return type;
}

class Echo final : public QObject {
 public:
  QObject* back = nullptr;
  bool event(QEvent* e) override {
    if (e->type() != pingType()) return QObject::event(e);
    QCoreApplication::postEvent(back, new QEvent(pingType()));
    return true;
  }
};

class Pinger final : public QObject {
 public:
  QObject* echo = nullptr;
  QEventLoop* loop = nullptr;
  int left = 0;
  bool event(QEvent* e) override {
    if (e->type() != pingType()) return QObject::event(e);
    if (--left > 0) {
      QCoreApplication::postEvent(echo, new QEvent(pingType()));
    } else {
      loop->quit();
    }
    return true;
  }
};

class BareRoundTrips {
 public:
  BareRoundTrips() {
    echo_.moveToThread(&thread_);
    thread_.start();
    echo_.back = &pinger_;
    pinger_.echo = &echo_;
  }
  ~BareRoundTrips() {
    thread_.quit();
    thread_.wait();
  }
  void run(int n) {
    QEventLoop loop;
    pinger_.loop = &loop;
    pinger_.left = n;
    QCoreApplication::postEvent(&echo_, new QEvent(pingType()));
    loop.exec();
  }

 private:
  QThread thread_;
  Echo echo_;
  Pinger pinger_;
};

// ---- plain threads: a page's jobs on threads of our own, with no pool ----

// What the machine itself allows for a page: `n` threads that take the page's jobs by index,
// as the pool's workers do, but with nothing around them (no queue, lock, event loop or
// answer hand-over). Each watches for the next page for a while after one ends (as long as a
// pool worker lingers), then sleeps; the caller watches for the page's end.
class PlainThreads {
 public:
  explicit PlainThreads(int n) {
    for (int i = 0; i < n; ++i) threads_.emplace_back([this] { serve(); });
  }
  ~PlainThreads() {
    quit_.store(true);
    page_.fetch_add(1);
    page_.notify_all();
    for (std::thread& t : threads_) t.join();
  }
  // Runs job(0) .. job(count - 1) on the threads; returns once all have ended.
  void run(size_t count, const std::function<void(size_t)>& job) {
    job_ = &job;
    count_ = count;
    next_.store(0);
    ended_.store(0);
    page_.fetch_add(1, std::memory_order_release);
    page_.notify_all();
    while (ended_.load(std::memory_order_acquire) < threads_.size())
      CryptoWorkerPool::pauseProcessor();
  }

 private:
  void serve() {
    uint64_t seen = 0;
    for (;;) {
      const auto until = Steady::now() + CryptoWorkerPool::kLinger;
      uint64_t page;
      for (int looks = 1; (page = page_.load(std::memory_order_acquire)) == seen; ++looks) {
        if (looks % 64 == 0 && Steady::now() >= until) page_.wait(seen);
        CryptoWorkerPool::pauseProcessor();
      }
      seen = page;
      if (quit_.load()) return;
      for (size_t i; (i = next_.fetch_add(1)) < count_;) (*job_)(i);
      ended_.fetch_add(1, std::memory_order_release);
    }
  }

  std::atomic<uint64_t> page_{0};
  std::atomic<bool> quit_{false};
  const std::function<void(size_t)>* job_ = nullptr;
  size_t count_ = 0;
  std::atomic<size_t> next_{0};
  std::atomic<size_t> ended_{0};
  std::vector<std::thread> threads_;
};

// ---- jobs ----

// A channel's layers and parameters; its jobs share the one parameter map, as the message
// engine's do.
struct Channel {
  std::vector<int> ciphers;
  CryptoOperation::Params params;
};

inline Channel channelOf(int64_t combo) {
  const ZAQData zaq(combo, 1);
  const ChannelZaqProfile profile = ChannelZaqProfile::fromZaqData(&zaq);
  return {
      profile.cipherSequence(),
      CryptoOperation::shareParams(
          ZaqKeySchedule::buildMessageParams(profile.params(), &zaq, kPoolChannel, true).params)};
}

inline Bytes sealedOnThisThread(const Channel& c, const Bytes& plain) {
  const CryptoResult r = CryptoWorker::runCipherJob(
      CryptoOperation::encrypt(plain, kPoolChannel, c.ciphers, false, 1, c.params, 1));
  if (!r.isSuccess()) throw std::runtime_error(r.errorText().value_or("encrypt failed"));
  return r.data();
}

inline QCoro::Task<void> emptyJobs(int n) {
  for (int i = 0; i < n; ++i)
    co_await CryptoWorkerPool::instance().run([] { return vessa::Map{}; }, 2);
}

inline QCoro::Task<void> poolDecryptions(CryptoIsolateManager& manager, const Channel& c,
                                         const Bytes& sealed, size_t plainSize, int n) {
  for (int i = 0; i < n; ++i) {
    const CryptoResult r =
        co_await manager.decrypt(sealed, kPoolChannel, c.ciphers, 1, c.params, 1);
    if (!r.isSuccess() || r.data().size() != plainSize)
      throw std::runtime_error(r.errorText().value_or("pool decrypt differs"));
  }
}

inline void directDecryptions(const Channel& c, const Bytes& sealed, size_t plainSize, int n) {
  for (int i = 0; i < n; ++i) {
    const CryptoResult r = CryptoWorker::runCipherJob(
        CryptoOperation::decrypt(sealed, kPoolChannel, c.ciphers, 1, c.params, 1));
    if (!r.isSuccess() || r.data().size() != plainSize)
      throw std::runtime_error(r.errorText().value_or("direct decrypt differs"));
  }
}

inline std::vector<CryptoOperation> batchOf(
    const Channel& c, const std::vector<std::shared_ptr<const Bytes>>& sealed) {
  std::vector<CryptoOperation> ops;
  ops.reserve(sealed.size());
  for (const auto& s : sealed)
    ops.push_back(CryptoOperation::decrypt(s, kPoolChannel, c.ciphers, 1, c.params, 1));
  return ops;
}

inline void run() {
  CryptoIsolateManager manager;
  QCoro::waitFor(manager.initialize());
  CryptoWorkerPool& pool = CryptoWorkerPool::instance();
  const int workers = pool.workerCount();
  std::vector<std::string> ratios;
  char line[256];

  // 1. One job at a time.
  BareRoundTrips bare;
  const Channel c = channelOf(5);
  const Bytes plain(1024, 0x5a);
  const Bytes sealed = sealedOnThisThread(c, plain);
  std::printf("\ncrypto pool: %d workers (%d processors), microseconds per job\n", workers,
              QThread::idealThreadCount());
  std::printf("%-10s %12s %10s %12s %12s %12s\n", "linger us", "bare trip", "empty job",
              "1KiB direct", "1KiB pool", "1KiB added");
  // Every linger setting's runs interleaved with the baselines' (the machine's other work
  // then falls on all of them alike).
  const std::chrono::microseconds lingers[] = {
      std::chrono::microseconds{0}, std::chrono::microseconds{50}, CryptoWorkerPool::kLinger,
      std::chrono::microseconds{1000}};
  std::vector<std::function<void()>> calls = {
      [&] { bare.run(kJobsPerRun); },
      [&] { directDecryptions(c, sealed, plain.size(), kJobsPerRun); },
  };
  for (auto linger : lingers) {
    calls.push_back([&pool, linger] {
      pool.setLinger(linger);
      QCoro::waitFor(emptyJobs(kJobsPerRun));
    });
    calls.push_back([&, linger] {
      pool.setLinger(linger);
      QCoro::waitFor(poolDecryptions(manager, c, sealed, plain.size(), kJobsPerRun));
    });
  }
  const std::vector<double> us = bestCallMicros(calls);
  const double bareUs = us[0] / kJobsPerRun;
  const double directUs = us[1] / kJobsPerRun;
  double defaultRatio = 0;
  for (size_t i = 0; i < std::size(lingers); ++i) {
    const double poolUs = us[3 + 2 * i] / kJobsPerRun;
    std::printf("%-10lld %12.1f %10.1f %12.1f %12.1f %12.1f\n",
                static_cast<long long>(lingers[i].count()), bareUs, us[2 + 2 * i] / kJobsPerRun,
                directUs, poolUs, poolUs - directUs);
    if (lingers[i] == CryptoWorkerPool::kDefaultLinger) defaultRatio = (poolUs - directUs) / bareUs;
  }
  pool.setLinger(CryptoWorkerPool::kDefaultLinger);
  std::printf(
      "(the pool's setting: linger %lld us; \"added\" is the pool's time less the "
      "direct time)\n",
      static_cast<long long>(CryptoWorkerPool::kDefaultLinger.count()));
  std::snprintf(line, sizeof line, "ratio pool 1KiB job/bare round trip: %.2f (target <= 2)",
                defaultRatio);
  ratios.push_back(line);

  // 2. A batch of 64 KiB decryptions on every worker.
  const Bytes big(kBatchMessage, 0x33);
  std::vector<std::shared_ptr<const Bytes>> sealedBig;
  for (int i = 0; i < kBatch; ++i)
    sealedBig.push_back(std::make_shared<const Bytes>(sealedOnThisThread(c, big)));
  // Checked once against the plaintext; the timed runs check sizes only.
  for (const CryptoResult& r : QCoro::waitFor(manager.runBatch(batchOf(c, sealedBig))))
    if (!r.isSuccess() || r.data() != big) throw std::runtime_error("batch decrypt differs");
  PlainThreads plainThreads(workers);
  const std::vector<double> batchUs = bestCallMicros({
      // Both sides hold the page's results until the page is done, as the batch answers
      // them: a loop that dropped each result at once would reuse one output buffer, hot in
      // its cache, where the batch needs 64.
      [&] {
        std::vector<CryptoResult> results;
        results.reserve(kBatch);
        for (const CryptoOperation& op : batchOf(c, sealedBig))
          results.push_back(CryptoWorker::runCipherJob(op));
        for (const CryptoResult& r : results)
          if (r.data().size() != big.size()) throw std::runtime_error("decrypt differs");
      },
      [&] {
        for (const CryptoResult& r : QCoro::waitFor(manager.runBatch(batchOf(c, sealedBig))))
          if (r.data().size() != big.size()) throw std::runtime_error("batch decrypt differs");
      },
      [&] {
        const std::vector<CryptoOperation> ops = batchOf(c, sealedBig);
        std::vector<std::optional<CryptoResult>> results(ops.size());
        plainThreads.run(ops.size(),
                         [&](size_t i) { results[i] = CryptoWorker::runCipherJob(ops[i]); });
        for (const std::optional<CryptoResult>& r : results)
          if (r->data().size() != big.size()) throw std::runtime_error("decrypt differs");
      },
  });
  std::printf(
      "batch of %d x 64 KiB decryptions: one thread %.0f us, %d workers %.0f us, "
      "%d plain threads %.0f us\n",
      kBatch, batchUs[0], workers, batchUs[1], workers, batchUs[2]);
  // The plain threads show what this machine allows in this run; on a virtual machine some
  // processors can run a job far slower than others while the host is busy elsewhere.
  std::printf(
      "(plain threads: the same jobs with no pool around them; workers / plain threads "
      "%.2f)\n",
      batchUs[1] / batchUs[2]);
  if (workers >= 4) {
    std::snprintf(line, sizeof line,
                  "ratio batch 64KiB %d workers/single thread: %.2f (target >= 3)", workers,
                  batchUs[0] / batchUs[1]);
    ratios.push_back(line);
  } else {
    std::printf("(batch ratio left out: %d workers, fewer than 4)\n", workers);
  }

  std::printf("\n");
  for (const std::string& r : ratios) std::printf("%s\n", r.c_str());
  std::fflush(stdout);
}

}  // namespace crypto_pool_section

// Prints the pool's figures and ratio lines.
inline void runPoolSection() { crypto_pool_section::run(); }
