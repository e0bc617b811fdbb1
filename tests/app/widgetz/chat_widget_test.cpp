// The chat column: the emoji rule, sending, keys, the composers, position flags, the up arrow,
// the alias check.
#include <QtGui/QKeyEvent>
#include <QtGui/QWheelEvent>
#include <QtTest/QTest>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPlainTextEdit>

#include "tests/app/ui_utilz/fake_page.h"
#include "tests/app/widgetz/chat_test_support.h"

namespace {

using namespace std::chrono_literals;

TEST(ChatWidgetEmoji, EmojiOnlyTexts) {
  struct Row {
    const char* text;
    bool emojiOnly;
  };
  const std::vector<Row> rows = {
      {"\U0001F600", true},                                 // one
      {"\U0001F600 \U0001F389", true},                      // two with a blank
      {"\U0001F600\U0001F600\U0001F600", true},             // three
      {"\U0001F600\U0001F600\U0001F600\U0001F600", false},  // four
      {"\U0001F600a", false},                               // emoji plus letter
      {"  \U0001F44D\U0001F3FD  ", true},                   // skin tone with blanks
      {"\U0001F468\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466", true},  // a ZWJ family
      {"\U0001F1E9\U0001F1EA", true},                                        // a flag
      {"1\uFE0F\u20E3", true},                                               // a keycap
      {"\u2764\uFE0F", true},  // a base with its selector
      {"", false},
      {"   ", false},
      {"hello", false},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(ChatWidget::isEmojiOnly(QString::fromUtf8(r.text)), r.emojiOnly) << r.text;
  }
  // Four clusters: a family counts once, so three families and a flag are four.
  const QString family = QString::fromUtf8("\U0001F468\u200D\U0001F469\u200D\U0001F467");
  EXPECT_TRUE(ChatWidget::isEmojiOnly(family + family + family));
  EXPECT_FALSE(ChatWidget::isEmojiOnly(family + family + family +
                                       QString::fromUtf8("\U0001F1E9\U0001F1EA")));
}

class ChatWidgetTest : public chat_test::ChatColumnTest {
 protected:
  void press(int key, Qt::KeyboardModifiers mods = Qt::NoModifier, bool repeat = false) {
    QKeyEvent down(QEvent::KeyPress, key, mods,
                   key == Qt::Key_Return ? QStringLiteral("\r") : QString(), repeat);
    QApplication::sendEvent(column->textField(), &down);
  }
  void wheel(int pixels) {
    QWheelEvent e(QPointF(100, 300), column->list()->mapToGlobal(QPointF(100, 300)),
                  QPoint(0, pixels), QPoint(0, 0), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase,
                  false);
    QApplication::sendEvent(column->list(), &e);
  }
  ListScrollController& scroll() { return *controller->scrollController; }
};

TEST_F(ChatWidgetTest, SendingTakesTheTextAsTypedAndPicksTheKind) {
  fill(3);
  open();
  column->expandComposer();
  QPlainTextEdit* field = column->textField();
  struct Row {
    QString text;
    MsgType type;
  };
  const std::vector<Row> rows = {
      {QStringLiteral("   "), MsgType::text},  // blanks are sent as they are
      {QString::fromUtf8("\U0001F600 \U0001F389"), MsgType::emoji_large},
      {QString::fromUtf8(" \U0001F44D\U0001F3FB "), MsgType::emoji_large},
      {QString::fromUtf8("\U0001F600\U0001F600\U0001F600\U0001F600"), MsgType::text},
      {QStringLiteral("line one\nline two"), MsgType::text},
  };
  for (const Row& r : rows) {
    field->setPlainText(r.text);
    column->sendMsgPressed();
    ASSERT_FALSE(sent.empty());
    const MsgDataUI& m = *sent.back();
    EXPECT_EQ(QString::fromStdString(m.msgData.content()), r.text);
    EXPECT_EQ(m.msgData.type(), r.type) << r.text.toStdString();
    EXPECT_TRUE(m.me);
    EXPECT_TRUE(m.isSent);
    EXPECT_EQ(m.msgData.userUuid(), "me-uuid");
    EXPECT_EQ(m.sender, channel->me);
    EXPECT_EQ(m.msgData.timestampMillis(), clock.nowMs());
    EXPECT_TRUE(field->toPlainText().isEmpty());
  }
  // An empty composer: the send button does nothing.
  const size_t before = sent.size();
  column->sendMsgPressed();
  EXPECT_EQ(sent.size(), before);
}

// Without the own member record a message would go out without a sender: it is refused with
// an alert, and the text stays to be sent later.
TEST_F(ChatWidgetTest, SendingWithoutTheOwnMemberRecordIsRefused) {
  auto page = std::make_shared<vornel_test::FakePage>();
  GlobalUIAlert::registerPageContext(page);
  const struct {
    std::string name;
    std::shared_ptr<SomebodyStateUI> me;
  } cases[] = {
      {"no record", nullptr},
      {"a record without uuid", std::make_shared<SomebodyStateUI>("")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    delete column;
    column = nullptr;
    channel = chat_test::makeChannel();
    channel->me = c.me;
    GlobalUIAlert::alertList.clear();
    open();
    column->expandComposer();
    column->textField()->setPlainText(QStringLiteral("hello"));
    column->sendMsgPressed();
    EXPECT_TRUE(sent.empty());
    EXPECT_EQ(column->textField()->toPlainText(), QStringLiteral("hello"));
    EXPECT_EQ(GlobalUIAlert::alertList,
              QStringList{QStringLiteral("[ERR ] ") + ChatWidget::kNoOwnMemberText});
  }
}

TEST_F(ChatWidgetTest, EnterSendsShiftEnterBreaksTheLineAndAnEmptyEnterStillScrolls) {
  fill(300);
  open();
  column->expandComposer();
  QPlainTextEdit* field = column->textField();
  scroll().jumpTo(2000);
  ASSERT_GT(scroll().pixels(), 0);
  press(Qt::Key_Return);
  EXPECT_TRUE(sent.empty());
  EXPECT_TRUE(field->toPlainText().isEmpty());  // no line break either
  EXPECT_EQ(scroll().pixels(), 0);

  field->setPlainText(QStringLiteral("a"));
  field->moveCursor(QTextCursor::End);
  press(Qt::Key_Return, Qt::ShiftModifier);
  EXPECT_EQ(field->toPlainText(), QStringLiteral("a\n"));
  press(Qt::Key_Return, Qt::NoModifier, true);  // a key repeat goes to the field
  EXPECT_EQ(field->toPlainText(), QStringLiteral("a\n\n"));
  EXPECT_TRUE(sent.empty());
  press(Qt::Key_Return);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]->msgData.content(), "a\n\n");
}

