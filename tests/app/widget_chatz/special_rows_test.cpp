// The event rows of a chat column's list: their exact texts, the expanding decryption error,
// and the alias-shared row leaving on the clock in every column.
#include "app/widget_chatz/special_rows.h"

#include <QtCore/QPointer>
#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QScrollBar>

#include "app/widget_chatz/message_row.h"
#include "app/widgetz/toast.h"
#include "tests/app/widgetz/chat_test_support.h"

namespace {

using namespace std::chrono_literals;

class SpecialRowsTest : public chat_test::ChatColumnTest {
 protected:
  // A message of `type` from `user` (the user's own when "me-uuid"), with a second content.
  MsgDataUIPtr event(const std::string& user, int minutesAgo, MsgType type, std::string content,
                     std::optional<std::string> content2 = std::nullopt) {
    auto m = chat_test::message(clock, *channel, user, minutesAgo, type, std::move(content));
    MsgDataOptions o;
    o.content2 = std::move(content2);
    o.timestamp = m->msgData.timestamp();
    auto withSecond =
        std::make_shared<MsgDataUI>(MsgData(m->msgData.content(), type, user, std::move(o)), m->me);
    withSecond->sender = m->sender;
    return withSecond;
  }
  QWidget* rowAt(size_t index) {
    const auto rows = column->list()->rowWidgets();
    const auto it = rows.find(index);
    return it == rows.end() ? nullptr : it->second;
  }
  template <typename W>
  W* bodyAt(size_t index) {
    QWidget* row = rowAt(index);
    return row ? row->findChild<W*>() : nullptr;
  }
};

TEST_F(SpecialRowsTest, EachKindGetsItsRowAndItsExactText) {
  notify->setList({
      event("me-uuid", 1, MsgType::clear_messages, "Deleted locally:\n3 msgs"),
      event("ann-uuid", 2, MsgType::clear_messages, "  "),
      event("ann-uuid", 3, MsgType::deleted, ""),
      event("bob-uuid", 4, MsgType::leave, ""),
      event("ann-uuid", 5, MsgType::alias, "Ann"),
      event("ann-uuid", 6, MsgType::alias, "Bea", "Ann"),
      event("bob-uuid", 7, MsgType::emoji_large, "🎉"),
  });
  open({420, 900});
  auto* own = bodyAt<ChatClearMessagesW>(0);
  ASSERT_NE(own, nullptr);
  EXPECT_EQ(own->findChild<QLabel*>(QStringLiteral("clear-headline"))->text(),
            QStringLiteral("You deleted all messages"));
  ASSERT_NE(own->findChild<QLabel*>(QStringLiteral("clear-summary")), nullptr);
  EXPECT_EQ(own->findChild<QLabel*>(QStringLiteral("clear-summary"))->text(),
            QStringLiteral("Deleted locally:\n3 msgs"));
  auto* owner = bodyAt<ChatClearMessagesW>(1);
  ASSERT_NE(owner, nullptr);
  EXPECT_EQ(owner->findChild<QLabel*>(QStringLiteral("clear-headline"))->text(),
            QStringLiteral("Owner (Ann) of this chat space deleted all messages"));
  EXPECT_EQ(owner->findChild<QLabel*>(QStringLiteral("clear-summary")), nullptr);

  struct Case {
    size_t index;
    QString text;
  };
  const std::vector<Case> labels = {
      {2, QStringLiteral("The owner of this chat space has deleted it.\nYou can view it locally in "
                         "read-only mode.")},
      {3, QStringLiteral("Bobby left the chat space")},
      {4, QStringLiteral("Ann joined the chat space")},
      {5, QStringLiteral("Ann  ->  Bea")},
      {6, QStringLiteral("🎉")},
  };
  for (const Case& c : labels) {
    SCOPED_TRACE(c.index);
    QWidget* row = rowAt(c.index);
    ASSERT_NE(row, nullptr);
    QLabel* body = nullptr;
    for (auto* l : row->findChildren<QLabel*>())
      if (l->text() == c.text) body = l;
    ASSERT_NE(body, nullptr);
    EXPECT_EQ(body->textFormat(), Qt::PlainText);
  }
  EXPECT_NE(bodyAt<ChatDeletedChannelW>(2), nullptr);
  EXPECT_NE(bodyAt<ChatLeaveChannelW>(3), nullptr);
  EXPECT_NE(bodyAt<AliasChangedWidget>(5), nullptr);
  auto* emoji = bodyAt<EmojiLargeWidget>(6);
  ASSERT_NE(emoji, nullptr);
  EXPECT_EQ(emoji->font().pixelSize(), 100);
  // Only the kinds that carry one have a sender name above them: notices across the column
  // (the deleted chat space, a member who left, an alias change) have none.
  for (int notice : {2, 3, 5})
    EXPECT_FALSE(qobject_cast<MessageRowW*>(rowAt(notice))->headerShown()) << notice;
  EXPECT_TRUE(qobject_cast<MessageRowW*>(rowAt(6))->headerShown());
}

TEST_F(SpecialRowsTest, ADecryptNoticeIgnoresTapsAnErrorExpandsWithinTwoHundredPixels) {
  QString diagnostics;
  for (int i = 0; i < 80; ++i)
    diagnostics += QStringLiteral("step %1: chain key mismatch\n").arg(i);
  notify->setList({
      event("ann-uuid", 1, MsgType::decrypt_error, "Encryption ratchet resynced"),
      event("ann-uuid", 2, MsgType::decrypt_error, "Message could not be decrypted",
            diagnostics.toStdString()),
  });
  open();
  auto* notice = bodyAt<ChatDecryptErrorW>(0);
  ASSERT_NE(notice, nullptr);
  EXPECT_FALSE(notice->isError());
  EXPECT_EQ(notice->chevron(), nullptr);
  tap(notice->header());
  EXPECT_FALSE(notice->expanded());

  auto* error = bodyAt<ChatDecryptErrorW>(1);
  ASSERT_NE(error, nullptr);
  ASSERT_NE(error->chevron(), nullptr);
  const int collapsedRow = rowAt(1)->height();
  // The height moves over 200 ms on the clock.
  AnimationController::setZeroLength(false);
  tap(error->header());
  EXPECT_TRUE(error->expanded());
  const int w = error->width();
  const int start = error->heightForWidth(w);
  clock.advance(100ms);
  const int middle = error->heightForWidth(w);
  clock.advance(100ms);
  flush();
  const int end = error->heightForWidth(w);
  EXPECT_LT(start, middle);
  EXPECT_LT(middle, end);
  EXPECT_EQ(rowAt(1)->height(), collapsedRow + (end - start));  // the list gave it the room
  QScrollArea* details = error->detailsArea();
  ASSERT_NE(details, nullptr);
  EXPECT_TRUE(details->isVisibleTo(error));
  EXPECT_LE(details->height(), ChatDecryptErrorW::kDetailsMaxHeight);
  EXPECT_EQ(details->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
  EXPECT_GT(details->verticalScrollBar()->maximum(), 0);  // long diagnostics scroll inside

  error->copyButton()->click();
  EXPECT_EQ(QGuiApplication::clipboard()->text(), diagnostics);
  ASSERT_NE(Toast::current(window.get()), nullptr);
  EXPECT_EQ(Toast::current(window.get())->text(), QStringLiteral("Diagnostics copied"));
  clock.advance(2s);
  flush();
  EXPECT_EQ(Toast::current(window.get()), nullptr);

  // Made anew (the row rebuilt), the error starts collapsed.
  notify->rowChanged(notify->llist[1]);
  flush();
  auto* again = bodyAt<ChatDecryptErrorW>(1);
  ASSERT_NE(again, nullptr);
  EXPECT_NE(again, error);
  EXPECT_FALSE(again->expanded());
}

TEST_F(SpecialRowsTest, AnAliasSharedRowFadesThenLeavesEveryColumn) {
  AnimationController::setZeroLength(false);
  auto shared = event("ann-uuid", 0, MsgType::alias_response, "Annie");
  notify->setList({shared, chat_test::message(clock, *channel, "bob-uuid", 3)});
  // A second column over the same chat space holds the same message object.
  auto otherNotify = std::make_shared<DynamicMessagesNotify>(clock);
  otherNotify->setList({shared});
  open();
  QPointer<AliasResponseWidget> row = bodyAt<AliasResponseWidget>(0);
  ASSERT_TRUE(row);
  EXPECT_EQ(row->text(), QStringLiteral("Annie    alias shared with you"));
  clock.advance(6999ms);
  ASSERT_TRUE(row);
  EXPECT_DOUBLE_EQ(row->opacity(), 1.0);
  clock.advance(501ms);
  ASSERT_TRUE(row);
  EXPECT_GT(row->opacity(), 0.0);
  EXPECT_LT(row->opacity(), 1.0);
  EXPECT_FALSE(shared->isRemoved);
  clock.advance(500ms);
  flush();
  EXPECT_TRUE(shared->isRemoved);
  EXPECT_EQ(notify->llist.size(), 1u);  // taken out of this column's list
  // The other column shows nothing for it at its next rebuild.
  EXPECT_EQ(otherNotify->genWidget(window.get(), 0, NamedRowValues{}, 1), nullptr);

  // A row made for a message already removed shows nothing and starts no timer.
  const int timers = clock.pendingTimers();
  AliasResponseWidget gone(
      shared, [] { FAIL() << "no completion for a removed message"; }, &clock);
  EXPECT_FALSE(gone.showsBox());
  EXPECT_EQ(gone.heightForWidth(300), 0);
  EXPECT_EQ(clock.pendingTimers(), timers);
}

TEST_F(SpecialRowsTest, AnAliasSharedRowGoneEarlyDoesNotComeBack) {
  auto shared = event("ann-uuid", 0, MsgType::alias_response, "Annie");
  notify->setList({shared});
  open();
  ASSERT_NE(bodyAt<AliasResponseWidget>(0), nullptr);
  clock.advance(3s);
  // The column goes (as a row scrolled out of the list does): the message is done with.
  delete column;
  column = nullptr;
  flush();
  EXPECT_TRUE(shared->isRemoved);
  clock.advance(10s);  // its timers were cancelled: nothing fires into the gone row
  open();
  EXPECT_EQ(bodyAt<AliasResponseWidget>(0), nullptr);
}

}  // namespace
