// The splash page's start-up flow on the fake background port and a virtual clock: the video
// wait, the first-run screens, the first screen by the saved width, the fallbacks, and a start-up
// that ends after the first screen was forced open.
#include "app/pagez/splash_page_video.h"

#include <QtTest/QTest>
#include <QtWidgets/QVBoxLayout>

#include "app/pagez/app_routes.h"
#include "app/pagez/fatal_error_page.h"
#include "app/widgetz/animation_controller.h"
#include "splash_video/splash_video.h"
#include "tests/app/bloc/app_state_fixture.h"
#include "tests/app/splash_video/silent_splash_player.h"

namespace {

using namespace std::chrono_literals;

// Builds the data a worker sends at start-up: one channel, a profile with a fixed uuid, and
// settings. `firstRun` selects the path after it: true adds the introduction ahead of permissions
// and change log, false starts with the permissions.
IsoInitResult splashSnapshot(bool firstRun) {
  auto myself = MyselfData::blank();
  myself->user->uuid = "splash-uuid";
  return IsoInitResult({vornel_test::astChannel(1, "c1")->toMap()}, myself->toMap(),
                       vornel_test::astSettingsMap(0, false), false, firstRun);
}

// A window holding the root navigator with the application's route table.
struct SplashWindow {
  // The navigator is a child of the window, which deletes it, so the raw pointer needs no delete.
  // `window` has to stay declared before `nav`, since it must be constructed before it can serve
  // as a parent.
  explicit SplashWindow(Clock& clock) : nav(new Navigator(&window, &clock)) {
    nav->setOnGenerateRoute(&AppRoutes::onGenerateRoute);
    auto* fill = new QVBoxLayout(&window);
    fill->setContentsMargins(0, 0, 0, 0);
    fill->addWidget(nav);
    window.resize(800, 800);
    window.show();
  }
  QWidget window;
  Navigator* nav;
};

// Drives the splash page from its push to the first screen. The page's hooks are replaced with
// recorders that add their names to `steps`, the video player is silent, and waits run on the
// virtual clock. A test prepares the preferences, calls open(), lets the worker answer with
// deliver() or leaves it silent, moves the clock, and spins until the expected route is on top.
class SplashPageTest : public vornel_test::AppStateFixture {
 public:
  SplashPageTest() {
    // Route transitions take no time, so limits such as 499 ms plus 1 ms measure the page's own
    // waits alone.
    AnimationController::setZeroLength(true);
    SplashVideo::resetForTests();
    SplashVideo::initialize();
    setSplashMediaPlayerFactory([] { return std::make_shared<vornel_test::SilentSplashPlayer>(); });
    // The hooks are static. Clearing them first drops one left by another test, such as the
    // preference read that throws.
    SplashPageVideo::hooks() = {};
    SplashPageVideo::hooks().showIntro = [this](QWidget*) -> QCoro::Task<bool> {
      steps.push_back("intro");
      // Noted at the moment the introduction starts, to show that the first-run flag was stored
      // before it. The initial -1 tells "not shown" from "shown with nothing stored".
      storesAtIntro = worker().countOf("StoreSettingsCmd");
      // Suspends on the virtual clock, so a long introduction lasts until the test advances past
      // it; with zero it ends at once.
      if (introLength > 0ms) co_await clock.sleep(introLength);
      co_return false;
    };
    SplashPageVideo::hooks().checkAppPermissions = [this]() -> QCoro::Task<void> {
      steps.push_back("permissions");
      co_return;
    };
    SplashPageVideo::hooks().shouldShowChangeLog = [this](QWidget*) -> QCoro::Task<bool> {
      steps.push_back("changelog");
      co_return false;
    };
    SplashPageVideo::hooks().setWindowSize = [this](QWidget* w, QSize size) -> QCoro::Task<void> {
      resizedTo = size;
      if (w) w->resize(size);
      co_return;
    };
    state().configure(options);
    state().isForeground = true;
    navigator = std::make_unique<SplashWindow>(clock);
  }
  ~SplashPageTest() override {
    // The pages go first, while the hooks and the player factory they use are still in place. The
    // hooks capture this fixture, so they are cleared before it is gone.
    navigator.reset();
    vornel_test::pumpEvents();
    // The video controllers release their players 50 ms after the pause.
    clock.advance(1s);
    SplashPageVideo::hooks() = {};
    SplashVideo::resetForTests();
    setSplashMediaPlayerFactory(nullptr);
    AnimationController::setZeroLength(false);
  }

