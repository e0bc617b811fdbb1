/*
 * Sends cipher jobs to the shared worker pool under time limits and keeps the counts and times
 * that CryptoMetrics sums up. encrypt and decrypt build a CryptoOperation and go through
 * executeOperation to runJob, which encryptInPieces calls directly; runBatch hands over many
 * operations at once. On these paths a std::exception from the pool becomes an error result,
 * whereas benchmarks and probes use runLimited and let it out. initialize() must come first,
 * except for runBenchmark, which calls it itself. After a wait, guard.check() precedes any use of
 * the manager's members.
 */
#include "core/crypto/crypto_isolate_manager.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <typeinfo>

#include "core/async/time_limit.h"
#include "core/crypto/crypto_worker.h"
#include "core/crypto/crypto_worker_pool.h"
#include "core/crypto/provider_probe_result.h"
#include "core/zaq/zaq_errors.h"

namespace {

// The cast drops the fraction: 1999 microseconds count as 1 ms.
int64_t millisOf(std::chrono::microseconds d) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
}

// The job on the pool at its priority, within `limit`: the worker function runs the job's
// map form (probes and benchmarks, whose replies carry more than a result).
QCoro::Task<vessa::Map> runLimited(CryptoOperation operation, std::chrono::milliseconds limit,
                                   Clock& clock) {
  // The priority is read before the next statement moves the operation away. Copies of the job
  // share one operation through the pointer, and running it gives that operation up, so the job is
  // meant for a single run.
  const int priority = operation.priority();
  CryptoWorkerPool::Job job = [op = std::make_shared<CryptoOperation>(std::move(operation))] {
    return CryptoWorker::cryptoWorkerFunction(std::move(*op).toMap());
  };
  return withTimeLimit(CryptoWorkerPool::instance().run(std::move(job), priority), limit, clock);
}

}  // namespace

int64_t CryptoMetrics::averageEncryptionTimeMs() const {
  // The total is cut to whole milliseconds before the division, which cuts again: five encryptions
  // of 900 microseconds make 4500, then 4 ms, then 4 / 5 = 0.
  return encryptions == 0 ? 0 : millisOf(totalEncryptionTime) / encryptions;
}

int64_t CryptoMetrics::averageDecryptionTimeMs() const {
  return decryptions == 0 ? 0 : millisOf(totalDecryptionTime) / decryptions;
}

double CryptoMetrics::errorRate() const {
  // Failed jobs are counted in errors alone, so they have to be added to get all jobs. Eight
  // encryptions, one decryption and one error give 1 / 10 = 0.1, which toString prints as 10.0%.
  const int64_t all = encryptions + decryptions + errors;
  return all == 0 ? 0.0 : static_cast<double>(errors) / static_cast<double>(all);
}

std::string CryptoMetrics::toString() const {
  char rate[32];
  std::snprintf(rate, sizeof rate, "%.1f", errorRate() * 100);
  return "CryptoMetrics(operations: " + std::to_string(encryptions + decryptions) +
         ", encryptions: " + std::to_string(encryptions) +
         ", decryptions: " + std::to_string(decryptions) + ", errors: " + std::to_string(errors) +
         ", avgEncTime: " + std::to_string(averageEncryptionTimeMs()) +
         "ms, avgDecTime: " + std::to_string(averageDecryptionTimeMs()) + "ms, errorRate: " + rate +
         "%)";
}

QCoro::Task<void> CryptoIsolateManager::initialize() {
  // Later calls return at once. The flag is set last, so if starting the pool throws, the manager
  // stays uninitialized and the call can be repeated. Nothing is awaited in between, so two calls
  // on one thread cannot both get past this test.
  if (initialized_) co_return;
  CryptoOperationId::initialize();
  CryptoWorkerPool::instance().start(kRequestedWorkers);
  initialized_ = true;
}

