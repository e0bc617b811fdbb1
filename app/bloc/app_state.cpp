/*
 * Owns the application's start-up, its link to the background worker and the chat columns.
 * configure() supplies the options, then init() opens the settings, picks the data folder, creates
 * the worker and fills the models from the worker's first snapshot. Later worker calls go through
 * getProcInitSafe(), which yields null until start-up has succeeded. Coroutines enter scope_ so
 * that the destructor can stop them, and the hooks placed in the longer-lived singletons are taken
 * out there too.
 */
#include "app/bloc/app_state.h"

#include <QtCore/QStandardPaths>
#include <QtCore/QTimer>
#include <algorithm>
#include <exception>
#include <utility>

#include "app/app_build_info.h"
#include "app/bloc/app_actions_ui.h"
#include "app/bloc/app_init_prefs.h"
#include "app/bloc/app_links_state.h"
#include "app/bloc/app_proc_sink.h"
#include "app/bloc/connection_state_ui.h"
#include "app/devtools/relay_simulator_ui.h"
#include "app/macos/lifecycle_channel.h"
#include "app/macos/macos_lifecycle_watcher.h"
#include "app/notify/dynamic_messages_notify.h"
#include "app/proc/proc_main.h"
#include "app/ui_utilz/global_ui_alert.h"
#include "app/widget_chatz/message_reaction_menu.h"
#include "core/async/clock.h"
#include "core/async/detached.h"
#include "core/bloc/channel_state_ui.h"
#include "core/bloc/somebody_state_ui.h"
#include "core/proc/cmd/iso_cmds.h"
#include "core/utilz/qlog.h"

namespace {

// Held by pointer rather than as a static object, so that tests can destroy the state and have a
// new one built.
std::unique_ptr<AppState>& appStateHolder() {
  static std::unique_ptr<AppState> holder;
  return holder;
}

void astLogDetachedError(const std::string& error) {
  Qlog::log().error("[AST] background call failed: " + error);
}

}  // namespace

// Replaces the previous activity as a whole and only stores it; listeners are not notified from
// here.
void BgActivityStateUI::update(bool, std::vector<QString> newDetails, QString newSummary,
                               QString newTotals, bool visible) {
  isVisible = visible;
  summary = std::move(newSummary);
  details = std::move(newDetails);
  totals = std::move(newTotals);
}

AppState& AppState::instance() {
  auto& holder = appStateHolder();
  // The holder stays empty until the constructor returns, so code run by the constructor must not
  // call instance(): it would start building a second state.
  if (!holder) holder.reset(new AppState());
  return *holder;
}

void AppState::resetForTests() {
  // The state goes first: its destructor clears afterReset, so resetting the model cannot call
  // into a destroyed object.
  appStateHolder().reset();
  ConnectionStateUI::instance().reset();
}

AppState::AppState()
    : appNotifier(AppInitPrefs::instance()),
      connectionState(ConnectionStateUI::instance()),
      localNotification(std::make_unique<LocalNotification>()),
      sink_(std::make_shared<AppProcSink>()) {
  // Passes a function instead of a clock, because configure() may set another clock after this
  // constructor has run.
  relaySimulator = std::make_unique<RelaySimulatorUI>([this]() -> Clock& { return clock(); });
  preloadEmojiCatalog = &MessageReactionMenu::preloadEmojiCatalog;
  settleEmojiFont = &::settleEmojiFont;
  appNotifier.recolourOwnAvatars = [this] {
    for (const auto& channel : connectionState.channelStates()) {
      if (channel->me) channel->me->avatarColorValue = SomebodyStateUI::generateAvatarColorValue();
    }
  };
  hookConnectionState();
  ConnectionStateUI::afterReset = [this] { hookConnectionState(); };
  AppLinksState& links = AppLinksState::instance();
  links.isInitialized = [this] { return isInitialized; };
  links.isForeground = [this] { return isForeground; };
}

