// Imports of connection packages from a blob (a file or a redeem) or a PNG. The key derivation
// takes 64 MiB and most of a second, so it never runs on the caller's event loop: it runs in
// the package worker pool, two workers started by the first import of a worker and kept for
// that worker's life. The caller waits at most 30 s; past that it gets TimeLimitExceeded while
// the job runs on and its result is dropped.
//
// Nothing is stored here: the records go to the import screens, which decide. Failures throw
// RelayPkgFormatError (fixed texts), TimeLimitExceeded, or a parse failure of the package.
#pragma once

#include <QCoro/QCoroTask>
#include <QtCore/QThreadPool>
#include <chrono>
#include <string>

#include "core/async/clock.h"
#include "core/data/records/orchestrator_data.h"
#include "core/data/records/relay_data.h"
#include "core/share/relay_pkg_blob.h"

class RelayPkgWorkerManager {
 public:
  static constexpr int kWorkerCount = 2;
  static constexpr std::chrono::milliseconds kDecryptTimeLimit{30'000};

  // The calling worker's pool, started on its first use.
  static RelayPkgWorkerManager& ensureRelayPkgWorkerManager();
  // Whether the calling worker has started its pool.
  static bool startedOnThisWorker();

  // Runs the decryption as a job of the pool; `derive` replaces Argon2id in tests.
  QCoro::Task<RelayPkgBytes> decrypt(RelayPkgBytes blob, std::string password,
                                     RelayPkgKeyDerivation derive = deriveRelayPkgKey);

  RelayPkgWorkerManager();
  ~RelayPkgWorkerManager();

 private:
  QThreadPool pool_;
};

// `decryptRelayPackage` in the pool, waited for at most 30 s on `clock`.
QCoro::Task<RelayPkgBytes> decryptRelayPackageInBackground(
    RelayPkgBytes blob, std::string password, Clock& clock = Clock::system(),
    RelayPkgKeyDerivation derive = deriveRelayPkgKey);

QCoro::Task<RelayData> importFromEncryptedBlob(RelayPkgBytes blob, std::string password);
QCoro::Task<RelayData> importFromPng(RelayPkgBytes png, std::string password);

QCoro::Task<OrchestratorData> importOrchFromEncryptedBlob(RelayPkgBytes blob, std::string password);
QCoro::Task<OrchestratorData> importOrchFromProtoBlob(RelayPkgBytes blob, std::string password);
QCoro::Task<OrchestratorData> importOrchFromPng(RelayPkgBytes png, std::string password);
// A blob that came from an export redeem; read as any other orchestrator blob.
QCoro::Task<OrchestratorData> redeemOrchPackage(RelayPkgBytes blob, std::string password);
