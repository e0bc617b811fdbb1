// The reaction popup inside a chat column: a press on the reaction bar opens it, an emoji tap
// toggles the user's reaction and closes it, copy and share, and the picker's tabs.
#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>
#include <QtWidgets/QToolButton>

#include "app/widget_chatz/message_row.h"
#include "app/widget_chatz/reaction_bar.h"
#include "app/widget_chatz/reaction_views.h"
#include "tests/app/widgetz/chat_test_support.h"
#include "tests/core/qlog_capture.h"

namespace {

using chat_test::message;

// Drives the reaction popup through a real chat column: each test puts messages in the notifier's
// list, opens the column, brings up the popup and checks the message, the clipboard or the
// picker's tabs afterwards. The popup is looked up in the column again at each use, so no pointer
// is kept across a close and reopen. Recent emojis are static state that outlives a test, so the
// tests that depend on them clear them first and again at the end.
class ReactionPopupTest : public chat_test::ChatColumnTest {
 protected:
  ReactionPopupContent* popup() { return column->findChild<ReactionPopupContent*>(); }
  void openOn(const MsgDataUIPtr& m) {
    // Goes straight to the overlay, without a press on the bar; the position is global, hence the
    // mapping from column coordinates.
    column->showReactionOverlay(channel, column->mapToGlobal(QPoint(40, 300)), m);
    flush();
  }
};

TEST_F(ReactionPopupTest, EmojiTapTogglesTheOwnReactionAndCloses) {
  vornel_test::QlogCapture log;  // the send fails without a worker; the toggle is local
  MessageReactionMenu::clearRecentsForTests();
  auto m = message(clock, *channel, "ann-uuid", 1, MsgType::text, "hello");
  notify->setList({m});
  open();
  // A press on the row's reaction bar (painted along the bubble's outer edge) opens the popup.
  auto* row = column->findChild<MessageRowW*>();
  ASSERT_NE(row, nullptr);
  ASSERT_NE(row->text(), nullptr);
  // The bar's rectangle is relative to the bubble and the tap needs row coordinates: with a bubble
  // at (10, 6), a bar at (80, 0) becomes (90, 6).
  const QRect bar = row->text()->barRect().translated(row->bubbleRect().topLeft());
  EXPECT_EQ(bar.width(), ReactionBarW::kWidth);
  EXPECT_TRUE(row->keepsPress(bar.center()));
  tap(row, bar.topLeft() + QPoint(4, 4));
  flush();
  ASSERT_EQ(column->overlayType(), ChatOverlayType::reactionMenu);
  EXPECT_FALSE(m->detailsShown);  // the bar's press is no row tap
  const QString thumbs = QStringLiteral("\U0001F44D");
  // A failed ASSERT inside this lambda only returns from the lambda; the test body carries on.
  const auto tapThumbs = [&] {
    ASSERT_NE(popup(), nullptr);
    popup()->tapEmoji(thumbs);
    flush();
  };
  // Compares the whole user list, so a duplicate or a second user fails as well.
  const auto mine = [&] {
    return m->reactions && reactionUsers(*m->reactions, thumbs.toStdString()) ==
                               std::vector<std::string>{"me-uuid"};
  };
  tapThumbs();
  EXPECT_TRUE(mine());
  EXPECT_NE(column->overlayType(), ChatOverlayType::reactionMenu);  // closed
  openOn(m);
  tapThumbs();
  // Passes whether the removal leaves no reactions object or one with no users for this emoji.
  EXPECT_FALSE(m->reactions && !reactionUsers(*m->reactions, thumbs.toStdString()).empty());
  openOn(m);
  tapThumbs();
  EXPECT_TRUE(mine());
  // Three taps, add, remove and add, leave one entry: repeats are not listed twice.
  EXPECT_EQ(MessageReactionMenu::recentEmojis(), QStringList{thumbs});
  MessageReactionMenu::clearRecentsForTests();
}

TEST_F(ReactionPopupTest, CopyPutsTheTextOnTheClipboardAndAttachmentsGetShare) {
  auto text = message(clock, *channel, "ann-uuid", 1, MsgType::text, "copy me");
  auto file = message(clock, *channel, "ann-uuid", 2, MsgType::attachment, "");
  notify->setList({text, file});
  open();
  openOn(text);
  ASSERT_NE(popup(), nullptr);
  auto* copy = popup()->findChild<QToolButton*>(QStringLiteral("reaction-copy"));
  ASSERT_NE(copy, nullptr);
  copy->click();
  flush();
  EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("copy me"));
  openOn(file);
  ASSERT_NE(popup(), nullptr);
  EXPECT_NE(popup()->findChild<QToolButton*>(QStringLiteral("reaction-share")), nullptr);
  EXPECT_EQ(popup()->findChild<QToolButton*>(QStringLiteral("reaction-copy")), nullptr);
}

TEST_F(ReactionPopupTest, PickerOpensOnTheFirstCategoryUntilSomethingWasUsed) {
  MessageReactionMenu::clearRecentsForTests();
  auto m = message(clock, *channel, "ann-uuid", 1);
  notify->setList({m});
  open();
  openOn(m);
  ASSERT_NE(popup(), nullptr);
  popup()->findChild<QToolButton*>(QStringLiteral("reaction-expand"))->click();
  EXPECT_TRUE(popup()->expanded());
  EXPECT_TRUE(column->overlayState().reactionExpanded);
  // Guards the front() and at(1) reads below.
  ASSERT_GT(popup()->tabNames().size(), 1);
  EXPECT_EQ(popup()->tabNames().front(), QStringLiteral("Recent"));
  EXPECT_EQ(popup()->tabNames().at(1), QStringLiteral("Smileys & Emotion"));
  // Recent stays at index 0 even when empty, so the picker starts at index 1.
  EXPECT_EQ(popup()->currentTab(), 1);
  popup()->tapEmoji(QStringLiteral("\U0001F600"));
  flush();
  openOn(m);
  ASSERT_NE(popup(), nullptr);
  EXPECT_FALSE(popup()->expanded());  // each opening starts collapsed
  popup()->findChild<QToolButton*>(QStringLiteral("reaction-expand"))->click();
  // The one tap above filled Recent, which moves the starting tab from 1 to 0.
  EXPECT_EQ(popup()->currentTab(), 0);
  MessageReactionMenu::clearRecentsForTests();
}

}  // namespace
