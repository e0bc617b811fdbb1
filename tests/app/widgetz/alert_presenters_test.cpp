#include <gtest/gtest.h>

#include <QtTest/QTest>

#include "app/ui_utilz/global_ui_alert.h"
#include "app/widgetz/alert_face.h"
#include "app/widgetz/desktop_title_alert_w.h"
#include "app/widgetz/mobile_alert_overlay_w.h"
#include "tests/app/ui_utilz/fake_page.h"
#include "tests/app/widgetz/nav_test_support.h"

namespace {

using namespace std::chrono_literals;
using Phase = DesktopTitleAlertW::Phase;
using BannerPhase = MobileAlertOverlayW::Phase;
using vornel_test::settleEvents;

class AlertPresenterTest : public testing::Test {
 protected:
  AlertPresenterTest() {
    page->overlay->resize(600, 800);
    page->overlay->show();
    GlobalUIAlert::registerPageContext(page);
    MobileAlertOverlayW::registerWithQueue();
  }
  MobileAlertOverlayW* banner() const {
    return qobject_cast<MobileAlertOverlayW*>(GlobalUIAlert::mobileOverlayEntry.data());
  }
  vornel_test::UiClockScope ui;
  std::shared_ptr<vornel_test::FakePage> page = std::make_shared<vornel_test::FakePage>();
};

TEST(AlertAnimationSetting, ClampsAndPicksTheAxis) {
  struct Case {
    long long stored;
    AlertAnimation kind;
    const char* name;
  };
  for (const Case& c : {Case{-1, AlertAnimation::flipHorizontal, "AlertAnimation.flipHorizontal"},
                        Case{0, AlertAnimation::flipHorizontal, "AlertAnimation.flipHorizontal"},
                        Case{1, AlertAnimation::flipVertical, "AlertAnimation.flipVertical"},
                        Case{2, AlertAnimation::fade, "AlertAnimation.fade"},
                        Case{7, AlertAnimation::fade, "AlertAnimation.fade"}}) {
    AlertPresenterSettings::alertAnimationIndex = [&] { return c.stored; };
    EXPECT_EQ(AlertPresenterSettings::current(), c.kind) << c.stored;
    EXPECT_EQ(alertAnimationName(c.kind), c.name);
  }
  AlertPresenterSettings::alertAnimationIndex = nullptr;
  EXPECT_EQ(AlertPresenterSettings::current(), AlertAnimation::flipVertical);  // the default
  // 0 turns about the vertical axis, 1 about the horizontal one; the faces swap at 0.5.
  EXPECT_EQ(AlertTransitionFrame::at(AlertAnimation::flipHorizontal, 0.25, false).axis, Qt::YAxis);
  EXPECT_EQ(AlertTransitionFrame::at(AlertAnimation::flipVertical, 0.25, false).axis, Qt::XAxis);
  const auto before = AlertTransitionFrame::at(AlertAnimation::flipVertical, 0.49, false);
  const auto after = AlertTransitionFrame::at(AlertAnimation::flipVertical, 0.5, false);
  EXPECT_TRUE(before.showsOutgoing);
  EXPECT_NEAR(before.angle, 0.49 * 180, 1e-9);
  EXPECT_FALSE(after.showsOutgoing);
  EXPECT_NEAR(after.angle, -90, 1e-9);
  // The fade from the title leaves the middle empty; between alerts it crosses over.
  const auto mid = AlertTransitionFrame::at(AlertAnimation::fade, 0.5, false);
  EXPECT_EQ(mid.outgoingOpacity, 0);
  EXPECT_EQ(mid.incomingOpacity, 0);
  const auto cross = AlertTransitionFrame::at(AlertAnimation::fade, 0.5, true);
  EXPECT_EQ(cross.outgoingOpacity, 0.5);
  EXPECT_EQ(cross.incomingOpacity, 0.5);
}

TEST_F(AlertPresenterTest, TheTitleFadesOutBeforeTheAlertFadesIn) {
  AlertPresenterSettings::alertAnimationIndex = [] { return 2LL; };
  DesktopTitleAlertW title;
  title.resize(800, 56);
  title.show();
  GlobalUIAlert::showInfo(QStringLiteral("hello"));
  ASSERT_EQ(title.phase(), Phase::turningIn);
  ui.advance(176ms);  // half way: the ease in-out is symmetric
  ASSERT_NEAR(title.animationValue(), 0.5, 0.03);
  const AlertTransitionFrame f = title.frame();
  EXPECT_EQ(f.kind, AlertAnimation::fade);
  EXPECT_LT(f.outgoingOpacity, 0.07);
  EXPECT_LT(f.incomingOpacity, 0.07);
  EXPECT_EQ(title.outgoingText(), DesktopTitleAlertW::kTitle);
  EXPECT_EQ(title.incomingText(), "hello");
  QImage shot = title.grab().toImage();  // draws without failing mid-transition
  EXPECT_FALSE(shot.isNull());
}

// The title turns into the first alert, the first into the second (no title between them), and
// the title comes back after the second.
TEST_F(AlertPresenterTest, TwoAlertsOnTheTitleBarPassStraightOn) {
  DesktopTitleAlertW title;
  title.resize(800, 56);
  GlobalUIAlert::showInfo(QStringLiteral("first"), 1000ms);
  GlobalUIAlert::showInfo(QStringLiteral("second"), 1000ms);
  std::vector<std::string> seen;
  auto note = [&] {
    std::string shown;
    switch (title.phase()) {
      case Phase::title:
        shown = "title";
        break;
      case Phase::holding:
        shown = title.incomingText().toStdString();
        break;
      case Phase::alertToAlert:
        shown = "first->second";
        break;
      default:
        return;  // turning in or back
    }
    if (seen.empty() || seen.back() != shown) seen.push_back(shown);
  };
  note();
  for (int i = 0; i < 250; ++i) {
    ui.clock.advance(16ms);
    note();
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"first", "first->second", "second", "title"}));
  EXPECT_FALSE(GlobalUIAlert::isShowingAlert);
  EXPECT_FALSE(title.currentAlert().has_value());
}

