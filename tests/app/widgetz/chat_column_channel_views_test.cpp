// The chat column's overlay slot holds the real chat-space views for details, share, messages and
// relay rotation: each opens in the slot (details with the column's own three flags) and each
// one's close hides the slot.
#include <QtWidgets/QAbstractButton>

#include "app/dialogs/channel_relay_rotate_sheet_w.h"
#include "app/dialogs/channel_share_w.h"
#include "app/dialogs/messages_sheet_w.h"
#include "app/widgetz/channel_details_content.h"
#include "app/widgetz/overlay_slot.h"
#include "core/async/detached.h"
#include "tests/app/widgetz/chat_test_support.h"

namespace {

using namespace std::chrono_literals;

class ChatColumnChannelViewsTest : public chat_test::ChatColumnTest {
 protected:
  template <typename View>
  View* shown() {
    QWidget* frame = column->overlaySlot()->content();
    return frame ? frame->findChild<View*>() : nullptr;
  }
  void expectClosed() {
    clock.advance(300ms);
    flush();
    EXPECT_EQ(column->overlayType(), ChatOverlayType::none);
  }
};

TEST_F(ChatColumnChannelViewsTest, EachKindShowsItsViewAndItsCloseHidesTheSlot) {
  open();
  // Details from the menu: members last and closed, details open.
  column->switchOverlay(ChatOverlayType::channelDetails, false, false, true);
  flush();
  auto* card = shown<ChannelDetailsPopupContent>();
  ASSERT_NE(card, nullptr);
  EXPECT_FALSE(card->content()->state().membersExpanded);
  EXPECT_TRUE(card->content()->state().detailsExpanded);
  EXPECT_EQ(card->content()->sectionTitles().back().left(7), QStringLiteral("Members"));
  card->findChild<QAbstractButton*>(QStringLiteral("details-close"))->click();
  expectClosed();
  // From the header: members first and open.
  column->switchOverlay(ChatOverlayType::channelDetails, true, true, false);
  flush();
  card = shown<ChannelDetailsPopupContent>();
  ASSERT_NE(card, nullptr);
  EXPECT_TRUE(card->content()->state().membersExpanded);
  EXPECT_EQ(card->content()->sectionTitles().value(1).left(7), QStringLiteral("Members"));
  column->hideOverlay();
  expectClosed();

  column->showOverlay(ChatOverlayType::shareChannel);
  flush();
  auto* share = shown<ChannelShareW>();
  ASSERT_NE(share, nullptr);
  share->setShareTags(true);  // a change: Cancel would ask, so close through a fresh sheet
  column->hideOverlay();
  expectClosed();
  column->showOverlay(ChatOverlayType::shareChannel);
  flush();
  share = shown<ChannelShareW>();
  ASSERT_NE(share, nullptr);
  EXPECT_FALSE(share->hasChanges());
  startDetached(share->handleCancel(), nullptr);
  expectClosed();

  column->showOverlay(ChatOverlayType::messages);
  flush();
  auto* messages = shown<MessagesSheetW>();
  ASSERT_NE(messages, nullptr);
  messages->closeSheet();
  expectClosed();

  column->showOverlay(ChatOverlayType::rotateRelay);
  flush();
  auto* rotate = shown<ChannelRelayRotateSheetW>();
  ASSERT_NE(rotate, nullptr);
  rotate->closeSheet();
  expectClosed();
}

}  // namespace
