// The root built exactly as the program builds it: `appMain` on a window, with the production
// wiring, route table and page contexts; only the worker's port is the fake one. The window is
// narrowed and widened, links come in at start-up and later, and the root view goes inactive and
// back: each time the real pages, their columns and the pending link are checked.
#include <gtest/gtest.h>

#include <QtCore/QTemporaryDir>
#include <QtWidgets/QMainWindow>
#include <QtWidgets/QToolButton>

#include "app/app_main.h"
#include "app/bloc/app_links_state.h"
#include "app/bloc/connection_state_ui.h"
#include "app/bloc/chat_column_state.h"
#include "app/notifications/local_notification.h"
#include "app/notify/dynamic_messages_notify.h"
#include "app/pagez/channel_spaces_list_w.h"
#include "app/pagez/chat_page.h"
#include "app/pagez/chat_responsive_page.h"
#include "app/pagez/splash_page_video.h"
#include "app/root/my_app.h"
#include "app/theme/theme_factory.h"
#include "app/utilz/app_links_service.h"
#include "app/widgetz/animation_controller.h"
#include "app/widgetz/desktop_aware_app_bar.h"
#include "app/widgetz/navigator.h"
#include "core/bloc/msg_data_ui.h"
#include "splash_video/splash_video.h"
#include "tests/app/bloc/app_state_fixture.h"
#include "tests/app/root/root_seams_reset.h"
#include "tests/app/splash_video/silent_splash_player.h"

namespace {

using namespace std::chrono_literals;
using vornel_test::pumpEvents;
using vornel_test::spinUntil;
using Names = QStringList;

int64_t wslIdOf(const vessa::Map& command) { return command.find(vessa::Value("id"))->asInt(); }

MsgDataUI wslMessage(const std::string& text, int64_t seconds) {
  return MsgDataUI(MsgData(text, MsgType::text, "u-1",
                           MsgDataOptions{.timestamp = vessa::DateTime{seconds * 1000, false}}));
}

class WindowSizesAndLinksTest : public vornel_test::AppStateFixture {
 public:
  WindowSizesAndLinksTest() {
    qputenv("XDG_RUNTIME_DIR", runtime.path().toUtf8());
    AppInitPrefs::instance().init();
    SplashVideo::resetForTests();
    setSplashMediaPlayerFactory([] { return std::make_shared<vornel_test::SilentSplashPlayer>(); });
    // The pages' own timings (the layout switch's guard, transitions) on the test's clock.
    AnimationController::setDefaultClock(&clock);
  }
  ~WindowSizesAndLinksTest() override {
    if (ProcMain* worker = state().proc.get()) {
      auto closed = vornel_test::startTask(worker->close());
      clock.advance(ProcMain::kCloseLimit);
      spinUntil([&] { return closed->ended(); });
    }
    window.reset();
    pumpEvents();
    clock.advance(1s);  // the video controller releases its player 50 ms after the pause
    setSplashMediaPlayerFactory(nullptr);
    AnimationController::setDefaultClock(nullptr);
    ThemeFactory::apply(savedTheme);
    vornel_test::resetRootSeams();
    AppLinksState::instance().reset();
    qunsetenv("XDG_RUNTIME_DIR");
  }

  // The program's start on a window of `width`, with `extra` arguments (a launch link), up to
  // the first screen with chat spaces c1, c2 and c3 and every column filled.
  void start(int width, QStringList extra = {}) {
    AppInitPrefs& prefs = AppInitPrefs::instance();
    prefs.setLastSplashVideoTS(clock.nowMs());
    prefs.setLastShownChangeLogVersion();
    prefs.setWindowSize(width, 700);
    state().configure(options);
    window = std::make_unique<QMainWindow>();
    QStringList arguments{QStringLiteral("vornel"),
                          QStringLiteral("--dataDir=") + dataDir.path()};
    arguments += extra;
    ASSERT_FALSE(appMain(arguments, *window));
    ASSERT_TRUE(spinUntil([&] { return launcher->started() >= 1; }));
    worker().deliver(IsoInitResult(
        {vornel_test::astChannel(1, "c1")->toMap(), vornel_test::astChannel(2, "c2")->toMap(),
         vornel_test::astChannel(3, "c3")->toMap()},
        MyselfData::blank()->toMap(), vornel_test::astSettingsMap(0, false), false, false));
    const QString first = width >= 748 ? QStringLiteral("/chat_responsive")
                                        : QStringLiteral("/ChannelListPage");
    ASSERT_TRUE(spinUntil([&] {
      clock.advance(AppState::kReadyPollPeriod);
      answerRecentMessages();
      return top() == first;
    })) << top().toStdString();
    settle();
    root = window->findChild<MyApp*>();
    ASSERT_TRUE(root);
  }

