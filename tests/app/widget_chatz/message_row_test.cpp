// The message row inside a chat column: sender names, pending and failed marks, details,
// transient rows leaving on the clock, sender-name taps, unhandled kinds.
#include "app/widget_chatz/message_row.h"

#include <QtCore/QPointer>
#include <QtWidgets/QGraphicsOpacityEffect>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>

#include "app/widget_chatz/reaction_views.h"
#include "tests/app/widgetz/chat_test_support.h"
#include "tests/core/qlog_capture.h"

namespace {

using namespace std::chrono_literals;
using chat_test::message;

class MessageRowTest : public chat_test::ChatColumnTest {
 protected:
  MessageRowW* row(size_t index) {
    const auto rows = column->list()->rowWidgets();
    const auto it = rows.find(index);
    return it == rows.end() ? nullptr : qobject_cast<MessageRowW*>(it->second);
  }
  QStringList texts(QWidget* w, const QString& name) {
    QStringList out;
    for (auto* l : w->findChildren<QLabel*>(name)) out << l->text();
    return out;
  }
};

TEST_F(MessageRowTest, SenderNamesShowAboveTheOldestMessageOfARun) {
  // Newest first.
  notify->setList({
      message(clock, *channel, "ann-uuid", 1),  // 0: run with 1
      message(clock, *channel, "ann-uuid", 2),  // 1: oldest of the run
      message(clock, *channel, "bob-uuid", 3),  // 2: older one is a reaction
      message(clock, *channel, "bob-uuid", 4, MsgType::reaction, "+"),  // 3: kind without header
      message(clock, *channel, "bob-uuid", 5),                          // 4: the oldest row
  });
  open();
  const std::vector<bool> expected = {false, true, true, false, true};
  for (size_t i = 0; i < expected.size(); ++i) {
    ASSERT_NE(row(i), nullptr) << i;
    EXPECT_EQ(row(i)->headerShown(), expected[i]) << i;
  }
  auto* name = row(4)->findChild<QLabel*>(QStringLiteral("sender-name"));
  ASSERT_NE(name, nullptr);
  EXPECT_EQ(name->text(), QStringLiteral("Bobby"));  // alias2 first
  // Own messages sit at the end, others at the start.
  auto* bubble = row(0)->findChild<QWidget*>(QStringLiteral("text-bubble"));
  ASSERT_NE(bubble, nullptr);
  EXPECT_EQ(bubble->geometry().left(), 0);
}

TEST_F(MessageRowTest, PendingAndFailedOwnMessages) {
  auto pending = message(clock, *channel, "me-uuid", 1, MsgType::text, "on its way");
  pending->isSent = false;
  auto failed = message(clock, *channel, "me-uuid", 2, MsgType::text, "lost");
  failed->isSent = false;
  failed->sendFailed = true;
  auto sentOk = message(clock, *channel, "me-uuid", 3);
  notify->setList({pending, failed, sentOk});
  open();
  struct Case {
    size_t index;
    bool pending;
    const char* mark;
  };
  for (const Case& c : {Case{0, true, "status-pending"}, Case{1, false, "status-failed"},
                        Case{2, false, nullptr}}) {
    MessageRowW* r = row(c.index);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->pending(), c.pending) << c.index;
    auto* effect = qobject_cast<QGraphicsOpacityEffect*>(
        r->findChild<QWidget*>(QStringLiteral("message-block"))->graphicsEffect());
    EXPECT_EQ(effect ? effect->opacity() : 1.0, c.pending ? 0.5 : 1.0) << c.index;
    EXPECT_EQ(r->findChild<QWidget*>(QStringLiteral("status-pending")) != nullptr,
              c.mark && std::string(c.mark) == "status-pending");
    EXPECT_EQ(r->findChild<QWidget*>(QStringLiteral("status-failed")) != nullptr,
              c.mark && std::string(c.mark) == "status-failed");
    auto* body = r->findChild<QWidget*>(QStringLiteral("message-body"));
    auto* bubble = r->findChild<QWidget*>(QStringLiteral("text-bubble"));
    ASSERT_NE(bubble, nullptr);
    EXPECT_EQ(bubble->geometry().right(), body->width() - 1) << c.index;  // at the end
  }
}

