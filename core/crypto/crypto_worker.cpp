#include "core/crypto/crypto_worker.h"

#include <cstdlib>
#include <exception>
#include <functional>
#include <thread>
#include <typeinfo>

#include "core/crypto/crypto_operation.h"
#include "core/crypto/crypto_result.h"
#include "core/crypto/provider_benchmark.h"
#include "core/crypto/provider_probe_result.h"
#include "core/zaq/crypto_wolf_ssl.h"
#include "core/zaq/zaq_cryptography_executor.h"
#include "core/zaq/zaq_provider_router.h"
#include "zaq_cryptography/zaq_crypto.h"

namespace {

using WorkerClock = CryptoWorker::Clock;

// Per worker thread: whether the native library is ready here, and why it is not.
struct NativeState {
  bool ready = false;
  std::optional<std::string> firstFailure;
  CryptoWorker::NativeStart start = nullptr;
};
thread_local NativeState native;

std::chrono::microseconds since(WorkerClock::time_point start) {
  return std::chrono::duration_cast<std::chrono::microseconds>(WorkerClock::now() - start);
}

ZaqProviderRouter::Executors executorsOfThisWorker() {
  ZaqProviderRouter::Executors executors;
  executors[ZaqCryptoProvider::cryptography] = std::make_shared<ZaqCryptographyExecutor>();
  if (native.ready) executors[ZaqCryptoProvider::wolfssl] = std::make_shared<CryptoWolfSsl>();
  return executors;
}

// The router of this worker, made once: its executors keep no state, and a job right after a
// worker wakes pays for every allocation. Made anew once the native library comes up here.
const ZaqProviderRouter& routerOfThisWorker() {
  thread_local std::optional<ZaqProviderRouter> router;
  thread_local bool withNative = false;
  if (!router || withNative != native.ready) {
    router.emplace(executorsOfThisWorker());
    withNative = native.ready;
  }
  return *router;
}

// No stack traces in C++ exceptions: the failure's type is what tells one failure from another.
std::string traceOf(const std::exception& e) { return vessa::demangledName(typeid(e)); }

}  // namespace

void CryptoWorker::setNativeStartForThisThread(NativeStart start) { native.start = start; }

std::optional<std::string> CryptoWorker::ensureWolfSslInitialized() {
  if (native.ready) return std::nullopt;
  try {
    if (native.start) {
      native.start();
    } else if (!ZaqCrypto::isInitialized()) {
      ZaqCrypto::init();
    }
    native.ready = true;
    return std::nullopt;
  } catch (const std::exception& e) {
    native.ready = false;
    if (!native.firstFailure) native.firstFailure = e.what();
    return native.firstFailure;
  }
}

const std::string& CryptoWorker::workerId() {
  thread_local const std::string id =
      kWorkerIdPrefix +
      std::to_string(std::hash<std::thread::id>{}(std::this_thread::get_id()) % 10000);
  return id;
}

namespace {

// What `body` answers as a success, or its failure as an error result. The time is kept in
// whole milliseconds, all a result's map form carries, so a result reads the same whether it
// travels as itself or in that form.
template <typename Body>
CryptoResult jobResult(const std::string& id, WorkerClock::time_point start, Body body) {
  const std::string& worker = CryptoWorker::workerId();
  const auto elapsed = [start] {
    return std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::floor<std::chrono::milliseconds>(WorkerClock::now() - start));
  };
  try {
    vessa::Bytes out = body();
    return CryptoResult::success(std::move(out), id, elapsed(), worker);
  } catch (const std::exception& e) {
    return CryptoResult::error(e.what(), id, elapsed(), traceOf(e), worker);
  } catch (...) {
    return CryptoResult::error("Unknown failure", id, elapsed(), std::nullopt, worker);
  }
}

