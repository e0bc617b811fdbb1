// The background worker's front end to the crypto worker pool: it builds each job, gives it
// its priority, hands it to the one process-wide pool with a time limit, turns the reply into
// a `CryptoResult` and keeps `CryptoMetrics`.
//
// Any number of managers share the pool (the message engine's and the attachment files').
// A manager belongs to the worker that made it; its jobs' results come back into that
// worker's event loop, so metrics need no lock. A job whose manager was destroyed while it
// ran completes with TaskScopeClosed (its result is dropped).
#pragma once

#include <QCoro/QCoroTask>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/async/clock.h"
#include "core/async/task_scope.h"
#include "core/crypto/crypto_operation.h"
#include "core/crypto/crypto_result.h"
#include "core/crypto/provider_benchmark_config.h"
#include "core/crypto/provider_benchmark_result.h"
#include "core/crypto/provider_status.h"
#include "core/zaq/zaq_provider_router.h"
#include "vessa/value.h"

// Counts of one manager's jobs; never reset.
class CryptoMetrics {
 public:
  int64_t encryptions = 0;
  int64_t decryptions = 0;
  std::chrono::microseconds totalEncryptionTime{0};
  std::chrono::microseconds totalDecryptionTime{0};
  int64_t errors = 0;                // failed jobs, time-outs included
  int64_t immediateEncryptions = 0;  // successful encryptions that ran at the highest level

  // Whole milliseconds of the total over the count (integer division); 0 without jobs.
  int64_t averageEncryptionTimeMs() const;
  int64_t averageDecryptionTimeMs() const;
  // errors / (encryptions + decryptions + errors); 0 without jobs.
  double errorRate() const;

  // "CryptoMetrics(operations: 0, encryptions: 0, decryptions: 0, errors: 0, avgEncTime: 0ms,
  //  avgDecTime: 0ms, errorRate: 0.0%)".
  std::string toString() const;
};

class CryptoIsolateManager {
 public:
  // Workers the pool is asked for (it caps them by the processor count, at least one).
  static constexpr int kRequestedWorkers = 4;
  static constexpr std::chrono::milliseconds kJobTimeLimit{std::chrono::seconds(30)};
  static constexpr std::chrono::milliseconds kProbeTimeLimit{std::chrono::seconds(30)};
  static constexpr std::chrono::milliseconds kBenchmarkTimeLimit{std::chrono::seconds(300)};

  // The time limits a manager applies; tests shorten them.
  struct TimeLimits {
    std::chrono::milliseconds job = kJobTimeLimit;
    std::chrono::milliseconds probe = kProbeTimeLimit;
    std::chrono::milliseconds benchmark = kBenchmarkTimeLimit;
  };

  CryptoIsolateManager() = default;
  // `clock` runs the time limits and outlives the manager.
  explicit CryptoIsolateManager(TimeLimits limits, Clock& clock = Clock::system())
      : limits_(limits), clock_(&clock) {}
  CryptoIsolateManager(const CryptoIsolateManager&) = delete;
  CryptoIsolateManager& operator=(const CryptoIsolateManager&) = delete;

  // Starts the shared pool on its first use in the process; later calls, from this or any
  // other manager, leave it as it is.
  QCoro::Task<void> initialize();
  bool isInitialized() const { return initialized_; }