AppState::~AppState() {
  // Closed before anything is torn down, so that coroutines suspended in this scope stop at their
  // next check.
  scope_.close();
  // The model outlives this state: it must not call back into it.
  ConnectionStateUI::afterReset = nullptr;
  connectionState.appStateNotify = nullptr;
  connectionState.showRelayAlerts = nullptr;
  connectionState.removeRelayInWorker = nullptr;
  connectionState.removeRelayPoolInWorker = nullptr;
  AppLinksState::instance().isInitialized = nullptr;
  AppLinksState::instance().isForeground = nullptr;
  // The watcher's callbacks use the worker, so the watcher goes before it.
  lifecycleWatcher_.reset();
  proc.reset();
}

void AppState::configure(AppStateOptions options) {
  options_ = std::move(options);
  // Replaces the notification object, and handlers set on the old one go with it. Call configure()
  // before AppLinksState::setupNotificationHandlers, and before init(), which reads the other
  // options.
  if (options_.sessionBus)
    localNotification = std::make_unique<LocalNotification>(*options_.sessionBus);
  if (options_.clock) GlobalUIAlert::setClock(*options_.clock);
}

Clock& AppState::clock() const { return options_.clock ? *options_.clock : Clock::system(); }

void AppState::hookConnectionState() {
  ConnectionStateUI& model = connectionState;
  model.appStateNotify = [this] { appStateNotify.notify(); };
  // Reads the setting at the time of the call; until the user settings are loaded the answer is
  // false.
  model.showRelayAlerts = [this] {
    return settingsState.userSettings && settingsState.userSettings->showRelayAlerts;
  };
  model.removeRelayInWorker = &AppState::removeRelayInWorker;
  model.removeRelayPoolInWorker = &AppState::removeRelayPoolInWorker;
}

void AppState::resetConnectionState() { connectionState.reset(); }

QCoro::Task<bool> AppState::removeRelayInWorker(int64_t relayDbid) {
  // Static, so it finds the current state on each call. Without a usable worker the answer is
  // false and nothing is removed.
  ProcMain* worker = instance().getProcInitSafe();
  if (!worker) co_return false;
  co_return co_await worker->removeRelay(relayDbid);
}

QCoro::Task<bool> AppState::removeRelayPoolInWorker(int64_t poolDbid) {
  ProcMain* worker = instance().getProcInitSafe();
  if (!worker) co_return false;
  co_return co_await worker->removeRelayPool(poolDbid);
}

ProcMain* AppState::getProcInitSafe() {
  // Both tests are needed: a failed start also sets isInitialized, and fatalError tells it apart
  // from a good one.
  if (fatalError || !isInitialized) return nullptr;
  return proc.get();
}

// ---- start-up ----

void AppState::enterStep(const char* step) { steps_.emplace_back(step); }

// The steps entered so far, the one that failed first, as a stack trace lists its frames.
std::string AppState::stackText() const {
  std::string text;
  int frame = 0;
  // Walks backwards: after packageInfo, AppInitPrefs.init and dataDir, frame #0 is dataDir and #2
  // is packageInfo.
  for (auto it = steps_.rbegin(); it != steps_.rend(); ++it, ++frame) {
    if (frame > 0) text += "\n";
    text += "#" + std::to_string(frame) + " AppState.init: " + *it;
  }
  return text;
}

