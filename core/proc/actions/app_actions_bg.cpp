#include "core/proc/actions/app_actions_bg.h"

#include <stdexcept>
#include <utility>

#include "core/async/detached.h"
#include "core/bloc/channel_state.h"
#include "core/bloc/conn_state.h"
#include "core/bloc/msg_data_ui.h"
#include "core/bloc/relay_pool_state.h"
#include "core/data/my_vessa.h"
#include "core/data/records/app_settings_data.h"
#include "core/data/records/channel_data.h"
#include "core/data/records/msg_box_manager_data.h"
#include "core/data/records/relay_pool_data.h"
#include "core/data/records/share_pkg_data.h"
#include "core/data/records/user_settings_data.h"
#include "core/proc/actions/ack_pending_replay.h"
#include "core/proc/actions/app_actions_bg_xtra.h"
#include "core/proc/actions/ui_snapshot_maps.h"
#include "core/proc/attachments/app_actions_bg_attachment_send.h"
#include "core/proc/attachments/app_actions_bg_attachments.h"
#include "core/proc/attachments/app_actions_bg_prepare.h"
#include "core/proc/attachments/app_actions_bg_transfers.h"
#include "core/proc/channels/app_actions_bg_channels.h"
#include "core/proc/channels/app_actions_bg_share.h"
#include "core/proc/clear/app_actions_bg_clear.h"
#include "core/proc/engine/proc_bg_msg.h"
#include "core/proc/msg/background_activity_tracker.h"
#include "core/proc/msg/proc_lifecycle_orchestrator.h"
#include "core/proc/msg/proc_lifecycle_serial_executor.h"
#include "core/proc/msg/proc_log_sink.h"
#include "core/proc/relays/app_actions_bg_relays.h"
#include "core/proc/settings/app_actions_bg_settings.h"
#include "core/proc/view/app_actions_bg_view.h"
#include "core/proc/xtra/proc_bg_msg_xtra.h"
#include "core/utilz/log_text.h"
#include "vessa/vessa_impl.h"
#include "zaq_cryptography/zaq_crypto.h"

namespace {

// The worker's initialised actions (one per worker process).
AppActionsBG* instance_ = nullptr;

// The share relay's record, at `address` ("host:port") when one is given.
RelayData shareRelayRecord(const std::string& address) {
  RelayData relay = SharePkgData::createGlobalRelay();
  if (const auto colon = address.rfind(':'); colon != std::string::npos) {
    relay.host = address.substr(0, colon);
    relay.port = std::stoll(address.substr(colon + 1));
  }
  return relay;
}

}  // namespace

AppActionsBG::AppActionsBG(BgUISenders::Send send, AppActionsBGOptions options)
    : senders_(std::move(send)),
      options_(std::move(options)),
      clock_(options_.clock ? *options_.clock : Clock::system()) {}

AppActionsBG::~AppActionsBG() {
  scope_.close();
  if (instance_ == this) instance_ = nullptr;
  // The channel operations go before everything: their waits end before anything they use
  // is gone.
  shareActions.reset();
  channelActions.reset();
  // Its passes add, remove and connect relays through these actions.
  orchActions.reset();
  // The control handler goes first: its downloads use the connection state, and the engine
  // must not call it once it is gone.
  if (procMsg) procMsg->setXtra(nullptr);
  procMsgXtra.reset();
  xtraActions.reset();
  viewing = nullptr;
  attachmentSendActions.reset();
  prepareActions.reset();
  attachmentActions.reset();
  transferActions.reset();
  viewActions.reset();
  // The loop reports into the connection state; the connection state's relays call the
  // engine; the engine calls back here (activity, UI); all of them use the store.
  relayActions.reset();
  procConn.reset();
  connState.reset();
  procMsg.reset();
  clearActions.reset();
  settingsActions.reset();
  backgroundActivityTracker.reset();
  myVessa.reset();
}

QCoro::Task<std::unique_ptr<AppActionsBG>> AppActionsBG::create(std::string appDataDir,
                                                                BgUISenders::Send send,
                                                                AppActionsBGOptions options) {
  auto actions = std::make_unique<AppActionsBG>(std::move(send), std::move(options));
  co_await actions->initialize(std::move(appDataDir));
  instance_ = actions.get();
  co_return actions;
}

AppActionsBG& AppActionsBG::instance() {
  if (!instance_ || !instance_->initialized) throw std::logic_error(kNotInitialized);
  return *instance_;
}

void AppActionsBG::reportUncaught(const std::string& error) const {
  if (options_.uncaught)
    options_.uncaught(error);
  else
    Qlog::log().error("[AABG] uncaught error: " + error);
}

