// The delete confirmation: the one option offered by role, both options always sent, the
// outcome's alert and whether the dialog stays, and an answer that comes after it has gone.
#include "app/dialogs/delete_channel_dialog.h"

#include <QtTest/QTest>
#include <QtWidgets/QCheckBox>

#include "app/ui_utilz/global_ui_alert.h"
#include "app/widgetz/kit_button.h"
#include "app/widgetz/modal_host.h"
#include "core/qlog_capture.h"
#include "tests/app/bloc/test_channels.h"
#include "tests/app/proc/fake_bg_port.h"
#include "tests/app/ui_utilz/fake_page.h"
#include "tests/app/widgetz/kit_test_support.h"

namespace {

using namespace std::chrono_literals;

// Opens the delete dialog with an action that notes its arguments and settles a second later on
// the test's clock as a yes, a no or an exception. That gap lets a test look at the dialog while
// the deletion is under way, or dismiss it before the answer comes. Alerts are caught by a
// listener on the desktop notifier, which works because the fixture registers a page and marks the
// presenter as mounted. After a click or a move of the clock, drain has to run before the result
// can be checked.
enum class DcdAnswer { yes, no, fails };

// Answers after 1 s; everything it needs lives in its own frame (the dialog that holds the
// action may be gone by then).
QCoro::Task<bool> dcdAnswerLater(VirtualClock& clock, DcdAnswer answer) {
  co_await clock.sleep(1s);
  // Thrown after the wait, so the error reaches the dialog through the awaited task, as a failed
  // request would.
  if (answer == DcdAnswer::fails) throw std::runtime_error("relay down");
  co_return answer == DcdAnswer::yes;
}

class DeleteChannelDialogTest : public KitWindowTest {
 protected:
  void SetUp() override {
    KitWindowTest::SetUp();
    GlobalUIAlert::resetForTests();
    GlobalUIAlert::setClock(clock);
    GlobalUIAlert::registerPageContext(page);
    GlobalUIAlert::desktopPresenterMounted = true;
    GlobalUIAlert::desktopAlertNotifier.addListener([this] {
      // The notifier can also report that there is no alert; those changes are left out of the
      // record.
      if (const auto& a = GlobalUIAlert::desktopAlertNotifier.value()) shown.push_back(*a);
    });
    channel = vornel_test::makeTestChannel({"harbour"}, 5, clock.nowMs());
  }
  void TearDown() override {
    KitWindowTest::TearDown();
    drain();
    // The alert state is static and was given this fixture's clock and page, so it is reset before
    // they go.
    GlobalUIAlert::resetForTests();
  }

  // Opens the dialog; its deletion records what it was sent and answers after 1 s.
  DeleteChannelDialog* open(bool admin, DcdAnswer answer) {
    // Set before the dialog is built, since the role decides which option it offers.
    channel->isAdmin = admin;
    // A plain lambda that returns another coroutine's task: its captures are used up before it
    // returns, so the wait does not depend on the closure.
    auto action = [this, answer](int64_t dbid, bool forEveryone, bool notify) {
      sent.push_back({dbid, forEveryone, notify});
      return dcdAnswerLater(clock, answer);
    };
    opened = vornel_test::startTask(DeleteChannelDialog::show(window.get(), channel, action));
    drain();
    const auto open = ModalHost::open(window.get());
    // Null when no modal is open or its content is something else, which the tests assert against.
    return open.isEmpty() ? nullptr : qobject_cast<DeleteChannelDialog*>(open.back()->content());
  }