QCoro::Task<void> AppState::init() {
  auto guard = scope_.enter();
  Qlog::log().debug("[AST] init()");
  // A second call returns at once without waiting for the first. A failed start also counts as
  // initialized, so it is not retried.
  if (isInitializing || isInitialized) {
    Qlog::log().warning("[AST] init() already in progress, or app initialized, returning");
    co_return;
  }
  isInitializing = true;
  hookConnectionState();
  steps_.clear();

  AppInitPrefs& prefs = AppInitPrefs::instance();
  // A failure here is logged and start-up goes on. If the settings cannot be opened,
  // appNotifier.init() is skipped and the look keeps its current values.
  try {
    enterStep("packageInfo");
    packageInfo = PackageInfo{QStringLiteral("Vornel"), QStringLiteral(VORNEL_APP_VERSION),
                              QStringLiteral(VORNEL_APP_BUILD_NUMBER)};
    enterStep("AppInitPrefs.init");
    prefs.init();
    enterStep("AppNotifier.init");
    appNotifier.init();
  } catch (const std::exception& e) {
    Qlog::log().fatal(std::string("[AST] ERR: ") + e.what());
  }

  try {
    enterStep("dataDir");
    // A folder from the arguments is used as given, with no suffix. Otherwise /home/u/Documents
    // and the suffix qex0 give /home/u/Documents/qex0.
    if (args.contains(QStringLiteral("dataDir"))) {
      const QString given = args.value(QStringLiteral("dataDir"));
      Qlog::log().info("[AST] Using data directory from args: " + given.toStdString());
      dataDir = given;
    } else {
      const QString suffix = prefs.getDirPathSuffix();
      Qlog::log().info("[AST] Using default data directory with suffix: " + suffix.toStdString());
      const QString documents =
          options_.documentsDir
              ? *options_.documentsDir
              : QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
      dataDir = documents + QStringLiteral("/") + suffix;
    }

    enterStep("Qlog.logFileConsoleUI");
    FileLoggerOptions logOptions;
    logOptions.addToLogList = true;
    // Has to wait for dataDir, since the log file lives in that folder.
    Qlog::setLog(Qlog::logFileConsoleUI(
        dataDir + QStringLiteral("/") + QLatin1String(Qlog::kUiLogFileName), logOptions));
    Qlog::log().info("***** Log Device Mode UI ENABLED *****");

    enterStep("ProcMain.create");
    ProcMain::Options procOptions;
    procOptions.launcher = options_.launcher
                               ? options_.launcher
                               : std::make_shared<BgWorkerProcessLauncher>(options_.workerProcess);
    procOptions.clock = options_.clock;
    procOptions.sink = sink_;
    procOptions.hooks.isInitialized = [this] { return isInitialized; };
    procOptions.hooks.resetUI = &AppActionsUI::resetUI;
    procOptions.hooks.reCreated = &AppActionsUI::restoreAfterReCreate;
    procOptions.hooks.canForceRefreshFcmToken = [] {
      return AppInitPrefs::instance().canForceRefreshFcmToken();
    };
    procOptions.hooks.fcmTokenLastRefreshedMs = []() -> std::optional<int64_t> {
      const qint64 last = AppInitPrefs::instance().getFcmTokenLastRefreshed();
      // Zero stands for no recorded refresh and is passed on as an empty optional, not as a time.
      if (last == 0) return std::nullopt;
      return last;
    };
    procOptions.hooks.forceRefreshFcmToken = [this]() -> QCoro::Task<std::optional<std::string>> {
      const std::optional<QString> token = fcm.forceRefreshToken();
      if (!token) co_return std::nullopt;
      co_return token->toStdString();
    };
    proc = co_await ProcMain::create(dataDir.toStdString(), std::move(procOptions));
    guard.check();

    enterStep("ProcMain.getIsoInitResult");
    const std::shared_ptr<const IsoInitResult> snapshot = co_await proc->getIsoInitResult();
    // The state may have been destroyed while this coroutine was suspended. The check then throws
    // TaskScopeClosed before the code below touches a member.
    guard.check();

    enterStep("ConnectionStateUI.channelStates");
    std::vector<std::shared_ptr<ChannelStateUI>> channels;
    channels.reserve(snapshot->firstChannel.size());
    for (const vessa::Map& map : snapshot->firstChannel)
      channels.push_back(ChannelStateUI::fromMap(map));
    connectionState.setChannelStates(std::move(channels));
    enterStep("myself");
    myself = MyselfData::fromMap(snapshot->myself);
    enterStep("settingsState");
    SettingsStateUI settings;
    settings.userSettings = UserSettingsData::fromMap(snapshot->userSettings);
    settings.isDeveloperMode = snapshot->isDeveloperMode;
    settings.isFirstRun = snapshot->isFirstRun;
    settingsState = std::move(settings);

    enterStep("defaultSortOption");
    // Keeps the stored number within the known options: -1 becomes 0, and kSortOptionCount or more
    // becomes the last index.
    const int64_t order =
        std::clamp<int64_t>(settingsState.userSettings->defaultSortOrder, 0, kSortOptionCount - 1);
    defaultSortOption = sortOptionAt(order).value_or(SortOption::smart);
    Qlog::log().fatal("[WTF] settingsState initialized");

    enterStep("initNotify");
    co_await initNotify();
    guard.check();

    // Queued, not awaited. No suspension follows before isInitialized is set, so initBG finds the
    // worker available when the event loop runs it. The timer is tied to lifeContext_ and does not
    // fire once that is gone.
    enterStep("initBG");
    // After the frame in hand has been drawn.
    QTimer::singleShot(0, &lifeContext_, [this] { startDetached(initBG(), astLogDetachedError); });

    enterStep("isInitialized");
    isInitialized = true;
  } catch (const TaskScopeClosed&) {
    // Must stay ahead of the general handler, which writes members of a state that is being
    // destroyed.
    throw;
  } catch (const std::exception& e) {
    const std::string stack = stackText();
    Qlog::log().fatal(std::string("[AST] ERR: ") + e.what());
    Qlog::log().fatal("[AST] STACK: " + stack);
    const QStringList lines = QString::fromStdString(stack).split(QLatin1Char('\n'));
    // The log above has the whole trace; this text keeps at most its first kFatalStackLines lines,
    // those nearest the failure.
    fatalError = QStringLiteral("Data directory: ") +
                 (dataDir.isEmpty() ? QStringLiteral("(unknown)") : dataDir) +
                 QStringLiteral("\n\nError: ") + QString::fromUtf8(e.what()) +
                 QStringLiteral("\n\n") + lines.mid(0, kFatalStackLines).join(QLatin1Char('\n'));
    // Set after a failure too, so that isAppReadyWait() does not poll forever.
    isInitialized = true;
  }
  isInitializing = false;
  Qlog::log().debug("[AST] init() DONE");
  // Emptied before it is called, so a watch fires once and may install another. It is called only
  // with an error; a good start notifies the appStateNotify listeners instead.
  if (auto watch = std::exchange(lateInitWatch_, nullptr)) {
    if (fatalError)
      watch(*fatalError);
    else
      appStateNotify.notify();
  }
}

