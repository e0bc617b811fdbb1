// Work an event loop hands to the crypto worker pool so that it does not hold the loop: a
// derivation of several hashes, or freeing a large value (a ratchet state walked far keeps
// thousands of checkpoints). Where the pool does not run (a process that never started it,
// an engine under test with a stand-in cipher), the work is done at once on the caller's
// thread, with the same result.
#pragma once

#include <QCoro/QCoroTask>
#include <exception>
#include <functional>
#include <memory>
#include <utility>

#include "core/crypto/crypto_operation.h"
#include "core/crypto/crypto_worker_pool.h"

namespace crypto_pool_handoff {

// `job`'s answer, computed on the pool at `priority` when it runs, else here.
template <typename T>
QCoro::Task<T> runOrHere(std::function<T()> job, int priority) {
  auto& pool = CryptoWorkerPool::instance();
  if (pool.workerCount() == 0) co_return job();
  T answer = co_await pool.run<T>(std::move(job), priority);
  co_return answer;
}

// Waits for a job of `release`; a failure means the pool stopped, and the value went then.
inline QCoro::Task<void> awaitRelease(std::function<bool()> job) {
  try {
    co_await CryptoWorkerPool::instance().run<bool>(std::move(job), CryptoJobPriority::lowest);
  } catch (const std::exception&) {
  }
}

// Drops the last reference to `owned` on a worker, at the lowest priority. Dropped here when
// others still share it (nothing is freed then) or the pool does not run.
inline void release(std::shared_ptr<const void> owned) {
  if (!owned || owned.use_count() > 1 || CryptoWorkerPool::instance().workerCount() == 0) return;
  std::function<bool()> job = [owned = std::move(owned)]() mutable {
    owned.reset();
    return true;
  };
  // Detached: it ends once the job has run.
  auto waiting = awaitRelease(std::move(job));
}

}  // namespace crypto_pool_handoff