  struct Sent {
    int64_t dbid;
    bool forEveryone, notify;
  };
  vornel_test::QlogCapture logs;
  std::shared_ptr<vornel_test::FakePage> page = std::make_shared<vornel_test::FakePage>();
  std::shared_ptr<ChannelStateUI> channel;
  std::shared_ptr<vornel_test::Started<vornel_test::NoValue>> opened;
  std::vector<Sent> sent;
  std::vector<AlertData> shown;
};

TEST_F(DeleteChannelDialogTest, OutcomesByRoleAndAnswer) {
  const struct {
    const char* what;
    bool admin;
    bool tick;
    DcdAnswer answer;
    // The one tick box feeds a different flag by role: ticked by an admin it sends forEveryone,
    // ticked by a member notify, and the other flag goes out as false.
    bool sentForEveryone, sentNotify;
    const char* alert;
    std::chrono::milliseconds alertFor;
    // A plain refusal closes the dialog just as a success does; an exception leaves it open.
    bool staysOpen;
  } cases[] = {
      {"admin, for everyone, deleted", true, true, DcdAnswer::yes, true, false,
       "Chat Space deleted successfully", 2s, false},
      {"admin, for everyone, refused", true, true, DcdAnswer::no, true, false,
       "Failed to delete from relay.", 3s, false},
      {"admin, only here, refused", true, false, DcdAnswer::no, false, false,
       "Failed to delete chat space", 3s, false},
      {"member, notifying, refused", false, true, DcdAnswer::no, false, true,
       "Failed to delete chat space", 3s, false},
      {"member, failing", false, false, DcdAnswer::fails, false, false,
       "Error deleting channel: relay down", 3s, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    sent.clear();
    shown.clear();
    // Alerts last 2 or 3 s but a case moves the clock by just 1 s, so the one from the case before
    // is still up and is ended by hand.
    GlobalUIAlert::onDesktopAlertComplete();
    DeleteChannelDialog* dialog = open(c.admin, c.answer);
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->option()->text(),
              c.admin ? "Delete for everyone" : "Notify members of your departure");
    if (c.tick) dialog->option()->click();
    QTest::mouseClick(dialog->deleteButton(), Qt::LeftButton);
    drain();
    // Checked before the clock moves, while the deletion is still waiting for its answer.
    EXPECT_TRUE(dialog->isDeleting());
    EXPECT_FALSE(dialog->cancelButton()->isEnabled());
    EXPECT_FALSE(dialog->option()->isEnabled());
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].dbid, 5);
    EXPECT_EQ(sent[0].forEveryone, c.sentForEveryone);
    EXPECT_EQ(sent[0].notify, c.sentNotify);
    clock.advance(1s);
    drain();
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown.back().text, c.alert);
    EXPECT_EQ(shown.back().duration, c.alertFor);
    EXPECT_EQ(ModalHost::open(window.get()).size(), c.staysOpen ? 1 : 0);
    // The task from show ends with the dialog, so it must still be pending when the dialog stays.
    EXPECT_EQ(opened->ended(), !c.staysOpen);
    if (c.staysOpen) {
      // Ready to retry or cancel.
      EXPECT_FALSE(dialog->isDeleting());
      EXPECT_TRUE(dialog->cancelButton()->isEnabled());
      EXPECT_TRUE(logs.contains("[_DeleteChannelDialog] Error: relay down"));
      QTest::mouseClick(dialog->cancelButton(), Qt::LeftButton);
      drain();
      EXPECT_TRUE(opened->ended());
    }
  }
}

TEST_F(DeleteChannelDialogTest, AnAnswerAfterTheDialogHasGoneDoesNothing) {
  DeleteChannelDialog* dialog = open(true, DcdAnswer::no);
  ASSERT_NE(dialog, nullptr);
  QTest::mouseClick(dialog->deleteButton(), Qt::LeftButton);
  drain();
  // The deletion has already been sent and its answer is a second away.
  ModalHost::dismiss(dialog);  // a tap outside
  drain();
  EXPECT_TRUE(ModalHost::open(window.get()).isEmpty());
  EXPECT_TRUE(opened->ended());
  // The refusal arrives now. With the dialog still open it would raise an alert, as in the cases
  // above, so silence shows that the answer was dropped.
  clock.advance(1s);
  drain();
  EXPECT_TRUE(shown.empty());
  EXPECT_TRUE(GlobalUIAlert::alertList.isEmpty());
}

}  // namespace