void AppState::watchLateInitEnd(std::function<void(const QString& fatalError)> onFatal) {
  // Keeps one watch, replacing an earlier one. It must be set before init() ends, because only
  // that end calls it.
  lateInitWatch_ = std::move(onFatal);
}

QCoro::Task<void> AppState::initNotify() {
  Qlog::log().debug("[AST] initNotify()");
  // Start-up does not depend on notifications, so an error is logged and goes no further.
  try {
    localNotification->init();
    localNotification->cancelAllNotifications();
  } catch (const std::exception& e) {
    Qlog::log().error(std::string("[AST] initNotify() ERR: ") + e.what());
  }
  // The host serves the lifecycle channel (its application delegate reads logind).
  LifecycleChannel& channel = LifecycleChannel::instance();
  // An existing watcher is kept, so listening starts only once.
  if (!lifecycleWatcher_) {
    lifecycleWatcher_ = std::make_unique<MacOSLifecycleWatcher>(
        [this] {
          // Asked when the event arrives: sleep or wake before start-up is complete, or after it
          // failed, is ignored.
          if (ProcMain* worker = getProcInitSafe())
            startDetached(worker->appSleepDesktop(), astLogDetachedError);
        },
        [this] {
          if (ProcMain* worker = getProcInitSafe())
            startDetached(worker->appWakeDesktop(), astLogDetachedError);
        });
    lifecycleWatcher_->startListening(channel);
  }
  // Nothing is awaited above; this statement is what makes the function a coroutine.
  co_return;
}

QCoro::Task<void> AppState::initBG() {
  auto guard = scope_.enter();
  Qlog::log().info("[AST] initBG start");
  try {
    // Either hook may be empty. An exception from one skips the remaining steps, and the
    // application keeps running without them.
    if (preloadEmojiCatalog) preloadEmojiCatalog();
    if (settleEmojiFont) settleEmojiFont();
    if (ProcMain* worker = getProcInitSafe()) worker->cleanupTempAttachments();
    Qlog::log().info("[AST] initBG done");
  } catch (const std::exception& e) {
    Qlog::log().warning(std::string("[AST] initBG failed: ") + e.what());
  }
  co_return;
}