void CryptoIsolateManager::requireInitialized() const {
  // Where the throw surfaces depends on the caller: encrypt, decrypt, runBatch and probeProviders
  // are coroutines and deliver it when their task is awaited, while executeOperation and
  // encryptInPieces are plain functions and throw from the call itself.
  if (!initialized_) throw ZaqStateError("CryptoIsolateManager must be initialized before use");
}

QCoro::Task<CryptoResult> CryptoIsolateManager::encrypt(vessa::Bytes data, std::string channelUuid,
                                                        std::vector<int> cipherSequence,
                                                        bool isUserMessage,
                                                        std::optional<int64_t> messageSequence,
                                                        vessa::Map params, int64_t ratchetCounter) {
  // Only wraps the map for sharing and forwards to the overload below, which does the work. A
  // caller with many jobs on the same parameters can share one map by calling that overload
  // directly.
  return encrypt(std::move(data), std::move(channelUuid), std::move(cipherSequence), isUserMessage,
                 messageSequence, CryptoOperation::shareParams(std::move(params)),
                 ratchetCounter);
}

QCoro::Task<CryptoResult> CryptoIsolateManager::encrypt(vessa::Bytes data, std::string channelUuid,
                                                        std::vector<int> cipherSequence,
                                                        bool isUserMessage,
                                                        std::optional<int64_t> messageSequence,
                                                        CryptoOperation::Params params,
                                                        int64_t ratchetCounter) {
  requireInitialized();
  // The guard is taken before the first suspension so that it can be checked after it. The
  // arguments are taken by value and live in the coroutine frame, so the caller's own variables
  // may be gone by then.
  auto guard = scope_.enter();
  auto job = executeOperation(
      CryptoOperation::encrypt(std::move(data), std::move(channelUuid), std::move(cipherSequence),
                               isUserMessage, messageSequence, std::move(params), ratchetCounter));
  CryptoResult result = co_await job;
  guard.check();
  co_return result;
}

QCoro::Task<CryptoResult> CryptoIsolateManager::decrypt(vessa::Bytes data, std::string channelUuid,
                                                        std::vector<int> cipherSequence,
                                                        std::optional<int64_t> messageSequence,
                                                        vessa::Map params, int64_t ratchetCounter) {
  return decrypt(std::move(data), std::move(channelUuid), std::move(cipherSequence),
                 messageSequence, CryptoOperation::shareParams(std::move(params)), ratchetCounter);
}

QCoro::Task<CryptoResult> CryptoIsolateManager::decrypt(vessa::Bytes data, std::string channelUuid,
                                                        std::vector<int> cipherSequence,
                                                        std::optional<int64_t> messageSequence,
                                                        CryptoOperation::Params params,
                                                        int64_t ratchetCounter) {
  requireInitialized();
  auto guard = scope_.enter();
  // Takes the same path as encrypt, but a decryption carries no user-message flag.
  auto job = executeOperation(CryptoOperation::decrypt(std::move(data), std::move(channelUuid),
                                                       std::move(cipherSequence), messageSequence,
                                                       std::move(params), ratchetCounter));
  CryptoResult result = co_await job;
  guard.check();
  co_return result;
}

QCoro::Task<CryptoResult> CryptoIsolateManager::encryptInPieces(
    vessa::Bytes data, std::string channelUuid, std::vector<int> cipherSequence, vessa::Map params,
    ZaqProviderRouter::PieceOut out, std::function<void(bool sealed)> finish) {
  requireInitialized();
  // The operation is built as no user message, with no message sequence, and the ratchet counter
  // is left at its default.
  CryptoOperation operation =
      CryptoOperation::encrypt(std::move(data), std::move(channelUuid), std::move(cipherSequence),
                               false, std::nullopt, std::move(params));
  // The facts must be taken before the operation is moved into the job; afterwards its id and
  // times could no longer be relied on. The job owns out and finish, and it may still run after
  // the time limit has ended the wait, so whatever they capture has to live that long.
  JobFacts facts = JobFacts::of(operation);
  return runJob(std::move(facts), [op = std::move(operation), out = std::move(out),
                                   finish = std::move(finish)]() mutable {
    return CryptoWorker::runSealInPieces(std::move(op), out, finish);
  });
}

