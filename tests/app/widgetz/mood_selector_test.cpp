// The mood selector: its table's errors, the composer's "Select mood" entry, the grid and what a
// picked mood does to the composer.
#include "app/widgetz/mood_selector.h"

#include <QtGui/QAction>
#include <QtWidgets/QMenu>
#include <QtWidgets/QPlainTextEdit>
#include <stdexcept>

#include "tests/app/widgetz/chat_test_support.h"

namespace {

// Gives m0 up to m(n-1), so a label's number is its index; 0 gives an empty list.
QStringList msLabels(int n) {
  QStringList out;
  for (int i = 0; i < n; ++i) out << QStringLiteral("m%1").arg(i);
  return out;
}

// Turns the outcome of `f` into a text to compare. Just an exception of type `E` is caught, so one
// of an unrelated type escapes and fails the test, and a call that does not throw gives "no
// error", which matches none of the expected messages.
template <typename E, typename F>
std::string msWhat(F f) {
  try {
    f();
  } catch (const E& e) {
    return e.what();
  }
  return "no error";
}

TEST(MoodLabelStringsTest, TwelveLabelsOrAnErrorAndIndexesZeroToEleven) {
  const auto table = MoodLabelStrings::fromStringList(msLabels(12));
  EXPECT_EQ(table.alllabels(), msLabels(12));
  // A mood is a label with its emoji, so this checks that the last entries of both tables are
  // paired.
  EXPECT_EQ(table.getMoodLabel(11),
            MoodLabelStrings::Mood(QStringLiteral("m11"), QString::fromUcs4(U"\U0001F614")));
  // Empty, one short and one too many: a wrong count is refused when the table is built, not when
  // a mood is read.
  for (int n : {0, 11, 13}) {
    EXPECT_EQ(msWhat<std::invalid_argument>([&] { MoodLabelStrings::fromStringList(msLabels(n)); }),
              "labels must have exactly 12 elements")
        << n;
  }
  // The nearest indexes outside 0 to 11, one at each end.
  for (int i : {-1, 12}) {
    EXPECT_EQ(msWhat<std::out_of_range>([&] { table.getMoodLabel(i); }),
              "Index out of range for mood labels")
        << i;
  }
}

class MoodSelectorTest : public chat_test::ChatColumnTest {
 protected:
  // Takes the user's way in: builds the composer's menu, finds the entry by its text and triggers
  // it. The result is null when the entry is missing or the overlay slot holds no selector, so
  // callers must check it first.
  MoodSelectorWidget* openFromTheComposerMenu() {
    // The caller owns the menu. It is not shown; triggering the action is enough.
    std::unique_ptr<QMenu> menu(column->createComposerMenu());
    QAction* mood = nullptr;
    for (QAction* a : menu->actions())
      if (a->text() == QStringLiteral("Select mood")) mood = a;
    if (!mood) return nullptr;
    mood->trigger();
    flush();
    QWidget* content = column->overlaySlot()->content();
    return content ? content->findChild<MoodSelectorWidget*>() : nullptr;
  }
};

TEST_F(MoodSelectorTest, TheComposerMenuOpensThreeRowsOfFourInTableOrder) {
  open();
  MoodSelectorWidget* selector = openFromTheComposerMenu();
  ASSERT_NE(selector, nullptr);
  EXPECT_EQ(column->overlayType(), ChatOverlayType::moodSelector);
  EXPECT_EQ(selector->titleText(), QStringLiteral("Select one to start the day"));
  ASSERT_EQ(selector->moods().size(), 12u);
  const auto& labels = channel->style.data.texts;
  for (int i = 0; i < 12; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(selector->moods()[i].first.toStdString(), labels[i]);
    EXPECT_EQ(selector->moods()[i].second, MoodLabelStrings::emojis()[i]);
    const QRect cell = selector->cell(i)->geometry();
    // Integer division finds the first cell of the row: for i = 6 it is 4. Cell 6 must then share
    // the top of cell 4, lie right of cell 5 and below cell 2.
    const QRect rowStart = selector->cell(i / 4 * 4)->geometry();
    EXPECT_EQ(cell.top(), rowStart.top());  // same row as the row's first
    // The first column has no left neighbour and the first row none above, so these checks skip
    // them.
    if (i % 4) EXPECT_GT(cell.left(), selector->cell(i - 1)->geometry().left());
    if (i >= 4) EXPECT_GT(cell.top(), selector->cell(i - 4)->geometry().top());
  }
}

TEST_F(MoodSelectorTest, APickedMoodEndsTheComposerTextAndTakesTheFocus) {
  open();
  struct Case {
    QString before;
    int mood;
    QString after;
  };
  const Case cases[] = {
      {QStringLiteral("hi "), 0, QStringLiteral("hi bro!!!") + QString::fromUcs4(U"\U0001F929")},
      {QString(), 11, QStringLiteral("bbbrrroo") + QString::fromUcs4(U"\U0001F614")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mood);
    column->expandComposer();
    // `setPlainText` leaves the cursor at the start, so the checks below show that the mood goes
    // to the end of the text and takes the cursor along, instead of landing before "hi ".
    column->textField()->setPlainText(c.before);
    MoodSelectorWidget* selector = openFromTheComposerMenu();
    ASSERT_NE(selector, nullptr);
    tap(selector->cell(c.mood));
    flush();
    EXPECT_EQ(column->textField()->toPlainText(), c.after);
    // Both sides count UTF-16 units, in which the emoji takes two: "hi bro!!!" is 9, so the cursor
    // stands at 11.
    EXPECT_EQ(column->textField()->textCursor().position(), c.after.size());
    EXPECT_FALSE(column->textField()->textCursor().hasSelection());
    EXPECT_FALSE(column->textField()->hasFocus());
    EXPECT_EQ(column->overlayType(), ChatOverlayType::none);
  }
  // Picked while the composer is folded away: the text shows without the keyboard's focus.
  column->textField()->clear();
  column->collapseComposer();
  // Makes sure the field is really hidden first; otherwise finding it visible after the pick would
  // prove nothing.
  ASSERT_FALSE(column->textField()->isVisible());
  MoodSelectorWidget* selector = openFromTheComposerMenu();
  ASSERT_NE(selector, nullptr);
  tap(selector->cell(2));
  flush();
  EXPECT_TRUE(column->isComposerExpanded());
  EXPECT_TRUE(column->textField()->isVisible());
  EXPECT_FALSE(column->textField()->hasFocus());
}

}  // namespace