TEST_F(ChatWidgetTest, AScrollGestureCollapsesABlankComposerOnly) {
  fill(100);
  open();
  column->expandComposer();
  EXPECT_EQ(column->currentComposer()->objectName(), QStringLiteral("composer-expanded"));
  EXPECT_TRUE(column->textField()->hasFocus());
  wheel(30);
  EXPECT_FALSE(column->isComposerExpanded());
  EXPECT_EQ(column->currentComposer()->objectName(), QStringLiteral("composer-collapsed"));

  column->expandComposer();
  column->textField()->setPlainText(QStringLiteral("draft"));
  wheel(30);
  EXPECT_TRUE(column->isComposerExpanded());
  EXPECT_FALSE(column->textField()->hasFocus());
}

// The send button takes the focus while the text is still there: once sent, the blank composer
// without focus closes and shows the attach button again. Sent by Enter, the focus stays and so
// does the open composer.
TEST_F(ChatWidgetTest, SendingLeavesABlankComposerOpenOnlyWhileItHasTheFocus) {
  fill(3);
  open();
  column->expandComposer();
  column->textField()->setPlainText(QStringLiteral("hi"));
  press(Qt::Key_Return);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_TRUE(column->textField()->hasFocus());
  EXPECT_TRUE(column->isComposerExpanded());

  column->textField()->setPlainText(QStringLiteral("there"));
  auto* send = column->currentComposer()->findChild<QAbstractButton*>(QStringLiteral("composer-send"));
  ASSERT_TRUE(send);
  send->setFocus(Qt::MouseFocusReason);  // as the press on it does, before its click
  ASSERT_FALSE(column->textField()->hasFocus());
  EXPECT_TRUE(column->isComposerExpanded());  // the text was still there
  send->click();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_FALSE(column->isComposerExpanded());
  EXPECT_EQ(column->currentComposer()->objectName(), QStringLiteral("composer-collapsed"));
  EXPECT_TRUE(column->currentComposer()->findChild<QAbstractButton*>(QStringLiteral("attach-or-down")));
}

