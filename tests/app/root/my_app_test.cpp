#include "app/root/my_app.h"

#include <gtest/gtest.h>

#include <QtGui/QCloseEvent>
#include <QtWidgets/QApplication>
#include <QtWidgets/QMainWindow>

#include "app/bloc/app_actions_ui.h"
#include "app/bloc/app_links_state.h"
#include "app/mixins/alert_capable_mixin.h"
#include "app/pagez/app_routes.h"
#include "app/pagez/stand_in_page.h"
#include "app/proc/proc_main.h"
#include "app/theme/theme_factory.h"
#include "app/widgetz/alert_face.h"
#include "app/widgetz/chat_column_actions.h"
#include "app/widgetz/navigator.h"
#include "splash_video/splash_video.h"
#include "tests/app/bloc/app_state_fixture.h"

namespace {

using namespace std::chrono_literals;
using vornel_test::spinUntil;
using vornel_test::startTask;

class MyAppTest : public vornel_test::AppStateFixture {
 public:
  MyAppTest() {
    SplashVideo::resetForTests();
    AppInitPrefs::instance().init();
    window.resize(640, 700);
  }
  // The root view sets the process's look and the views' hooks: they go back as they were.
  ~MyAppTest() override {
    SplashVideo::resetForTests();
    ThemeFactory::apply(savedTheme);
    ChatColumnActions::current() = {};
    AlertCapableMixin::hooks() = ResponsiveLayoutHooks{};
    AppActionsUI::popChatPage = nullptr;
    AppActionsUI::tagsProcMain = nullptr;
    AppActionsUI::tagsNotifyUI = nullptr;
    AlertPresenterSettings::alertAnimationIndex = nullptr;
    AppLinksState::instance().handler = nullptr;
    AppRoutes::pageBuilders().erase(QStringLiteral("/ChannelListPage"));
  }

  QString topRouteName() {
    Navigator* nav = MyApp::navigatorKey();
    if (!nav) return {};
    return nav->routes().empty() ? QString() : nav->routes().back()->settings().name;
  }