QCoro::Task<CryptoResult> CryptoIsolateManager::executeOperation(CryptoOperation operation) {
  requireInitialized();
  JobFacts facts = JobFacts::of(operation);
  // Run once: the job's bytes are handed on to the cipher, which may encrypt in them. The
  // operation and its result cross as themselves: they are values, moved and never shared, and
  // converting both to and from their map forms costs several microseconds a job, on threads
  // just woken.
  return runJob(std::move(facts), [op = std::move(operation)]() mutable {
    return CryptoWorker::runCipherJob(std::move(op));
  });
}

CryptoIsolateManager::JobFacts CryptoIsolateManager::JobFacts::of(
    const CryptoOperation& operation) {
  // Values are copied out here because runJob needs them after the operation has gone to the
  // worker. The order matches the structured binding in runJob.
  return {operation.id(), operation.type(), operation.priority(), operation.createdAt()};
}

QCoro::Task<CryptoResult> CryptoIsolateManager::runJob(JobFacts facts,
                                                       std::function<CryptoResult()> job) {
  auto guard = scope_.enter();
  const auto& [id, type, priority, createdAt] = facts;
  // Stays empty when the pool or the time limit throws, and this is how the code after the try
  // block recognises a failure. A job that reports its own error still fills it.
  std::optional<CryptoResult> result;
  std::string failure;
  std::string trace;
  try {
    // The limit covers the whole pool call, so time spent waiting for a worker counts as well as
    // the run.
    auto reply = withTimeLimit(CryptoWorkerPool::instance().run(std::move(job), priority),
                               limits_.job, *clock_);
    result = co_await reply;
  } catch (const std::exception& e) {
    failure = e.what();
    // trace receives the name of the exception's dynamic type, not a call stack.
    trace = vessa::demangledName(typeid(e));
  }
  guard.check();  // the metrics below are the manager's
  if (!result) result = managerError(failure, trace, id, createdAt);
  // Failures are recorded like successes, and the caller gets an error result instead of an
  // exception, so callers must test isSuccess().
  record(type, priority, *result);
  co_return std::move(*result);
}

QCoro::Task<std::vector<CryptoResult>> CryptoIsolateManager::runBatch(
    std::vector<CryptoOperation> operations) {
  requireInitialized();
  auto guard = scope_.enter();
  // The jobs read their operations where they lie: the caller hands over no copy per job.
  // The operations stay unchanged, so the reads of ids and types below are safe even while a
  // job abandoned at its time limit still runs.
  const auto ops = std::make_shared<const std::vector<CryptoOperation>>(std::move(operations));
  // The batch goes in at its most urgent operation's level.
  int priority = CryptoJobPriority::lowest;
  // A smaller number is more urgent, hence min. Starting from lowest leaves an empty batch at that
  // level.
  for (const CryptoOperation& op : *ops) priority = std::min(priority, op.priority());
  std::vector<CryptoResult> results;
  std::string failure;
  std::string trace;
  try {
    // One job limit applies to the whole batch, not to each operation in it.
    auto reply = withTimeLimit(
        CryptoWorkerPool::instance().runBatch<CryptoResult>(
            ops->size(), [ops](size_t i) { return CryptoWorker::runCipherJob((*ops)[i]); },
            priority),
        limits_.job, *clock_);
    results = co_await reply;
  } catch (const std::exception& e) {
    failure = e.what();
    trace = vessa::demangledName(typeid(e));
  }
  guard.check();  // the metrics below are the manager's
  // The size tells success from failure: after an exception results is empty. Partial answers are
  // dropped, so a batch of three that runs out of time returns three error results, each with its
  // own operation's id, and adds three to errors. An empty batch matches 0 with 0 and returns an
  // empty list.
  if (results.size() != ops->size()) {
    results.clear();
    for (const CryptoOperation& op : *ops)
      results.push_back(managerError(failure, trace, op.id(), op.createdAt()));
  }
  // The results are in the order of the operations here, so one index serves both.
  for (size_t i = 0; i < ops->size(); ++i)
    record((*ops)[i].type(), (*ops)[i].priority(), results[i]);
  co_return results;
}