// After a text sent by Enter the blank composer stays open while its field has the focus; a
// click in the list or Escape takes the focus, and the composer folds so the paper clip is back.
// A draft keeps it open either way.
TEST_F(ChatWidgetTest, AClickInTheListOrEscapeFoldsABlankComposer) {
  fill(3);
  open();
  QApplication::setActiveWindow(window.get());
  const auto attachShown = [&] {
    return column->currentComposer()->findChild<QAbstractButton*>(
               QStringLiteral("attach-or-down")) != nullptr;
  };
  QWidget* list = column->list();
  const QPoint inList(list->width() / 2, list->height() / 2);
  struct Row {
    const char* draft;
    bool escape;
    bool staysOpen;
  };
  for (const Row& r : {Row{"", false, false}, Row{"", true, false}, Row{"draft", false, true},
                       Row{"draft", true, true}}) {
    SCOPED_TRACE(std::string(r.escape ? "escape " : "click ") + r.draft);
    column->expandComposer();
    column->textField()->setPlainText(QStringLiteral("sent text"));
    press(Qt::Key_Return);
    ASSERT_TRUE(column->isComposerExpanded());
    ASSERT_EQ(QApplication::focusWidget(), column->textField());
    column->textField()->setPlainText(QString::fromLatin1(r.draft));
    if (r.escape) {
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    } else {
      // To whatever the list shows there, as a person's click goes.
      QWidget* under = list->childAt(inList) ? list->childAt(inList) : list;
      QTest::mouseClick(under, Qt::LeftButton, {}, under->mapFrom(list, inList));
    }
    EXPECT_FALSE(column->textField()->hasFocus());
    EXPECT_EQ(column->isComposerExpanded(), r.staysOpen);
    EXPECT_EQ(attachShown(), !r.staysOpen);
    column->textField()->clear();
    column->collapseComposer();
  }
}

TEST_F(ChatWidgetTest, PullingFifteenPixelsPastTheOldestRowLoadsOnceFourteenDoNot) {
  fill(200);
  open();
  scroll().jumpTo(scroll().maxScrollExtent());
  EXPECT_TRUE(controller->isAtTop);
  EXPECT_TRUE(controller->isNearTop);
  wheel(14);
  flush();
  EXPECT_EQ(loadMoreCalls, 0);
  wheel(1);
  EXPECT_EQ(loadMoreCalls, 0);  // at the end of the frame
  flush();
  EXPECT_EQ(loadMoreCalls, 1);
  EXPECT_TRUE(controller->isAtTop && !controller->isAtMiddle && !controller->isAtBottom);

  // While loading, or with nothing more, a pull asks for nothing.
  controller->isLoadingMore = true;
  wheel(5);
  flush();
  controller->isLoadingMore = false;
  controller->hasMore = false;
  wheel(5);
  flush();
  EXPECT_EQ(loadMoreCalls, 1);

  // The over-pull settles; back at the newest end the flags say so.
  clock.advance(200ms);
  EXPECT_EQ(scroll().pixels(), scroll().maxScrollExtent());
  scroll().jumpTo(500);
  EXPECT_TRUE(controller->isAtMiddle && !controller->isAtTop && !controller->isAtBottom);
  scroll().jumpTo(0);
  EXPECT_TRUE(controller->isAtBottom && !controller->isAtTop && !controller->isAtMiddle);
}

TEST_F(ChatWidgetTest, TheUpArrowLoadsScrollsOrRests) {
  fill(200);
  open();
  auto* up = column->upArrowButton();
  // In the middle: to the top.
  up->click();
  EXPECT_EQ(scroll().pixels(), scroll().maxScrollExtent());
  EXPECT_EQ(loadMoreCalls, 0);
  // At the top with more to load: load.
  up->click();
  EXPECT_EQ(loadMoreCalls, 1);
  // Loading: the animation shows instead of the arrow.
  controller->isLoadingMore = true;
  column->refresh();
  EXPECT_FALSE(up->isVisible());
  EXPECT_TRUE(column->findChild<QWidget*>(QStringLiteral("header-loading"))->isVisible());
  // Near the top with nothing more: dimmed and inert.
  controller->isLoadingMore = false;
  controller->hasMore = false;
  column->refresh();
  EXPECT_TRUE(up->isVisible());
  scroll().jumpTo(scroll().maxScrollExtent() - 5);
  ASSERT_TRUE(controller->isNearTop);
  EXPECT_TRUE(up->property("dimmed").toBool());
  const double p = scroll().pixels();
  up->click();
  EXPECT_EQ(loadMoreCalls, 1);
  EXPECT_EQ(scroll().pixels(), p);
}

TEST_F(ChatWidgetTest, TheFocusedFieldClearsTheMiddleFlagAlone) {
  fill(200);
  open();
  scroll().jumpTo(400);
  ASSERT_TRUE(controller->isAtMiddle);
  column->expandComposer();
  EXPECT_FALSE(controller->isAtMiddle);
  EXPECT_FALSE(controller->isAtTop);
  EXPECT_FALSE(controller->isAtBottom);
  // The next move in the middle sets it again.
  scroll().jumpTo(410);
  EXPECT_TRUE(controller->isAtMiddle);
}