QCoro::Task<void> AppActionsBG::initialize(std::string dir) {
  if (initialized) {
    Qlog::log().warning("[AABG] _initialize() already initialized");
    co_return;
  }
  auto guard = scope_.enter();
  appDataDir = dir;
  if (options_.openLogFile) {
    Qlog::setLog(Qlog::logFileConsoleUI(QString::fromStdString(dir + "/" + kBgLogFileName),
                                        FileLoggerOptions{false, options_.logSendPort}));
  }
  Qlog::log().debug("***** Log Device Mode BG ENABLED *****");
  Qlog::log().debug("[AABG] _initialize()");
  if (options_.initCipherLibrary && !ZaqCrypto::isInitialized()) ZaqCrypto::init();

  myVessa = co_await MyVessa::init1(dir, options_.storeRoot ? *options_.storeRoot : vessa::Vessa(),
                                    nullptr, options_.storeKeys);
  guard.check();
  connState = co_await ConnState::initFromStorage(*myVessa, clock_);
  guard.check();

  procMsg = ProcBgMsg::init(*myVessa, *connState, *this, clock_, options_.crypto);
  xtraActions = std::make_unique<AppActionsBGXtra>(*this);
  procMsgXtra = std::make_unique<ProcBgMsgXtra>(*xtraActions);
  procMsg->setXtra(procMsgXtra.get());
  ConnState* conn = connState.get();
  procConn = std::make_unique<ProcBgConn>(
      *connState, [conn](int64_t dbid) { return conn->relayState(dbid); }, clock_, options_.random,
      ProcBgConn::Reconnect{}, [this](const std::string& error) { reportUncaught(error); });
  lifecycleOrchestrator =
      std::make_unique<ProcLifecycleOrchestrator>(qlogInfoSink(QStringLiteral("[ALFC] ")));
  orchActions = std::make_unique<AppActionsBGOrch>(*myVessa, *connState, orchHooks(), clock_);
  lifecycleExecutor =
      std::make_unique<ProcLifecycleSerialExecutor>(qlogInfoSink(QStringLiteral("[ALFQ] ")));
  backgroundActivityTracker = std::make_unique<BackgroundActivityTracker>(*this, clock_);

  auto channels = [conn](int64_t dbid) { return conn->channelState(dbid); };
  settingsActions = std::make_unique<AppActionsBGSettings>(*myVessa, channels);
  ProcBgMsg* engine = procMsg.get();
  clearActions = std::make_unique<AppActionsBGClear>(
      *myVessa, channels, senders_.send(),
      [engine](int64_t channelDbid, MsgData msg) -> QCoro::Task<void> {
        engine->procMsgOut(std::make_shared<OutMsgData>(channelDbid, std::move(msg)));
        co_return;
      },
      [engine](std::function<void()> callback) {
        engine->setOutMsgQueCallback(std::move(callback));
      },
      clock_,
      [engine](int64_t channelDbid, std::shared_ptr<MsgDataEnc> msg) {
        return engine->extractSentStamp(channelDbid, std::move(msg));
      });
  viewActions = std::make_unique<AppActionsBGView>(
      *myVessa, channels, [conn] { return conn->channels(); }, senders_.send(),
      [engine](int64_t channelDbid, MsgEncList stored) {
        return engine->decryptStoredMsgs(channelDbid, std::move(stored));
      },
      [engine](int64_t channelDbid, std::shared_ptr<MsgDataEnc> msg) {
        return engine->extractMessageTimestamp(channelDbid, std::move(msg));
      },
      clock_);
  viewing = viewActions.get();
  transferActions = std::make_unique<AppActionsBGTransfers>(
      myVessa->attachmentFileManager(), myVessa->attachmentsStore(), channels, senders_.send());
  MyVessa* store = myVessa.get();
  AppActionsBGTransfers* transfers = transferActions.get();
  attachmentActions = std::make_unique<AppActionsBGAttachments>(
      dir, myVessa->attachmentFileManager(), myVessa->attachmentsStore(),
      [conn](int64_t dbid) -> std::shared_ptr<ChannelData> {
        auto state = conn->channelState(dbid);
        return state ? state->channelData : nullptr;
      },
      [store](int64_t channelDbid, int64_t serial) {
        return store->msgBoxManager().deleteMessage(channelDbid, serial);
      },
      [transfers](int64_t channelDbid, std::string transferId) -> QCoro::Task<void> {
        co_await transfers->cancelAttachmentTransfer(channelDbid, std::move(transferId));
      });
  prepareActions = std::make_unique<AppActionsBGPrepare>(myVessa->attachmentFileManager(), channels,
                                                         *this, *transferActions);
  attachmentSendActions =
      std::make_unique<AppActionsBGAttachmentSend>(AppActionsBGAttachmentSend::Services{
          myVessa->attachmentFileManager(), myVessa->attachmentsStore(), *transferActions,
          *prepareActions, *this, channels,
          [engine](std::shared_ptr<OutMsgData> msg) {
            return engine->buildRelayMsgForOut(std::move(msg));
          },
          AppActionsBGAttachmentSend::durableQueueOf(*myVessa),
          AppActionsBGAttachmentSend::durableWithdrawOf(*myVessa), clock_});
  AppActionsBGAttachmentSend* attachmentSend = attachmentSendActions.get();
  transferActions->setMessageDelivery(
      [attachmentSend](int64_t channelDbid, std::string boxName, int64_t key,
                       std::string transferId) -> QCoro::Task<std::optional<std::string>> {
        const auto delivery = co_await attachmentSend->deliverMessage(
            channelDbid, std::move(boxName), key, std::move(transferId));
        using Delivery = AppActionsBGAttachmentSend::Delivery;
        if (delivery.outcome == Delivery::went || delivery.outcome == Delivery::queued)
          co_return std::nullopt;
        co_return delivery.error;
      });
  viewActions->setUnsentMessages([transfers](const ChannelState& channel) {
    return transfers->unsentAttachmentMessages(channel);
  });
  channelActions = std::make_unique<AppActionsBGChannels>(
      *myVessa, *connState, *procMsg,
      [this](int64_t channelDbid, MsgData msg) -> QCoro::Task<void> {
        co_await sendMessageFromBG(std::make_shared<OutMsgData>(channelDbid, std::move(msg)));
      },
      clock_);
  shareActions = std::make_unique<AppActionsBGShare>(
      *myVessa, *connState, *procMsg, senders_.send(),
      [this](const ChannelData& channel) { return channelState2UI(channel); },
      [address = options_.shareRelayAddress] { return shareRelayRecord(address); }, clock_);
  relayActions = std::make_unique<AppActionsBGRelays>(
      *myVessa, *connState, procMsg.get(),
      [this](int64_t relayDbid) { return connectRelay(relayDbid); }, clock_);

  connState->init2(procConn.get(), procMsg.get(), this);
  // The loop calls this without waiting when the inbound queue is empty and acknowledging is
  // allowed; both objects live as long as the actions.
  procMsg->setInMsgQueCallback([conn, engine] {
    startDetached(ackPendingReplayOnInboundIdle(*conn, *engine), [](const std::string& error) {
      Qlog::log().error("[AABG] ackPendingReplayOnInboundIdle() error: " + error);
    });
  });
  myVessa->init2();
  procMsg->markLifecycleOnline();
  Qlog::log().debug("[AABG] _initialize() DONE");
  initialized = true;
}