TEST_F(AlertPresenterTest, ATapDuringTheHoldLeavesOrLetsTheQueuedAlertIn) {
  GlobalUIAlert::showInfo(QStringLiteral("one"), 5000ms);
  settleEvents();  // the banner gets its alert after the next frame
  ASSERT_NE(banner(), nullptr);
  ui.advance(400ms);
  ASSERT_EQ(banner()->phase(), BannerPhase::holding);
  QTest::mouseClick(banner(), Qt::LeftButton);
  EXPECT_EQ(banner()->phase(), BannerPhase::goingOut);
  ui.advance(400ms);
  EXPECT_EQ(banner(), nullptr);
  EXPECT_FALSE(GlobalUIAlert::isShowingAlert);

  GlobalUIAlert::showInfo(QStringLiteral("two"), 5000ms);
  GlobalUIAlert::showInfo(QStringLiteral("three"), 5000ms);
  settleEvents();
  ui.advance(400ms);
  ASSERT_EQ(banner()->currentAlert()->text, "two");
  banner()->dismiss();
  EXPECT_EQ(banner()->phase(), BannerPhase::alertToAlert);
  EXPECT_EQ(banner()->currentAlert()->text, "three");
  EXPECT_TRUE(GlobalUIAlert::alertQueue.empty());
}

TEST_F(AlertPresenterTest, ATapWhileComingInStartsNoHold) {
  GlobalUIAlert::showInfo(QStringLiteral("one"), 5000ms);
  settleEvents();
  ui.advance(100ms);
  ASSERT_EQ(banner()->phase(), BannerPhase::comingIn);
  QPointer<MobileAlertOverlayW> shown = banner();
  shown->dismiss();
  bool held = false;
  for (int i = 0; i < 40 && shown; ++i) {
    ui.clock.advance(16ms);
    if (shown && shown->holdRunning()) held = true;
    settleEvents();
  }
  EXPECT_FALSE(held);
  EXPECT_FALSE(shown);
  EXPECT_FALSE(GlobalUIAlert::isShowingAlert);
}