TEST_F(MessageRowTest, ATapFlipsTheDetailsOfThatRowWithoutTheNewItemCallback) {
  fill(6);
  open();
  int callbacks = 0;
  notify->setCallback([&] { ++callbacks; });
  QPointer<QWidget> other = row(3);
  tap(row(2), {5, 5});
  flush();
  ASSERT_NE(row(2), nullptr);
  EXPECT_TRUE(row(2)->detailsShown());
  EXPECT_TRUE(notify->llist[2]->detailsShown);
  EXPECT_FALSE(row(3)->detailsShown());
  EXPECT_EQ(row(3), other.data());  // only the tapped row was built again
  EXPECT_EQ(callbacks, 0);
  tap(row(2), {5, 5});
  flush();
  EXPECT_FALSE(row(2)->detailsShown());

  // "showDetails" opens every panel (the rows are rebuilt through `notify`).
  column->toggleShowDetails();
  flush();
  for (const auto& [i, w] : column->list()->rowWidgets()) {
    EXPECT_TRUE(qobject_cast<MessageRowW*>(w)->detailsShown()) << i;
  }
  EXPECT_TRUE(column->itemOptions().showDetails);
}

// A notice scrolled out of view is destroyed with its row and does not complete; back in view
// it starts again and then leaves.
TEST_F(MessageRowTest, AReactionNoticeScrolledAwayStartsAgainWhenItComesBack) {
  fill(60);
  open();
  auto reaction = message(clock, *channel, "bob-uuid", 0, MsgType::reaction, "👍");
  notify->addItem(reaction);
  flush();
  ASSERT_NE(row(0), nullptr);
  QPointer<ReactionNotificationWidget> first = row(0)->findChild<ReactionNotificationWidget*>();
  ASSERT_NE(first, nullptr);
  clock.advance(1000ms);

  controller->scrollController->jumpTo(3000);
  flush();
  EXPECT_EQ(row(0), nullptr);
  EXPECT_FALSE(first);
  clock.advance(5s);
  flush();
  EXPECT_EQ(notify->llist.front(), reaction);  // not removed while away

  controller->scrollController->jumpTo(0);
  flush();
  ASSERT_NE(row(0), nullptr);
  QPointer<ReactionNotificationWidget> again = row(0)->findChild<ReactionNotificationWidget*>();
  ASSERT_NE(again, nullptr);
  clock.advance(2999ms);
  ASSERT_TRUE(again);
  EXPECT_GT(again->opacity(), 0.0);
  EXPECT_EQ(notify->llist.front(), reaction);
  clock.advance(1ms);
  flush();
  EXPECT_NE(notify->llist.front(), reaction);
}

TEST_F(MessageRowTest, AReactionNoticeLeavesAfterThreeSecondsAndTheDividersFollow) {
  notify->setList(
      {message(clock, *channel, "ann-uuid", 1), message(clock, *channel, "bob-uuid", 60 * 24 + 5)});
  open();
  auto reaction = message(clock, *channel, "bob-uuid", 0, MsgType::reaction, "👍");
  notify->addItem(reaction);
  flush();
  ASSERT_NE(row(0), nullptr);
  QPointer<ReactionNotificationWidget> notice = row(0)->findChild<ReactionNotificationWidget*>();
  ASSERT_NE(notice, nullptr);
  clock.advance(1500ms);
  ASSERT_TRUE(notice);
  EXPECT_DOUBLE_EQ(notice->opacity(), 1.0);  // fully visible for the first half
  clock.advance(1499ms);
  ASSERT_TRUE(notice);
  EXPECT_GT(notice->opacity(), 0.0);
  EXPECT_EQ(notify->dividerAt(1), std::optional<std::string>("TODAY"));
  EXPECT_EQ(notify->llist.front(), reaction);
  clock.advance(1ms);
  flush();
  EXPECT_NE(notify->llist.front(), reaction);
  EXPECT_EQ(notify->llist.size(), 2u);
  EXPECT_EQ(notify->dividerAt(0), std::optional<std::string>("TODAY"));
  EXPECT_EQ(texts(row(0), QStringLiteral("date-divider")), QStringList{QStringLiteral("TODAY")});

  // An alias response goes after 8 s, marked removed first.
  auto response = message(clock, *channel, "ann-uuid", 0, MsgType::alias_response, "hi");
  notify->addItem(response);
  flush();
  clock.advance(7999ms);
  EXPECT_FALSE(response->isRemoved);
  clock.advance(1ms);
  EXPECT_TRUE(response->isRemoved);
  EXPECT_EQ(notify->llist.size(), 2u);
}

