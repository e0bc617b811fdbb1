// The application state's start-up on the fake background port (and once on the real worker),
// its failure texts, the readiness wait, the chat columns, and the wiring of the connection
// model, the lifecycle channel and the notifications.
#include "app/bloc/app_state.h"

#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <QtDBus/QDBusMessage>
#include <QtTest/QTest>
#include <atomic>

#include "app/bloc/app_init_prefs.h"
#include "app/bloc/app_links_state.h"
#include "app/bloc/connection_state_ui.h"
#include "app/bus_signals.h"
#include "app/macos/app_delegate.h"
#include "app/macos/lifecycle_channel.h"
#include "app/macos/logind_sleep_reader.h"
#include "app/notify/dynamic_messages_notify.h"
#include "app/private_bus.h"
#include "app/proc/proc_main.h"
#include "app/ui_utilz/global_ui_alert.h"
#include "core/async/clock.h"
#include "core/bloc/channel_state_ui.h"
#include "core/bloc/somebody_state_ui.h"
#include "core/data/records/msg_data.h"
#include "core/proc/cmd/iso_cmds.h"
#include "core/qlog_capture.h"
#include "tests/app/bloc/app_state_fixture.h"
#include "tests/app/proc/fake_bg_port.h"
#include "tests/app/ui_utilz/fake_page.h"

using namespace std::chrono_literals;
using vornel_test::pumpEvents;
using vornel_test::spinUntil;
using vornel_test::startTask;

