// What a crypto worker does with one job map: the only entry point of a job on the pool's
// threads. Every failure inside a job becomes an error reply; nothing here throws.
//
// The only state is per worker thread: whether the native cipher library is ready there.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "core/crypto/crypto_operation.h"
#include "core/crypto/crypto_result.h"
#include "core/zaq/zaq_provider_router.h"
#include "vessa/value.h"

class CryptoWorker {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr const char* kWorkerIdPrefix = "crypto_worker_";

  // Runs the job (encrypt, decrypt, probe, benchmark) and answers the reply map: the map form
  // of a CryptoResult, plus "probes" for a probe and "benchmarkResultJson" for a benchmark.
  static vessa::Map cryptoWorkerFunction(vessa::Map job);
  // The same for an encrypt or decrypt job that travels as itself: the result as it is, its
  // processing time in whole milliseconds like the map form's.
  static CryptoResult runCipherJob(const CryptoOperation& op);
  // The same, an encryption running in the job's own bytes where they have the room.
  static CryptoResult runCipherJob(CryptoOperation&& op);

  // The same encryption sealed in pieces that go to `out` as they are made
  // (ZaqProviderRouter::sealInPieces), then `finish` with whether every piece was made, both on
  // this worker before the job lets go of its bytes; the result carries no bytes. A throw from
  // `out`, or from `finish` after a whole seal, ends the job with its error.
  static CryptoResult runSealInPieces(CryptoOperation&& op, const ZaqProviderRouter::PieceOut& out,
                                      const std::function<void(bool sealed)>& finish);

  // None once the native library is ready in this worker, else the text of the failure. A
  // worker whose start-up failed tries again at each job; the library refuses a second
  // start-up in a worker, so the first failure's text is kept and answered.
  static std::optional<std::string> ensureWolfSslInitialized();

  // "crypto_worker_" and a number 0..9999 fixed for this thread's life.
  static const std::string& workerId();

  // Replaces the native library's start-up on the calling thread only (tests stand in a
  // failing one on a thread of their own); null restores the real one.
  using NativeStart = void (*)();
  static void setNativeStartForThisThread(NativeStart start);

  static vessa::Map handleProbe(const std::string& workerId,
                                const std::optional<std::string>& nativeFailure,
                                Clock::time_point jobStart);
  static vessa::Map handleBenchmark(const std::string& workerId, Clock::time_point jobStart,
                                    const vessa::Map& settings);

  CryptoWorker() = delete;
};