TEST_F(MessageRowTest, ASenderNameTapOpensTheAliasCardForThatMember) {
  notify->setList(
      {message(clock, *channel, "me-uuid", 1), message(clock, *channel, "ann-uuid", 2)});
  open();
  tap(row(1)->findChild<QLabel*>(QStringLiteral("sender-name")));
  EXPECT_EQ(column->overlayType(), ChatOverlayType::aliasSelector);
  EXPECT_EQ(column->overlayState().aliasSomebody, channel->othersMap.find("ann-uuid"));
  EXPECT_FALSE(column->overlayState().showAliasOptions);
  EXPECT_FALSE(column->overlayState().cannotClose);
  column->hideOverlay();
  tap(row(0)->findChild<QLabel*>(QStringLiteral("sender-name")));
  EXPECT_EQ(column->overlayType(), ChatOverlayType::aliasSelector);
  EXPECT_EQ(column->overlayState().aliasSomebody, nullptr);
  EXPECT_TRUE(column->overlayState().showAliasOptions);
}

TEST_F(MessageRowTest, OutsideAColumnASenderTapLogsAndUnhandledKindsLogNoText) {
  vornel_test::QlogCapture capture;
  auto typing = message(clock, *channel, "ann-uuid", 1, MsgType::typing, "secret words");
  notify->setList({typing, message(clock, *channel, "ann-uuid", 2)});
  auto values = std::make_shared<NamedRowValues>();
  values->channelStateUI = channel;
  DynamicListWidget::Options o;
  o.reverse = true;
  auto* list = new DynamicListWidget(notify, nullptr, values, o, window.get());
  list->setGeometry(0, 0, 400, 600);
  list->show();
  auto* name = list->rowWidgets().at(1)->findChild<QLabel*>(QStringLiteral("sender-name"));
  ASSERT_NE(name, nullptr);
  tap(name);
  bool sawTapError = false, sawUnhandled = false;
  for (const std::string& line : Qlog::logList()) {
    EXPECT_EQ(line.find("secret words"), std::string::npos) << line;
    if (line.find("[DNM] ChatWidgetState or channel not found for own alias tap") !=
        std::string::npos) {
      sawTapError = true;
    }
    if (line.find("[DNM] Unhandled MsgType in DynamicMessagesNotify: MsgType.typing key=" +
                  std::to_string(typing->msgData.timestampMillis()) + " uuid=ann-uuid") !=
        std::string::npos) {
      sawUnhandled = true;
    }
  }
  EXPECT_TRUE(sawTapError);
  EXPECT_TRUE(sawUnhandled);
  delete list;
}

TEST_F(MessageRowTest, PeerTextIsPlainAndTapsOnTheReactionsStripStayThere) {
  auto m = message(clock, *channel, "ann-uuid", 1, MsgType::text, "<b>bold</b>");
  m->reactions = MsgDataUI::Reactions{{"❤️", {"bob-uuid"}}};
  notify->setList({m});
  open();
  auto* body = row(0)->findChild<QLabel*>(QStringLiteral("message-text"));
  ASSERT_NE(body, nullptr);
  // Escaped: the peer's markup is shown, never interpreted.
  EXPECT_TRUE(body->text().contains(QStringLiteral("&lt;b&gt;bold&lt;/b&gt;")));
  EXPECT_FALSE(body->text().contains(QStringLiteral("<b>")));
  QWidget* strip = row(0)->findChild<QWidget*>(QStringLiteral("reactions-strip"));
  ASSERT_NE(strip, nullptr);
  // Drawn 10 px higher than the block's slot for it: it overlaps the body.
  auto* bodyRow = row(0)->findChild<QWidget*>(QStringLiteral("message-body"));
  EXPECT_LT(strip->geometry().top(), bodyRow->geometry().bottom() + 1 + 2);
  tap(strip, {1, 1});
  flush();
  EXPECT_FALSE(m->detailsShown);
}

}  // namespace