  // A new window over a new application state (for a table of starts).
  void restart() {
    // Same order as in the destructor: pages, pending events, player release, and then the state
    // they were built on. `steps` and `resizedTo` keep their values, so a test that compares them
    // has to allow for that.
    navigator.reset();
    vornel_test::pumpEvents();
    clock.advance(1s);
    AppState::resetForTests();
    state().configure(options);
    state().isForeground = true;
    // deliver() waits for exactly one started worker, so those of an earlier start must not be
    // counted.
    launcher->workers.clear();
    navigator = std::make_unique<SplashWindow>(clock);
  }

  Navigator* nav() { return navigator->nav; }
  // An empty name when the stack has no route, so a spin on top() can go on during a change of
  // routes.
  QString top() { return nav()->current() ? nav()->current()->settings().name : QString(); }
  QStringList stack() {
    QStringList names;
    for (const auto& r : nav()->routes()) names << r->settings().name;
    return names;
  }

  // Pushes the home page; with a snapshot, the worker answers at once.
  void open(std::optional<IsoInitResult> snapshot) {
    // This version's change log was seen: the first screens' own check stays quiet.
    AppInitPrefs::instance().init();
    AppInitPrefs::instance().setLastShownChangeLogVersion();
    // The task is kept in a member to outlive this call. The page can be read on the next line
    // because the push puts its route on the stack before it first suspends.
    pushed = vornel_test::startTask(nav()->pushNamed(QStringLiteral("/")));
    splash = qobject_cast<SplashPageVideo*>(nav()->current()->page());
    // A failed ASSERT leaves this helper but not the calling test, which is why some tests check
    // `splash` again.
    ASSERT_TRUE(splash);
    if (snapshot) deliver(*snapshot);
  }
  void deliver(const IsoInitResult& snapshot) {
    // The start of the worker is asynchronous, so delivering straight after the push could find no
    // worker to speak through.
    ASSERT_TRUE(vornel_test::spinUntil([&] { return launcher->started() == 1; }));
    worker().deliver(snapshot);
    ASSERT_TRUE(vornel_test::spinUntil([&] { return state().isInitialized; }));
  }
  void advance(std::chrono::milliseconds span) {
    // One jump, with the events handled afterwards.
    clock.advance(span);
    vornel_test::pumpEvents();
  }

