/*
 * Checks the splash video's widget and controller against a fake player and a virtual clock, and
 * then the real player against the committed asset. The fixture installs a factory that keeps the
 * player made last in `fake`; a test builds a view, plays the backend by calling the stored
 * handlers, and reads the counters. Time passes only when a test advances the clock, which makes
 * the delayed release exact to the millisecond. The last test stands outside the fixture and waits
 * in real time for a length and for frames.
 */
#include "splash_video/splash_video.h"

#include <gtest/gtest.h>

#include <QtTest/QTest>
#include <QtWidgets/QLabel>

#include "core/async/clock.h"
#include "core/async/run_task.h"

namespace {

using namespace std::chrono_literals;

// A player that records what is asked of it and reports what the test tells it to.
class FakeSplashPlayer final : public SplashMediaPlayer {
 public:
  void setHardwareDecoding(bool on) override { hardware = on; }
  void setVolume(int v) override { volume = v; }
  void setAudioTrackEnabled(bool on) override { audio = on; }
  void setRepeat(bool r) override { repeat = r; }
  void open(const QString& address) override { opened = address; }
  void play() override { ++plays; }
  // Counts the call before it may throw, so a failed pause is counted too. The exception is thrown
  // inside the coroutine and reaches whoever awaits the task.
  QCoro::Task<void> pause() override {
    ++pauses;
    if (failPause) throw std::runtime_error("pause failed");
    co_return;
  }
  void dispose() override { ++disposals; }
  // The handlers are kept, not called; tests call `error` and `duration` themselves to act as the
  // backend.
  void onError(std::function<void(const QString&)> h) override { error = std::move(h); }
  void onDuration(std::function<void(qint64)> h) override { duration = std::move(h); }
  QWidget* createView(QWidget* parent) override { return new QWidget(parent); }

  // The start values are the opposite of what the set-up test expects (audio on, hardware and
  // repeat off, volume 0), so a setter that is never called shows up as a failure.
  bool hardware = false, audio = true, repeat = false, failPause = false;
  int volume = 0, plays = 0, pauses = 0, disposals = 0;
  QString opened;
  std::function<void(const QString&)> error;
  std::function<void(qint64)> duration;
};

class SplashVideoTest : public ::testing::Test {
 protected:
  // SplashVideo keeps static state, so it is reset both before and after each test. Every player
  // made replaces `fake`; a test that needs an earlier one must hold its own pointer.
  void SetUp() override {
    SplashVideo::resetForTests();
    setSplashMediaPlayerFactory([this] {
      fake = std::make_shared<FakeSplashPlayer>();
      return fake;
    });
  }
  void TearDown() override {
    // Controllers that went with the test released their players 50 ms after the pause: let
    // those releases run.
    clock.advance(std::chrono::seconds(1));
    setSplashMediaPlayerFactory(nullptr);
    SplashVideo::resetForTests();
  }
  // The view gets the controller by address. Tests declare the controller before the view, so the
  // view is destroyed first.
  std::unique_ptr<SplashVideo> show(SplashVideoController& controller) {
    auto video = std::make_unique<SplashVideo>(
        AssetSource{"assets/vid/splash.mp4"}, &controller, splashVideoConfig(), Qt::black,
        [this] { ++loaded; }, clock);
    video->show();
    return video;
  }