  Navigator* nav() const { return MyApp::navigatorKey(); }
  QString top() const {
    return nav() && !nav()->routes().empty() ? nav()->current()->settings().name : QString();
  }
  Names names() const {
    Names out;
    if (nav())
      for (const auto& r : nav()->routes()) out << r->settings().name;
    return out;
  }
  template <typename Page>
  Page* topPage() const {
    return nav() && nav()->current() ? qobject_cast<Page*>(nav()->current()->page()) : nullptr;
  }
  // The chat space of each column, by uuid ("" for an empty one).
  std::vector<std::string> columns() {
    std::vector<std::string> out;
    for (const ChatColumnState& c : state().chatColumns)
      out.push_back(c.channel ? c.channel->uuid : std::string());
    return out;
  }

  // Answers every recent-messages request not answered yet with two messages, so that the
  // columns fill and the chat spaces have a history to load older messages from.
  void answerRecentMessages() {
    if (launcher->started() < 1) return;
    const auto asked = worker().commandsOf("GetRecentMessagesCmd");
    for (size_t i = answeredRecent; i < asked.size(); ++i)
      worker().reply(GetRecentMessagesResult::fromObjects(
          {wslMessage("second", 20), wslMessage("first", 10)}, wslIdOf(asked[i])));
    answeredRecent = asked.size();
  }
  // Runs the loop until the pages have settled, answering what they ask the worker.
  void settle() {
    for (int i = 0; i < 5; ++i) {
      pumpEvents();
      answerRecentMessages();
    }
  }
  std::shared_ptr<ChannelStateUI> channelOf(const std::string& uuid) const {
    for (const auto& c : ConnectionStateUI::instance().channelStates())
      if (c->uuid == uuid) return c;
    return nullptr;
  }
  // From the chat page at one column: back to the list, then the chat page of `uuid`.
  void openFromTheList(const std::string& uuid) {
    if (topPage<ChatPage>()) backToTheList();
    auto* list = topPage<ChannelListPage>();
    ASSERT_TRUE(list);
    list->channelPressed(channelOf(uuid));
    ASSERT_TRUE(spinUntil([&] {
      clock.advance(Route::kStandardTransition);
      settle();
      return topPage<ChatPage>() && topPage<ChatPage>()->channel()->uuid == uuid;
    }));
  }
  // Widened to `width`: the multi-column page, and each of its columns filled.
  void widenTo(int width) {
    resizeTo(width);
    ASSERT_EQ(names(), (Names{"/chat_responsive"}));
    waitForFilledColumns(width);
  }
  // The chat page's "←", and its route gone.
  void pressBack() {
    topPage<ChatPage>()->findChild<DesktopAwareAppBar*>(QStringLiteral("ChatPageAppBar"))
        ->backButton()->click();
  }
  void backToTheList() {
    pressBack();
    ASSERT_TRUE(spinUntil([&] {
      clock.advance(Route::kStandardTransition);
      return names() == Names{"/ChannelListPage"};
    }));
  }
  void waitForFilledColumns(int width) {
    ASSERT_TRUE(spinUntil([&] {
      settle();
      const auto shown = columns();
      return shown.size() == static_cast<size_t>(calculateChatColumns(width)) &&
             std::none_of(shown.begin(), shown.end(), [](const auto& u) { return u.empty(); });
    })) << columns().size();
  }

  void storeColumns(const std::vector<std::string>& uuids) {
    QStringList keys;
    for (const std::string& uuid : uuids) keys << AppInitPrefs::columnChannelKey(uuid);
    AppInitPrefs::instance().setColumnChannelUuids(keys);
  }

  void resizeTo(int width) {
    window->resize(width, 700);
    settle();
    clock.advance(AlertCapableMixin::kSwitchGuard);
    settle();
  }

