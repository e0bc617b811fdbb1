// The message row inside a chat column: sender names, pending and failed marks, details,
// transient rows leaving on the clock, sender-name taps, unhandled kinds.
#include "app/widget_chatz/message_row.h"

#include <QtCore/QPointer>
#include <QtGui/QClipboard>
#include <QtGui/QFontMetricsF>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMenu>

#include "app/theme/theme_factory.h"
#include "app/widget_chatz/reaction_views.h"
#include "tests/app/widget_chatz/fake_url_opener.h"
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
  EXPECT_EQ(row(4)->senderName(), std::optional<QString>(QStringLiteral("Bobby")));  // alias2
  EXPECT_EQ(row(0)->senderName(), std::nullopt);
  // Others sit at the start, the name above the bubble.
  EXPECT_EQ(row(0)->bubbleRect().left(), MessageRowW::kSideMargin);
  EXPECT_EQ(row(4)->senderNameRect().left(), MessageRowW::kSideMargin);
  EXPECT_LT(row(4)->senderNameRect().bottom(), row(4)->bubbleRect().top());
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
    MessageRowW::StatusMark mark;
  };
  for (const Case& c : {Case{0, true, MessageRowW::StatusMark::pending},
                        Case{1, false, MessageRowW::StatusMark::failed},
                        Case{2, false, MessageRowW::StatusMark::none}}) {
    MessageRowW* r = row(c.index);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->pending(), c.pending) << c.index;
    EXPECT_EQ(r->blockOpacity(), c.pending ? 0.5 : 1.0) << c.index;
    EXPECT_EQ(r->statusMark(), c.mark) << c.index;
    // At the end: the bubble and the mark under it.
    const int end = r->width() - MessageRowW::kSideMargin - 1;
    EXPECT_EQ(r->bubbleRect().right(), end) << c.index;
    if (c.mark != MessageRowW::StatusMark::none) {
      EXPECT_EQ(r->statusMarkRect().right(), end);
      EXPECT_GT(r->statusMarkRect().top(), r->bubbleRect().bottom());
    }
    // Drawn: the mark's colour shows where the mark lies, and the pending block is faded.
    QImage shot(r->size(), QImage::Format_ARGB32_Premultiplied);
    shot.fill(Qt::white);
    r->render(&shot);
    bool markDrawn = false;
    for (int y = r->statusMarkRect().top(); y <= r->statusMarkRect().bottom(); ++y) {
      for (int x = r->statusMarkRect().left(); x <= r->statusMarkRect().right(); ++x) {
        if (QColor(shot.pixel(x, y)).red() > 200 && QColor(shot.pixel(x, y)).blue() < 100) {
          markDrawn = true;
        }
      }
    }
    EXPECT_EQ(markDrawn, c.mark != MessageRowW::StatusMark::none) << c.index;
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
  EXPECT_EQ(row(0)->dividerLabel(), std::optional<QString>(QStringLiteral("TODAY")));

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
  // A tap beside the name is a row tap: it opens nothing.
  tap(row(1), {row(1)->senderNameRect().right() + 20, row(1)->senderNameRect().center().y()});
  flush();
  EXPECT_EQ(column->overlayType(), ChatOverlayType::none);
  tap(row(1), row(1)->senderNameRect().center());
  EXPECT_EQ(column->overlayType(), ChatOverlayType::aliasSelector);
  EXPECT_EQ(column->overlayState().aliasSomebody, channel->othersMap.find("ann-uuid"));
  EXPECT_FALSE(column->overlayState().showAliasOptions);
  EXPECT_FALSE(column->overlayState().cannotClose);
  column->hideOverlay();
  tap(row(0), row(0)->senderNameRect().center());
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
  auto* named = qobject_cast<MessageRowW*>(list->rowWidgets().at(1));
  ASSERT_NE(named, nullptr);
  ASSERT_TRUE(named->headerShown());
  tap(named, named->senderNameRect().center());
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
  ASSERT_NE(row(0)->text(), nullptr);
  // The peer's markup is shown as it stands, never interpreted.
  EXPECT_EQ(row(0)->text()->text(), QStringLiteral("<b>bold</b>"));
  EXPECT_TRUE(row(0)->text()->links().empty());
  QWidget* strip = row(0)->findChild<QWidget*>(QStringLiteral("reactions-strip"));
  ASSERT_NE(strip, nullptr);
  // Drawn 10 px higher than its slot under the bubble: it overlaps the bubble.
  EXPECT_EQ(strip->geometry().top(),
            row(0)->bubbleRect().bottom() + 1 - MessageRowW::kReactionLift);
  EXPECT_GE(row(0)->height(), strip->geometry().bottom() + 1);
  tap(strip, {1, 1});
  flush();
  EXPECT_FALSE(m->detailsShown);
}