TEST_F(ChatWidgetTest, AMissingOwnAliasOpensTheAliasCard200MsAfterShowing) {
  channel = chat_test::makeChannel(false);
  fill(3);
  open();
  clock.advance(199ms);
  EXPECT_EQ(column->overlayType(), ChatOverlayType::none);
  clock.advance(1ms);
  EXPECT_EQ(column->overlayType(), ChatOverlayType::aliasSelector);
  EXPECT_TRUE(column->overlayState().cannotClose);
  EXPECT_TRUE(column->overlayState().showAliasOptions);
  column->overlaySlot()->barrierTapped();  // ignored beside it
  EXPECT_EQ(column->overlayType(), ChatOverlayType::aliasSelector);
  EXPECT_EQ(column->overlaySlot()->content()->findChild<QAbstractButton*>(
                QStringLiteral("overlay-close")),
            nullptr);
  column->hideOverlay();

  // Another chat space without an alias: the check runs again.
  column->setChannel(chat_test::makeChannel(false, 8));
  clock.advance(200ms);
  EXPECT_EQ(column->overlayType(), ChatOverlayType::aliasSelector);
  column->hideOverlay();

  // An overlay opened first wins.
  column->setChannel(chat_test::makeChannel(false, 9));
  column->showOverlay(ChatOverlayType::messages);
  clock.advance(200ms);
  EXPECT_EQ(column->overlayType(), ChatOverlayType::messages);
}

TEST_F(ChatWidgetTest, ReadOnlyOverridesTheComposerAndGivesItBack) {
  fill(3);
  open();
  column->expandComposer();
  column->textField()->setPlainText(QStringLiteral("kept"));
  channel->isReadOnly = true;
  column->refresh();
  EXPECT_EQ(column->currentComposer()->objectName(), QStringLiteral("composer-read-only"));
  auto* label = column->currentComposer()->findChild<QLabel*>(QStringLiteral("read-only-label"));
  ASSERT_NE(label, nullptr);
  EXPECT_EQ(label->text(), QStringLiteral("Read Only Mode"));
  auto* attach =
      column->currentComposer()->findChild<QAbstractButton*>(QStringLiteral("attach-or-down"));
  EXPECT_FALSE(attach->isEnabled());
  press(Qt::Key_Return);
  EXPECT_TRUE(sent.empty());
  channel->isReadOnly = false;
  column->refresh();
  EXPECT_EQ(column->currentComposer()->objectName(), QStringLiteral("composer-expanded"));
  EXPECT_EQ(column->textField()->toPlainText(), QStringLiteral("kept"));
}

TEST_F(ChatWidgetTest, TheComposerSwitchRunsOnTheClock) {
  AnimationController::setZeroLength(false);
  fill(3);
  open();
  column->expandComposer();
  QWidget* expanded = column->currentComposer();
  EXPECT_GT(expanded->x(), 0);  // still sliding in from the right
  clock.advance(240ms);
  EXPECT_EQ(expanded->x(), 0);
}

}  // namespace

namespace {

// Wherever the list rests (at its newest end, in the middle, at its oldest row), nothing of a row
// lies under the header's round buttons.
TEST_F(ChatWidgetTest, TheHeaderButtonsCoverNoRowAtRest) {
  for (const int count : {3, 9, 12, 200}) {
    for (const char* where : {"newest", "middle", "oldest"}) {
      SCOPED_TRACE(std::to_string(count) + " " + where);
      fill(count);
      open();
      if (where == std::string("middle")) scroll().jumpTo(scroll().maxScrollExtent() / 2);
      if (where == std::string("oldest")) scroll().jumpTo(scroll().maxScrollExtent());
      flush();
      QWidget* up = column->upArrowButton();
      const int headerBottom = up->mapTo(column, QPoint(0, up->height())).y();
      ASSERT_GT(headerBottom, 0);
      int rows = 0;
      for (const auto& [index, row] : column->list()->rowWidgets()) {
        const QRect shown = QRect(row->mapTo(column, QPoint()), row->size())
                                .intersected(column->list()->geometry());
        if (!row->isVisible() || shown.isEmpty()) continue;
        ++rows;
        EXPECT_GE(shown.top(), headerBottom) << index;
      }
      EXPECT_GT(rows, 0);
      delete column;
      column = nullptr;
      flush();
    }
  }
}

}  // namespace