  // Never fails for a job failure, a time-out or a malformed reply: the result says so.
  // Before `initialize` they throw ZaqStateError
  // "CryptoIsolateManager must be initialized before use".
  // The map forms take the map over; the `Params` forms share it with the caller.
  QCoro::Task<CryptoResult> encrypt(vessa::Bytes data, std::string channelUuid,
                                    std::vector<int> cipherSequence, bool isUserMessage,
                                    std::optional<int64_t> messageSequence, vessa::Map params,
                                    int64_t ratchetCounter = 0);
  QCoro::Task<CryptoResult> encrypt(vessa::Bytes data, std::string channelUuid,
                                    std::vector<int> cipherSequence, bool isUserMessage,
                                    std::optional<int64_t> messageSequence,
                                    CryptoOperation::Params params, int64_t ratchetCounter = 0);
  QCoro::Task<CryptoResult> decrypt(vessa::Bytes data, std::string channelUuid,
                                    std::vector<int> cipherSequence,
                                    std::optional<int64_t> messageSequence, vessa::Map params,
                                    int64_t ratchetCounter = 0);
  QCoro::Task<CryptoResult> decrypt(vessa::Bytes data, std::string channelUuid,
                                    std::vector<int> cipherSequence,
                                    std::optional<int64_t> messageSequence,
                                    CryptoOperation::Params params, int64_t ratchetCounter = 0);
  // An encryption whose sealed bytes are handed, on the worker, to `out` in pieces as they are
  // made, then `finish` is called there (with false when sealing stopped early), instead of
  // coming back in the result (which carries no bytes): for a file written while it is
  // sealed. Only for a chain that ZaqProviderRouter::sealsInPieces; the pieces are as
  // `sealInPieces` describes, and the in-place ones stay valid until `finish` returns. A throw
  // from `out`, or from `finish` after a whole seal, fails the job with its text. A job past
  // its time limit is answered as failed and runs on to its end.
  QCoro::Task<CryptoResult> encryptInPieces(vessa::Bytes data, std::string channelUuid,
                                            std::vector<int> cipherSequence, vessa::Map params,
                                            ZaqProviderRouter::PieceOut out,
                                            std::function<void(bool sealed)> finish);
  // Encryptions or decryptions handed to the pool together (a page of stored messages): one
  // submission spread over the workers, the results back in the given order with a single
  // wake-up. Each result is what `encrypt` or `decrypt` answers for its operation, so a job
  // that fails fails alone; the whole batch waits at most the job time limit. Throws like
  // `decrypt` before `initialize`.
  QCoro::Task<std::vector<CryptoResult>> runBatch(std::vector<CryptoOperation> operations);

  // Initialises the manager itself. A worker-side failure throws ZaqStateError
  // "Benchmark failed: <error>"; a time-out throws TimeLimitExceeded. No metrics change.
  QCoro::Task<ZaqBenchmarkResult> runBenchmark(ZaqBenchmarkConfig config);
  // Asks whichever worker is free which providers it can use; the status is also kept as
  // `lastProviderStatus`. Requires `initialize`; a time-out throws TimeLimitExceeded. No
  // metrics change.
  QCoro::Task<ZaqProviderStatus> probeProviders();

  const CryptoMetrics& metrics() const { return metrics_; }
  const std::optional<ZaqProviderStatus>& lastProviderStatus() const { return lastProviderStatus_; }

 private:
  QCoro::Task<CryptoResult> executeOperation(CryptoOperation operation);
  // What a job's result is recorded and answered under, read before the job takes its
  // operation over.
  struct JobFacts {
    std::string id;
    OperationType type;
    int priority;
    CryptoOperation::Clock::time_point createdAt;
    static JobFacts of(const CryptoOperation& operation);
  };
  // The job on the pool at its priority within the job time limit; failures and time-outs
  // become error results, and the metrics count it.
  QCoro::Task<CryptoResult> runJob(JobFacts facts, std::function<CryptoResult()> job);
  void requireInitialized() const;
  void record(OperationType type, int priority, const CryptoResult& result);
  // What a caller gets for an operation whose reply never came.
  static CryptoResult managerError(const std::string& failure, const std::string& trace,
                                   const std::string& id, CryptoOperation::Clock::time_point
                                                              createdAt);

  TimeLimits limits_;
  Clock* clock_ = &Clock::system();
  TaskScope scope_{"The crypto manager"};
  CryptoMetrics metrics_;
  bool initialized_ = false;
  std::optional<ZaqProviderStatus> lastProviderStatus_;
};