  std::vector<std::string> steps;
  int storesAtIntro = -1;
  std::chrono::milliseconds introLength{0};
  std::optional<QSize> resizedTo;
  std::unique_ptr<SplashWindow> navigator;
  std::shared_ptr<vornel_test::Started<std::optional<QVariant>>> pushed;
  // Turns null when the page is replaced and deleted, so a late check cannot touch a dead page.
  QPointer<SplashPageVideo> splash;
};

TEST_F(SplashPageTest, FirstStartWaitsForVideoAndDelayThenShowsTheFirstRunScreens) {
  // Read before the push; the clock stands still during open(), so the page must store this very
  // value as the time of the video.
  const qint64 startedAt = clock.nowMs();
  open(splashSnapshot(true));
  advance(100ms);
  ASSERT_TRUE(splash->isAppReady());
  EXPECT_FALSE(splash->isCompleted());  // the video wait is due on a first start ever
  EXPECT_EQ(AppInitPrefs::instance().getLastSplashVideoTS(), startedAt);
  // The first frame is held back until the video source has loaded or the start-up moves on
  // without it.
  EXPECT_TRUE(SplashVideo::firstFrameDeferred());

  // Loading the source releases the first frame and starts a wait of 500 ms: not complete at 499,
  // complete at 500.
  splash->onVideoSourceLoaded();
  EXPECT_FALSE(SplashVideo::firstFrameDeferred());
  advance(499ms);
  EXPECT_FALSE(splash->isCompleted());
  advance(1ms);
  ASSERT_TRUE(vornel_test::spinUntil([&] { return top() == "/chat_responsive"; }));
  EXPECT_EQ(steps, (std::vector<std::string>{"intro", "permissions", "changelog"}));
  EXPECT_EQ(storesAtIntro, 1);  // {"isFirstRun": false} went out before the introduction
  EXPECT_EQ(worker().countOf("StoreSettingsCmd"), 1);
  EXPECT_EQ(state().chatColumns.size(), 2u);
  // No window size was saved, so the default of 800 by 800 is applied.
  EXPECT_EQ(resizedTo, QSize(800, 800));
}

TEST_F(SplashPageTest, VideoShownWithinADayOrInTheFutureCompletesAtReadiness) {
  // In milliseconds: one hour ago, and five days ahead. Neither makes the video due, so a clock
  // that was set back does not bring the wait on.
  for (const qint64 offset : {-3600LL * 1000, 5LL * 24 * 3600 * 1000}) {
    SCOPED_TRACE(offset);
    restart();
    // restart() leaves this list alone, and the second round would otherwise hold the steps of
    // both.
    steps.clear();
    AppInitPrefs::instance().init();
    const qint64 stored = clock.nowMs() + offset;
    AppInitPrefs::instance().setLastSplashVideoTS(stored);
    open(splashSnapshot(false));
    advance(100ms);
    ASSERT_TRUE(vornel_test::spinUntil([&] { return top() == "/chat_responsive"; }));
    EXPECT_TRUE(steps == (std::vector<std::string>{"permissions", "changelog"}));
    EXPECT_EQ(worker().countOf("StoreSettingsCmd"), 0);
    // No video was due, so the stored time must not be refreshed.
    EXPECT_EQ(AppInitPrefs::instance().getLastSplashVideoTS(), stored);
    EXPECT_FALSE(SplashVideo::firstFrameDeferred());
  }
}

TEST_F(SplashPageTest, SavedWidthPicksTheFirstScreen) {
  struct Case {
    std::optional<double> width;
    const char* route;
    size_t columns;
  };
  // The border lies between 747 and 748: below it the channel list opens and no columns are made,
  // from it on the columned page opens with two, and 1200 gives three. With no saved width the
  // default of 800 applies.
  for (const Case& c : {Case{std::nullopt, "/chat_responsive", 2}, Case{747, "/ChannelListPage", 0},
                        Case{748, "/chat_responsive", 2}, Case{1200, "/chat_responsive", 3}}) {
    SCOPED_TRACE(c.width ? *c.width : 0);
    restart();
    AppInitPrefs::instance().init();
    // Clears what an earlier row left in the preferences. The video time is set after this,
    // because the reset would take it away again.
    AppInitPrefs::instance().reset();
    AppInitPrefs::instance().setLastSplashVideoTS(clock.nowMs());
    if (c.width) AppInitPrefs::instance().setWindowSize(*c.width, 600);
    open(splashSnapshot(false));
    advance(100ms);
    ASSERT_TRUE(vornel_test::spinUntil([&] { return top() == c.route; }))
        << stack().join(",").toStdString();
    EXPECT_EQ(state().chatColumns.size(), c.columns);
    // The splash route is gone: the first screen replaced it and was not pushed on top.
    EXPECT_EQ(stack(), QStringList{c.route});
    EXPECT_EQ(resizedTo, QSize(static_cast<int>(c.width.value_or(800)), c.width ? 600 : 800));
  }
}

TEST_F(SplashPageTest, SilentWorkerForcesTheFirstScreenAt15sThenALateFailureReplacesTheStack) {
  // The worker starts but does not offer its port, so the snapshot cannot be asked for until
  // sendPort().
  launcher->autoHandshake = false;
  open(std::nullopt);
  ASSERT_TRUE(vornel_test::spinUntil([&] { return launcher->started() == 1; }));
  advance(5s);
  worker().sendPort();  // the snapshot's own bound now ends at 20 s
  vornel_test::pumpEvents();
  // The page's own limit runs from its start: 5 s plus 9.999 s is 14.999 s and nothing happens;
  // one millisecond more reaches 15 s and forces the first screen.
  advance(9999ms);
  EXPECT_EQ(top(), "/");
  advance(1ms);
  ASSERT_TRUE(vornel_test::spinUntil([&] { return top() == "/chat_responsive"; }));
  EXPECT_TRUE(steps.empty());  // no introduction, permissions or change log
  EXPECT_EQ(worker().countOf("StoreSettingsCmd"), 0);
  EXPECT_FALSE(SplashVideo::firstFrameDeferred());
  // Forcing the screen does not end the start-up, which goes on behind it and may still succeed or
  // fail.
  EXPECT_TRUE(state().isInitializing);

  // Now at 20 s, the end of the 15 s counted from sendPort().
  advance(5s);  // the snapshot never came: start-up fails after the first screen opened
  ASSERT_TRUE(vornel_test::spinUntil([&] { return top() == "/FatalErrorPage"; }));
  // The failure clears the whole stack, so there is no way back to the screen that was forced
  // open.
  EXPECT_EQ(stack(), QStringList{"/FatalErrorPage"});
  auto* page = qobject_cast<FatalErrorPage*>(nav()->current()->page());
  ASSERT_TRUE(page);
  EXPECT_TRUE(page->details().startsWith("Data directory: "));
}

TEST_F(SplashPageTest, LateSuccessAfterForcedFirstScreenRefreshesTheViews) {
  launcher->autoHandshake = false;
  open(std::nullopt);
  ASSERT_TRUE(vornel_test::spinUntil([&] { return launcher->started() == 1; }));
  advance(5s);
  worker().sendPort();
  vornel_test::pumpEvents();
  advance(10s);
  ASSERT_TRUE(vornel_test::spinUntil([&] { return top() == "/chat_responsive"; }));
  int notices = 0;
  // Connected after the forced screen has opened, so the count covers the late snapshot alone.
  QObject::connect(&state().appStateNotify, &ChangeNotifier::changed, [&] { ++notices; });
  // Marked as a first run, yet it leaves the open screen in place and refreshes it with a single
  // notice.
  deliver(splashSnapshot(true));
  vornel_test::pumpEvents();
  EXPECT_EQ(notices, 1);
  EXPECT_EQ(stack(), QStringList{"/chat_responsive"});
  EXPECT_FALSE(state().fatalError);
}

TEST_F(SplashPageTest, FailingPreferenceReadForcesNavigationTwoSecondsLater) {
  // Set before open(), since the page reads the time of the last video through this hook as it
  // starts.
  SplashPageVideo::hooks().lastSplashVideoTS = []() -> qint64 {
    throw std::runtime_error("preferences unreadable");
  };
  open(splashSnapshot(true));
  ASSERT_TRUE(splash && splash->isAppReady());
  // The application is ready, but the failed read left no normal way on, so a fallback of 2 s
  // opens the first screen: not at 1999 ms, but at 2000.
  advance(1999ms);
  EXPECT_FALSE(splash->isCompleted());
  advance(1ms);
  ASSERT_TRUE(vornel_test::spinUntil([&] { return top() == "/chat_responsive"; }));
  // The snapshot says first run, and still the forced way skips introduction, permissions and
  // change log.
  EXPECT_TRUE(steps.empty());
  EXPECT_FALSE(SplashVideo::firstFrameDeferred());
}

TEST_F(SplashPageTest, InitFailureEndsOnTheFatalErrorPage) {
  // No worker comes up, so there is nothing to deliver and open() is called without a snapshot.
  launcher->failNextStart = "cannot start the worker";
  AppInitPrefs::instance().init();
  AppInitPrefs::instance().setLastSplashVideoTS(clock.nowMs());
  open(std::nullopt);
  // The flag means that the start-up has ended, with an error as well as with success.
  ASSERT_TRUE(vornel_test::spinUntil([&] { return state().isInitialized; }));
  advance(100ms);
  ASSERT_TRUE(vornel_test::spinUntil([&] { return top() == "/FatalErrorPage"; }));
  auto* page = qobject_cast<FatalErrorPage*>(nav()->current()->page());
  ASSERT_TRUE(page);
  EXPECT_TRUE(page->details().startsWith("Data directory: ")) << page->details().toStdString();
  EXPECT_TRUE(steps.empty());
  EXPECT_FALSE(SplashVideo::firstFrameDeferred());
}

TEST_F(SplashPageTest, DeveloperPageOpenAtCompletionIsTheRouteReplaced) {
  // Narrow, so that the stand-in developer page keeps its place in the one-column layout.
  navigator->window.resize(700, 800);
  AppInitPrefs::instance().init();
  AppInitPrefs::instance().setLastSplashVideoTS(clock.nowMs());
  // 700 is below the 748 needed for columns, so the expected first screen is the channel list.
  AppInitPrefs::instance().setWindowSize(700, 800);
  open(std::nullopt);
  ASSERT_TRUE(splash);
  // A double click on the splash opens the developer page above it, before the snapshot has
  // arrived.
  QTest::mouseDClick(splash, Qt::LeftButton);
  ASSERT_TRUE(vornel_test::spinUntil([&] { return top() == "/TestPage"; }));
  deliver(splashSnapshot(false));
  advance(100ms);
  ASSERT_TRUE(vornel_test::spinUntil([&] { return top() == "/ChannelListPage"; }));
  // Completion replaces the route on top, here the developer page, so the splash route stays
  // underneath.
  EXPECT_EQ(stack(), (QStringList{"/", "/ChannelListPage"}));
}

TEST_F(SplashPageTest, IntroductionOpenAt15sIsNotInterrupted) {
  AppInitPrefs::instance().init();
  AppInitPrefs::instance().setLastSplashVideoTS(clock.nowMs());
  // Twice the 15 s limit, so the limit passes while the introduction is still open.
  introLength = 30s;
  open(splashSnapshot(true));
  advance(100ms);
  ASSERT_EQ(steps, std::vector<std::string>{"intro"});
  // At 20.1 s the forced screen would have opened 5 s ago; the introduction must still be the
  // single step taken.
  advance(20s);
  EXPECT_EQ(top(), "/");
  EXPECT_EQ(steps, std::vector<std::string>{"intro"});
  // The introduction began within the first 100 ms, so at 30.1 s its 30 s are over and the
  // remaining steps follow in their usual order.
  advance(10s);
  ASSERT_TRUE(vornel_test::spinUntil([&] { return top() == "/chat_responsive"; }));
  EXPECT_EQ(steps, (std::vector<std::string>{"intro", "permissions", "changelog"}));
}

}  // namespace