namespace {

using vornel_test::astChannel;
using vornel_test::astSettingsMap;
using vornel_test::astSnapshot;

// Empty parts are kept by the split, so the blank lines of the fatal text hold their places at
// indices 1 and 3.
std::vector<std::string> astLines(const QString& text) {
  std::vector<std::string> lines;
  for (const QString& line : text.split(QLatin1Char('\n'))) lines.push_back(line.toStdString());
  return lines;
}

class AppStateTest : public vornel_test::AppStateFixture {};

TEST_F(AppStateTest, InitOnTheFakePortFillsTheStateAndRunsOnce) {
  // The 3 and the true come back below as SortOption::online and showRelayAlerts; the relay alert
  // near the end of the test depends on that true.
  runInit(astSnapshot(astSettingsMap(3, true)));
  AppState& s = state();
  EXPECT_TRUE(s.isInitialized);
  EXPECT_FALSE(s.isInitializing);
  EXPECT_FALSE(s.fatalError) << s.fatalError->toStdString();
  ASSERT_NE(s.getProcInitSafe(), nullptr);
  // The folder is the documents folder of the options plus the directory suffix from the
  // preferences, whose default is qex0. The worker must be given the same path.
  EXPECT_EQ(s.dataDir, dir.filePath(QStringLiteral("docs/qex0")));
  EXPECT_EQ(worker().params().appDataDir, s.dataDir.toStdString());
  EXPECT_TRUE(QFile::exists(s.dataDir + QStringLiteral("/qex_ui.log")));
  ASSERT_EQ(s.connectionState.channelStates().size(), 2u);
  EXPECT_EQ(s.connectionState.getChannelByDbid(2)->uuid, "c2");
  ASSERT_TRUE(s.myself);
  EXPECT_EQ(s.myself->user->uuid, "my-own-uuid");
  EXPECT_TRUE(s.settingsState.userSettings->showRelayAlerts);
  EXPECT_TRUE(s.settingsState.isDeveloperMode);
  EXPECT_TRUE(s.settingsState.isFirstRun);
  EXPECT_EQ(s.defaultSortOption, SortOption::online);
  ASSERT_TRUE(s.packageInfo);
  EXPECT_EQ(s.packageInfo->appName, "Vornel");
  EXPECT_FALSE(s.packageInfo->version.isEmpty());
  EXPECT_FALSE(s.packageInfo->buildNumber.isEmpty());

  // The host's delegate serves the lifecycle channel, so start-up looks for no logind; the
  // missing notification service is said once, start-up goes on.
  EXPECT_FALSE(log.contains("[MacOSLifecycleWatcher] no system bus"));
  EXPECT_TRUE(log.contains("[AST] initNotify() ERR: no session bus for notifications"));
  EXPECT_FALSE(s.localNotification->isInitialized);

  // The post-start tasks clean up the worker's temporary attachment files.
  ASSERT_TRUE(spinUntil([&] { return log.contains("[AST] initBG done"); }));
  EXPECT_EQ(worker().countOf("CleanupTempAttachmentsCmd"), 1);

  // Deep links run once the application is initialised and in the foreground.
  ASSERT_TRUE(AppLinksState::instance().isInitialized && AppLinksState::instance().isForeground);
  EXPECT_TRUE(AppLinksState::instance().isInitialized());
  EXPECT_FALSE(AppLinksState::instance().isForeground());
  s.isForeground = true;
  EXPECT_TRUE(AppLinksState::instance().isForeground());

  // A second start-up only warns.
  auto again = startTask(s.init());
  // The second call returns early and so has ended without the event loop being run. The
  // launcher's count and the two channels below show that no second worker was started and nothing
  // was loaded twice.
  ASSERT_TRUE(again->ended());
  EXPECT_TRUE(log.contains("[AST] init() already in progress, or app initialized, returning"));
  pumpEvents();
  EXPECT_EQ(launcher->started(), 1);
  EXPECT_EQ(s.connectionState.channelStates().size(), 2u);

  // The worker's relay notifications reach the connection model, which tells the state and
  // raises the relay alerts the user asked for.
  int notices = 0;
  QObject::connect(&s.appStateNotify, &ChangeNotifier::changed, [&] { ++notices; });
  auto relay = std::make_shared<RelayStateUI>(
      std::make_shared<RelayData>(4, "north", "127.0.0.1", 19760, "token", 60, "user"),
      RelayConnectionStatus::disconnected);
  worker().deliver(IsoRelayState::fromObjects({relay->toMap()}, {}, {}, {}));
  RelayConnectionStateResult online{IsoBlank{}};
  // Has to match the 4 given to RelayData above, since the result names its relay by this number
  // alone.
  online.relayDbid = 4;
  online.state = RelayConnectionStatus::connected;
  worker().deliver(online);
  EXPECT_EQ(s.connectionState.relayStateOnMap().size(), 1u);
  // One notice for the relay picture and one for the relay going online.
  EXPECT_EQ(notices, 2);
  EXPECT_TRUE(GlobalUIAlert::alertList.contains(QStringLiteral("[OK  ] north online")));

  // A new theme gives every chat space's own member a new colour.
  for (const auto& channel : s.connectionState.channelStates()) channel->me->avatarColorValue = 0;
  // Guards the step below: updating to the theme already in use changes nothing, so the colours
  // would stay at the 0 just set.
  ASSERT_EQ(s.appNotifier.themeOption, ThemeOptions::vornel);
  s.appNotifier.updateTheme(ThemeOptions::hacker);
  for (const auto& channel : s.connectionState.channelStates())
    EXPECT_NE(channel->me->avatarColorValue, 0);
}

// The failure texts: the data folder (or "(unknown)"), the error, and the steps entered so far,
// the failing one first, at most eight.
TEST_F(AppStateTest, StartUpFailuresEndInTheFatalText) {
  // One failing start-up. arrange runs before configure() and afterStart once init() is under way;
  // either may be null. A snapshot, when given, is delivered after the launch. An empty error
  // means that only the "Error: " prefix is checked, for a message whose wording this test does
  // not fix.
  struct Case {
    const char* name;
    std::function<void(AppStateTest&)> arrange;
    std::optional<IsoInitResult> snapshot;
    std::function<void(AppStateTest&)> afterStart;
    QString folder;  // "" for "(unknown)"
    QString error;
    std::vector<std::string> stack;
  };
  const QString docsFolder = dir.filePath(QStringLiteral("docs/qex0"));
  auto badSettings = astSettingsMap(0, false);
  // Text where a bool belongs. The settings are read after the channels and the user's own data,
  // so this start-up gets far enough to give a step list longer than eight.
  badSettings[vessa::Value("showRelayAlerts")] = "yes";
  const std::vector<Case> cases = {
      {"worker start-up error",
       nullptr,
       std::nullopt,
       [](AppStateTest& t) {
         // The error can only be delivered to a worker that was launched, so the launch is awaited
         // first.
         ASSERT_TRUE(spinUntil([&] { return t.launcher->started() == 1; }));
         t.worker().deliver(MiscError(-1, "disk on fire"));
       },
       docsFolder,
       "disk on fire",
       {"#0 AppState.init: ProcMain.getIsoInitResult", "#1 AppState.init: ProcMain.create",
        "#2 AppState.init: Qlog.logFileConsoleUI", "#3 AppState.init: dataDir",
        "#4 AppState.init: AppNotifier.init", "#5 AppState.init: AppInitPrefs.init",
        "#6 AppState.init: packageInfo"}},
      {"preference store unreadable, so no folder",
       [](AppStateTest& t) {
         // A folder where the store's file should be cannot be read as one.
         const QString path = t.dir.filePath(QStringLiteral("prefs-folder.ini"));
         QDir().mkpath(path);
         // The store's failure to open does not end start-up by itself. The first read from it
         // does, while the data folder is being worked out, which is why the error speaks of a
         // read before init() and no folder is known. AppNotifier.init, which the other cases
         // enter between these two steps, is absent from the expected list.
         AppInitPrefs::setStorePath(path);
       },
       std::nullopt,
       nullptr,
       "",
       "AppInitPrefs read before init()",
       {"#0 AppState.init: dataDir", "#1 AppState.init: AppInitPrefs.init",
        "#2 AppState.init: packageInfo"}},
      {"malformed settings, a long step list",
       nullptr,
       IsoInitResult({}, MyselfData::blank()->toMap(), badSettings, false, false),
       nullptr,
       docsFolder,
       "",
       {"#0 AppState.init: settingsState", "#1 AppState.init: myself",
        "#2 AppState.init: ConnectionStateUI.channelStates",
        "#3 AppState.init: ProcMain.getIsoInitResult", "#4 AppState.init: ProcMain.create",
        "#5 AppState.init: Qlog.logFileConsoleUI", "#6 AppState.init: dataDir",
        "#7 AppState.init: AppNotifier.init"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Start-up runs once per state, so each case needs a new one. The store path is set back
    // because the case before may have pointed it at a folder.
    AppState::resetForTests();
    AppInitPrefs::setStorePath(dir.filePath(QStringLiteral("prefs.ini")));
    // A fresh launcher counts its launches from zero, which the waits for started() == 1 rely on.
    // The options must get the new one too, as they still hold the old pointer.
    launcher = std::make_shared<vornel_test::FakeBgLauncher>();
    options.launcher = launcher;
    Qlog::clearLogList();
    if (c.arrange) c.arrange(*this);
    state().configure(options);
    auto run = startTask(state().init());
    if (c.afterStart) c.afterStart(*this);
    if (c.snapshot) {
      ASSERT_TRUE(spinUntil([&] { return launcher->started() == 1; }));
      worker().deliver(*c.snapshot);
    }
    ASSERT_TRUE(spinUntil([&] { return run->ended(); }));
    AppState& s = state();
    // A failed start-up counts as initialised as well. What tells it from a good one is fatalError
    // being set and getProcInitSafe() giving null.
    EXPECT_TRUE(s.isInitialized);
    EXPECT_FALSE(s.isInitializing);
    EXPECT_EQ(s.getProcInitSafe(), nullptr);
    ASSERT_TRUE(s.fatalError);
    const std::vector<std::string> lines = astLines(*s.fatalError);
    const QString folder = c.folder.isEmpty() ? QStringLiteral("(unknown)") : c.folder;
    // Keeps the indexing below in range: four heading lines come before the steps, so the shortest
    // list here, with three steps, needs at least 4 + 3 - 1 = 6 lines.
    ASSERT_GE(lines.size(), 4u + c.stack.size() - 1);
    EXPECT_EQ(lines[0], ("Data directory: " + folder).toStdString());
    EXPECT_EQ(lines[1], "");
    if (c.error.isEmpty()) {
      // Searching backwards from position 0 can match only at the start, which makes this a prefix
      // test.
      EXPECT_EQ(lines[2].rfind("Error: ", 0), 0u) << lines[2];
    } else {
      EXPECT_EQ(lines[2], ("Error: " + c.error).toStdString());
    }
    EXPECT_EQ(lines[3], "");
    // The whole remainder is compared, so a ninth step in the text would fail here just as a
    // missing one would.
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 4, lines.end()), c.stack);
    EXPECT_TRUE(log.contains("[AST] ERR: "));
    EXPECT_TRUE(log.contains("[AST] STACK: " + c.stack.front()));
    EXPECT_TRUE(log.contains("[AST] init() DONE"));

    // Ready after a failed start-up means initialised and in the foreground.
    auto ready = startTask(s.isAppReadyWait());
    // The wait polls on the virtual clock. Time passing alone must not end it while the
    // application is in the background; after the switch to the foreground, one more poll period
    // is enough.
    clock.advance(300ms);
    EXPECT_FALSE(ready->ended());
    s.isForeground = true;
    clock.advance(AppState::kReadyPollPeriod);
    ASSERT_TRUE(ready->ended());
    EXPECT_EQ(ready->value, std::optional<bool>(true));
  }
  // The long list is logged whole: the two first steps are in the log line only.
  EXPECT_TRUE(log.contains("#9 AppState.init: packageInfo"));
}

TEST_F(AppStateTest, StoredSortOrderIsClampedToTheOptions) {
  // 12 lies past the last option and becomes dateAddedRev, -3 lies below the first and becomes
  // smart, and 6 is in range and kept as it is.
  const std::vector<std::pair<int64_t, SortOption>> cases = {
      {12, SortOption::dateAddedRev}, {-3, SortOption::smart}, {6, SortOption::alphabetical}};
  for (const auto& [stored, expected] : cases) {
    SCOPED_TRACE(stored);
    // A second init() on the same state would only warn and return, leaving the sort order of the
    // case before.
    AppState::resetForTests();
    launcher = std::make_shared<vornel_test::FakeBgLauncher>();
    options.launcher = launcher;
    runInit(astSnapshot(astSettingsMap(stored, false)));
    EXPECT_EQ(state().defaultSortOption, expected);
  }
}

TEST_F(AppStateTest, ChatColumns) {
  AppState& s = state();
  // Asking for index 3 in an empty list also creates the columns before it, so four exist
  // afterwards, numbered 0 to 3 and inactive.
  s.getOrCreateColumn(3);
  ASSERT_EQ(s.chatColumns.size(), 4u);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(s.chatColumns[static_cast<size_t>(i)].index, i);
    EXPECT_FALSE(s.chatColumns[static_cast<size_t>(i)].active);
  }