// ---- the UI bridge ----

int64_t AppActionsBG::incNewMsgCount(int64_t channelDbid) {
  auto channel = connState ? connState->channelState(channelDbid) : nullptr;
  if (!channel || !channel->channelData) {
    Qlog::log().error("[AABG] incNewMsgCount() channel not found: " + std::to_string(channelDbid));
    return 0;
  }
  // Raised in memory before the store, so overlapping messages each add their own 1.
  const int64_t count = ++channel->channelData->newMsgCount;
  myVessa->storeChannel(*channel->channelData);
  return count;
}

QCoro::Task<void> AppActionsBG::sendUI(int64_t channelDbid, const MsgDataUI& msg) {
  bool viewed = false;
  bool active = false;
  if (viewing) {
    auto it = viewing->viewedChannels().find(channelDbid);
    viewed = it != viewing->viewedChannels().end() && it->second;
    active = viewing->activeViewingChannels().count(channelDbid) > 0;
  }
  if (viewed || active || msg.msgData.type() == MsgType::decrypt_error) {
    senders_.sendUIMsg(UISendMsgData(channelDbid, msg.toMap()));
    Qlog::log().trace("[AABG] sendUI forward: ch=" + std::to_string(channelDbid) +
                      " viewed=" + boolText(viewed) + " active=" + boolText(active) +
                      " type=" + std::string(msgTypeName(msg.msgData.type())) +
                      " ts=" + std::to_string(msg.msgData.timestampMillis()));
  }
  if (!active) senders_.sendUINewMsgCount(channelDbid, incNewMsgCount(channelDbid));
  co_return;
}

