// The stand-in chat page: the channel's messages in its column, new ones as insertions, and the
// way back after a delete.
#include "app/pagez/chat_stand_in_page.h"

#include "app/widget_chatz/message_row.h"
#include "tests/app/widgetz/chat_test_support.h"

namespace {

using chat_test::message;

using ChatStandInPageTest = chat_test::ChatColumnTest;

TEST_F(ChatStandInPageTest, ShowsTheChannelFollowsItAndLeavesAfterADelete) {
  channel->addAllMessages(
      {message(clock, *channel, "ann-uuid", 2), message(clock, *channel, "bob-uuid", 3)});
  int wentBack = 0;
  auto* page = new ChatStandInPage(
      channel, [&] { ++wentBack; }, window.get(), &clock);
  page->setGeometry(0, 0, 420, 700);
  page->show();
  DynamicListWidget* list = page->column()->list();
  ASSERT_EQ(list->rowWidgets().size(), 2u);
  QPointer<QWidget> older = list->rowWidgets().at(0);

  channel->addMessage(message(clock, *channel, "me-uuid", 1, MsgType::text, "new"));
  page->syncMessages();
  flush();
  const auto rows = list->rowWidgets();
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(qobject_cast<MessageRowW*>(rows.at(0))->message()->msgData.content(), "new");
  EXPECT_EQ(rows.at(1), older.data());  // an insertion, not a rebuild

  page->column()->onChannelDeleted();
  EXPECT_EQ(wentBack, 1);
  delete page;
}

}  // namespace
