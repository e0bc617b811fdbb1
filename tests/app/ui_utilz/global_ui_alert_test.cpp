// The global alert queue with fake pages, recording presenters and the fallback banner, in
// virtual time.
#include "app/ui_utilz/global_ui_alert.h"

#include <gtest/gtest.h>

#include <QtCore/QCoreApplication>
#include <QtGui/QMouseEvent>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>

#include "app/ui_utilz/mobile_top_banner.h"
#include "core/async/clock.h"
#include "core/qlog_capture.h"
#include "tests/app/ui_utilz/fake_page.h"

using namespace std::chrono_literals;
using vornel_test::FakePage;

namespace {

// Runs posted work to its end. processEvents alone leaves deleteLater objects alive while no event
// loop is running, so deferred deletes are sent by type. One round can post work for the next,
// such as a banner that closes and brings up another, hence five rounds.
void alertPump() {
  for (int i = 0; i < 5; ++i) {
    QCoreApplication::sendPostedEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
  }
}

// Stands in for the title-bar presenter: mounted while it lives, records what it is handed.
struct DesktopRecorder {
  // Mounted means the queue hands alerts to desktopAlertNotifier instead of a page overlay. The
  // listener captures this, so a recorder has to stay where it was built and must not be copied.
  DesktopRecorder() {
    GlobalUIAlert::desktopPresenterMounted = true;
    listener = GlobalUIAlert::desktopAlertNotifier.addListener([this] {
      // The notifier goes back to an empty value when no alert is left; that change also reaches
      // the listener and is not an alert to record.
      if (const auto& a = GlobalUIAlert::desktopAlertNotifier.value()) shown.push_back(*a);
    });
  }
  // The listener goes first, so nothing can call into a recorder that is being destroyed. With the
  // flag cleared, later alerts take the overlay way, which SkippedAlertLetsTheNextOneTryAtOnce
  // relies on.
  ~DesktopRecorder() {
    GlobalUIAlert::desktopAlertNotifier.removeListener(listener);
    GlobalUIAlert::desktopPresenterMounted = false;
  }
  std::vector<QString> texts() const {
    std::vector<QString> out;
    for (const auto& a : shown) out.push_back(a.text);
    return out;
  }
  std::vector<AlertData> shown;
  int listener;
};

// The alert queue is static and outlives each test, so it is reset at both ends. The destructor
// body runs before the members go, so the queue lets go of its alerts while the clock is still
// there.
class GlobalUIAlertTest : public ::testing::Test {
 protected:
  GlobalUIAlertTest() {
    GlobalUIAlert::resetForTests();
    GlobalUIAlert::setClock(clock);
  }
  ~GlobalUIAlertTest() override {
    GlobalUIAlert::resetForTests();
    alertPump();
  }

  // The new page becomes the current one. The context stack holds its own shared pointer, so a
  // test may drop the returned one and the page stays registered.
  std::shared_ptr<FakePage> registered() {
    auto page = std::make_shared<FakePage>();
    GlobalUIAlert::registerPageContext(page);
    return page;
  }
  // isHidden looks at the banner's own state and not at its parents', so the overlay itself need
  // not be on screen. A banner that is hidden but not yet deleted is passed over.
  static MobileTopBanner* bannerOf(const FakePage& page) {
    for (auto* b : page.overlay->findChildren<MobileTopBanner*>())
      if (!b->isHidden()) return b;
    return nullptr;
  }

