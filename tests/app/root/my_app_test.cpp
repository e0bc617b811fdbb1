#include "app/root/my_app.h"

#include <gtest/gtest.h>

#include <QtGui/QCloseEvent>
#include <QtWidgets/QApplication>
#include <QtWidgets/QMainWindow>

#include "app/bloc/app_actions_ui.h"
#include "app/bloc/app_links_state.h"
#include "app/mixins/alert_capable_mixin.h"
#include "app/pagez/app_routes.h"
#include "app/pagez/chat_page.h"
#include "app/pagez/splash_page_video.h"
#include "app/proc/proc_main.h"
#include "app/root/root_seams.h"
#include "app/theme/theme_factory.h"
#include "app/widgetz/alert_face.h"
#include "app/widgetz/chat_column_actions.h"
#include "app/widgetz/modal_host.h"
#include "app/widgetz/navigator.h"
#include "splash_video/splash_video.h"
#include "tests/app/bloc/app_state_fixture.h"
#include "tests/app/root/root_seams_reset.h"
#include "tests/app/splash_video/silent_splash_player.h"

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
    ThemeFactory::apply(savedTheme);
    vornel_test::resetRootSeams();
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

// The home route is the splash page. The window stays hidden until it releases it; then the
// first screen the saved width picks, or the failure page after a failed start-up.
TEST_F(MyAppTest, HomeShowsTheWindowAtResumeThenTheFirstScreen) {
  setSplashMediaPlayerFactory([] { return std::make_shared<vornel_test::SilentSplashPlayer>(); });
  struct Case {
    const char* name;
    bool fails;
    int savedWidth;
    const char* first;
  };
  const Case cases[] = {
      {"one column", false, 500, "/ChannelListPage"},
      {"two columns", false, 800, "/chat_responsive"},
      {"failed start-up", true, 500, "/FatalErrorPage"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AppState::resetForTests();
    SplashVideo::resetForTests();
    AppInitPrefs::instance().setLastSplashVideoTS(clock.nowMs());  // no video wait today
    AppInitPrefs::instance().setWindowSize(c.savedWidth, 700);
    AppInitPrefs::instance().setLastShownChangeLogVersion();
    QMainWindow shown;
    shown.resize(c.savedWidth, 700);
    SplashVideo::initialize();
    SplashVideo::setFirstFrameRelease([&] { shown.show(); });
    state().configure(options);
    if (c.fails) launcher->failNextStart = "no worker";
    auto root = std::make_unique<MyApp>(shown);
    root->run();
    ASSERT_EQ(topRouteName(), "/");
    vornel_test::pumpEvents();
    if (!c.fails) {
      EXPECT_FALSE(shown.isVisible());
      ASSERT_TRUE(spinUntil([&] { return launcher->started() >= 1; }));
      worker().deliver(IsoInitResult({vornel_test::astChannel(1, "c1")->toMap()},
                                     MyselfData::blank()->toMap(),
                                     vornel_test::astSettingsMap(0, false), false, false));
    }
    // The readiness check polls on the state's (virtual) clock.
    ASSERT_TRUE(spinUntil([&] {
      clock.advance(AppState::kReadyPollPeriod);
      return topRouteName() == c.first;
    })) << topRouteName().toStdString();
    EXPECT_TRUE(shown.isVisible());
    root.reset();
    vornel_test::pumpEvents();
    clock.advance(1s);  // the video controller releases its player 50 ms after the pause
  }
  setSplashMediaPlayerFactory(nullptr);
}

// The home page asks the real change log: due while this version's is unseen, shown over the
// window.
TEST_F(MyAppTest, TheHomePageAsksTheRealChangeLog) {
  wireRootSeams();
  const SplashPageHooks& hooks = SplashPageVideo::hooks();
  ASSERT_TRUE(hooks.shouldShowChangeLog && hooks.showChangeLog);
  for (const bool seen : {false, true}) {
    AppInitPrefs::instance().reset();
    if (seen) AppInitPrefs::instance().setLastShownChangeLogVersion();
    auto due = startTask(hooks.shouldShowChangeLog(&window));
    ASSERT_TRUE(spinUntil([&] { return due->ended(); }));
    EXPECT_EQ(*due->value, !seen);
  }

  window.show();
  auto shown = startTask(hooks.showChangeLog(&window));
  ASSERT_TRUE(spinUntil([&] { return !ModalHost::open(&window).isEmpty(); }));
  ModalHost::dismiss(ModalHost::open(&window).front());
  ASSERT_TRUE(spinUntil([&] { return shown->ended(); }));
}

}  // namespace
