// The delete confirmation in a chat column over the fake background port: the texts for an
// admin and a member, the two flags sent, the failure texts, the close button during a request
// and the answer that comes after the card has gone.
#include "app/widgetz/delete_confirm_card.h"

#include <QtCore/QPointer>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QLabel>

#include "app/widgetz/kit_button.h"
#include "tests/app/widgetz/column_on_port_fixture.h"

namespace {

using vornel_test::pumpEvents;

// Both channels get the title "Garden" and no alias, so the dbid is what tells them apart. The
// question text falls back on that title until a test sets an alias.
std::shared_ptr<ChannelStateUI> dccChannel(int64_t dbid) {
  ChannelStateUI::Options o;
  return std::make_shared<ChannelStateUI>(dbid, "chan-" + std::to_string(dbid), "Garden",
                                          std::make_shared<SomebodyStateUI>("me", "Me"),
                                          SomebodyStateUIMap{}, 10, o);
}

// A test calls open(), clicks the delete button and pumps, so that sent() finds the command;
// answer() then replies to it. Calling sent() or answer() before a click has been pumped leaves no
// RemoveChannelCmd to read.
class DeleteCardTest : public vornel_test::ColumnOnPortTest {
 public:
  DeleteCardTest() {
    // The column shows the first channel, dbid 1. The second is a bystander that has to survive
    // the deletion. start() also creates the column, which is null before it, so the leave action
    // can only be set afterwards.
    start({dccChannel(1), dccChannel(2)});
    column->setLeaveAction([this] { ++left; });
  }
  // The card, built anew for the chat space as it is now.
  DeleteConfirmContent* open(bool admin) {
    // The role is set before the card is built. The overlay is hidden first because shown() calls
    // showOverlay() only when the type differs: without that, the second case of a loop would get
    // the card built for the first.
    channel->isAdmin = admin;
    column->hideOverlay();
    pumpEvents();
    return shown<DeleteConfirmContent>(ChatOverlayType::deleteConfirm);
  }
  static QString label(QWidget* card, const char* name) {
    // A missing label gives an empty string, so the comparison fails with a readable message
    // instead of dereferencing null.
    auto* l = card->findChild<QLabel*>(QLatin1String(name));
    return l ? l->text() : QString();
  }
  RemoveChannelCmd sent() { return RemoveChannelCmd::fromMap(lastCommand("RemoveChannelCmd")); }
  void answer(bool ok) {
    // The reply carries the id of the latest command, which ties it to the request just made, and
    // the pump afterwards lets the card react before the test looks.
    worker().reply(RemoveChannelResult(sent().id, ok));
    pumpEvents();
  }

  int left = 0;
};

TEST_F(DeleteCardTest, AnAdminAndAMemberSeeTheirOwnChoiceAndBothFlagsAreSent) {
  // The same tick box feeds a different flag for each role. Ticked by an admin it sets
  // deleteForEveryone, ticked by a member it sets notifyMembersOnLeave, and the other flag stays
  // false. Only the request to delete for everyone expects the relay failure text; the member's
  // ticked case sends false and true and expects the general one.
  struct Case {
    bool admin, tick;
    const char* heading;
    const char* option;
    bool forEveryone, notify;
    const char* failure;
  };
  const Case cases[] = {
      {true, true, "Delete options:", "Delete for everyone", true, false,
       "Failed to delete from relay."},
      {true, false, "Delete options:", "Delete for everyone", false, false,
       "Failed to delete chat space"},
      {false, true, "Notification:", "Notify members of your departure", false, true,
       "Failed to delete chat space"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.option) + (c.tick ? " ticked" : ""));
    DeleteConfirmContent* card = open(c.admin);
    ASSERT_NE(card, nullptr);
    EXPECT_EQ(label(card, "delete-heading"), QLatin1String(c.heading));
    EXPECT_EQ(card->option()->text(), QLatin1String(c.option));
    EXPECT_EQ(label(card, "delete-note"),
              QStringLiteral("Delete for you, remaining members will still have access."));
    EXPECT_EQ(label(card, "delete-question"),
              QStringLiteral("Are you sure you want to delete \"Garden\"?"));
    card->option()->setChecked(c.tick);
    card->deleteButton()->click();
    pumpEvents();
    const RemoveChannelCmd cmd = sent();
    EXPECT_EQ(cmd.deleteForEveryone, c.forEveryone);
    EXPECT_EQ(cmd.notifyMembersOnLeave, c.notify);
    EXPECT_TRUE(card->isDeleting());
    EXPECT_FALSE(card->option()->isEnabled());
    EXPECT_FALSE(card->deleteButton()->isEnabled());
    EXPECT_FALSE(card->cancelButton()->isEnabled());
    // The cast is unchecked, so it relies on the delete button really being a KitButton.
    EXPECT_TRUE(static_cast<KitButton*>(card->deleteButton())->isProcessing());
    EXPECT_TRUE(card->closeButton()->isEnabled());
    // Refused: the failure text, and the card usable again.
    answer(false);
    EXPECT_EQ(GlobalUIAlert::alertList.back(), QStringLiteral("[ERR ] ") + c.failure);
    EXPECT_FALSE(card->isDeleting());
    EXPECT_TRUE(card->deleteButton()->isEnabled());
    EXPECT_TRUE(card->option()->isEnabled());
    EXPECT_EQ(column->overlayType(), ChatOverlayType::deleteConfirm);
    // The counter is not reset between cases, so zero here also covers the refusals before this
    // one.
    EXPECT_EQ(left, 0);
  }
}

TEST_F(DeleteCardTest, TheQuestionNamesTheAliasAndSuccessLeavesThePage) {
  // Set before open(), since the question is read from a card built afterwards; the alias then
  // takes the place of "Garden".
  channel->alias = "Our corner";
  DeleteConfirmContent* card = open(true);
  ASSERT_NE(card, nullptr);
  EXPECT_EQ(label(card, "delete-question"),
            QStringLiteral("Are you sure you want to delete \"Our corner\"?"));
  card->deleteButton()->click();
  pumpEvents();
  answer(true);
  EXPECT_EQ(GlobalUIAlert::alertList.back(),
            QStringLiteral("[OK  ] Chat Space deleted successfully"));
  EXPECT_EQ(column->overlayType(), ChatOverlayType::none);
  EXPECT_EQ(left, 1);
  EXPECT_FALSE(state().connectionState.getChannelByDbid(1));
  EXPECT_TRUE(state().connectionState.getChannelByDbid(2));
}

TEST_F(DeleteCardTest, TheCloseButtonWorksDuringARequestAndTheLateAnswerSaysNothing) {
  DeleteConfirmContent* card = open(false);
  ASSERT_NE(card, nullptr);
  card->deleteButton()->click();
  pumpEvents();
  // Counted after the request is out but before the close, so an alert raised by either the
  // closing or the late answer would change the number.
  const int alerts = GlobalUIAlert::alertList.size();
  // The raw pointer dangles once the card is destroyed, while the QPointer turns null and can
  // still be asked.
  QPointer<DeleteConfirmContent> gone(card);
  card->closeButton()->click();
  pumpEvents();
  // Runs pending deleteLater() calls now, so the card is really destroyed before the answer
  // arrives.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(column->overlayType(), ChatOverlayType::none);
  EXPECT_FALSE(gone);
  answer(true);  // the deletion went on
  EXPECT_EQ(GlobalUIAlert::alertList.size(), alerts);
  EXPECT_EQ(left, 0);
  EXPECT_FALSE(state().connectionState.getChannelByDbid(1));
}

}  // namespace
