// The background-activity indicator and its popup: the idle cloud and "Activity", the status
// text as the busy tooltip, an open popup following the snapshots, totals without a divider, and
// "View Relays" closing the popup before the relay page opens.
#include <gtest/gtest.h>

#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QLabel>

#include "app/bloc/app_state.h"
#include "app/widgetz/bg_activity_popup_content.h"
#include "app/widgetz/modal_host.h"
#include "app/widgetz/relay_sync_spinner_w.h"
#include "tests/app/widgetz/kit_test_support.h"

namespace {

// Drives the activity indicator and its popup through the shared AppState: snapshot() stores new
// activity values and then notifies, and the tests read back what the widgets show. Because
// AppState is one instance for the whole process, it is reset before and after each test. The
// first two tests look at the spinner and the popup body separately, while the last taps a real
// spinner in the window and follows the popup from opening to closing.
class RelaySyncSpinnerTest : public KitWindowTest {
 protected:
  void SetUp() override {
    KitWindowTest::SetUp();
    AppState::resetForTests();
  }
  void TearDown() override {
    AppState::resetForTests();
    KitWindowTest::TearDown();
  }
  // The one `visible` flag fills both the first and the last argument of update(). The stored
  // values reach the widgets through the notify() that follows, so it has to come second.
  static void snapshot(bool visible, QString summary, std::vector<QString> details,
                       QString totals) {
    AppState::instance().bgActivityState.update(visible, std::move(details), std::move(summary),
                                                std::move(totals), visible);
    AppState::instance().appStateNotify.notify();
  }
};

TEST_F(RelaySyncSpinnerTest, IdleCloudAndBusyTooltip) {
  auto* spinner = new RelaySyncSpinnerW([] {}, &clock, window.get());
  EXPECT_FALSE(spinner->showsActivity());
  EXPECT_EQ(spinner->toolTip(), QStringLiteral("Activity"));
  snapshot(true, QStringLiteral("Syncing 2 relays"), {QStringLiteral("relay a")}, {});
  EXPECT_TRUE(spinner->showsActivity());
  EXPECT_EQ(spinner->toolTip(), QStringLiteral("Syncing 2 relays"));
  // The summary is not empty here, yet the tooltip must fall back to "Activity": the visible flag
  // decides, not the text.
  snapshot(false, QStringLiteral("No background work"), {}, {});
  EXPECT_FALSE(spinner->showsActivity());
  EXPECT_EQ(spinner->toolTip(), QStringLiteral("Activity"));
}

TEST_F(RelaySyncSpinnerTest, PopupBodyFollowsTheSnapshots) {
  BgActivityPopupContent content(&clock);
  // Counts a label only if its parent is not hidden and sits directly under the content, so labels
  // of a replaced body are left out. It asks isHidden() because the content is never shown here,
  // and isVisible() would be false for every label.
  const auto current = [&](const char* name) {
    QStringList out;
    for (auto* l : content.findChildren<QLabel*>(QString::fromLatin1(name)))
      if (!l->parentWidget()->isHidden() && l->parentWidget()->parentWidget() == &content)
        out << l->text();
    return out;
  };
  EXPECT_EQ(current("BgActivityStatus"), QStringList{"No background work"});
  EXPECT_TRUE(current("BgActivityDetail").isEmpty());
  EXPECT_TRUE(current("BgActivityTotals").isEmpty());
  EXPECT_FALSE(content.findChildren<QLabel*>(QStringLiteral("BgActivityCloud")).isEmpty());

  // Totals without detail lines: no divider.
  snapshot(true, QStringLiteral("Sending"), {}, QStringLiteral("3 messages"));
  // No event loop runs in this test, so widgets given to deleteLater() would linger. The divider
  // lookups have no filter like the one in `current` and would count them.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(current("BgActivityTotals"), QStringList{"3 messages"});
  EXPECT_TRUE(content.findChildren<QWidget*>(QStringLiteral("BgActivityDivider")).isEmpty());
  // With detail lines the divider comes back.
  snapshot(true, QStringLiteral("Sending"), {QStringLiteral("a"), QStringLiteral("b")},
           QStringLiteral("3 messages"));
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(current("BgActivityDetail"), (QStringList{"a", "b"}));
  EXPECT_EQ(content.findChildren<QWidget*>(QStringLiteral("BgActivityDivider")).size(), 1);
}

TEST_F(RelaySyncSpinnerTest, ViewRelaysClosesThePopupFirst) {
  // -1 means the callback never ran, which keeps that case apart from the expected 0.
  int openModalsWhenCalled = -1;
  auto* spinner = new RelaySyncSpinnerW(
      [&] { openModalsWhenCalled = static_cast<int>(ModalHost::open(window.get()).size()); },
      &clock, window.get());
  spinner->move(300, 10);
  spinner->show();
  tap(spinner);
  drain();
  const auto open = ModalHost::open(window.get());
  ASSERT_EQ(open.size(), 1);
  auto* popup = open.front()->content();
  // With the spinner at y 10, the popup must start at 18 plus the spinner's height or lower.
  EXPECT_GE(popup->y(), spinner->mapTo(window.get(), QPoint(0, spinner->height())).y() + 8);
  popup->findChild<QAbstractButton*>(QStringLiteral("ViewRelaysButton"))->click();
  // Checked before drain(): the callback must run within click() itself, with the popup already
  // off the open list.
  EXPECT_EQ(openModalsWhenCalled, 0);
  drain();
  EXPECT_TRUE(ModalHost::open(window.get()).isEmpty());
}

}  // namespace
