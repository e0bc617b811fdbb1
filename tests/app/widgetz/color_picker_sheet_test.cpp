// The colour picker sheet: "Save" only with a selection, shuffling, the colour answered, the
// check mark's contrast and the palette of the mode.
#include "app/widgetz/color_picker_sheet.h"

#include <QtWidgets/QAbstractButton>
#include <algorithm>

#include "app/bloc/app_init_prefs.h"
#include "app/bloc/app_notifier.h"
#include "tests/app/proc/fake_bg_port.h"
#include "tests/app/widgetz/kit_test_support.h"

namespace {

// Drives the colour picker sheet the way a user does. Each sheet test starts the task that shows
// it, drains until the sheet can be found under the window, taps cells at their centres and clicks
// buttons, then spins until the task has ended and reads its answer. The contrast test needs no
// window and calls the static colour functions directly.
class ColorPickerTest : public KitWindowTest {
 protected:
  ColorPickerSheetContent* shownSheet() { return window->findChild<ColorPickerSheetContent*>(); }
  QPoint centreOf(ColorPickerSheetContent* sheet, int index) {
    return sheet->cellRect(index).center();
  }

  // Declared before the notifier, which is constructed from it; members initialise in declaration
  // order.
  AppInitPrefs prefs;
  AppNotifier notifier{prefs};
};

TEST_F(ColorPickerTest, SaveAnswersTheColourShownInTheSelectedCell) {
  notifier.themeMode = AppThemeMode::dark;
  auto run = vornel_test::startTask(showColorPickerSheet(notifier, window.get()));
  drain();
  ColorPickerSheetContent* sheet = shownSheet();
  ASSERT_NE(sheet, nullptr);
  // A copy, so the shuffle below cannot change what it is compared with.
  const auto before = sheet->colors();
  EXPECT_EQ(before, ThemeFactory::getColors128(notifier.themeOption, Brightness::dark));
  ASSERT_EQ(before.size(), 128u);
  EXPECT_FALSE(sheet->saveButton()->isEnabled());

  tap(sheet->grid(), centreOf(sheet, 5));
  tap(sheet->grid(), centreOf(sheet, 5));  // the same cell again keeps it
  EXPECT_EQ(sheet->selectedIndex(), std::optional<int>(5));
  EXPECT_TRUE(sheet->saveButton()->isEnabled());

  sheet->shuffleButton()->click();
  EXPECT_FALSE(sheet->selectedIndex().has_value());
  EXPECT_FALSE(sheet->saveButton()->isEnabled());
  // Sorting both lists removes the order, so a lost or doubled colour would still show up as a
  // difference.
  auto sortedBefore = before, sortedAfter = sheet->colors();
  std::sort(sortedBefore.begin(), sortedBefore.end());
  std::sort(sortedAfter.begin(), sortedAfter.end());
  EXPECT_EQ(sortedAfter, sortedBefore);  // the same 128 colours
  EXPECT_NE(sheet->colors(), before);    // in another order

  tap(sheet->grid(), centreOf(sheet, 37));
  // Read after the shuffle, so an answer looked up in the old order would not match unless both
  // orders agree at cell 37.
  const QColor shown = QColor::fromRgba(sheet->colors()[37]);
  sheet->saveButton()->click();
  ASSERT_TRUE(vornel_test::spinUntil([&] { return run->ended(); }));
  ASSERT_TRUE(run->value.has_value());
  EXPECT_EQ(*run->value, std::optional<QColor>(shown));
}

TEST_F(ColorPickerTest, CancelAnswersNothingAndTheLightModeHasTheLightPalette) {
  notifier.themeMode = AppThemeMode::light;
  auto run = vornel_test::startTask(showColorPickerSheet(notifier, window.get()));
  drain();
  ColorPickerSheetContent* sheet = shownSheet();
  ASSERT_NE(sheet, nullptr);
  EXPECT_EQ(sheet->colors(), ThemeFactory::getColors128(notifier.themeOption, Brightness::light));
  // Selects a cell first, so Cancel has a choice to discard.
  tap(sheet->grid(), centreOf(sheet, 0));
  sheet->cancelButton()->click();
  ASSERT_TRUE(vornel_test::spinUntil([&] { return run->ended(); }));
  ASSERT_TRUE(run->value.has_value());
  // The outer optional says the task delivered a result, the inner one whether a colour was
  // chosen.
  EXPECT_FALSE(run->value->has_value());
}

TEST(ColorPickerContrastTest, TheCheckMarkIsBlackOnLightColoursAndWhiteOnDarkOnes) {
  struct Case {
    QColor fill;
    QColor mark;
  };
  const Case cases[] = {
      {QColor(Qt::white), QColor(Qt::black)},
      {QColor(0xFF, 0xEB, 0x3B), QColor(Qt::black)},  // yellow, luminance about 0.8
      {QColor(0xBC, 0xBC, 0xBC), QColor(Qt::black)},  // just above 0.5
      {QColor(0xBA, 0xBA, 0xBA), QColor(Qt::white)},  // just below 0.5
      {QColor(0x1E, 0x88, 0xE5), QColor(Qt::white)},  // blue
      {QColor(Qt::black), QColor(Qt::white)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fill.name().toStdString());
    EXPECT_EQ(ColorPickerSheetContent::getContrastingColor(c.fill), c.mark);
  }
  // For a grey, luminance equals the linearised channel: 128/255 is about 0.502, and ((0.502 +
  // 0.055) / 1.055)^2.4 gives about 0.216. Skipping the gamma step would give 0.502.
  EXPECT_NEAR(ColorPickerSheetContent::relativeLuminance(QColor(0x80, 0x80, 0x80)), 0.2159, 1e-3);
}

}  // namespace