CryptoResult CryptoIsolateManager::managerError(const std::string& failure,
                                                const std::string& trace, const std::string& id,
                                                CryptoOperation::Clock::time_point createdAt) {
  // The age runs from the operation's creation, so it includes time in the queue. It must be
  // measured on CryptoOperation::Clock, the clock createdAt came from. The manager's worker id
  // marks results made here and not by a worker.
  const auto age = std::chrono::duration_cast<std::chrono::microseconds>(
      CryptoOperation::Clock::now() - createdAt);
  return CryptoResult::error(failure, id, age, trace, CryptoResult::kManagerWorkerId);
}

void CryptoIsolateManager::record(OperationType type, int priority, const CryptoResult& result) {
  // Failures are sorted out first, so a result raises at most one of errors, encryptions and
  // decryptions, and the time of failed jobs stays out of the averages. A successful job of
  // another type changes nothing.
  if (!result.isSuccess()) {
    ++metrics_.errors;
  } else if (type == OperationType::encrypt) {
    ++metrics_.encryptions;
    metrics_.totalEncryptionTime += result.processingTime();
    // Immediate encryptions are a subset already counted in encryptions, so the two must not be
    // added together.
    if (priority == CryptoJobPriority::highest) ++metrics_.immediateEncryptions;
  } else if (type == OperationType::decrypt) {
    ++metrics_.decryptions;
    metrics_.totalDecryptionTime += result.processingTime();
  }
}

QCoro::Task<ZaqBenchmarkResult> CryptoIsolateManager::runBenchmark(ZaqBenchmarkConfig config) {
  auto guard = scope_.enter();
  co_await initialize();
  guard.check();
  auto job = runLimited(CryptoOperation::benchmark(config.toJson()), limits_.benchmark, *clock_);
  const vessa::Map reply = co_await job;
  // Benchmarks bypass record, so the metrics do not see them. From here on only the reply is read,
  // nothing of the manager. The result is accepted only if success is a true boolean and the JSON
  // is a text; a true success without that text still ends in the throw below.
  const vessa::Value* success = reply.find(vessa::Value("success"));
  const vessa::Value* json = reply.find(vessa::Value("benchmarkResultJson"));
  if (success && success->isBool() && success->asBool() && json && json->isText())
    co_return ZaqBenchmarkResult::fromJsonString(json->asText());
  const vessa::Value* error = reply.find(vessa::Value("error"));
  throw ZaqStateError("Benchmark failed: " + (error && error->isText()
                                                  ? error->asText()
                                                  : std::string("Unknown benchmark error")));
}

QCoro::Task<ZaqProviderStatus> CryptoIsolateManager::probeProviders() {
  requireInitialized();
  auto guard = scope_.enter();
  // A timeout or pool failure leaves this coroutine as an exception, and lastProviderStatus_ then
  // keeps the status of the previous probe.
  auto job = runLimited(CryptoOperation::probe(), limits_.probe, *clock_);
  const vessa::Map reply = co_await job;
  guard.check();
  std::vector<ZaqProviderProbeResult> results;
  // A reply without a list under this key gives an empty result set, and list entries that are not
  // maps are skipped, so the status may cover fewer probes than the reply lists.
  if (const vessa::Value* probes = reply.find(vessa::Value("probes")); probes && probes->isList()) {
    for (const vessa::Value& probe : probes->asList())
      if (probe.isMap()) results.push_back(ZaqProviderProbeResult::fromMap(probe.asMap()));
  }
  ZaqProviderStatus status = ZaqProviderStatus::fromProbeResults(results);
  // A copy is kept for later readers while the caller receives its own.
  lastProviderStatus_ = status;
  co_return status;
}