  Theme savedTheme = ThemeFactory::current();
  QMainWindow window;
};

TEST(MyAppLifecycleMapping, QtStatesMapToTheLifecycle) {
  struct Case {
    Qt::ApplicationState qt;
    bool minimisedOrHidden;
    AppLifecycleState expected;
  };
  const Case cases[] = {
      {Qt::ApplicationActive, false, AppLifecycleState::resumed},
      {Qt::ApplicationInactive, false, AppLifecycleState::inactive},
      {Qt::ApplicationHidden, false, AppLifecycleState::paused},
      {Qt::ApplicationSuspended, false, AppLifecycleState::paused},
      {Qt::ApplicationActive, true, AppLifecycleState::paused},
      {Qt::ApplicationInactive, true, AppLifecycleState::paused},
  };
  for (const Case& c : cases)
    EXPECT_EQ(appLifecycleFromQt(c.qt, c.minimisedOrHidden), c.expected) << c.qt;
}

// The foreground flag: set at set-up; inactive leaves it; paused and detached clear it; resumed
// sets it again. Every change logs its state.
TEST_F(MyAppTest, LifecycleKeepsTheForegroundFlag) {
  MyAppState root(window);
  root.initState();
  EXPECT_TRUE(state().isForeground);
  root.didChangeAppLifecycleState(AppLifecycleState::inactive);
  EXPECT_TRUE(state().isForeground);
  root.didChangeAppLifecycleState(AppLifecycleState::resumed);
  EXPECT_TRUE(state().isForeground);
  root.didChangeAppLifecycleState(AppLifecycleState::paused);
  EXPECT_FALSE(state().isForeground);
  root.didChangeAppLifecycleState(AppLifecycleState::resumed);
  EXPECT_TRUE(state().isForeground);
  root.didChangeAppLifecycleState(AppLifecycleState::detached);
  EXPECT_FALSE(state().isForeground);
  EXPECT_TRUE(log.contains("[WTF] AppLifecycleState: AppLifecycleState.inactive"));
  EXPECT_TRUE(log.contains("[WTF] AppLifecycleState.detached"));
}

// A close request is refused and becomes onWindowClose; after a failed start-up nothing is
// saved or closed, the window just closes.
TEST_F(MyAppTest, CloseInTheFatalStateSkipsTheCleanup) {
  AppInitPrefs::instance().setWindowSize(900, 900);
  state().fatalError = QStringLiteral("broken");
  MyAppState root(window);
  root.initState();
  window.show();
  window.resize(500, 600);
  window.close();
  ASSERT_TRUE(spinUntil([&] { return root.closeAllowed(); }));
  EXPECT_FALSE(window.isVisible());
  EXPECT_EQ(AppInitPrefs::instance().getWindowSize(), QSize(900, 900));
  EXPECT_TRUE(
      log.contains("[onWindowClose] Fatal error state — skipping proc cleanup, destroying window"));
  root.dispose();
}

TEST_F(MyAppTest, CloseBeforeTheWorkerExistsLogsACleanupError) {
  MyAppState root(window);
  root.initState();
  window.show();
  window.resize(500, 600);
  auto run = startTask(root.onWindowClose());
  ASSERT_TRUE(spinUntil([&] { return run->ended(); }));
  EXPECT_FALSE(window.isVisible());
  EXPECT_TRUE(log.contains("[macOS] Cleanup error"));
  EXPECT_EQ(AppInitPrefs::instance().getWindowSize(), QSize(500, 600));
}

// A worker that never answers the close command ends the wait at 15 s; the window closes then,
// and dispose returns at once.
TEST_F(MyAppTest, CloseWaitsForASilentWorkerAtMost15s) {
  runInit(vornel_test::astSnapshot(vornel_test::astSettingsMap(0, false)));
  ASSERT_FALSE(state().fatalError);
  MyAppState root(window);
  root.initState();
  window.show();
  window.resize(520, 610);
  auto run = startTask(root.onWindowClose());
  vornel_test::pumpEvents();
  EXPECT_FALSE(run->ended());
  EXPECT_TRUE(window.isVisible());
  EXPECT_EQ(AppInitPrefs::instance().getWindowSize(), QSize(520, 610));
  clock.advance(ProcMain::kCloseLimit - 1ms);
  vornel_test::pumpEvents();
  EXPECT_FALSE(run->ended());
  clock.advance(1ms);
  ASSERT_TRUE(spinUntil([&] { return run->ended(); }));
  EXPECT_FALSE(window.isVisible());
  root.dispose();
  EXPECT_TRUE(log.contains("[WTF] AppLifecycleState.dispose()"));
}

// The window stays hidden until start-up releases it; then the home page gives way to the
// channel list, or to the failure page after a failed start-up.
TEST_F(MyAppTest, HomeShowsTheWindowAtResumeThenTheFirstScreen) {
  for (const bool fails : {false, true}) {
    SCOPED_TRACE(fails ? "failed start-up" : "start-up");
    AppState::resetForTests();
    SplashVideo::resetForTests();
    QMainWindow shown;
    shown.resize(500, 800);  // one column: the list page is the first screen
    SplashVideo::initialize();
    SplashVideo::setFirstFrameRelease([&] { shown.show(); });
    state().configure(options);
    if (fails) launcher->failNextStart = "no worker";
    auto root = std::make_unique<MyApp>(shown);
    root->run();
    vornel_test::pumpEvents();
    if (!fails) {
      EXPECT_FALSE(shown.isVisible());
      ASSERT_TRUE(spinUntil([&] { return launcher->started() >= 1; }));
      worker().deliver(vornel_test::astSnapshot(vornel_test::astSettingsMap(0, false)));
    }
    // The readiness check polls on the state's (virtual) clock.
    ASSERT_TRUE(spinUntil([&] {
      clock.advance(AppState::kReadyPollPeriod);
      return shown.isVisible();
    }));
    const QString expected =
        fails ? QStringLiteral("/FatalErrorPage") : QStringLiteral("/ChannelListPage");
    ASSERT_TRUE(spinUntil([&] {
      clock.advance(AppState::kReadyPollPeriod);
      return topRouteName() == expected;
    })) << topRouteName().toStdString();
    root.reset();
  }
}

}  // namespace