QCoro::Task<bool> AppState::isAppReadyWait() {
  auto guard = scope_.enter();
  // Polls both flags and never returns false: it ends with true, or with an exception when the
  // scope is closed during a sleep.
  while (!(isInitialized && isForeground)) {
    co_await clock().sleep(kReadyPollPeriod);
    guard.check();
  }
  co_return true;
}

// ---- chat columns ----

std::shared_ptr<DynamicMessagesNotify> AppState::newDynamicMessagesNotify() {
  // messagesNotify refers to the newest object only; earlier ones live on as long as their columns
  // hold them.
  messagesNotify = std::make_shared<DynamicMessagesNotify>(clock());
  return messagesNotify;
}

void AppState::initChatColumns(int count) {
  // Drops the old columns with their channels. A count of 3 gives indices 0, 1 and 2; zero or less
  // gives none.
  chatColumns.clear();
  for (int i = 0; i < count; ++i) chatColumns.emplace_back(i);
}

ChatColumnState& AppState::getOrCreateColumn(int index) {
  // Fills the gap up to the index: with two columns, index 4 adds 2, 3 and 4. The index must not
  // be negative.
  while (static_cast<int>(chatColumns.size()) <= index)
    chatColumns.emplace_back(static_cast<int>(chatColumns.size()));
  return chatColumns[static_cast<size_t>(index)];
}

void AppState::setColumnChannel(int index, std::shared_ptr<ChannelStateUI> channel) {
  ChatColumnState& column = getOrCreateColumn(index);
  column.channel = std::move(channel);
  // A new notifier, view key and controller keep the previous channel's view state out of the new
  // one. A null channel leaves the notifier without a list.
  column.messagesNotify = newDynamicMessagesNotify();
  if (column.channel) column.messagesNotify->setList(column.channel->messages());
  column.viewKey.reset();
  column.chatController.reset();
}

void AppState::openInWideColumns(int count, std::shared_ptr<ChannelStateUI> channel) {
  if (!channel) return initChatColumns(count);
  const auto limit = static_cast<size_t>(std::max(count, 0));
  // Shown already: the columns stay, each with a fresh view (the old page's are gone).
  for (size_t i = 0; i < chatColumns.size() && i < limit; ++i) {
    if (!chatColumns[i].channel || chatColumns[i].channel->uuid != channel->uuid) continue;
    // The channels are saved first because initChatColumns() clears them. The present number of
    // columns is kept, not `count`: with A, none, B shown and B opened, all three return and the
    // middle one stays empty.
    std::vector<std::shared_ptr<ChannelStateUI>> shown;
    for (const ChatColumnState& column : chatColumns) shown.push_back(column.channel);
    initChatColumns(static_cast<int>(shown.size()));
    for (size_t j = 0; j < shown.size(); ++j)
      if (shown[j]) setColumnChannel(static_cast<int>(j), shown[j]);
    return;
  }
  initChatColumns(count);
  // Stored (a start at one column): the wide page restores it with the other stored columns.
  const QStringList stored = AppInitPrefs::instance().getColumnChannelUuids();
  // The stored list holds fingerprints, so the uuid is converted before the search. With count 3,
  // a match at position 2 returns with empty columns; with count 2 it lies beyond the limit and
  // the channel opens in column 0.
  const auto at = stored.indexOf(AppInitPrefs::columnChannelKey(channel->uuid));
  if (at >= 0 && static_cast<size_t>(at) < limit) return;
  setColumnChannel(0, std::move(channel));
}

void AppState::clearColumn(int index) {
  // An index outside the range is ignored. The column itself stays, so the others keep their
  // positions.
  if (index >= 0 && index < static_cast<int>(chatColumns.size()))
    chatColumns[static_cast<size_t>(index)].clear();
}