  VirtualClock clock;
  std::shared_ptr<FakeSplashPlayer> fake;
  // How often the view has reported the video as loaded.
  int loaded = 0;
};

// A resume before initialize() releases nothing. After it the frame is held, the first resume
// releases it, and the second adds nothing, so the count ends at 1.
TEST_F(SplashVideoTest, FirstFrameIsHeldFromInitializeToTheFirstResume) {
  int released = 0;
  SplashVideo::setFirstFrameRelease([&] { ++released; });
  SplashVideo::resume();
  EXPECT_EQ(released, 0);
  SplashVideo::initialize();
  EXPECT_TRUE(SplashVideo::firstFrameDeferred());
  SplashVideo::resume();
  SplashVideo::resume();
  EXPECT_EQ(released, 1);
  EXPECT_FALSE(SplashVideo::firstFrameDeferred());
}

TEST_F(SplashVideoTest, PlayerIsSetUpSilentRepeatingAndStartsAtTheFirstLength) {
  SplashVideoController controller(clock);
  auto video = show(controller);
  ASSERT_TRUE(fake);
  EXPECT_EQ(fake->opened, "asset:///assets/vid/splash.mp4");
  EXPECT_TRUE(fake->hardware);
  EXPECT_FALSE(fake->audio);
  EXPECT_TRUE(fake->repeat);
  EXPECT_EQ(fake->volume, 80);
  EXPECT_EQ(fake->plays, 0);

  // A length of 0 does not count as loaded: no callback, no play. The first 3000 brings both, and
  // the repeated 3000 changes nothing, so each count stays at 1.
  fake->duration(0);
  EXPECT_EQ(loaded, 0);
  EXPECT_FALSE(video->player()->started());
  fake->duration(3000);
  fake->duration(3000);
  EXPECT_EQ(loaded, 1);
  EXPECT_EQ(fake->plays, 1);
  EXPECT_TRUE(video->player()->started());

  // A late error replaces the picture.
  fake->error("decoder lost");
  EXPECT_EQ(video->player()->errorText(), QString("decoder lost"));
}

// The window stays hidden until the video's first length releases it: the player starts
// without being shown.
TEST_F(SplashVideoTest, PlayerStartsWhileTheWindowIsHeldBack) {
  SplashVideoController controller(clock);
  SplashVideo video(
      AssetSource{"assets/vid/splash.mp4"}, &controller, splashVideoConfig(), Qt::black,
      [this] { ++loaded; }, clock);
  // The view is never shown here, so the test runs the event loop until the factory has been
  // called; only then may `fake` be used.
  ASSERT_TRUE(QTest::qWaitFor([&] { return fake != nullptr; }, 5000));
  EXPECT_EQ(fake->opened, "asset:///assets/vid/splash.mp4");
  fake->duration(3000);
  EXPECT_EQ(loaded, 1);
  EXPECT_FALSE(video.isVisible());
}

// The failed attach does not escape from the view: its message ends up in the player's error text
// behind a prefix, and a label with the error title appears.
TEST_F(SplashVideoTest, ViewOnADisposedControllerShowsTheAttachError) {
  SplashVideoController controller(clock);
  controller.dispose();
  auto video = show(controller);
  EXPECT_EQ(video->player()->errorText(),
            QString("Failed to initialize video: Cannot attach player to disposed controller"));
  bool shown = false;
  for (auto* label : video->findChildren<QLabel*>()) shown |= label->text() == "Video Load Error";
  EXPECT_TRUE(shown);
}

TEST_F(SplashVideoTest, SkipNeedsAPlayerAndMarksSkippedAfterThePause) {
  SplashVideoController bare(clock);
  // Only std::logic_error is caught; any other exception type leaves the test body and fails it as
  // well.
  try {
    vornel_test::runTask(bare.skip());
    ADD_FAILURE() << "skip without a player must fail";
  } catch (const std::logic_error& e) {
    EXPECT_STREQ(e.what(),
                 "Player not initialized. Controller must be attached to SplashVideo widget.");
  }

  SplashVideoController controller(clock);
  auto video = show(controller);
  vornel_test::runTask(controller.skip());
  EXPECT_TRUE(controller.isSkipped);
  EXPECT_EQ(fake->pauses, 1);

  // Disposing pauses once more, which takes the count from 1 to 2; the skip after it adds none.
  controller.dispose();
  vornel_test::runTask(controller.skip());  // nothing once disposed
  EXPECT_EQ(fake->pauses, 2);               // the dispose's own pause only
}

// Runs once with a pause that works and once with one that throws. With a working pause the
// release waits: 0 disposals at once and after 49 ms, 1 after 50 ms. With a failing one the player
// is released at once, and the count must still be 1 after 50 ms, so it is not released twice.
TEST_F(SplashVideoTest, DisposePausesAtOnceAndReleasesFiftyMillisecondsLater) {
  for (bool failPause : {false, true}) {
    SplashVideoController controller(clock);
    EXPECT_EQ(SplashVideoController::activeControllers().count(&controller), 1u);
    auto video = show(controller);
    // A pointer of its own, as the controller lets go of the player on dispose and the player is
    // still examined afterwards.
    auto player = fake;
    player->failPause = failPause;
    controller.dispose();
    // The second dispose must do nothing; the single pause counted below shows it.
    controller.dispose();
    EXPECT_EQ(SplashVideoController::activeControllers().count(&controller), 0u);
    EXPECT_EQ(player->pauses, 1);
    EXPECT_FALSE(controller.hasPlayer());
    EXPECT_EQ(player->disposals, failPause ? 1 : 0);
    clock.advance(49ms);
    EXPECT_EQ(player->disposals, failPause ? 1 : 0);
    clock.advance(1ms);
    EXPECT_EQ(player->disposals, 1);
    // A disposed controller refuses a new player, even the one it had before.
    EXPECT_THROW(controller.attach(player), std::logic_error);
  }
}

// The real player on the committed asset: its length arrives whether the listener comes before
// or after `open` (a backend may load inside `open`), and the view is given decoded frames
// although it was made only once the length was known, as the splash page does.
TEST(SplashVideoRealPlayer, CommittedAssetReportsALengthAndFramesReachTheView) {
  // Clears any factory set earlier, so createSplashMediaPlayer() makes the built-in player.
  setSplashMediaPlayerFactory(nullptr);
  for (const bool listenFirst : {true, false}) {
    SCOPED_TRACE(listenFirst ? "listener before open" : "listener after open");
    auto player = createSplashMediaPlayer();
    qint64 length = 0;
    QString error;
    // The handlers write to `length` and `error` by reference, so both must live as long as the
    // player may report; they are declared in the same round of the loop, which ends with
    // dispose().
    const auto listen = [&] {
      player->onDuration([&](qint64 ms) { length = ms; });
      player->onError([&](const QString& text) { error = text; });
    };
    player->setAudioTrackEnabled(false);
    if (listenFirst) listen();
    player->open("asset:///assets/vid/splash.mp4");
    if (!listenFirst) listen();
    // Ends on a length or an error, whichever comes first, so a load that fails is reported at
    // once instead of after the full 20 seconds.
    ASSERT_TRUE(QTest::qWaitFor([&] { return length > 0 || !error.isEmpty(); }, 20000));
    EXPECT_TRUE(error.isEmpty()) << error.toStdString();
    EXPECT_GT(length, 2000);
    QWidget window;
    window.resize(320, 180);
    // The window is the view's parent and the unique_ptr owns it too. The view is declared after
    // the window and so destroyed first, which takes it off the parent's list and avoids a second
    // delete.
    std::unique_ptr<QWidget> view(player->createView(&window));
    view->resize(window.size());
    window.show();
    player->play();
    // Until the view sets the property it reads as an invalid QVariant, whose toInt() is 0, so the
    // wait simply goes on.
    EXPECT_TRUE(QTest::qWaitFor([&] { return view->property("framesShown").toInt() >= 3; }, 20000))
        << "frames shown: " << view->property("framesShown").toInt();
    player->dispose();
  }
}

}  // namespace