  // Shrinks the list from four columns to two.
  s.initChatColumns(2);
  ASSERT_EQ(s.chatColumns.size(), 2u);
  auto channel = astChannel(7, "c7");
  auto message = std::make_shared<MsgDataUI>(
      MsgData("x", MsgType::text, "u1",
              MsgDataOptions{.timestamp = vessa::DateTime{1'700'000'000'000'000, false}}));
  channel->addMessage(message);
  // Gives the column a view key and a controller as if it already showed a chat, so that the
  // checks below prove setColumnChannel drops both.
  s.chatColumns[1].active = true;
  s.chatColumns[1].viewKey = ChatViewKey::make();
  s.chatColumns[1].chatController = std::make_shared<ChatWidgetController>();
  s.setColumnChannel(1, channel);
  ChatColumnState& column = s.chatColumns[1];
  EXPECT_TRUE(column.active);
  EXPECT_EQ(column.channel, channel);
  ASSERT_TRUE(column.messagesNotify);
  // The column shares the state's own object instead of holding a copy, and that object is filled
  // with the messages the channel already had.
  EXPECT_EQ(column.messagesNotify, s.messagesNotify);
  ASSERT_EQ(column.messagesNotify->llist.size(), 1u);
  EXPECT_EQ(column.messagesNotify->llist.front(), message);
  EXPECT_FALSE(column.viewKey);
  EXPECT_FALSE(column.chatController);

  // Index 5 is outside the two columns: the call is ignored and adds no column.
  s.clearColumn(5);
  EXPECT_EQ(s.chatColumns.size(), 2u);
  EXPECT_EQ(s.chatColumns[1].channel, channel);
  // Clearing empties the column in place. The slot and its index stay, so the other columns keep
  // their numbers.
  s.clearColumn(1);
  EXPECT_EQ(s.chatColumns.size(), 2u);
  EXPECT_FALSE(s.chatColumns[1].channel);
  EXPECT_FALSE(s.chatColumns[1].messagesNotify);
  EXPECT_FALSE(s.chatColumns[1].active);
  EXPECT_EQ(s.chatColumns[1].index, 1);

  // A negative count is taken as none.
  s.initChatColumns(-1);
  EXPECT_TRUE(s.chatColumns.empty());
}

// A reset of the connection model clears its hooks; the state hooks it up again.
TEST_F(AppStateTest, ConnectionModelHooksSurviveItsReset) {
  AppState& s = state();
  int notices = 0;
  QObject::connect(&s.appStateNotify, &ChangeNotifier::changed, [&] { ++notices; });
  // Builds a new picture for each delivery, with one relay numbered 4, the number removeRelay is
  // given below.
  auto relayPicture = [] {
    auto relay = std::make_shared<RelayStateUI>(
        std::make_shared<RelayData>(4, "north", "127.0.0.1", 19760, "token", 60, "user"),
        RelayConnectionStatus::disconnected);
    return IsoRelayState::fromObjects({relay->toMap()}, {}, {}, {});
  };
  s.resetConnectionState();
  ConnectionStateUI::instance().procIsoRelayState(relayPicture());
  // The notice arrives through appStateNotify, so it shows that the hook was set again after the
  // reset.
  EXPECT_EQ(notices, 1);
  ASSERT_TRUE(ConnectionStateUI::instance().showRelayAlerts);
  ASSERT_TRUE(ConnectionStateUI::instance().removeRelayInWorker);
  // Before start-up has ended there is no worker to remove a relay from.
  auto removed = startTask(ConnectionStateUI::instance().removeRelay(4));
  ASSERT_TRUE(removed->ended());
  // With no worker the removal answers false at once; it neither waits nor fails.
  EXPECT_EQ(removed->value, std::optional<bool>(false));

  // A reset made elsewhere is followed by the hooks too.
  ConnectionStateUI::instance().reset();
  EXPECT_TRUE(ConnectionStateUI::instance().appStateNotify);
  ConnectionStateUI::instance().appStateNotify = nullptr;  // and start-up sets them anew
  runInit(astSnapshot(astSettingsMap(0, true)));
  ConnectionStateUI::instance().procIsoRelayState(relayPicture());
  // The hook was taken off by hand above, so this second notice can only come through the one set
  // by start-up. The exact count also shows that neither the resets nor start-up itself sent a
  // notice.
  EXPECT_EQ(notices, 2);
  ASSERT_TRUE(ConnectionStateUI::instance().showRelayAlerts);
  // Before start-up it was only checked that this function is set. Now it is called, and it
  // answers with the true from the snapshot's settings.
  EXPECT_TRUE(ConnectionStateUI::instance().showRelayAlerts());
}

// logind's PrepareForSleep becomes the worker's suspend, then (after a knock) its wake; the
// notification service's actions are followed and ignored.
TEST_F(AppStateTest, SleepWakeAndNotificationsOverTheBus) {
  // The test plays both services itself on a bus of its own, so nothing depends on the services of
  // the machine it runs on.
  vornel_test::PrivateBus bus;
  ASSERT_TRUE(bus.ok()) << "dbus-daemon did not start";
  auto logind = bus.connectAs(QLatin1String(LogindSleepReader::kService));
  auto notifications = bus.connectAs(QLatin1String(LocalNotification::kService));
  ASSERT_TRUE(logind && notifications);
  // Replaces the fixture's dead connection. This has to come before runInit, which hands the
  // options to the state.
  options.sessionBus = bus.connect();
  // The host's delegate serves the lifecycle channel from logind.
  AppDelegate delegate;
  delegate.applicationDidFinishLaunching(LifecycleChannel::instance(), bus.connect());
  runInit(astSnapshot(astSettingsMap(0, false)));
  ASSERT_TRUE(state().localNotification->isInitialized);
  EXPECT_FALSE(log.contains("[MacOSLifecycleWatcher]"));

  std::vector<QString> taps;
  state().localNotification->onNotificationTap = [&](const NotificationResponse& response) {
    taps.push_back(response.payload);
  };
  // The service's actions are other applications' (this one shows none): never a tap.
  notifications->send(vornel_test::actionInvokedSignal(3, QStringLiteral("default")));
  // Waiting for this line proves that the signal arrived; without it, the empty list of taps would
  // show nothing. The bus runs in real time, hence a wait of up to ten seconds and not a step of
  // the virtual clock.
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return log.contains("[LocalNotification] Ignored an action of another application's"); },
      10000));
  EXPECT_TRUE(taps.empty());

  // Lists the suspend, knock and wake commands in the order they were sent and leaves out the
  // rest, so that unrelated requests do not disturb the comparison at the end.
  const auto lifecycleKinds = [&] {
    std::vector<std::string> kinds;
    for (const vessa::Map& m : worker().sent) {
      const std::string kind = m.find(vessa::Value(IsoCmd::kClassKey))->asText();
      if (kind == "DesktopSuspendCmd" || kind == "KnockKnockCmd" || kind == "DesktopWakeCmd")
        kinds.push_back(kind);
    }
    return kinds;
  };
  // Commands of these kinds sent before the sleep signal are skipped by this offset.
  const size_t knocksBefore = lifecycleKinds().size();
  logind->send(vornel_test::prepareForSleepSignal(true));
  ASSERT_TRUE(QTest::qWaitFor([&] { return worker().countOf("DesktopSuspendCmd") == 1; }, 10000));
  // The suspend is answered before the wake signal is sent, so the two exchanges do not overlap.
  worker().reply(DesktopSuspendResult(0, true));
  logind->send(vornel_test::prepareForSleepSignal(false));
  ASSERT_TRUE(QTest::qWaitFor([&] { return worker().countOf("DesktopWakeCmd") == 1; }, 10000));
  worker().reply(DesktopWakeResult(0, true));
  pumpEvents();
  const auto kinds = lifecycleKinds();
  // The waits above count only suspends and wakes. This comparison is what shows that exactly one
  // knock went out, and that it went between them.
  EXPECT_EQ(std::vector<std::string>(kinds.begin() + static_cast<std::ptrdiff_t>(knocksBefore),
                                     kinds.end()),
            (std::vector<std::string>{"DesktopSuspendCmd", "KnockKnockCmd", "DesktopWakeCmd"}));
}

TEST_F(AppStateTest, InitOnTheRealWorker) {
  const QString keys = dir.filePath(QStringLiteral("keys"));
  QDir().mkpath(keys);
  // Without a launcher the state starts the program named below as a real process. Its key folder
  // and its data both lie in the temporary folder.
  options.launcher = nullptr;
  options.workerProcess.program = QStringLiteral(VORNEL_BGWORKER_PATH);
  options.workerProcess.arguments = {QStringLiteral("--store-key-dir"), keys};
  options.workerProcess.environment = {{"QT_LOGGING_RULES", "*.debug=false"}};
  // A folder given as an argument is used as it stands: it takes the place of the documents
  // folder, and the suffix from the preferences is not added.
  state().args[QStringLiteral("dataDir")] = dir.filePath(QStringLiteral("data"));
  state().configure(options);
  auto run = startTask(state().init());
  ASSERT_TRUE(spinUntil([&] { return run->ended(); }));
  AppState& s = state();
  ASSERT_FALSE(s.fatalError) << s.fatalError->toStdString();
  EXPECT_TRUE(s.isInitialized);
  EXPECT_EQ(s.dataDir, dir.filePath(QStringLiteral("data")));
  EXPECT_TRUE(log.contains("[AST] Using data directory from args: " + s.dataDir.toStdString()));
  EXPECT_TRUE(s.settingsState.isFirstRun);
  ASSERT_TRUE(s.myself);
  // The identifier comes from the worker and is not known beforehand, so the test can only ask
  // that there is one.
  EXPECT_FALSE(s.myself->user->uuid.empty());
  ASSERT_NE(s.getProcInitSafe(), nullptr);
  // The close is waited for here, while the event loop can still be run and before the fixture
  // deletes the folder the worker uses.
  auto closing = startTask(s.proc->close());
  ASSERT_TRUE(spinUntil([&] { return closing->ended(); }));
}

}  // namespace