QCoro::Task<void> AppActionsBG::relayConnectionStateUI(
    int64_t relayDbid, RelayConnectionStatus status, std::optional<vessa::DateTime> lastConnected) {
  std::map<int64_t, bool> pools;
  if (connState)
    for (const auto& pool : connState->relayPools())
      pools[pool->relayPoolData->dbid] = pool->isConnected;
  senders_.sendRelayConnectionState(relayDbid, status, std::move(pools), lastConnected);
  co_return;
}

void AppActionsBG::sendUISentStatus(int64_t channelDbid, int64_t timestampMs, bool success,
                                    std::optional<int64_t> localSerial) {
  senders_.sendUISentStatus(channelDbid, timestampMs, success, localSerial);
}
void AppActionsBG::sendUIRelaySyncStart(int64_t relayDbid, int64_t count) {
  senders_.sendUIRelaySyncStart(relayDbid, count);
}
void AppActionsBG::sendUIRelaySyncDone(int64_t relayDbid) {
  senders_.sendUIRelaySyncDone(relayDbid);
}
void AppActionsBG::sendUITotalMsgCount(int64_t relayDbid, int64_t count) {
  senders_.sendUITotalMsgCount(relayDbid, count);
}
void AppActionsBG::sendRelayConnectionError(int64_t relayDbid, RelayConnectionStatus status) {
  senders_.sendRelayConnectionError(relayDbid, status);
}
void AppActionsBG::sendUIForceRefreshFcmToken(int64_t relayDbid) {
  senders_.sendUIForceRefreshFcmToken(relayDbid);
}

void AppActionsBG::beginBackgroundActivity(const std::string& id, const std::string& detail,
                                           const std::string& label) {
  if (backgroundActivityTracker)
    backgroundActivityTracker->beginActivity(
        QString::fromStdString(id), QString::fromStdString(detail), QString::fromStdString(label));
}
void AppActionsBG::updateBackgroundActivity(const std::string& id, const std::string& detail) {
  if (backgroundActivityTracker)
    backgroundActivityTracker->updateActivity(QString::fromStdString(id),
                                              QString::fromStdString(detail));
}
void AppActionsBG::endBackgroundActivity(const std::string& id,
                                         std::optional<std::string> lingerDetail) {
  if (!backgroundActivityTracker) return;
  std::optional<QString> linger;
  if (lingerDetail) linger = QString::fromStdString(*lingerDetail);
  backgroundActivityTracker->endActivity(QString::fromStdString(id), linger);
}
bool AppActionsBG::isBgActivityIdle() const {
  return !backgroundActivityTracker || backgroundActivityTracker->isIdle();
}
void AppActionsBG::sendUIBgActivity(bool busy, bool visible, const QString& summary,
                                    const QStringList& details, const QString& totals) {
  senders_.sendUIBgActivity(busy, visible, summary, details, totals);
}

// ---- start-up ----

std::optional<vessa::Map> AppActionsBG::channelState2UI(const ChannelData& channel) {
  try {
    int64_t total = 0;
    const auto& index = myVessa->msgBoxManagerDataMap();
    if (auto it = index.find(channel.dbid); it != index.end() && it->second)
      total = it->second->totalMsgs;
    std::optional<vessa::Map> pool;
    if (auto live = connState->relayPoolState(channel.relayPoolDbid))
      pool = UISnapshotMaps::relayPoolUI(*live->relayPoolData, live->isConnected);
    return UISnapshotMaps::channelStateUI(channel, total, std::move(pool));
  } catch (const std::exception& e) {
    Qlog::log().error(std::string("[AABG] ERR: _channelState2UI() issue converting ChannelData to "
                                  "ChannelStateUI\n") +
                      e.what());
    return std::nullopt;
  }
}

std::vector<vessa::Map> AppActionsBG::getAllChannels() {
  std::vector<vessa::Map> out;
  try {
    for (const auto& channel : connState->channels()) {
      auto map =
          channel && channel->channelData ? channelState2UI(*channel->channelData) : std::nullopt;
      if (!map) throw std::runtime_error("a channel could not be converted");
      out.push_back(std::move(*map));
    }
  } catch (const std::exception& e) {
    Qlog::log().error(std::string("[AABG] getAllChannels() error: ") + e.what());
    return {};
  }
  return out;
}

IsoInitResult AppActionsBG::startupSnapshot() {
  auto settings = myVessa->appSettingsData();
  auto user = myVessa->userSettingsData();
  return IsoInitResult::fromObjects(getAllChannels(), settings->isDeveloperMode,
                                    settings->isFirstRun, *settings->myself, *user);
}
