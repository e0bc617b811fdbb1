// The main road through the real entry: `appMain` offscreen on a fresh data folder with its own
// configuration folder, over the real background worker, with preferences saying that the video
// was shown today. A first run shows the introduction (and this version's change log), then the
// first screen the saved width picks, filled with the seed's chat spaces; a data folder that
// cannot be opened ends on the failure page.
#include <gtest/gtest.h>

#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <QtWidgets/QMainWindow>

#include "app/app_main.h"
#include "app/bloc/app_actions_ui.h"
#include "app/bloc/app_links_state.h"
#include "app/bloc/connection_state_ui.h"
#include "app/dialogs/intro_wizard_dialog.h"
#include "app/mixins/alert_capable_mixin.h"
#include "app/pagez/chat_page.h"
#include "app/pagez/splash_page_video.h"
#include "app/proc/proc_main.h"
#include "app/root/my_app.h"
#include "app/theme/theme_factory.h"
#include "app/widgetz/alert_face.h"
#include "app/widgetz/chat_column_actions.h"
#include "app/widgetz/modal_host.h"
#include "app/widgetz/navigator.h"
#include "core/utilz/qlog.h"
#include "splash_video/splash_video.h"
#include "tests/app/bloc/app_state_fixture.h"
#include "tests/app/root/root_seams_reset.h"
#include "tests/app/splash_video/silent_splash_player.h"

namespace {

#ifdef VORNEL_BGWORKER_PATH

using namespace std::chrono_literals;
using vornel_test::spinUntil;

class MainRoadTest : public vornel_test::AppStateFixture {
 public:
  MainRoadTest() {
    qputenv("XDG_RUNTIME_DIR", runtime.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", config.path().toUtf8());
    // The preferences where the entry finds them: under the configuration folder.
    AppInitPrefs::setStorePath(QString());
    AppInitPrefs::instance().init();
    SplashVideo::resetForTests();
    setSplashMediaPlayerFactory([] { return std::make_shared<vornel_test::SilentSplashPlayer>(); });
    options.launcher = nullptr;
    options.workerProcess.program = QStringLiteral(VORNEL_BGWORKER_PATH);
    options.workerProcess.arguments = {QStringLiteral("--store-key-dir"), keys.path()};
  }
  // The entry sets the process's look, logging and the views' hooks: they go back as they were.
  ~MainRoadTest() override {
    if (ProcMain* worker = state().proc.get()) {
      auto closed = vornel_test::startTask(worker->close());
      spinUntil([&] { return closed->ended(); });
    }
    window.reset();
    vornel_test::pumpEvents();
    clock.advance(1s);  // the video controller releases its player 50 ms after the pause
    Qlog::closeFileLogger();
    setSplashMediaPlayerFactory(nullptr);
    ThemeFactory::apply(savedTheme);
    vornel_test::resetRootSeams();
    AppLinksState::instance().reset();
    qunsetenv("XDG_CONFIG_HOME");
    qunsetenv("XDG_RUNTIME_DIR");
  }

  // Starts the entry on `dataDir` with the saved window width.
  void start(const QString& dataDir, int savedWidth) {
    AppInitPrefs::instance().setLastSplashVideoTS(clock.nowMs());
    AppInitPrefs::instance().setWindowSize(savedWidth, 800);
    state().configure(options);
    window = std::make_unique<QMainWindow>();
    const std::optional<int> exitCode =
        appMain({QStringLiteral("vornel"), QStringLiteral("--dataDir=") + dataDir}, *window);
    ASSERT_FALSE(exitCode);
    // The real worker answers in real time; only then does readiness poll on the clock.
    ASSERT_TRUE(spinUntil([&] { return state().isInitialized; }, 120s));
  }

  QString top() {
    Navigator* nav = MyApp::navigatorKey();
    return nav && !nav->routes().empty() ? nav->routes().back()->settings().name : QString();
  }

  // Moves time on until `route` is the top route; every dialog shown on the way is closed and
  // counted by kind.
  bool reach(const QString& route) {
    return spinUntil([&] {
      clock.advance(AppState::kReadyPollPeriod);
      const QList<ModalOverlay*> open = ModalHost::open(window.get());
      if (!open.isEmpty()) {
        if (open.front()->findChild<IntroWizardDialog*>())
          ++intros;
        else
          ++others;
        ModalHost::dismiss(open.front());
      }
      return top() == route && ModalHost::open(window.get()).isEmpty();
    });
  }

  QTemporaryDir runtime, config, keys, data;
  Theme savedTheme = ThemeFactory::current();
  std::unique_ptr<QMainWindow> window;
  int intros = 0, others = 0;
};

TEST_F(MainRoadTest, FirstRunShowsTheIntroductionThenTheFirstScreenTheWidthPicks) {
  struct Case {
    int savedWidth;
    const char* first;
  };
  for (const Case& c : {Case{800, "/chat_responsive"}, Case{700, "/ChannelListPage"}}) {
    SCOPED_TRACE(c.first);
    QTemporaryDir folder;
    intros = others = 0;
    start(folder.filePath(QStringLiteral("data")), c.savedWidth);
    ASSERT_FALSE(state().fatalError) << state().fatalError->toStdString();
    ASSERT_TRUE(reach(QString::fromLatin1(c.first))) << top().toStdString();
    EXPECT_EQ(intros, 1);
    EXPECT_TRUE(window->isVisible());
    EXPECT_FALSE(state().connectionState.channelStates().empty());
    EXPECT_EQ(window->width(), c.savedWidth);
    EXPECT_EQ(state().chatColumns.size(), c.savedWidth >= 748 ? 2u : 0u);
    // The next case starts afresh.
    if (ProcMain* worker = state().proc.get()) {
      auto closed = vornel_test::startTask(worker->close());
      ASSERT_TRUE(spinUntil([&] { return closed->ended(); }));
    }
    window.reset();
    vornel_test::pumpEvents();
    clock.advance(1s);  // the video controller releases its player 50 ms after the pause
    AppState::resetForTests();
    AppLinksState::instance().reset();
    SplashVideo::resetForTests();
  }
}

TEST_F(MainRoadTest, ADataFolderThatCannotBeOpenedEndsOnTheFailurePage) {
  QFile inTheWay(data.filePath(QStringLiteral("not-a-folder")));
  ASSERT_TRUE(inTheWay.open(QIODevice::WriteOnly));
  inTheWay.close();
  start(inTheWay.fileName(), 800);
  ASSERT_TRUE(reach(QStringLiteral("/FatalErrorPage"))) << top().toStdString();
  EXPECT_EQ(intros, 0);
  EXPECT_TRUE(window->isVisible());
}

#endif

}  // namespace
