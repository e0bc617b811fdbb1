// The UI worker's one owner of application-wide UI state: the background worker's client, the
// look, the user's own record and settings, the chat columns of the wide layout, the change
// notifiers views listen to, and whether start-up has ended (and how).
//
// `init` is the UI side of start-up; the splash page runs it and then waits with
// `isAppReadyWait`. Ready (initialised and in the foreground) does not mean start-up succeeded:
// `fatalError` says that. Everything runs on the UI thread.
#pragma once

#include <QCoro/QCoroTask>
#include <QtCore/QMap>
#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtDBus/QDBusConnection>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/bloc/app_notifier.h"
#include "app/bloc/chat_column_state.h"
#include "app/bloc/sort_option.h"
#include "app/notifications/local_notification.h"
#include "app/notifications/push_messaging.h"
#include "app/proc/bg_worker_process.h"
#include "app/widgetz/navigator.h"
#include "core/async/task_scope.h"
#include "core/data/records/myself_data.h"
#include "core/data/records/user_settings_data.h"

class AppProcSink;
class Clock;
class ChannelStateUI;
class ConnectionStateUI;
class DynamicMessagesNotify;
class MacOSLifecycleWatcher;
class ProcMain;
class RelaySimulatorUI;

// A change notifier without state of its own.
class ChangeNotifier : public QObject {
  Q_OBJECT
 public:
  void notify() { emit changed(); }
 signals:
  void changed();
};

// Fired once after any change of the UI model.
class AppStateNotify : public ChangeNotifier {
  Q_OBJECT
};

// The UI copy of the user's settings.
struct SettingsStateUI {
  std::shared_ptr<UserSettingsData> userSettings = UserSettingsData::blank();
  bool isDeveloperMode = false;
  bool isFirstRun = false;
};

// What the background-activity indicator shows.
struct BgActivityStateUI {
  bool isVisible = false;
  QString summary = QStringLiteral("No background work");
  std::vector<QString> details;
  QString totals;

  // `busy` is not kept.
  void update(bool busy, std::vector<QString> details, QString summary, QString totals,
              bool visible);
};

struct PackageInfo {
  QString appName;
  QString version;
  QString buildNumber;
};

// Where start-up finds the platform. Unset fields take the real ones.
struct AppStateOptions {
  Clock* clock = nullptr;
  // The background worker: a launcher of its own (tests' fake port), else the worker program
  // started with `workerProcess`.
  std::shared_ptr<BgWorkerLauncher> launcher;
  BgWorkerProcessOptions workerProcess;
  // The bus the notification service is on (the session bus).
  std::optional<QDBusConnection> sessionBus;
  // Where the platform keeps documents; the default data folder is made below it.
  std::optional<QString> documentsDir;
};

class AppState {
 public:
  static constexpr std::chrono::milliseconds kReadyPollPeriod{100};
  // How many start-up steps the fatal-error text keeps.
  static constexpr int kFatalStackLines = 8;

  // The process's one instance, made on first use.
  static AppState& instance();
  // For tests: drops the instance (its worker is killed) and the connection model's content,
  // so the next `instance` is new.
  static void resetForTests();

  // Before `init`: where start-up finds the platform.
  void configure(AppStateOptions options);

  // One-time start-up of the UI side. Never fails to its caller.
  QCoro::Task<void> init();
  QCoro::Task<bool> isAppReadyWait();
  // The worker's client once start-up has succeeded; none before and after a failed start-up.
  ProcMain* getProcInitSafe();
  void notifyMetricsChanged() { metricsNotifier.notify(); }
  std::shared_ptr<DynamicMessagesNotify> newDynamicMessagesNotify();

  // The chat columns of the wide layout.
  void initChatColumns(int count);
  ChatColumnState& getOrCreateColumn(int index);
  void setColumnChannel(int index, std::shared_ptr<ChannelStateUI> channel);
  void clearColumn(int index);
  // The columns that the wide layout of `count` columns opens with to show `channel`. A chat
  // space that one of the first `count` columns shows, or that the stored columns bring back
  // there, keeps its place and the other columns stay; any other goes into column 0 of `count`
  // fresh columns. A chat space never fills two columns.
  void openInWideColumns(int count, std::shared_ptr<ChannelStateUI> channel);

  // For a first screen opened while `init` still runs: when it then ends with `fatalError`,
  // `onFatal` gets the text (once); when it ends well, `appStateNotify` fires so the screen fills.
  void watchLateInitEnd(std::function<void(const QString& fatalError)> onFatal);

  // Empties the connection model. Its hooks come back after every reset of it, wherever made.
  void resetConnectionState();

  // ---- state ----
  QMap<QString, QString> args;
  AppNotifier appNotifier;
  ConnectionStateUI& connectionState;
  FCM fcm;
  // On the session bus unless `configure` names another.
  std::unique_ptr<LocalNotification> localNotification;
  std::shared_ptr<MyselfData> myself;
  std::unique_ptr<ProcMain> proc;
  std::optional<PackageInfo> packageInfo;
  SettingsStateUI settingsState;
  // The one message simulator: stopped, with no chat spaces, until the developer tools start it.
  std::unique_ptr<RelaySimulatorUI> relaySimulator;
  std::map<int64_t, int64_t> relaySyncCounts;
  BgActivityStateUI bgActivityState;
  // On the root navigator; pages that react to being covered and uncovered subscribe to it.
  RouteObserver routeObserver;
  AppStateNotify appStateNotify;
  std::shared_ptr<DynamicMessagesNotify> messagesNotify;
  ChangeNotifier metricsNotifier;
  std::vector<ChatColumnState> chatColumns;
  std::set<int64_t> loadingPrevMsgs;
  SortOption defaultSortOption = SortOption::smart;
  bool isInitializing = false;
  bool isInitialized = false;
  bool isForeground = false;
  std::optional<QString> fatalError;
  bool isSimulatorOn = false;
  std::shared_ptr<ChannelStateUI> currentChannel;
  QString dataDir;

  // Post-start steps that later parts of the UI fill: the emoji catalog's preload and the
  // chat view's emoji-font choice.
  std::function<void()> preloadEmojiCatalog;
  std::function<void()> settleEmojiFont;

  // The notification sink the worker's client reports to.
  std::shared_ptr<AppProcSink> procSink() const { return sink_; }
  Clock& clock() const;
  // The coroutines that work on this state (actions and handlers included): they check it after
  // every wait, so none touches a state that was replaced.
  TaskScope& taskScope() { return scope_; }

  ~AppState();
  AppState(const AppState&) = delete;
  AppState& operator=(const AppState&) = delete;

 private:
  AppState();
  void hookConnectionState();
  QCoro::Task<void> initNotify();
  QCoro::Task<void> initBG();
  void enterStep(const char* step);
  std::string stackText() const;
  static QCoro::Task<bool> removeRelayInWorker(int64_t relayDbid);
  static QCoro::Task<bool> removeRelayPoolInWorker(int64_t poolDbid);

  AppStateOptions options_;
  std::shared_ptr<AppProcSink> sink_;
  std::unique_ptr<MacOSLifecycleWatcher> lifecycleWatcher_;
  std::vector<std::string> steps_;
  std::function<void(const QString&)> lateInitWatch_;
  QObject lifeContext_;  // queued calls die with the state
  TaskScope scope_{"AppState"};
};