// An encrypt or decrypt on this worker's providers.
// `own`: the job's bytes, taken over from it, for an encryption that may run in them.
CryptoResult cipherJob(const CryptoOperation& op, const std::string& id,
                       WorkerClock::time_point start,
                       std::optional<vessa::Bytes> own = std::nullopt) {
  return jobResult(id, start, [&] {
    const ZaqProviderRouter& router = routerOfThisWorker();
    return op.type() != OperationType::encrypt
               ? router.decrypt(op.cipherSequence(), op.data(), op.params())
           : own ? router.encrypt(op.channelUuid(), op.cipherSequence(), op.params(),
                                  std::move(*own), op.ratchetCounter())
                 : router.encrypt(op.channelUuid(), op.cipherSequence(), op.params(), op.data(),
                                  op.ratchetCounter());
  });
}

}  // namespace

vessa::Map CryptoWorker::cryptoWorkerFunction(vessa::Map job) {
  const std::optional<std::string> nativeFailure = ensureWolfSslInitialized();
  const WorkerClock::time_point start = WorkerClock::now();
  const std::string& worker = workerId();
  const vessa::Value* rawId = job.find(vessa::Value("id"));
  const std::string id = rawId && rawId->isText() ? rawId->asText() : "unknown";
  try {
    CryptoOperation op = CryptoOperation::fromMap(std::move(job));
    switch (op.type()) {
      case OperationType::probe:
        return handleProbe(worker, nativeFailure, start);
      case OperationType::benchmark:
        return handleBenchmark(worker, start, op.params());
      case OperationType::encrypt:
      case OperationType::decrypt:
        break;
    }
    return cipherJob(op, id, start).toMap();
  } catch (const std::exception& e) {
    return CryptoResult::error(e.what(), id, since(start), traceOf(e), worker).toMap();
  } catch (...) {
    return CryptoResult::error("Unknown failure", id, since(start), std::nullopt, worker).toMap();
  }
}

CryptoResult CryptoWorker::runCipherJob(const CryptoOperation& op) {
  ensureWolfSslInitialized();
  const WorkerClock::time_point start = WorkerClock::now();
  return cipherJob(op, op.id(), start);
}

CryptoResult CryptoWorker::runCipherJob(CryptoOperation&& op) {
  ensureWolfSslInitialized();
  const WorkerClock::time_point start = WorkerClock::now();
  std::optional<vessa::Bytes> own;
  if (op.type() == OperationType::encrypt) own = op.takeOwnData();
  return cipherJob(op, op.id(), start, std::move(own));
}

CryptoResult CryptoWorker::runSealInPieces(CryptoOperation&& op,
                                           const ZaqProviderRouter::PieceOut& out,
                                           const std::function<void(bool sealed)>& finish) {
  return jobResult(op.id(), WorkerClock::now(), [&] {
    std::optional<vessa::Bytes> own = op.takeOwnData();
    vessa::Bytes data = own ? std::move(*own) : op.data();
    try {
      ZaqProviderRouter::sealInPieces(op.cipherSequence(), op.params(), data.data(), data.size(),
                                      out);
    } catch (...) {
      // What `out` still holds of the bytes is let go before they are.
      try {
        finish(false);
      } catch (...) {
      }
      throw;
    }
    finish(true);
    return vessa::Bytes();
  });
}

vessa::Map CryptoWorker::handleProbe(const std::string& workerId,
                                     const std::optional<std::string>& nativeFailure,
                                     WorkerClock::time_point jobStart) {
  vessa::List probes;
  probes.push_back(
      ZaqProviderProbeResult(ZaqCryptoProvider::cryptography, true, since(jobStart)).toMap());
  probes.push_back(ZaqProviderProbeResult(ZaqCryptoProvider::wolfssl, !nativeFailure,
                                          since(jobStart), nativeFailure)
                       .toMap());
  vessa::Map reply =
      CryptoResult::success({}, "probe_" + workerId, since(jobStart), workerId).toMap();
  reply.set("probes", std::move(probes));
  return reply;
}

vessa::Map CryptoWorker::handleBenchmark(const std::string& workerId,
                                         WorkerClock::time_point jobStart,
                                         const vessa::Map& settings) {
  const ZaqBenchmarkResult result =
      ZaqBenchmark::runAll(ZaqBenchmarkConfig::fromJson(settings), executorsOfThisWorker());
  vessa::Map reply =
      CryptoResult::success({}, "benchmark_" + workerId, since(jobStart), workerId).toMap();
  reply.set("benchmarkResultJson", result.toJsonString());
  return reply;
}