TEST_F(AlertPresenterTest, TheActionLabelRunsItsCallbackOnBothPresenters) {
  int ran = 0;
  GlobalUIAlert::showSuccess(QStringLiteral("Copied"), 5000ms, QStringLiteral("Undo"),
                             [&] { ++ran; });
  settleEvents();
  ui.advance(400ms);
  AlertFaceW* face = banner()->restingFace();
  ASSERT_NE(face, nullptr);
  ASSERT_FALSE(face->actionRect().isNull());
  QTest::mouseClick(face, Qt::LeftButton, {}, face->actionRect().center());
  EXPECT_EQ(ran, 1);
  EXPECT_EQ(banner()->phase(), BannerPhase::holding);  // the action is not a dismissing tap
  banner()->dismiss();
  ui.advance(400ms);

  DesktopTitleAlertW title;
  title.resize(800, 56);
  title.show();
  GlobalUIAlert::showSuccess(QStringLiteral("Saved"), 5000ms, QStringLiteral("Open"),
                             [&] { ran += 10; });
  ui.advance(400ms);
  face = title.restingFace();
  ASSERT_NE(face, nullptr);
  QTest::mouseClick(face, Qt::LeftButton, {}, face->actionRect().center());
  EXPECT_EQ(ran, 11);
}

TEST_F(AlertPresenterTest, ALongTextEndsInAnEllipsisAndTheTitleChipStaysWithin480) {
  DesktopTitleAlertW title;
  title.resize(1200, 56);
  title.show();
  const QString longText = QStringLiteral("word ").repeated(200).trimmed();
  GlobalUIAlert::showWarning(longText, 5000ms);
  ui.advance(400ms);
  AlertFaceW* face = title.restingFace();
  ASSERT_NE(face, nullptr);
  EXPECT_LE(face->width(), DesktopTitleAlertW::kMaxChipWidth);
  const QStringList lines = face->shownText().split('\n');
  EXPECT_EQ(lines.size(), 2);
  EXPECT_TRUE(lines.last().endsWith(QChar(0x2026)));
  // The banner elides too, within the overlay's width.
  title.hide();
}

// A banner whose hold ends with an alert waiting, after the title bar has mounted and taken that
// alert, leaves without reporting again; a tap on it then reports nothing.
TEST_F(AlertPresenterTest, ABannerThatChainsWhileTheTitleBarMountsLeaves) {
  GlobalUIAlert::showInfo(QStringLiteral("a"), 1000ms);
  GlobalUIAlert::showInfo(QStringLiteral("b"), 3000ms);
  settleEvents();
  ui.advance(400ms);
  QPointer<MobileAlertOverlayW> shown = banner();
  ASSERT_EQ(shown->currentAlert()->text, "a");
  DesktopTitleAlertW title;
  title.resize(800, 56);
  ui.advance(1000ms);  // the hold ends: "b" goes to the title bar
  EXPECT_EQ(title.currentAlert()->text, "b");
  ASSERT_TRUE(shown);
  EXPECT_EQ(shown->phase(), BannerPhase::goingOut);
  GlobalUIAlert::showInfo(QStringLiteral("c"), 1000ms);
  shown->dismiss();  // reports nothing: "c" waits for "b"
  EXPECT_TRUE(GlobalUIAlert::isShowingAlert);
  EXPECT_EQ(GlobalUIAlert::alertQueue.size(), 1u);
  ui.advance(400ms);
  EXPECT_FALSE(shown);
  EXPECT_EQ(GlobalUIAlert::alertQueue.size(), 1u);
  EXPECT_EQ(title.currentAlert()->text, "b");
  ui.advance(3000ms);
  EXPECT_EQ(title.currentAlert()->text, "c");
}

