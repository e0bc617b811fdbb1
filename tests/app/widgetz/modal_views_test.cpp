// Sheets, dialogs and popup menus through the modal host.
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QLabel>

#include "app/widgetz/kit_button.h"
#include "app/widgetz/modal_host.h"
#include "app/widgetz/safe_area.h"
#include "app/widgetz/std_widgetz.h"
#include "app/widgetz/styled_popup_menu.h"
#include "app/widgetz/styled_sheet_container.h"
#include "tests/app/widgetz/kit_test_support.h"
#include "tests/core/async/run_task.h"

namespace {

using namespace std::chrono_literals;

// Its wish for a height of 1000 is more than the 600 px window holds, so the sheet's limit decides
// the height and not the content.
class TallContent final : public QWidget {
 public:
  QSize sizeHint() const override { return {300, 1000}; }
};

// A content whose size hint grows on demand, as a sheet's does when a section opens.
class GrowingContent final : public QWidget {
 public:
  QSize sizeHint() const override { return hint; }
  // The new hint is stored before `updateGeometry()`, which tells the parent that the hint is out
  // of date; without that call the parent would not learn of the change.
  void grow(QSize to) {
    hint = to;
    updateGeometry();
  }
  QSize hint{200, 100};
};

using ModalViewsTest = KitWindowTest;

// `placement` works from numbers alone, so no window is shown. The rows fit a menu 200 wide and 48
// per item plus 16 high: 3 items make 160, 12 make 592.
TEST(StyledPopupMenuPlacement, KeepsTheMenuInsideTheWindow) {
  struct Row {
    QPoint tap;
    int items;
    QPoint expected;
  };
  const QSize window(800, 600);
  // Left edge: 50 - 100 = -50, raised to 8. Right edge: 800 - 8 - 200 = 592. Low tap: 500 + 160 =
  // 660 passes 600, so the menu goes to 500 - 8 - 160 = 332. Twelve items fit neither below nor
  // above a tap at 100, and from 8 they end at exactly 600.
  const std::vector<Row> rows = {
      {{400, 100}, 3, {300, 100}},  // centred under the tap
      {{50, 100}, 3, {8, 100}},     // 50 from the left edge: starts 8 from it
      {{790, 100}, 3, {592, 100}},  // near the right edge: ends 8 from it
      {{400, 500}, 3, {300, 332}},  // 3 items (160 high) 100 above the bottom: opens above
      {{400, 100}, 12, {300, 8}},   // too tall both ways: held 8 from the top
  };
  for (const Row& r : rows) {
    EXPECT_EQ(StyledPopupMenu::placement(r.tap, window, r.items), r.expected)
        << r.tap.x() << "," << r.tap.y() << " n=" << r.items;
  }
  // Opening above ends 8 px above the tap.
  EXPECT_EQ(StyledPopupMenu::placement({400, 500}, window, 3).y() + 3 * 48 + 16, 500 - 8);
}

TEST_F(ModalViewsTest, PopupSitsWhereItsPlacementSaysAndRunsTheActionAfterClosing) {
  window->resize(800, 600);
  int ran = 0;
  // Starts as true, so the last check also fails if the action never writes to it.
  bool menuOpenDuringAction = true;
  std::vector<StyledMenuItem> items = {
      {{}, QStringLiteral("Edit"), [&] { ++ran; }},
      {{},
       QStringLiteral("Share"),
       [&] {
         ++ran;
         menuOpenDuringAction = !ModalHost::open(window.get()).isEmpty();
       }},
      {{}, QStringLiteral("Delete"), [&] { ++ran; }, true},
  };
  // The menu is already open when `show` returns; the task stands for the rest, up to the closing
  // and the action.
  auto task = StyledPopupMenu::show(window.get(), items, {790, 500});
  const auto open = ModalHost::open(window.get());
  ASSERT_EQ(open.size(), 1);
  QWidget* menu = open[0]->content();
  // For a tap at (790, 500) this is (592, 332): held back from the right edge and opened upwards.
  EXPECT_EQ(menu->geometry().topLeft(), StyledPopupMenu::placement({790, 500}, {800, 600}, 3));
  // `QRect::right()` is the last column inside the rectangle, so 1 is added to get the edge: 592 +
  // 200 = 792.
  EXPECT_EQ(menu->geometry().right() + 1, 800 - 8);
  EXPECT_EQ(menu->height(), 3 * 48 + 16);
  const auto rows = menu->findChildren<QAbstractButton*>();
  ASSERT_EQ(rows.size(), 3);
  EXPECT_EQ(rows[1]->text(), QStringLiteral("Share"));
  tap(rows[1]);
  EXPECT_EQ(ran, 0);  // not while the menu is still up
  // Running the task to its end is what lets the action happen. By then the host must list no open
  // modal, which the action itself records.
  vornel_test::runTask(std::move(task));
  EXPECT_EQ(ran, 1);
  EXPECT_FALSE(menuOpenDuringAction);

  // A tap on the barrier closes the menu and runs nothing.
  auto dismissed = StyledPopupMenu::show(window.get(), items, {100, 100});
  // The second menu covers x 8 to 208 and y 100 to 260, so this point lies well outside it and the
  // overlay takes the tap as one on its barrier.
  tap(ModalHost::open(window.get())[0], {790, 590});
  vornel_test::runTask(std::move(dismissed));
  EXPECT_EQ(ran, 1);
  EXPECT_TRUE(ModalHost::open(window.get()).isEmpty());
}

TEST_F(ModalViewsTest, SheetLayoutWithATopInset) {
  SafeArea::setInsets(window.get(), QMargins(0, 28, 0, 0));
  EXPECT_EQ(StdWidgetz::sheetMaxHeight(window.get()), 552);
  // The arguments after the rectangle are the top and bottom insets; the top one matches the 28
  // set on the window above.
  EXPECT_EQ(StyledSheetContainer::sheetArea(window->rect(), 28, 0).height(), 496);
  auto* content = new TallContent;
  auto task = StyledSheetContainer::show(window.get(), content);
  // The content is handed over and given a new parent, so the sheet is found through it. The cast
  // gives null if the parent is something else, and the assertion stops the test before it is
  // used.
  auto* sheet = qobject_cast<StyledSheetContainer*>(content->parentWidget());
  ASSERT_NE(sheet, nullptr);
  EXPECT_EQ(sheet->height(), 476);  // available 496 - 20; sheetMaxHeight (552) does not bind
  EXPECT_EQ(sheet->width(), 400);
  // A widget's own position is relative to its parent, so it is mapped to the window before it is
  // compared with the window's edges. With a width of 400 in 500, x is 50 and the middle 250.
  const QRect inWindow(sheet->mapTo(window.get(), QPoint(0, 0)), sheet->size());
  EXPECT_EQ(inWindow.bottom() + 1, 600);
  EXPECT_EQ(inWindow.x() + inWindow.width() / 2, 250);  // bottom centre
  // A modal is closed through its content, and the value given here travels to whoever awaits the
  // task.
  ModalHost::close(content, 7);
  // The optional tells the two endings apart: it holds a value after `close` and is empty after a
  // dismissal, so a caller need not reserve a special value.
  const std::optional<QVariant> result = vornel_test::runTask(std::move(task));
  ASSERT_TRUE(result);
  EXPECT_EQ(result->toInt(), 7);

  // A tap on the barrier dismisses: no value.
  auto dismissed = StyledSheetContainer::show(window.get(), new QLabel(QStringLiteral("x")));
  // The sheet sits at the bottom of the window and leaves its top free, so a tap at y = 20 lands
  // on the barrier.
  tap(ModalHost::open(window.get())[0], {250, 20});
  EXPECT_FALSE(vornel_test::runTask(std::move(dismissed)));
}

TEST_F(ModalViewsTest, SheetSlidesUpOnTheClock) {
  // `SetUp` turned animations to zero length; with that off they run on the fixture's clock and
  // move just when the test advances it.
  AnimationController::setZeroLength(false);
  auto* content = new TallContent;
  auto task = StyledSheetContainer::show(window.get(), content);
  QWidget* holder = ModalHost::open(window.get())[0]->content();
  // The resting place is read from `contentTarget()`, because the holder's own position changes
  // during the slide.
  const int target = ModalHost::open(window.get())[0]->contentTarget().top();
  EXPECT_EQ(holder->y(), 600);  // starts below the window
  // Part of the way through, the position just has to lie strictly between start and target, so
  // the check does not depend on the curve.
  clock.advance(150ms);
  EXPECT_GT(holder->y(), target);
  EXPECT_LT(holder->y(), 600);
  clock.advance(200ms);
  EXPECT_EQ(holder->y(), target);
  // Closing slides it out again before the opener hears of it.
  ModalHost::close(content, 1);
  // This runs queued work but moves no virtual time, so the slide has not advanced and the sheet
  // must still be there.
  drain();
  EXPECT_TRUE(holder->isVisible());
  // The time has to pass before the task is run: `runTask` is not given this clock, and the task
  // waits for the slide to end.
  clock.advance(400ms);
  EXPECT_TRUE(vornel_test::runTask(std::move(task)));
}

// The host lays its content out again when the content's size hint changes, not only when the
// window is resized.
TEST_F(ModalViewsTest, ContentThatGrowsIsLaidOutAgain) {
  auto* content = new GrowingContent;
  auto task = ModalHost::show(window.get(), content, {});
  drain();
  EXPECT_EQ(content->geometry(), QRect(150, 250, 200, 100));  // centred in 500 x 600
  content->grow({300, 400});
  // The new layout comes through the event queue, so the geometry is read after a drain. Centred
  // again: (500 - 300) / 2 = 100 and (600 - 400) / 2 = 100.
  drain();
  EXPECT_EQ(content->geometry(), QRect(100, 100, 300, 400));
  ModalHost::close(content, 1);
  EXPECT_TRUE(vornel_test::runTask(std::move(task)));
}

// Three ways out share two results: a dismissal through the barrier counts as "no", so callers get
// a plain bool and cannot tell the two apart.
TEST_F(ModalViewsTest, NoYesDialogGivesTrueOnlyForYes) {
  struct Row {
    const char* action;
    bool expected;
  };
  for (const Row& r : {Row{"yes", true}, Row{"no", false}, Row{"barrier", false}}) {
    SCOPED_TRACE(r.action);
    auto task = StdWidgetz::showNoYesDialog(window.get(), QStringLiteral("<b>Sure?</b>"),
                                            QStringLiteral("Keep"), QStringLiteral("Delete it"),
                                            QStringLiteral("Delete"));
    // `value(0)` gives null for an empty list where an index would be out of range, so a dialog
    // that did not open fails the assertion below.
    ModalOverlay* overlay = ModalHost::open(window.get()).value(0);
    ASSERT_NE(overlay, nullptr);
    auto* no = overlay->findChild<KitButton*>(QStringLiteral("DialogNo"));
    auto* yes = overlay->findChild<KitButton*>(QStringLiteral("DialogYes"));
    ASSERT_TRUE(no && yes);
    EXPECT_LT(no->x(), yes->x());  // "no" first
    EXPECT_EQ(no->text(), QStringLiteral("Keep"));
    // The message is shown as it stands, never as markup.
    bool plain = false;
    // The label is found by its text with the tags still in it. `plain` stays false when no label
    // matches, so a missing message fails as well as one in another format.
    for (auto* l : overlay->findChildren<QLabel*>()) {
      if (l->text() == QStringLiteral("<b>Sure?</b>")) plain = l->textFormat() == Qt::PlainText;
    }
    EXPECT_TRUE(plain);
    const QString action = QString::fromLatin1(r.action);
    if (action == "yes") tap(yes);
    if (action == "no") tap(no);
    // The dialog leaves the window's corner free, so (3, 3) belongs to the barrier.
    if (action == "barrier") tap(overlay, {3, 3});
    EXPECT_EQ(vornel_test::runTask(std::move(task)), r.expected);
  }
}

// The order is the reverse of the no/yes dialog, so code that looks for a button should use its
// object name and not its position. No texts are passed, so those checked here are the defaults.
TEST_F(ModalViewsTest, YesNoDialogPutsUpdateFirst) {
  auto task = StdWidgetz::showYesNoDialog(window.get());
  ModalOverlay* overlay = ModalHost::open(window.get()).value(0);
  ASSERT_NE(overlay, nullptr);
  auto* no = overlay->findChild<KitButton*>(QStringLiteral("DialogNo"));
  auto* yes = overlay->findChild<KitButton*>(QStringLiteral("DialogYes"));
  EXPECT_EQ(yes->text(), QStringLiteral("Update"));
  EXPECT_EQ(no->text(), QStringLiteral("Cancel"));
  EXPECT_LT(yes->x(), no->x());
  QStringList texts;
  for (auto* l : overlay->findChildren<QLabel*>()) texts << l->text();
  EXPECT_TRUE(texts.contains(QStringLiteral("Relay Already Exists")));
  EXPECT_TRUE(
      texts.contains(QStringLiteral("This relay is already in your app. Update its credentials?")));
  tap(yes);
  EXPECT_TRUE(vornel_test::runTask(std::move(task)));
}

TEST_F(ModalViewsTest, AModalRemovedWithItsWindowCompletesAsDismissed) {
  auto task = StdWidgetz::showNoYesDialog(window.get(), QStringLiteral("m"), QStringLiteral("n"),
                                          QStringLiteral("t"), QStringLiteral("y"));
  // The window goes while the dialog is open. The waiting task must still end, and with false, or
  // its opener would wait for ever.
  window.reset();
  EXPECT_FALSE(vornel_test::runTask(std::move(task)));
  window = std::make_unique<QWidget>();
}

TEST_F(ModalViewsTest, ProcessingButtonsTakeNoTaps) {
  int cancels = 0, mains = 0;
  auto actionRow = [&](bool processing, int y) {
    QWidget* row = StdWidgetz::sheetActionButtons(
        window.get(), processing, [&] { ++cancels; }, [&] { ++mains; }, {}, QStringLiteral("Save"));
    // `setParent` hides a widget, so the row has to be shown again after it.
    row->setParent(window.get());
    row->setGeometry(0, y, 400, 48);
    row->show();
    return row;
  };
  QWidget* busy = actionRow(true, 0);
  const auto buttons = busy->findChildren<KitButton*>();
  ASSERT_EQ(buttons.size(), 2);
  // Each button is tried twice: through the row at the button's place, then directly. `tap` sends
  // the event straight to its target without a hit test, so even a hidden button receives it and
  // has to refuse it by itself.
  for (auto* b : buttons) {
    EXPECT_FALSE(b->isVisible());
    tap(busy, b->geometry().center());
    tap(b);
  }
  EXPECT_EQ(cancels + mains, 0);
  // For real clicks this attribute makes the row pass the mouse through to what lies beneath.
  EXPECT_TRUE(busy->testAttribute(Qt::WA_TransparentForMouseEvents));

  QWidget* idle = actionRow(false, 100);
  const auto live = idle->findChildren<KitButton*>();
  ASSERT_EQ(live.size(), 2);
  EXPECT_EQ(live[0]->text(), QStringLiteral("Cancel"));
  EXPECT_EQ(live[0]->width(), live[1]->width());  // equal widths
  // `right()` is the last column inside the button, so another 1 comes off to give the true gap of
  // 16.
  EXPECT_EQ(live[1]->x() - live[0]->geometry().right() - 1, 16);
  tap(live[0]);
  tap(live[1]);
  EXPECT_EQ(cancels, 1);
  EXPECT_EQ(mains, 1);

  // A secondary button while processing shows its processing widget and ignores taps.
  int taps = 0;
  auto* spinner = new QLabel(QStringLiteral("..."));
  // The window becomes the parent further down, yet the pointer still owns the button: it is
  // deleted at the end of the test, before the window, and Qt then takes it off the parent's list.
  std::unique_ptr<KitButton> button(
      StdWidgetz::sheetSecondaryButton(window.get(), {}, QStringLiteral("Go"), [&] { ++taps; },
                                       {std::nullopt, std::nullopt, true, spinner, true}));
  button->setParent(window.get());
  button->show();
  EXPECT_EQ(button->height(), 48);
  EXPECT_TRUE(spinner->isVisible());
  tap(button.get());
  EXPECT_EQ(taps, 0);
  // The same button takes taps again once processing ends; it need not be built anew.
  button->setProcessing(false);
  tap(button.get());
  EXPECT_EQ(taps, 1);
}

}  // namespace
