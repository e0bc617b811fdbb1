/*
 * Carries a package from blob or PNG to a record: the chunk is extracted on the calling thread,
 * the decryption runs as a pool job, and the plaintext is mapped once the awaiting coroutine
 * resumes. Each calling thread has its own lazily created pool, held in a thread-local pointer. A
 * job reports success or failure as a value, which decrypt turns back into a return or an
 * exception. The relay imports and the orchestrator imports share this path and differ in the
 * mapper called at the end.
 */
#include "core/share/relay_pkg_import.h"

#include <sodium.h>

#include <exception>
#include <memory>
#include <optional>

#include "core/async/job_result.h"
#include "core/async/time_limit.h"
#include "core/share/qexs_chunk.h"
#include "core/share/relay_pkg_errors.h"
#include "core/share/relay_pkg_mapping.h"

namespace {

// What a pool job hands back: the plaintext, or the failure with its kind kept.
struct DecryptOutcome {
  // Presence means success, even when the vector is empty, as it is for a blob with no ciphertext.
  std::optional<RelayPkgBytes> plaintext;
  std::string error;
  // Keeps the one distinction callers need: true is rethrown as RelayPkgFormatError, false as
  // JobFailed.
  bool formatError = false;
};

// Destroyed when its thread ends, which runs the manager's destructor and so waits for jobs still
// running.
thread_local std::unique_ptr<RelayPkgWorkerManager> tWorkerManager;

RelayPkgBytes chunkOrFail(const RelayPkgBytes& png, const char* missing) {
  std::optional<RelayPkgBytes> blob = extractQexsChunk(png);
  if (!blob) throw RelayPkgFormatError(missing);
  return std::move(*blob);
}

// The password is wiped from the pool's copy when the job ends.
void wipe(std::string& secret) { sodium_memzero(secret.data(), secret.size()); }

}  // namespace

RelayPkgWorkerManager::RelayPkgWorkerManager() { pool_.setMaxThreadCount(kWorkerCount); }

// Blocks until running jobs finish, including those whose caller has already given up at the time
// limit.
RelayPkgWorkerManager::~RelayPkgWorkerManager() { pool_.waitForDone(); }

RelayPkgWorkerManager& RelayPkgWorkerManager::ensureRelayPkgWorkerManager() {
  if (!tWorkerManager) tWorkerManager = std::make_unique<RelayPkgWorkerManager>();
  return *tWorkerManager;
}

// Only looks at the pointer and, unlike ensureRelayPkgWorkerManager, does not create the pool.
bool RelayPkgWorkerManager::startedOnThisWorker() { return tWorkerManager != nullptr; }

QCoro::Task<RelayPkgBytes> RelayPkgWorkerManager::decrypt(RelayPkgBytes blob, std::string password,
                                                          RelayPkgKeyDerivation derive) {
  JobResult<DecryptOutcome> result;
  auto sender = result.sender();
  // The job owns blob, password and derivation by move, so it does not depend on the caller's
  // copies if the wait is abandoned. It is mutable because wipe writes to the captured password.
  pool_.start([sender, blob = std::move(blob), password = std::move(password),
               derive = std::move(derive)]() mutable {
    DecryptOutcome outcome;
    try {
      outcome.plaintext = decryptRelayPackageWith(blob, password, derive);
    } catch (const RelayPkgFormatError& e) {
      // This handler has to come before the general one: RelayPkgFormatError is itself a
      // std::exception and would otherwise lose its kind.
      outcome.error = e.what();
      outcome.formatError = true;
    } catch (const std::exception& e) {
      outcome.error = e.what();
    }
    wipe(password);
    sender.send(std::move(outcome));
  });
  DecryptOutcome outcome = co_await result;
  if (outcome.plaintext) co_return std::move(*outcome.plaintext);
  if (outcome.formatError) throw RelayPkgFormatError(outcome.error);
  throw JobFailed(outcome.error);
}

QCoro::Task<RelayPkgBytes> decryptRelayPackageInBackground(RelayPkgBytes blob, std::string password,
                                                           Clock& clock,
                                                           RelayPkgKeyDerivation derive) {
  RelayPkgWorkerManager& pool = RelayPkgWorkerManager::ensureRelayPkgWorkerManager();
  // The limit covers the whole wait, including time spent queued while both workers are busy with
  // other imports.
  co_return co_await withTimeLimit(
      pool.decrypt(std::move(blob), std::move(password), std::move(derive)),
      RelayPkgWorkerManager::kDecryptTimeLimit, clock);
}

QCoro::Task<RelayData> importFromEncryptedBlob(RelayPkgBytes blob, std::string password) {
  RelayPkgBytes plain = co_await decryptRelayPackageInBackground(std::move(blob), password);
  co_return relayDataFromPlaintext(plain);
}

QCoro::Task<RelayData> importFromPng(RelayPkgBytes png, std::string password) {
  // A PNG without a usable chunk fails here, before any key derivation is started.
  RelayPkgBytes blob = chunkOrFail(png, "PNG does not contain a valid qEXs relay package chunk");
  co_return co_await importFromEncryptedBlob(std::move(blob), std::move(password));
}

QCoro::Task<OrchestratorData> importOrchFromProtoBlob(RelayPkgBytes blob, std::string password) {
  RelayPkgBytes plain = co_await decryptRelayPackageInBackground(std::move(blob), password);
  co_return orchestratorDataFromPlaintext(plain);
}

QCoro::Task<OrchestratorData> importOrchFromEncryptedBlob(RelayPkgBytes blob,
                                                          std::string password) {
  co_return co_await importOrchFromProtoBlob(std::move(blob), std::move(password));
}

QCoro::Task<OrchestratorData> importOrchFromPng(RelayPkgBytes png, std::string password) {
  RelayPkgBytes blob =
      chunkOrFail(png, "PNG does not contain a valid qEXs orchestrator package chunk");
  co_return co_await importOrchFromProtoBlob(std::move(blob), std::move(password));
}

QCoro::Task<OrchestratorData> redeemOrchPackage(RelayPkgBytes blob, std::string password) {
  // Takes the same path as a file import, so an empty blob from a redeem fails in
  // RelayPkgBlob::split as too small.
  co_return co_await importOrchFromProtoBlob(std::move(blob), std::move(password));
}
