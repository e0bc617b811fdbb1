#include "bgworker/bg_stand_in_services.h"

#include <QtCore/QFileInfo>
#include <chrono>
#include <stdexcept>

#include "core/async/clock.h"
#include "core/bloc/channel_state.h"
#include "core/data/records/app_settings_data.h"
#include "core/data/records/channel_data.h"
#include "core/data/records/user_settings_data.h"
#include "core/store_key/file_store_key_provider.h"
#include "vessa/vessa_impl.h"

namespace {
// How often the start-up looks for its gate file.
constexpr std::chrono::milliseconds kGatePoll{10};
}  // namespace

BgStandInServices::BgStandInServices(BgStandInOptions options) : options_(std::move(options)) {}

BgStandInServices::~BgStandInServices() = default;

QCoro::Task<void> BgStandInServices::create(std::string appDataDir) {
  while (!options_.startupGate.isEmpty() && !QFileInfo::exists(options_.startupGate))
    co_await Clock::system().sleep(kGatePoll);
  if (options_.startupError) throw std::runtime_error(*options_.startupError);
  std::shared_ptr<StoreKeyProvider> keys;
  if (!options_.storeKeyDir.isEmpty())
    keys = std::make_shared<FileStoreKeyProvider>(options_.storeKeyDir);
  store_ = co_await MyVessa::init1(appDataDir, vessa::Vessa(), nullptr, keys);
  store_->init2();
  auto channels = [this](int64_t dbid) -> std::shared_ptr<ChannelState> {
    const auto& channels = store_->channelDataMap();
    auto it = channels.find(dbid);
    if (it == channels.end()) return nullptr;
    return std::make_shared<ChannelState>(ChannelState{it->second, nullptr});
  };
  settings_ = std::make_unique<AppActionsBGSettings>(*store_, channels);
  clear_ = std::make_unique<AppActionsBGClear>(*store_, channels, toUI_, nullptr, nullptr);
  auto allChannels = [this] {
    std::vector<std::shared_ptr<ChannelState>> states;
    for (const auto& [dbid, channel] : store_->channelDataMap())
      states.push_back(std::make_shared<ChannelState>(ChannelState{channel, nullptr}));
    return states;
  };
  decrypter_ = std::make_unique<StandInMsgDecrypter>(*store_);
  StandInMsgDecrypter* decrypter = decrypter_.get();
  view_ = std::make_unique<AppActionsBGView>(
      *store_, channels, allChannels, toUI_,
      [decrypter](int64_t dbid, MsgEncList stored) {
        return decrypter->decryptStoredMsgs(dbid, std::move(stored));
      },
      [decrypter](int64_t dbid, std::shared_ptr<MsgDataEnc> msg) {
        return decrypter->extractMessageTimestamp(dbid, std::move(msg));
      });
  transfers_ = std::make_unique<AppActionsBGTransfers>(store_->attachmentFileManager(),
                                                       store_->attachmentsStore(), channels,
                                                       [this](const IsoCmd& message) {
                                                         if (toUI_) toUI_(message);
                                                       });
  MyVessa* store = store_.get();
  attachments_ = std::make_unique<AppActionsBGAttachments>(
      appDataDir, store_->attachmentFileManager(), store_->attachmentsStore(),
      [store](int64_t dbid) -> std::shared_ptr<ChannelData> {
        const auto& channels = store->channelDataMap();
        auto it = channels.find(dbid);
        return it == channels.end() ? nullptr : it->second;
      },
      [store](int64_t channelDbid, int64_t serial) -> QCoro::Task<bool> {
        co_return co_await store->msgBoxManager().deleteMessage(channelDbid, serial);
      },
      [this](int64_t channelDbid, std::string transferId) -> QCoro::Task<void> {
        co_await transfers_->cancelAttachmentTransfer(channelDbid, std::move(transferId));
      });
}

QCoro::Task<IsoInitResult> BgStandInServices::startupSnapshot() {
  auto settings = store_->appSettingsData();
  auto user = store_->userSettingsData();
  co_return IsoInitResult::fromObjects({}, settings->isDeveloperMode, settings->isFirstRun,
                                       *settings->myself, *user);
}

IsoRelayState BgStandInServices::relayState() { return IsoRelayState({}, {}, {}, {}); }

QCoro::Task<void> BgStandInServices::purgeAllExpiredMessages() {
  if (view_) co_await view_->purgeAllExpiredMessages();
}

QCoro::Task<void> BgStandInServices::cleanupTempAttachments() {
  if (attachments_) attachments_->cleanupTempAttachments();
  co_return;
}
