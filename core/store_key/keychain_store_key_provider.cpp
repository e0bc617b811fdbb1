/*
 * Reads and writes one entry of the credential store through QtKeychain jobs, each awaited by
 * runJob with a time limit. Results fall into three groups that callers rely on: no entry gives
 * none, a store that cannot be reached gives StoreKeyUnavailable, and a refusal or a damaged key
 * gives StoreKeyProviderError. save calls load first, so it meets the same errors before it
 * writes.
 */
#include "core/store_key/keychain_store_key_provider.h"

#include <qt6keychain/keychain.h>

#include <QCoro/QCoroSignal>
#include <memory>

namespace {

// Runs a job to its end. Answers false when it did not finish in time; the job then deletes
// itself whenever it finishes.
template <typename Job>
QCoro::Task<bool> runJob(Job* job) {
  // Shared rather than a local flag: after a timeout the job can outlive this coroutine, and its
  // handler still writes here. It is connected before start, or a job that finishes inside start
  // would be missed.
  auto done = std::make_shared<bool>(false);
  QObject::connect(job, &QKeychain::Job::finished, job, [done] { *done = true; });
  job->start();
  // Some back ends finish inside start.
  if (!*done)
    co_await qCoro(
        job, &QKeychain::Job::finished,
        std::chrono::duration_cast<std::chrono::milliseconds>(KeychainStoreKeyProvider::kTimeout));
  co_return *done;
}

bool storeDidNotAnswer(QKeychain::Error error) {
  // These errors say that no usable store is there. Others, such as denied access, come from a
  // store that did answer, and are reported as refusals.
  return error == QKeychain::NoBackendAvailable || error == QKeychain::NotImplemented ||
         error == QKeychain::OtherError;
}

std::string jobError(const QKeychain::Job& job) { return job.errorString().toStdString(); }

}  // namespace

KeychainStoreKeyProvider::KeychainStoreKeyProvider(QString service, QString entry)
    : service_(std::move(service)), entry_(std::move(entry)) {}

std::string KeychainStoreKeyProvider::describe() const {
  return "the secure credential store (" + service_.toStdString() + "/" + entry_.toStdString() +
         ")";
}

QCoro::Task<std::optional<StoreKey>> KeychainStoreKeyProvider::load() {
  auto* job = new QKeychain::ReadPasswordJob(service_);
  job->setAutoDelete(true);
  // Without this QtKeychain could fall back to plain-text storage when no secure back end is
  // found.
  job->setInsecureFallback(false);
  job->setKey(entry_);
  // After false the job belongs to itself and may vanish at any time, so the throw leaves it
  // untouched.
  if (!co_await runJob(job))
    throw StoreKeyUnavailable("The secure credential store did not answer in time.");
  const QKeychain::Error error = job->error();
  if (error == QKeychain::EntryNotFound) co_return std::nullopt;
  if (storeDidNotAnswer(error))
    throw StoreKeyUnavailable("The secure credential store is not available: " + jobError(*job));
  if (error != QKeychain::NoError)
    throw StoreKeyProviderError("The secure credential store refused the store key: " +
                                jobError(*job));
  QByteArray data = job->binaryData();
  std::optional<StoreKey> key = StoreKey::fromBytes(std::span(
      reinterpret_cast<const uint8_t*>(data.constData()), static_cast<size_t>(data.size())));
  data.fill('\0');
  if (!key) throw StoreKeyProviderError("The store key in the secure credential store is damaged.");
  co_return key;
}

// Even the same key is refused when an entry exists. Reading and writing each have their own
// limit, so a slow store can take up to 2 x 120 = 240 seconds.
QCoro::Task<void> KeychainStoreKeyProvider::save(StoreKey key) {
  // Never replace a kept key: boxes sealed with it would be lost.
  if (co_await load())
    throw StoreKeyProviderError(
        "The secure credential store already holds a store key; it is never replaced.");
  auto* job = new QKeychain::WritePasswordJob(service_);
  job->setAutoDelete(true);
  job->setInsecureFallback(false);
  job->setKey(entry_);
  QByteArray data(reinterpret_cast<const char*>(key.bytes().data()),
                  static_cast<qsizetype>(key.bytes().size()));
  job->setBinaryData(data);
  // QByteArray shares its buffer until one side changes it; filling gives data a buffer of its
  // own, so the job still holds the real key.
  data.fill('\0');
  // A timeout does not prove that nothing was stored, as the job runs on and may still finish its
  // write.
  if (!co_await runJob(job))
    throw StoreKeyUnavailable("The secure credential store did not answer in time.");
  if (storeDidNotAnswer(job->error()))
    throw StoreKeyUnavailable("The secure credential store is not available: " + jobError(*job));
  if (job->error() != QKeychain::NoError)
    throw StoreKeyProviderError("The secure credential store did not keep the store key: " +
                                jobError(*job));
}