// Every alert reaches a presenter once and completes once, whichever presenter holds it and
// however it ends: a presenter that goes while holding reports its alert as it goes.
TEST_F(AlertPresenterTest, EachAlertCompletesExactlyOnce) {
  std::vector<QString> shownOnTitle, shownOnBanner;
  int idle = 0;
  auto title = std::make_unique<DesktopTitleAlertW>();
  title->resize(800, 56);
  GlobalUIAlert::desktopAlertNotifier.addListener([&] {
    if (auto v = GlobalUIAlert::desktopAlertNotifier.value()) shownOnTitle.push_back(v->text);
  });
  GlobalUIAlert::mobileAlertNotifier.addListener([&] {
    if (auto v = GlobalUIAlert::mobileAlertNotifier.value()) shownOnBanner.push_back(v->text);
  });
  for (const char* t : {"1", "2", "3", "4"}) GlobalUIAlert::showInfo(QString::fromLatin1(t), 800ms);
  ui.advance(500ms);  // "1" holds on the title bar
  title.reset();      // the page goes: "1" is reported, "2" goes to a banner
  settleEvents();
  ASSERT_NE(banner(), nullptr);
  ui.advance(200ms);    // "2" coming in
  banner()->dismiss();  // "3" replaces it
  ui.advance(200ms);
  // The banner goes with its page while "3" comes in.
  delete GlobalUIAlert::mobileOverlayEntry.data();
  settleEvents();
  for (int i = 0; i < 400 && (GlobalUIAlert::isShowingAlert || !GlobalUIAlert::alertQueue.empty());
       ++i) {
    ui.clock.advance(16ms);
    settleEvents();
    // An alert on screen keeps the queue busy: nothing reported it early.
    if (banner() && banner()->phase() == BannerPhase::holding) {
      EXPECT_TRUE(GlobalUIAlert::isShowingAlert);
    }
  }
  idle = !GlobalUIAlert::isShowingAlert && GlobalUIAlert::alertQueue.empty();
  EXPECT_EQ(idle, 1);
  EXPECT_EQ(shownOnTitle, (std::vector<QString>{"1"}));
  EXPECT_EQ(shownOnBanner, (std::vector<QString>{"2", "3", "4"}));
  GlobalUIAlert::desktopAlertNotifier.reset();
  GlobalUIAlert::mobileAlertNotifier.reset();
}

}  // namespace

namespace {
QStringList* gPainterWarnings = nullptr;
void recordPainterWarning(QtMsgType, const QMessageLogContext&, const QString& text) {
  if (gPainterWarnings && text.contains(QStringLiteral("QPainter"))) gPainterWarnings->append(text);
}
}  // namespace

// Every frame of a flip draws the faces inside the title's own paint: no second painter may be
// opened on the widget being painted (each one printed a warning per frame).
TEST_F(AlertPresenterTest, AFlipOnAShownTitleOpensNoSecondPainter) {
  QWidget window;
  window.resize(800, 56);
  auto* title = new DesktopTitleAlertW(&window);
  title->resize(800, 56);
  window.show();
  QStringList warnings;
  gPainterWarnings = &warnings;
  const QtMessageHandler previous = qInstallMessageHandler(recordPainterWarning);
  GlobalUIAlert::showSuccess(QStringLiteral("Chat Space deleted successfully"), 1000ms);
  for (int i = 0; i < 30; ++i) {
    ui.clock.advance(16ms);
    title->repaint();
  }
  qInstallMessageHandler(previous);
  gPainterWarnings = nullptr;
  EXPECT_TRUE(warnings.isEmpty()) << warnings.join(QLatin1Char('\n')).toStdString();
  EXPECT_NE(title->phase(), DesktopTitleAlertW::Phase::title);
}
