/*
 * Starts the background actions on the data folder, then builds its own viewing, transfer and
 * attachment families over the store those actions opened. The families reach channels, decryption
 * and each other through small callbacks made in create(). startupSnapshot() and relayState() need
 * a finished create(), since they use actions_ unchecked, while the two clean-up methods do
 * nothing until their family exists.
 */
#include "bgworker/bg_stand_in_services.h"

#include <QtCore/QFileInfo>
#include <chrono>
#include <stdexcept>

#include "core/async/clock.h"
#include "core/bloc/channel_state.h"
#include "core/bloc/conn_state.h"
#include "core/data/my_vessa.h"
#include "core/store_key/file_store_key_provider.h"

namespace {
// How often the start-up looks for its gate file.
constexpr std::chrono::milliseconds kGatePoll{10};
}  // namespace

BgStandInServices::BgStandInServices(BgStandInOptions options) : options_(std::move(options)) {}

BgStandInServices::~BgStandInServices() {
  // The actions point at view_, which this object owns, so the link is cut before the members go.
  // actions_ is still null when create() failed early.
  if (actions_) actions_->viewing = nullptr;
}

QCoro::Task<void> BgStandInServices::create(std::string appDataDir) {
  // An empty gate name skips the wait altogether. Otherwise the file is looked for every 10 ms
  // with no time limit, and sleeping between looks leaves the event loop free.
  while (!options_.startupGate.isEmpty() && !QFileInfo::exists(options_.startupGate))
    co_await Clock::system().sleep(kGatePoll);
  // Thrown before the store is opened, so the awaiting caller gets the text and actions_ stays
  // null.
  if (options_.startupError) throw std::runtime_error(*options_.startupError);
  AppActionsBGOptions options;
  if (!options_.storeKeyDir.isEmpty())
    options.storeKeys = std::make_shared<FileStoreKeyProvider>(options_.storeKeyDir);
  options.logSendPort = options_.logSendPort;
  options.uncaught = options_.uncaught;
  actions_ = co_await AppActionsBG::create(appDataDir, toUI_, std::move(options));

  ConnState* conn = actions_->connState.get();
  auto channels = [conn](int64_t dbid) { return conn->channelState(dbid); };
  auto allChannels = [conn] { return conn->channels(); };
  decrypter_ = std::make_unique<StandInMsgDecrypter>(*actions_->myVessa);
  // The view's callbacks keep this plain pointer. decrypter_ is declared before view_, so it is
  // destroyed after it.
  StandInMsgDecrypter* decrypter = decrypter_.get();
  view_ = std::make_unique<AppActionsBGView>(
      *actions_->myVessa, channels, allChannels, toUI_,
      [decrypter](int64_t dbid, MsgEncList stored) {
        return decrypter->decryptStoredMsgs(dbid, std::move(stored));
      },
      [decrypter](int64_t dbid, std::shared_ptr<MsgDataEnc> msg) {
        return decrypter->extractMessageTimestamp(dbid, std::move(msg));
      });
  transfers_ = std::make_unique<AppActionsBGTransfers>(actions_->myVessa->attachmentFileManager(),
                                                       actions_->myVessa->attachmentsStore(),
                                                       channels, [this](const IsoCmd& message) {
                                                         // toUI_ is read at each message, so a sender set
                                                         // later is still used, and without one the message
                                                         // is dropped.
                                                         if (toUI_) toUI_(message);
                                                       });
  MyVessa* store = actions_->myVessa.get();
  attachments_ = std::make_unique<AppActionsBGAttachments>(
      appDataDir, actions_->myVessa->attachmentFileManager(), actions_->myVessa->attachmentsStore(),
      [store](int64_t dbid) -> std::shared_ptr<ChannelData> {
        const auto& channels = store->channelDataMap();
        auto it = channels.find(dbid);
        // An unknown channel gives null instead of adding an entry to the map.
        return it == channels.end() ? nullptr : it->second;
      },
      [store](int64_t channelDbid, int64_t serial) -> QCoro::Task<bool> {
        co_return co_await store->msgBoxManager().deleteMessage(channelDbid, serial);
      },
      [this](int64_t channelDbid, std::string transferId) -> QCoro::Task<void> {
        // Goes through transfers_, which is therefore built first and, by member order, destroyed
        // after attachments_.
        co_await transfers_->cancelAttachmentTransfer(channelDbid, std::move(transferId));
      });
  actions_->viewing = view_.get();
}

QCoro::Task<IsoInitResult> BgStandInServices::startupSnapshot() {
  co_return actions_->startupSnapshot();
}

IsoRelayState BgStandInServices::relayState() { return actions_->relayState(); }

QCoro::Task<void> BgStandInServices::purgeAllExpiredMessages() {
  if (view_) co_await view_->purgeAllExpiredMessages();
}

QCoro::Task<void> BgStandInServices::cleanupTempAttachments() {
  if (attachments_) attachments_->cleanupTempAttachments();
  co_return;
}