  VirtualClock clock;
  vornel_test::QlogCapture logs;
};

// In the expected colours the red value tells the pair and the green value tells background (0)
// from text (1). A warning takes pair 3 on a page with a tertiary colour and falls back to 2, the
// pair success uses, on a page without one.
TEST_F(GlobalUIAlertTest, EachKindRecordsItsPrefixAndTakesItsColours) {
  struct Case {
    std::function<void(const QString&)> raise;
    bool tertiary;
    QString history;
    QColor background, text;
  };
  const std::vector<Case> cases = {
      {[](const QString& t) { GlobalUIAlert::showError(t); }, false, "[ERR ] e", QColor(4, 0, 0),
       QColor(4, 1, 0)},
      {[](const QString& t) { GlobalUIAlert::showWarning(t); }, false, "[WARN] e", QColor(2, 0, 0),
       QColor(2, 1, 0)},
      {[](const QString& t) { GlobalUIAlert::showWarning(t); }, true, "[WARN] e", QColor(3, 0, 0),
       QColor(3, 1, 0)},
      {[](const QString& t) { GlobalUIAlert::showSuccess(t); }, false, "[OK  ] e", QColor(2, 0, 0),
       QColor(2, 1, 0)},
      {[](const QString& t) { GlobalUIAlert::showInfo(t); }, false, "[INFO] e", QColor(1, 0, 0),
       QColor(1, 1, 0)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.history.toStdString());
    // Each round needs an empty history, because the check below compares the whole list with a
    // single line.
    GlobalUIAlert::resetForTests();
    auto page = registered();
    page->withTertiary = c.tertiary;
    DesktopRecorder presenter;
    // The blanks and the newline around the text must be gone both in the history and in the
    // alert; 1500 ms is the duration when the caller names none.
    c.raise("  e \n");
    EXPECT_EQ(GlobalUIAlert::alertList, QStringList{c.history});
    ASSERT_EQ(presenter.shown.size(), 1u);
    EXPECT_EQ(presenter.shown[0].text, "e");
    EXPECT_EQ(presenter.shown[0].backgroundColor, c.background);
    EXPECT_EQ(presenter.shown[0].textColor, c.text);
    EXPECT_EQ(presenter.shown[0].duration, 1500ms);
  }
}

// The first alert goes out at once and the other two wait. Each completion call releases one more:
// the first brings "two", the second "three", and the third finds the queue empty and clears the
// notifier.
TEST_F(GlobalUIAlertTest, AlertsAreShownOneAtATimeInTheOrderRaised) {
  registered();
  DesktopRecorder presenter;
  GlobalUIAlert::showInfo("one");
  GlobalUIAlert::showError("two", 4s);
  GlobalUIAlert::showSuccess("three");
  EXPECT_EQ(presenter.texts(), std::vector<QString>{"one"});
  EXPECT_TRUE(GlobalUIAlert::hasQueuedAlerts());
  GlobalUIAlert::onDesktopAlertComplete();
  EXPECT_EQ(presenter.texts(), (std::vector<QString>{"one", "two"}));
  EXPECT_EQ(presenter.shown[1].duration, 4s);
  GlobalUIAlert::onDesktopAlertComplete();
  GlobalUIAlert::onDesktopAlertComplete();
  EXPECT_EQ(presenter.texts(), (std::vector<QString>{"one", "two", "three"}));
  EXPECT_FALSE(GlobalUIAlert::isShowingAlert);
  EXPECT_FALSE(GlobalUIAlert::desktopAlertNotifier.value());
}

// An alert raised while no page is registered is dropped whole: it enters neither the history nor
// the queue. This holds before the first page as well as after the last one has gone.
TEST_F(GlobalUIAlertTest, PagesDecideWhetherAnAlertIsKept) {
  GlobalUIAlert::showError("before any page");
  EXPECT_TRUE(GlobalUIAlert::alertList.isEmpty());
  EXPECT_TRUE(GlobalUIAlert::alertQueue.empty());

  auto first = registered();
  auto second = registered();
  GlobalUIAlert::registerPageContext(first);  // already there: keeps its place, becomes current
  EXPECT_EQ(GlobalUIAlert::contextStack,
            (std::vector<std::shared_ptr<PageContext>>{first, second}));
  EXPECT_EQ(GlobalUIAlert::currentPageContext, first);
  EXPECT_TRUE(logs.contains("[GlobalUIAlert] Registered context for page, stack size: 2"));

  // The current page leaves, so the one still on the stack takes over; when that goes too, the
  // current context is null.
  GlobalUIAlert::unregisterPageContext(first);
  EXPECT_EQ(GlobalUIAlert::currentPageContext, second);
  GlobalUIAlert::unregisterPageContext(second);
  EXPECT_EQ(GlobalUIAlert::currentPageContext, nullptr);
  EXPECT_TRUE(logs.contains("[GlobalUIAlert] Unregistered context, stack size: 0"));
  GlobalUIAlert::showInfo("after the last page");
  EXPECT_TRUE(GlobalUIAlert::alertList.isEmpty());

  // Registering drops pages that are no longer mounted.
  auto gone = registered();
  // This page is unmounted without being unregistered, so the next registration has to sweep it
  // out; otherwise the stack would hold two entries.
  gone->isMounted = false;
  auto third = registered();
  EXPECT_EQ(GlobalUIAlert::contextStack, (std::vector<std::shared_ptr<PageContext>>{third}));
}

TEST_F(GlobalUIAlertTest, TitleBarPresenterTakesAlertsWhateverThePage) {
  auto page = registered();
  DesktopRecorder presenter;
  // The page stays on the stack, which is enough for the alert to be kept. Its mounted state does
  // not matter here, since the title-bar presenter needs no overlay from it.
  page->isMounted = false;
  bool tapped = false;
  GlobalUIAlert::showSuccess("saved", 3s, QString("Undo"), [&] { tapped = true; });
  ASSERT_EQ(presenter.shown.size(), 1u);
  ASSERT_TRUE(presenter.shown[0].hasActionButton());
  EXPECT_EQ(*presenter.shown[0].actionButtonText, "Undo");
  presenter.shown[0].onActionButton();
  EXPECT_TRUE(tapped);
}

// Without a title-bar presenter the first alert makes the queue call the factory. That alert is
// held back until events run, while later ones go straight to the mounted presenter.
TEST_F(GlobalUIAlertTest, OverlayPresenterGetsTheAlertAfterTheNextFrame) {
  auto page = registered();
  page->inset = 20;
  int offset = -1;
  std::vector<QString> shown;
  GlobalUIAlert::setOverlayPresenterFactory([&](QWidget* overlay, int topOffset) {
    offset = topOffset;
    auto* presenter = new QWidget(overlay);
    GlobalUIAlert::mobilePresenterMounted = true;
    GlobalUIAlert::mobileAlertNotifier.addListener([&] {
      if (const auto& a = GlobalUIAlert::mobileAlertNotifier.value()) shown.push_back(a->text);
    });
    return presenter;
  });
  GlobalUIAlert::showInfo("one");
  GlobalUIAlert::showInfo("two");
  // The page's inset of 20 is part of the offset; the other 56 come on top of it.
  EXPECT_EQ(offset, 76);
  EXPECT_TRUE(shown.empty());  // not before the frame is built
  alertPump();
  EXPECT_EQ(shown, std::vector<QString>{"one"});
  GlobalUIAlert::onMobileAlertComplete();  // mounted now: handed over directly
  EXPECT_EQ(shown, (std::vector<QString>{"one", "two"}));
  // A QPointer turns null once its widget is destroyed, so it shows that the entry was really
  // deleted and not just forgotten by the queue.
  QPointer<QWidget> entry = GlobalUIAlert::mobileOverlayEntry.data();
  GlobalUIAlert::onMobileAlertComplete();
  GlobalUIAlert::removeMobileOverlay();
  alertPump();
  EXPECT_TRUE(entry.isNull());
  EXPECT_TRUE(GlobalUIAlert::mobileOverlayEntry.isNull());
}

// The recorder leaves its scope with "held" on show and two alerts waiting. Completing "held" then
// finds no presenter, and each waiting alert fails on the page's media data. A skip moves straight
// on to the next alert, so one completion call empties the queue.
TEST_F(GlobalUIAlertTest, SkippedAlertLetsTheNextOneTryAtOnce) {
  auto page = registered();
  {
    DesktopRecorder presenter;
    GlobalUIAlert::showInfo("held");
    GlobalUIAlert::showInfo("second");
    GlobalUIAlert::showInfo("third");
  }
  page->mediaUnreadable = true;
  GlobalUIAlert::onDesktopAlertComplete();  // the next two go the overlay way and are skipped
  EXPECT_TRUE(GlobalUIAlert::alertQueue.empty());
  EXPECT_FALSE(GlobalUIAlert::isShowingAlert);
  // Skipped alerts still count in the history, which is written when an alert is raised and not
  // when it is shown.
  EXPECT_EQ(GlobalUIAlert::alertList.size(), 3);
  int skipped = 0;
  for (const auto& line : logs.lines())
    if (line.find("[GlobalUIAlert] MediaQuery unavailable: no media data") != std::string::npos)
      ++skipped;
  EXPECT_EQ(skipped, 2);

  // Media data can be read again, but the single registered page is unmounted, so the search for
  // another page comes back empty and the alert is skipped with its text in the log.
  page->mediaUnreadable = false;
  page->isMounted = false;  // and no other page is left
  GlobalUIAlert::showError("lost");
  EXPECT_TRUE(logs.contains("[GlobalUIAlert] Context not mounted - finding alternative"));
  EXPECT_TRUE(logs.contains("[GlobalUIAlert] No valid context found - alert skipped: lost"));
  EXPECT_EQ(GlobalUIAlert::alertList.last(), "[ERR ] lost");
  EXPECT_FALSE(GlobalUIAlert::isShowingAlert);
}

// No presenter is mounted and the test sets no overlay factory, so inserting the overlay fails,
// which is logged, and the queue puts up its own banner.
TEST_F(GlobalUIAlertTest, FallbackBannerHoldsForItsDurationAndGoesOnATap) {
  auto older = registered();
  auto page = registered();
  page->isMounted = false;  // the banner goes to the newest mounted page
  bool tapped = false;
  GlobalUIAlert::showSuccess("saved", 2s, QString("Undo"), [&] { tapped = true; });
  GlobalUIAlert::showInfo("next");
  EXPECT_TRUE(logs.contains("[GlobalUIAlert] Error inserting mobile overlay: "));
  EXPECT_EQ(GlobalUIAlert::currentPageContext, older);
  MobileTopBanner* banner = bannerOf(*older);
  ASSERT_NE(banner, nullptr);
  EXPECT_EQ(banner->shownText(), "saved");
  EXPECT_TRUE(banner->findChildren<QPushButton*>().isEmpty());  // no action button
  // The banner keeps 8 pixels free on either side, so on the 500 wide overlay it is 500 - 16 = 484
  // wide.
  EXPECT_EQ(banner->geometry().topLeft(), QPoint(8, 60));
  EXPECT_EQ(banner->width(), 500 - 16);

  // One millisecond short of the 2 s the same banner is still up; the last millisecond ends it and
  // brings up "next".
  clock.advance(1999ms);
  alertPump();
  EXPECT_EQ(bannerOf(*older), banner);
  clock.advance(1ms);
  alertPump();
  MobileTopBanner* next = bannerOf(*older);
  ASSERT_NE(next, nullptr);
  EXPECT_EQ(next->shownText(), "next");
  EXPECT_FALSE(tapped);

  QMouseEvent press(QEvent::MouseButtonPress, QPointF(5, 5), QPointF(5, 5), Qt::LeftButton,
                    Qt::LeftButton, Qt::NoModifier);
  // A press ends the banner before its hold has run out. The hold must be cancelled with it, or
  // the late timer would complete an alert that is already over.
  QCoreApplication::sendEvent(next, &press);
  alertPump();
  EXPECT_EQ(bannerOf(*older), nullptr);
  EXPECT_FALSE(GlobalUIAlert::isShowingAlert);
  clock.advance(10s);  // the cancelled hold does nothing more
  EXPECT_FALSE(GlobalUIAlert::isShowingAlert);
}

// The text is 15 characters plus 200 times "word ", far more than two lines hold, so it is cut:
// one line break and an ellipsis at the end. The tags survive as visible characters because the
// label is set to plain text.
TEST_F(GlobalUIAlertTest, BannerTextIsPlainAndAtMostTwoLines) {
  auto page = registered();
  GlobalUIAlert::showError("<b>not bold</b> " + QString("word ").repeated(200));
  MobileTopBanner* banner = bannerOf(*page);
  ASSERT_NE(banner, nullptr);
  const QString shown = banner->shownText();
  EXPECT_EQ(shown.count('\n'), 1);
  EXPECT_TRUE(shown.startsWith("<b>not bold</b>"));
  EXPECT_TRUE(shown.endsWith(QChar(0x2026)));
  auto* label = banner->findChild<QLabel*>();
  ASSERT_NE(label, nullptr);
  EXPECT_EQ(label->textFormat(), Qt::PlainText);
}

}  // namespace

namespace {

// A reset takes down a banner whose time has not run out, with its timer: the banner goes, and
// the state that its timer held is released (the leak check finds nothing at exit).
TEST_F(GlobalUIAlertTest, AResetEndsABannerStillUp) {
  auto page = registered();
  GlobalUIAlert::showError(QStringLiteral("still up"), 6s);
  QPointer<MobileTopBanner> banner = bannerOf(*page);
  ASSERT_NE(banner, nullptr);
  // The reset comes at the very start of the 6 s, so the banner's timer is still pending when the
  // queue is cleared.
  GlobalUIAlert::resetForTests();
  // The pump carries out a deferred delete, should the reset have asked for one, before the
  // pointer is checked.
  alertPump();
  EXPECT_TRUE(banner.isNull());
  clock.advance(10s);  // the cancelled timer does nothing
  EXPECT_FALSE(GlobalUIAlert::isShowingAlert);
}

}  // namespace