  QTemporaryDir runtime, dataDir;
  Theme savedTheme = ThemeFactory::current();
  std::unique_ptr<QMainWindow> window;
  MyApp* root = nullptr;
  size_t answeredRecent = 0;
};

// Narrow: the real chat page of the first column's chat space, with its app bar whose "←" goes
// back to the list, and older messages that load. Wide again: the columns come back with the
// same chat spaces in the same places.
TEST_F(WindowSizesAndLinksTest, NarrowThenWideKeepsTheRealPagesAndTheColumns) {
  start(800);
  waitForFilledColumns(800);
  const std::vector<std::string> wide = columns();

  resizeTo(420);
  ASSERT_EQ(names(), (Names{"/ChannelListPage", "/chatpage"}));
  auto* chat = topPage<ChatPage>();
  ASSERT_TRUE(chat);
  EXPECT_EQ(chat->channel()->uuid, wide[0]);
  auto* bar = chat->findChild<DesktopAwareAppBar*>(QStringLiteral("ChatPageAppBar"));
  ASSERT_TRUE(bar);
  EXPECT_TRUE(bar->isVisible());
  ASSERT_TRUE(bar->backButton());

  // Older messages: the column's request reaches the worker, and the answer shows on the page.
  const size_t shown = chat->notify()->llist.size();
  ASSERT_GT(shown, 0u);
  chat->forceLoadMore();
  pumpEvents();
  const auto asked = worker().commandsOf("GetPrevMessagesCmd");
  ASSERT_EQ(asked.size(), 1u);
  worker().reply(GetPrevMessagesResult::fromObjects({wslMessage("older", 5)}, wslIdOf(asked[0])));
  ASSERT_TRUE(spinUntil([&] { return chat->notify()->llist.size() == shown + 1; }));

  // Wide again, at three columns: the first two chat spaces where they were.
  resizeTo(1200);
  ASSERT_EQ(names(), (Names{"/chat_responsive"}));
  ASSERT_TRUE(topPage<ChatResponsivePage>());
  ASSERT_TRUE(spinUntil([&] {
    settle();
    return columns().size() == 3 && !columns()[2].empty();
  }));
  EXPECT_EQ(columns()[0], wide[0]);
  EXPECT_EQ(columns()[1], wide[1]);
  auto* responsive = topPage<ChatResponsivePage>();
  auto* responsiveBar = responsive->findChild<DesktopAwareAppBar*>();
  ASSERT_TRUE(responsiveBar);
  EXPECT_EQ(responsiveBar->backButton(), nullptr);  // the only route: no "←" that does nothing

  // Narrow once more, then "←": the list, with the settings.
  resizeTo(420);
  chat = topPage<ChatPage>();
  ASSERT_TRUE(chat);
  EXPECT_EQ(chat->channel()->uuid, wide[0]);
  backToTheList();
  auto* list = topPage<ChannelListPage>();
  ASSERT_TRUE(list);
  EXPECT_TRUE(list->findChild<QToolButton*>(QStringLiteral("SettingsButton")));
  EXPECT_EQ(state().currentChannel, nullptr);
}

// At one column the person opens the chat space of the second column and widens the window,
// from its chat page or back on the list: the columns come back as they were, the first one's
// chat space is not pushed out and none fills two columns.
TEST_F(WindowSizesAndLinksTest, WideningAfterOpeningAColumnsChatSpaceKeepsTheColumns) {
  start(800);
  waitForFilledColumns(800);
  const std::vector<std::string> wide = columns();

  resizeTo(420);
  openFromTheList(wide[1]);
  widenTo(800);
  EXPECT_EQ(columns(), wide);

  // Back on the list, widened while the chat page still leaves.
  resizeTo(420);
  openFromTheList(wide[1]);
  pressBack();
  pumpEvents();
  widenTo(800);
  EXPECT_EQ(columns(), wide);
}

// After a start at one column, widening from the chat page of a stored column's chat space: the
// stored columns come back around it, each in its own place.
TEST_F(WindowSizesAndLinksTest, StoredColumnsComeBackAroundTheChatSpaceOpenedAtOneColumn) {
  storeColumns({"c2", "c3"});
  start(420);
  openFromTheList("c3");
  widenTo(800);
  EXPECT_EQ(columns(), (std::vector<std::string>{"c2", "c3"}));
}

// Stored twins (written by an older version) fill one column; the other gets another chat space.
TEST_F(WindowSizesAndLinksTest, StoredTwinsFillOneColumn) {
  storeColumns({"c2", "c2"});
  start(800);
  ASSERT_TRUE(spinUntil([&] {
    settle();
    return columns().size() == 2 && !columns()[1].empty();
  }));
  EXPECT_EQ(columns()[0], "c2");
  EXPECT_NE(columns()[1], "c2");
}

// A link given at start-up with the window at two columns: the multi-column page is the first
// screen, and the link puts its chat space into the last column without the window having to
// be activated again.
TEST_F(WindowSizesAndLinksTest, ALinkGivenAtStartUpOpensOnTheMultiColumnFirstScreen) {
  start(800, {QStringLiteral("com.vornel://qex/channel?channel=c3")});
  ASSERT_TRUE(spinUntil([&] {
    settle();
    return columns().size() == 2 && columns()[1] == "c3";
  })) << columns().size();
  EXPECT_EQ(names(), (Names{"/chat_responsive"}));
  EXPECT_FALSE(AppLinksState::instance().pendingDeepLink);
}

// A link handed over by a second start while the multi-column page shows runs on the next
// return to the foreground: only the last column changes, the page stays. Resumed also resumes
// the worker's health check and its desktop processing; inactive pauses the health check.
TEST_F(WindowSizesAndLinksTest, ResumedAndInactiveReachTheWorkerAndRunTheLink) {
  vornel_test::ProcLogRecorder procLog;
  start(800);
  waitForFilledColumns(800);
  const std::vector<std::string> shown = columns();
  std::string other = "c1";
  for (const char* uuid : {"c1", "c2", "c3"})
    if (std::find(shown.begin(), shown.end(), uuid) == shown.end()) other = uuid;
  Route* page = nav()->current();

  MyAppState& lifecycle = root->state();
  lifecycle.didChangeAppLifecycleState(AppLifecycleState::inactive);
  EXPECT_TRUE(procLog.find("[MAIN] Health check timer PAUSED"));
  const int knocks = worker().countOf("KnockKnockCmd");
  clock.advance(ProcMain::kHealthCheckPeriod * 2);
  pumpEvents();
  EXPECT_EQ(worker().countOf("KnockKnockCmd"), knocks);  // no health check while inactive

  ASSERT_TRUE(AppLinksService::forwardToRunningInstance(
      dataDir.path(), QStringLiteral("com.vornel://qex/channel?channel=") +
                          QString::fromStdString(other)));
  ASSERT_TRUE(spinUntil([&] { return AppLinksState::instance().pendingDeepLink.has_value(); }));
  EXPECT_EQ(columns(), shown);  // received, not run

  lifecycle.didChangeAppLifecycleState(AppLifecycleState::resumed);
  settle();
  EXPECT_TRUE(procLog.find("[MAIN] Health check timer RESUMED"));
  ASSERT_TRUE(spinUntil([&] { return procLog.find("[MAIN] Desktop has focus also").has_value(); }));
  EXPECT_FALSE(AppLinksState::instance().pendingDeepLink);
  EXPECT_EQ(nav()->current(), page);
  EXPECT_EQ(names(), (Names{"/chat_responsive"}));
  EXPECT_EQ(columns(), (std::vector<std::string>{shown[0], other}));
}

// The desktop's notification service reports other applications' actions too: one of those
// leaves the pending link as it is.
TEST_F(WindowSizesAndLinksTest, AForeignNotificationActionLeavesThePendingLinkAlone) {
  start(600);
  AppLinksState& links = AppLinksState::instance();
  links.pendingDeepLink = DeepLinkArgsData::fromUri(QUrl("com.vornel://qex/settings"));
  ASSERT_TRUE(state().localNotification);
  // As the bus delivers it: an action of a notification this application never showed.
  ASSERT_TRUE(QMetaObject::invokeMethod(state().localNotification.get(), "onActionInvoked",
                                        Q_ARG(quint32, 41u), Q_ARG(QString, "default")));
  ASSERT_TRUE(links.pendingDeepLink);
  EXPECT_EQ(links.pendingDeepLink->page, QStringLiteral("settings"));
  EXPECT_TRUE(log.contains("[LocalNotification] Ignored an action of another application's"));
}

}  // namespace