// Every reaction chip, its emoji and its count lie whole inside the chip's own row (a view is
// clipped to its parents), clear of the neighbouring rows, for own and others' messages.
TEST_F(MessageRowTest, ReactionChipsLieWholeInsideTheirRow) {
  auto newest = message(clock, *channel, "me-uuid", 3, MsgType::text, "mine");
  newest->reactions = MsgDataUI::Reactions{{"\U0001F44D", {"ann-uuid", "bob-uuid"}}};
  auto middle = message(clock, *channel, "ann-uuid", 2, MsgType::text, "hers");
  middle->reactions =
      MsgDataUI::Reactions{{"\U0001F602", {"me-uuid"}}, {"\u2764\uFE0F", {"bob-uuid"}}};
  auto oldest = message(clock, *channel, "bob-uuid", 1, MsgType::text, "his");
  notify->setList({newest, middle, oldest});
  open();
  for (size_t i : {size_t{0}, size_t{1}}) {
    MessageRowW* r = row(i);
    ASSERT_NE(r, nullptr);
    const QRect rowRect = r->geometry();  // in the list's coordinates
    const auto chips = r->findChildren<QWidget*>(QStringLiteral("reaction-badge"));
    ASSERT_EQ(chips.size(), i == 0 ? 1 : 2);
    for (QWidget* chip : chips) {
      for (QWidget* part :
           {chip, chip->findChild<QWidget*>(QStringLiteral("reaction-badge-emoji")),
            chip->findChild<QWidget*>(QStringLiteral("reaction-badge-count"))}) {
        ASSERT_NE(part, nullptr);
        SCOPED_TRACE(std::to_string(i) + " " + part->objectName().toStdString());
        EXPECT_TRUE(part->isVisible());
        // Whole inside every parent up to the row, so nothing of it is cut off.
        for (QWidget* w = part; w != r; w = w->parentWidget())
          EXPECT_TRUE(w->parentWidget()->rect().contains(w->geometry()))
              << w->objectName().toStdString();
        const QRect inList(part->mapTo(r->parentWidget(), QPoint(0, 0)), part->size());
        EXPECT_TRUE(rowRect.contains(inList));
        for (size_t other : {i - 1, i + 1}) {
          if (other > 2 || !row(other)) continue;
          EXPECT_FALSE(row(other)->geometry().intersects(inList)) << "row " << other;
        }
        // Its content fits: the label is at least as large as what it shows.
        if (auto* label = qobject_cast<QLabel*>(part)) {
          EXPECT_GE(label->height(), label->sizeHint().height());
          EXPECT_GE(label->width(), label->sizeHint().width());
        }
      }
    }
  }
}

class MessageRowTextTest : public MessageRowTest {
 protected:
  // A point on the first line of row `r`'s text, `chars` characters in.
  static QPoint textPoint(MessageRowW* r, const QString& before) {
    QFont font;
    font.setPixelSize(TextWidget::kTextPixelSize);
    const QFontMetricsF fm(font);
    const QPointF at = QPointF(r->bubbleRect().topLeft() + r->text()->textRect().topLeft()) +
                       QPointF(fm.horizontalAdvance(before) + 2, fm.height() / 2);
    return at.toPoint();
  }
  static void mouse(QWidget* w, QEvent::Type type, QPoint at, Qt::MouseButton button,
                    Qt::MouseButtons buttons) {
    QMouseEvent e(type, QPointF(at), QPointF(w->mapToGlobal(at)), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(w, &e);
  }
  static void drag(QWidget* w, QPoint from, QPoint to) {
    mouse(w, QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
    for (int step = 1; step <= 4; ++step) {
      mouse(w, QEvent::MouseMove, from + (to - from) * step / 4, Qt::NoButton, Qt::LeftButton);
    }
    mouse(w, QEvent::MouseButtonRelease, to, Qt::LeftButton, Qt::NoButton);
  }

  chat_test::ScopedFakeUrlOpener fake;
  const std::shared_ptr<chat_test::FakeUrlOpener>& opener = fake.opener;
};

// A tap on a link opens it; a drag over the text selects instead and opens nothing; neither
// flips the details; the menu copies the selection or the link.
TEST_F(MessageRowTextTest, LinkTapsSelectionAndTheTextMenu) {
  auto m = message(clock, *channel, "ann-uuid", 1, MsgType::text, "see www.x.org now");
  notify->setList({m});
  open();
  MessageRowW* r = row(0);
  ASSERT_NE(r, nullptr);
  ASSERT_NE(r->text(), nullptr);
  const QPoint onLink = textPoint(r, QStringLiteral("see www"));
  EXPECT_TRUE(r->keepsPress(onLink));
  tap(r, onLink);
  flush();
  ASSERT_EQ(opener->opened.size(), 1u);
  EXPECT_EQ(opener->opened[0], QUrl(QStringLiteral("https://www.x.org")));
  EXPECT_FALSE(m->detailsShown);

  ASSERT_EQ(row(0), r);
  drag(r, textPoint(r, QString()) - QPoint(2, 0), textPoint(r, QStringLiteral("see www.x.org")));
  flush();
  EXPECT_EQ(opener->opened.size(), 1u);
  EXPECT_EQ(r->text()->selectedText(), QStringLiteral("see www.x.org"));
  EXPECT_FALSE(m->detailsShown);

  std::unique_ptr<QMenu> menu(r->createTextMenu(onLink));
  QStringList labels;
  for (QAction* a : menu->actions()) labels << a->text();
  EXPECT_EQ(labels, (QStringList{QStringLiteral("Copy &Link Location"), QStringLiteral("&Copy"),
                                 QStringLiteral("Select All")}));
  menu->actions().at(1)->trigger();
  EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("see www.x.org"));
  menu->actions().at(0)->trigger();
  EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("https://www.x.org"));
  menu->actions().at(2)->trigger();
  EXPECT_EQ(r->text()->selectedText(), QStringLiteral("see www.x.org now"));
  // Away from a link: no link entry; without a selection, Copy is off.
  r->text()->clearSelection();
  menu.reset(r->createTextMenu(textPoint(r, QString())));
  ASSERT_EQ(menu->actions().size(), 2);
  EXPECT_FALSE(menu->actions().at(0)->isEnabled());
}

