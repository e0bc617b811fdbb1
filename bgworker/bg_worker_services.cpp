/*
 * Runs the worker's start-up and passes later calls on to the background actions it creates.
 * create() has to finish before the snapshot or relay state is asked for, while the clean-up calls
 * may come earlier and then do nothing.
 */
#include "bgworker/bg_worker_services.h"

#include <QtCore/QFileInfo>
#include <chrono>
#include <stdexcept>

#include "core/async/clock.h"
#include "core/store_key/file_store_key_provider.h"

namespace {
// How often the start-up looks for its gate file.
constexpr std::chrono::milliseconds kGatePoll{10};
}  // namespace

BgWorkerServices::BgWorkerServices(BgWorkerOptions options) : options_(std::move(options)) {}

BgWorkerServices::~BgWorkerServices() = default;

QCoro::Task<void> BgWorkerServices::create(std::string appDataDir) {
  // The gate is tested before each 10 ms sleep, so a file that already exists causes no delay.
  while (!options_.startupGate.isEmpty() && !QFileInfo::exists(options_.startupGate))
    co_await Clock::system().sleep(kGatePoll);
  if (options_.startupError) throw std::runtime_error(*options_.startupError);
  AppActionsBGOptions options;
  if (!options_.storeKeyDir.isEmpty())
    options.storeKeys = std::make_shared<FileStoreKeyProvider>(options_.storeKeyDir);
  options.logSendPort = options_.logSendPort;
  options.uncaught = options_.uncaught;
  options.shareRelayAddress = options_.shareRelayAddress;
  // toUI_ is handed over here, so the sender has to be set before create() runs.
  actions_ = co_await AppActionsBG::create(appDataDir, toUI_, std::move(options));
  // Needs the finished actions, as it is built on a reference to them.
  debug_ = std::make_unique<AppActionsBGDebug>(*actions_);
}

QCoro::Task<IsoInitResult> BgWorkerServices::startupSnapshot() {
  co_return actions_->startupSnapshot();
}

IsoRelayState BgWorkerServices::relayState() { return actions_->relayState(); }

QCoro::Task<void> BgWorkerServices::purgeAllExpiredMessages() {
  // Both pointers are tested because the actions and their view family can each be null.
  if (actions_ && actions_->viewActions) co_await actions_->viewActions->purgeAllExpiredMessages();
}

QCoro::Task<void> BgWorkerServices::cleanupTempAttachments() {
  if (actions_ && actions_->attachmentActions)
    actions_->attachmentActions->cleanupTempAttachments();
  co_return;
}