// A drag that starts on the text selects and leaves the list where it is; one that starts beside
// the bubble scrolls it, as before.
TEST_F(MessageRowTextTest, ADragOnTheTextSelectsAndADragBesideItScrolls) {
  fill(60);
  open();
  auto& scroll = *controller->scrollController;
  scroll.jumpTo(400);
  flush();
  MessageRowW* r = nullptr;
  for (const auto& [i, w] : column->list()->rowWidgets()) {
    auto* candidate = qobject_cast<MessageRowW*>(w);
    if (candidate && candidate->text() && w->geometry().top() > 100 && w->geometry().top() < 400) {
      r = candidate;
      break;
    }
  }
  ASSERT_NE(r, nullptr);
  const double before = scroll.pixels();
  const QPoint start = textPoint(r, QString());
  drag(r, start, start + QPoint(40, 0));
  flush();
  EXPECT_EQ(scroll.pixels(), before);
  EXPECT_TRUE(r->text()->hasSelection());

  const QPoint beside(r->width() - 4, r->bubbleRect().center().y());
  ASSERT_FALSE(r->keepsPress(beside));
  drag(r, beside, beside + QPoint(0, 40));
  flush();
  EXPECT_GT(scroll.pixels(), before + 20);  // pulled down: older rows come into view
}

// Notices drawn across the column carry no sender line: "Bob left the chat space" already says
// who. A message after a notice starts a new run and shows its sender again.
TEST_F(MessageRowTest, SystemNoticesCarryNoSenderLine) {
  notify->setList({
      message(clock, *channel, "bob-uuid", 1),                           // 0: after the notice
      message(clock, *channel, "bob-uuid", 2, MsgType::leave, ""),       // 1
      message(clock, *channel, "bob-uuid", 3, MsgType::deleted, ""),     // 2
      message(clock, *channel, "bob-uuid", 4, MsgType::emoji_large, "x"),  // 3: a message, named
  });
  open();
  const std::vector<bool> expected = {true, false, false, true};
  for (size_t i = 0; i < expected.size(); ++i) {
    ASSERT_NE(row(i), nullptr) << i;
    EXPECT_EQ(row(i)->headerShown(), expected[i]) << i;
  }
  const auto* leave = row(1)->findChild<QLabel*>(QStringLiteral("leave-row"));
  ASSERT_TRUE(leave);
  EXPECT_EQ(leave->text(), QStringLiteral("Bobby left the chat space"));
}

// A theme chosen while a chat is open: its rows are built again in the new colours, not left in
// the old ones until they scroll away.
TEST_F(MessageRowTest, RowsTakeTheNewThemeOnceItIsApplied) {
  const Theme before = ThemeFactory::current();
  ThemeFactory::apply(ThemeFactory::getTheme(ThemeOptions::vornel, false));
  notify->setList({message(clock, *channel, "me-uuid", 2, MsgType::text, "mine"),
                   message(clock, *channel, "ann-uuid", 1, MsgType::text, "hers")});
  open();
  QPointer<MessageRowW> old = row(0);
  ASSERT_TRUE(old);
  const QColor oldGround = old->text()->background();

  const Theme dark = ThemeFactory::getDarkTheme(ThemeOptions::retro, false);
  ThemeFactory::apply(dark);
  column->repaint();
  flush();
  for (size_t i : {size_t{0}, size_t{1}}) {
    ASSERT_NE(row(i), nullptr) << i;
    ASSERT_NE(row(i)->text(), nullptr) << i;
    EXPECT_EQ(row(i)->text()->background(),
              i == 0 ? dark.scheme.primaryContainer : dark.scheme.surfaceContainerHighest)
        << i;
  }
  EXPECT_NE(row(0)->text()->background(), oldGround);
  EXPECT_FALSE(old);  // the old row is gone, not kept beside its successor
  ThemeFactory::apply(before);
}

}  // namespace
