/*
 * Pins down the theme colours by comparing what ThemeFactory returns with tables of expected
 * numbers. The first tests cover the 128-colour palettes: their anchors, the easing and hue path
 * between them, and the shuffle. The next ones build the light and dark themes, read single roles
 * out of them by name and compare these as hex text, with Hippie Blue tested apart from the table.
 * The last ones cover the option names and indexes, and what applying a theme does to the running
 * application. That final test is the one place here that changes process-wide state, so it puts
 * the earlier theme back.
 */
#include "app/theme/theme_factory.h"

#include <gtest/gtest.h>

#include <QtWidgets/QApplication>
#include <algorithm>
#include <functional>

#include "app/theme/hsl.h"
#include "app/theme/theme_builders.h"

namespace {

// Formats a colour as eight upper-case digits, AARRGGBB, so that results compare directly with the
// words in the tables and failures can be read. The zero padding matters when alpha is small:
// 0x1A00CED1 keeps eight digits and 0 becomes 00000000.
QString hex(QRgb c) { return QStringLiteral("%1").arg(c, 8, 16, QLatin1Char('0')).toUpper(); }

// Eight anchors with 16 steps each make the 128 entries. Segment i starts exactly on anchor i at
// index i * 16, and the eighth segment runs from the last anchor back towards the first, so the
// palette can be cycled without a jump.
TEST(ThemePalettes, EveryPaletteHas128EntriesWithItsAnchorsEvery16) {
  struct Row {
    ThemeOptions option;
    Brightness brightness;
    // The order counts: position i is expected at palette index i * 16, so swapping two anchors is
    // a different palette.
    ThemeFactory::Anchors anchors;
  };
  // One row for each option and mode. Light and dark of an option share most anchors, so a dark
  // row can't be derived from its light one without looking: Hippie Blue differs only in the
  // fourth, FFFFFDD0 against FFFFFFFF, while retro differs in the fourth, seventh and eighth.
  const std::vector<Row> rows = {
      {ThemeOptions::vornel,
       Brightness::light,
       {0xFF1E90FF, 0xFF00FFFF, 0xFF20B2AA, 0xFF1F2A38, 0xFF4169E1, 0xFF87CEEB, 0xFF7FFFD4,
        0xFF4682B4}},
      {ThemeOptions::vornel,
       Brightness::dark,
       {0xFF1E90FF, 0xFF00FFFF, 0xFFB0E0E6, 0xFF4A6FA5, 0xFF4169E1, 0xFF87CEEB, 0xFF7FFFD4,
        0xFF4682B4}},
      {ThemeOptions::hippieblue,
       Brightness::light,
       {0xFF5E72E4, 0xFF825EE4, 0xFFCCCCFF, 0xFFFFFDD0, 0xFF4B0082, 0xFF11CDEF, 0xFFEE82EE,
        0xFFE6E6FA}},
      {ThemeOptions::hippieblue,
       Brightness::dark,
       {0xFF5E72E4, 0xFF825EE4, 0xFFCCCCFF, 0xFFFFFFFF, 0xFF4B0082, 0xFF11CDEF, 0xFFEE82EE,
        0xFFE6E6FA}},
      {ThemeOptions::hacker,
       Brightness::light,
       {0xFF00FF00, 0xFF00AA00, 0xFF32CD32, 0xFF008800, 0xFF228B22, 0xFF668368, 0xFF2E8B57,
        0xFF98FB98}},
      {ThemeOptions::hacker,
       Brightness::dark,
       {0xFF00FF00, 0xFF00AA00, 0xFF32CD32, 0xFF008800, 0xFF228B22, 0xFFF0F0E8, 0xFF2E8B57,
        0xFF98FB98}},
      {ThemeOptions::cyberpunk,
       Brightness::light,
       {0xFF00FFFF, 0xFFFF00FF, 0xFF0099FF, 0xFFBB00FF, 0xFFFF1493, 0xFF0A0A14, 0xFF8B00FF,
        0xFF440099}},
      {ThemeOptions::cyberpunk,
       Brightness::dark,
       {0xFF00FFFF, 0xFFFF00FF, 0xFF0099FF, 0xFFBB00FF, 0xFFFF1493, 0xFF7777F4, 0xFF8B00FF,
        0xFF440099}},
      {ThemeOptions::retro,
       Brightness::light,
       {0xFFFF6600, 0xFF0A2A4A, 0xFFFF7F50, 0xFFF3DFB7, 0xFF008080, 0xFF00AEEF, 0xFF847E69,
        0xFF003D3D}},
      {ThemeOptions::retro,
       Brightness::dark,
       {0xFFFF6600, 0xFF0A2A4A, 0xFFFF7F50, 0xFFF8DBA1, 0xFF008080, 0xFF00AEEF, 0xFF413101,
        0xFF013A3A}},
  };
  for (const Row& row : rows) {
    // Names the row in each failure below, which would otherwise show only an anchor index.
    SCOPED_TRACE(toString(row.option).toStdString() +
                 (row.brightness == Brightness::light ? " light" : " dark"));
    const auto& palette = ThemeFactory::getColors128(row.option, row.brightness);
    // Fatal on purpose: the checks below index up to 127 and would read out of range in a shorter
    // palette.
    ASSERT_EQ(palette.size(), 128u);
    for (size_t i = 0; i < 8; ++i) EXPECT_EQ(hex(palette[i * 16]), hex(row.anchors[i])) << i;
    // The last step stops one eased step short of A1: close to it, but not it.
    const QRgb last = palette[127];
    // Index 127 is step 15 of the eighth segment, so its linear position is 15/16. Eased, that is
    // 1 - (2 - 2 * 0.9375)^3 / 2 = 1 - 1/1024 = 0.9990234375. lerpColor takes the position already
    // eased, which is why the eased number is passed here.
    EXPECT_EQ(last, ThemeFactory::lerpColor(row.anchors[7], row.anchors[0], 0.9990234375));
    if (row.anchors[7] != row.anchors[0]) {
      const Hsl a = rgbToHsl(last), b = rgbToHsl(row.anchors[0]);
      // Only lightness is compared, on the 0 to 1 scale: 1/1024 of the way short of the first
      // anchor leaves a difference far below 0.02.
      EXPECT_LT(std::abs(a.l - b.l), 0.02);
    }
    // Every anchor is opaque, so interpolation must not bring in transparency anywhere between
    // them.
    for (QRgb c : palette) EXPECT_EQ(qAlpha(c), 255);
  }
}

// Hue is interpolated straight from one number to the other, even when the way through 0 is
// shorter. From 24 to 210 is 186 degrees directly and 174 through 0, and the direct way is
// expected, with (24 + 210) / 2 = 117 at the middle. Taking the shorter way would change the
// colours between such anchors but leave the anchors themselves correct, so the anchor test alone
// would not notice.
TEST(ThemePalettes, HueRunsWithoutWrapAndMatchesKnownEntries) {
  // Entry 8 is halfway through the first segment, 8/16 = 0.5, which easing leaves at 0.5. Between
  // the orange FFFF6600 and the navy FF0A2A4A that gives a green, the visible sign of the direct
  // hue path.
  EXPECT_EQ(hex(ThemeFactory::getColors128(ThemeOptions::retro, Brightness::dark)[8]),
            hex(0xFF129F0A));
  EXPECT_EQ(hex(ThemeFactory::getColors128(ThemeOptions::vornel, Brightness::dark)[8]),
            hex(0xFF0FC4FF));
  // 24 degrees to 210 degrees passes through 117, not through 0.
  EXPECT_NEAR(rgbToHsl(ThemeFactory::lerpColor(0xFFFF6600, 0xFF0A2A4A, 0.5)).h, 117, 1.0);
  // Exact comparison of doubles works here because 0, 0.5, 15/16 and 1 - 1/1024 are all exact in
  // binary. Other sample points may need a tolerance.
  EXPECT_EQ(ThemeFactory::easeInOutCubic(0), 0);
  EXPECT_EQ(ThemeFactory::easeInOutCubic(0.5), 0.5);
  EXPECT_EQ(ThemeFactory::easeInOutCubic(15.0 / 16), 0.9990234375);
  // Alpha is interpolated linearly and rounded to the nearest 8-bit value.
  EXPECT_EQ(qAlpha(ThemeFactory::lerpColor(0x00FF0000, 0xFFFF0000, 0.5)), 128);
}

// Callers get a reference to one list per option and mode, so anything that reordered it in place
// would change the palette for every other user. The shuffle therefore has to work on a copy.
TEST(ThemePalettes, SharedListsAndShuffleLeavesItsArgument) {
  for (ThemeOptions o : kAllThemeOptions) {
    for (Brightness b : {Brightness::light, Brightness::dark}) {
      const auto& first = ThemeFactory::getColors128(o, b);
      // Compares addresses, not contents: a second call must return the same object and not an
      // equal rebuilt one.
      EXPECT_EQ(&first, &ThemeFactory::getColors128(o, b));
    }
  }
  const auto& palette = ThemeFactory::getColors128(ThemeOptions::cyberpunk, Brightness::light);
  // A real copy, since `palette` is a reference to the shared list and would follow any change
  // made to it.
  const ThemeFactory::Palette before = palette;
  bool someOrderChanged = false;
  // A fair shuffle may return the original order by chance, so one changed order in three attempts
  // is enough, while the other checks must hold in each attempt.
  for (int attempt = 0; attempt < 3; ++attempt) {
    ThemeFactory::Palette shuffled = ThemeFactory::shuffleColors(palette);
    EXPECT_EQ(palette, before);
    ASSERT_EQ(shuffled.size(), 128u);
    someOrderChanged = someOrderChanged || shuffled != before;
    // Sorted copies are equal only when both hold the same colours equally often, so a lost, added
    // or repeated entry shows up whatever the order.
    auto a = shuffled, b = before;
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    EXPECT_EQ(a, b);
  }
  EXPECT_TRUE(someOrderChanged);
}

// The role of a theme named `key`, for the tables below.
QRgb themeValue(const Theme& t, const QString& key) {
  // Built on the first call and kept for later ones. Optional roles that are unset give an invalid
  // QColor, which reads as opaque black, FF000000; a row that lists another colour for such a role
  // therefore fails instead of dereferencing nothing.
  static const std::map<QString, std::function<QColor(const Theme&)>> roles = {
      {"primary", [](const Theme& x) { return x.scheme.primary; }},
      {"onPrimary", [](const Theme& x) { return x.scheme.onPrimary; }},
      {"secondary", [](const Theme& x) { return x.scheme.secondary; }},
      {"onSecondary", [](const Theme& x) { return x.scheme.onSecondary; }},
      {"tertiary", [](const Theme& x) { return x.scheme.tertiary.value_or(QColor()); }},
      {"onTertiary", [](const Theme& x) { return x.scheme.onTertiary; }},
      {"error", [](const Theme& x) { return x.scheme.error; }},
      {"onError", [](const Theme& x) { return x.scheme.onError; }},
      {"surface", [](const Theme& x) { return x.scheme.surface; }},
      {"onSurface", [](const Theme& x) { return x.scheme.onSurface; }},
      {"primaryContainer", [](const Theme& x) { return x.scheme.primaryContainer; }},
      {"onPrimaryContainer", [](const Theme& x) { return x.scheme.onPrimaryContainer; }},
      {"secondaryContainer", [](const Theme& x) { return x.scheme.secondaryContainer; }},
      {"onSecondaryContainer", [](const Theme& x) { return x.scheme.onSecondaryContainer; }},
      {"tertiaryContainer", [](const Theme& x) { return x.scheme.tertiaryContainer; }},
      {"onTertiaryContainer", [](const Theme& x) { return x.scheme.onTertiaryContainer; }},
      {"errorContainer", [](const Theme& x) { return x.scheme.errorContainer; }},
      {"onErrorContainer", [](const Theme& x) { return x.scheme.onErrorContainer; }},
      {"surfaceContainerHighest", [](const Theme& x) { return x.scheme.surfaceContainerHighest; }},
      {"surfaceContainerLow", [](const Theme& x) { return x.scheme.surfaceContainerLow; }},
      {"onSurfaceVariant", [](const Theme& x) { return x.scheme.onSurfaceVariant; }},
      {"outline", [](const Theme& x) { return x.scheme.outline; }},
      {"outlineVariant", [](const Theme& x) { return x.scheme.outlineVariant; }},
      {"shadow", [](const Theme& x) { return x.scheme.shadow; }},
      {"background", [](const Theme& x) { return x.scheme.background; }},
      {"onBackground", [](const Theme& x) { return x.scheme.onBackground; }},
      {"scaffold", [](const Theme& x) { return x.scaffoldBackground; }},
      {"button", [](const Theme& x) { return x.buttonColor.value_or(QColor()); }},
      {"appBar", [](const Theme& x) { return x.appBar.background; }},
      {"appBarIcons", [](const Theme& x) { return x.appBar.iconColor; }},
      {"navBackground", [](const Theme& x) { return x.bottomNav.background; }},
      {"navSelected", [](const Theme& x) { return x.bottomNav.selected; }},
      {"navUnselected", [](const Theme& x) { return x.bottomNav.unselected; }},
      {"fabForeground", [](const Theme& x) { return x.fab.foreground; }},
      {"fabBackground", [](const Theme& x) { return x.fab.background; }},
      {"divider", [](const Theme& x) { return x.divider ? x.divider->color : QColor(); }},
  };
  auto it = roles.find(key);
  // Reports a misspelt role without stopping, because gtest's fatal checks can't be used in a
  // function that returns a value. The 0 returned next then fails the caller's comparison as
  // 00000000.
  if (it == roles.end()) ADD_FAILURE() << "no role " << key.toStdString();
  return it == roles.end() ? 0 : it->second(t).rgba();
}

// One expected theme. A role left out of `values` is not checked at all, so a new role has to be
// added both to the rows and to the lookup in themeValue.
struct ThemeRow {
  const char* name;
  // A function and not a built Theme, so that each theme is built inside the loop, under the trace
  // that names its row.
  std::function<Theme()> build;
  const char* values;  // "role AARRGGBB ..."
  // Empty means that the theme sets no style of its own, and then only the standard size is
  // compared.
  std::optional<TextStyle> headline, body;
  TextStyle appBarTitle;
  // Empty is an expectation too: the theme must leave the elevation unset, which is not the same
  // as 0.
  std::optional<double> appBarElevation;
};

// The offset defaults to none, a glow centred on the text; the headline of the dark vornel theme
// passes {0, 2} to drop it by two.
TextShadow shadowOf(QRgb c, double opacity, double blur, QPointF offset = {}) {
  return TextShadow{withOpacity(QColor::fromRgba(c), opacity), offset, blur};
}
// fromRgba keeps the alpha byte, which QColor's constructor from a QRgb ignores. The body colour
// DD000000 needs it.
QColor argb(QRgb c) { return QColor::fromRgba(c); }
QColor argbAt(QRgb c, double o) { return withOpacity(argb(c), o); }

TEST(ThemeBuilders, EveryListedValueOfTheBuiltThemes) {
  // The names are more than labels: the ending "light" decides the expected brightness, and the
  // start "vornel dark" exempts a row from the no-divider check. Renaming a row changes what is
  // tested.
  const std::vector<ThemeRow> rows = {
      {"vornel light", [] { return ThemeFactory::getTheme(ThemeOptions::vornel, false); },
       "primary FF87CEEB secondary FF00CED1 tertiary FF0D1117 surface FFFFFFFF error FFCC0000 "
       "primaryContainer FF87CEEB onPrimaryContainer FF0D1117 secondaryContainer 1A00CED1 "
       "onSecondaryContainer FF0D1117 scaffold FFF0F8FF button FF87CEEB appBar FFFFFFFF "
       "appBarIcons FF87CEEB navBackground FFFFFFFF navSelected FF00CED1 navUnselected 800D1117 "
       "fabForeground FFFFFFFF fabBackground FF00CED1",
       TextStyle(argb(0xFF0D1117), 24, 700, 0.5), TextStyle(argbAt(0xFF0D1117, 0.87), 16, 400, 0.3),
       TextStyle(argb(0xFF0D1117), 20, 700, 0.5), 1},
      {"vornel dark", [] { return ThemeFactory::getDarkTheme(ThemeOptions::vornel, false); },
       "primary FF1E90FF secondary FF00FFFF tertiary FF00FFFF surface FF1C2128 error FFFF4444 "
       "primaryContainer FF1E90FF onPrimaryContainer FFFFFFFF secondaryContainer FF1C2128 "
       "onSecondaryContainer FFFFFFFF scaffold FF141820 button FF1E90FF appBar FF141820 "
       "appBarIcons FF00FFFF navBackground FF1C2128 navSelected FF00FFFF navUnselected 80FFFFFF "
       "fabForeground FF141820 fabBackground FF00FFFF divider 1A00FFFF",
       TextStyle(argb(0xFF1E90FF), 24, 700, 0.5, shadowOf(0xFF00FFFF, 0.4, 8, {0, 2})),
       TextStyle(argbAt(0xFFFFFFFF, 0.95), 16, 400, 0.3),
       TextStyle(argb(0xFFFFFFFF), 20, 700, 0.5, shadowOf(0xFF00FFFF, 0.3, 6)), 0},
      {"hacker light", [] { return ThemeFactory::getTheme(ThemeOptions::hacker, false); },
       "primary FF008800 onPrimary FFFFFFFF secondary FF00AA00 onSecondary FFFFFFFF "
       "tertiary FF996600 onTertiary FFFFFFFF error FFCC0000 onError FFFFFFFF surface FFFFFFFF "
       "onSurface DD000000 primaryContainer FFCCFFCC onPrimaryContainer FF003300 "
       "secondaryContainer FFAAFFAA onSecondaryContainer FF004400 tertiaryContainer FFFFCC99 "
       "onTertiaryContainer FF553300 errorContainer FFFFCCCC onErrorContainer FF660000 "
       "surfaceContainerHighest FFE8E8E0 onSurfaceVariant 8A000000 outline FF888888 "
       "outlineVariant FFCCCCCC shadow 42000000 background FFFFFFFF onBackground FF000000 "
       "scaffold FFF0F0E8 appBar FF008800 appBarIcons FF00FF00 navBackground FFFFFFFF "
       "navSelected FF008800 navUnselected 8A000000 fabForeground FFFFFFFF fabBackground FF00AA00",
       std::nullopt, std::nullopt, TextStyle(argb(0xFF00FF00), 20, 700, 1.5), 0},
      {"hacker dark", [] { return ThemeFactory::getDarkTheme(ThemeOptions::hacker, false); },
       "primary FF00FF00 onPrimary FF000000 secondary FF00CC00 onSecondary FF000000 "
       "tertiary FFCC8800 onTertiary FF000000 error FFFF0000 onError FF000000 surface FF0A0A0A "
       "onSurface FFE0E0E0 primaryContainer FF00AA00 onPrimaryContainer FF000000 "
       "secondaryContainer FF008800 onSecondaryContainer FFCCFFCC tertiaryContainer FF553300 "
       "onTertiaryContainer FFFFCC99 errorContainer FF660000 onErrorContainer FFFFCCCC "
       "surfaceContainerHighest FF1A1A1A onSurfaceVariant FFAAAAAA outline FF006600 "
       "outlineVariant FF333333 shadow FF000000 background FF121212 onBackground FFFFFFFF "
       "scaffold FF000000 appBar FF000000 appBarIcons FF00FF00 navBackground FF0A0A0A "
       "navSelected FF00FF00 navUnselected FF008800 fabForeground FF000000 fabBackground FF00CC00",
       std::nullopt, std::nullopt,
       TextStyle(argb(0xFF00FF00), 20, 700, 1.5, shadowOf(0xFF00FF00, 0.5, 4)), 0},
      {"cyberpunk light", [] { return ThemeFactory::getTheme(ThemeOptions::cyberpunk, false); },
       "primary FF0088AA secondary FFCC0099 tertiary FF7700CC surface FFFFFFFF error FFCC0099 "
       "scaffold FFF5F5FF button FF0088AA appBar FFFFFFFF appBarIcons FF0088AA "
       "navBackground FFFFFFFF navSelected FF0088AA navUnselected 8A000000 "
       "fabForeground FFFFFFFF fabBackground FFCC0099",
       TextStyle(argb(0xFF0088AA), 24, 700), TextStyle(argb(0xDD000000), 14),
       TextStyle(argb(0xFF0088AA), 20, 700), 2},
      {"cyberpunk dark", [] { return ThemeFactory::getDarkTheme(ThemeOptions::cyberpunk, false); },
       "primary FF00FFFF secondary FFFF00FF tertiary FFBB00FF surface FF1A1A2E error FFFF00FF "
       "scaffold FF0A0A14 button FF00FFFF appBar FF1A1A2E appBarIcons FF00FFFF "
       "navBackground FF1A1A2E navSelected FF00FFFF navUnselected 80FFFFFF "
       "fabForeground FFFFFFFF fabBackground FFFF00FF",
       TextStyle(argb(0xFF00FFFF), 24, 700, 0, shadowOf(0xFF00FFFF, 0.5, 8)),
       TextStyle(argbAt(0xFFFFFFFF, 0.9), 14),
       TextStyle(argb(0xFF00FFFF), 20, 500, 0, shadowOf(0xFF00FFFF, 0.5, 8)), std::nullopt},
      {"retro light", [] { return ThemeFactory::getTheme(ThemeOptions::retro, false); },
       "primary FFFF4D00 secondary FF001F3F tertiary FFFF8C33 surface FFF5F0E6 error FFCC0000 "
       "surfaceContainerLow FFECE5D4 primaryContainer FFFF4D00 onPrimaryContainer FFF5F0E6 "
       "secondaryContainer FF001F3F onSecondaryContainer FFF5F0E6 scaffold FFF5F0E6 "
       "button FFFF4D00 appBar FF001F3F appBarIcons FFFF4D00 navBackground FFF5F0E6 "
       "navSelected FFFF4D00 navUnselected 99001F3F fabForeground FFF5F0E6 fabBackground FFFF4D00",
       TextStyle(argb(0xFF001F3F), 24, 700, 1.0), TextStyle(argb(0xFF001F3F), 14, 400, 0.3),
       TextStyle(argb(0xFFF5F0E6), 20, 700, 1.2), 2},
      {"retro dark", [] { return ThemeFactory::getDarkTheme(ThemeOptions::retro, false); },
       "primary FFFF6600 secondary FF00AEEF tertiary FFF5F0E6 surface FF001F3F error FFFF4444 "
       "primaryContainer FFFF6600 onPrimaryContainer FF001F3F secondaryContainer FF001F3F "
       "onSecondaryContainer FFF5F0E6 scaffold FF0A2A4A button FFFF6600 appBar FF001F3F "
       "appBarIcons FFFF6600 navBackground FF001F3F navSelected FFFF6600 "
       "navUnselected 80F5F0E6 fabForeground FF001F3F fabBackground FFFF6600",
       TextStyle(argb(0xFFF5F0E6), 24, 700, 1.0, shadowOf(0xFFFF6600, 0.3, 6)),
       TextStyle(argbAt(0xFFF5F0E6, 0.95), 14, 400, 0.3),
       TextStyle(argb(0xFFF5F0E6), 20, 700, 1.2, shadowOf(0xFFFF6600, 0.4, 8)), 0},
  };
  for (const ThemeRow& row : rows) {
    SCOPED_TRACE(row.name);
    const Theme t = row.build();
    const QStringList parts = QString::fromLatin1(row.values).split(' ', Qt::SkipEmptyParts);
    // Guards parts[i + 1] below. It also catches a space forgotten where two string pieces join: a
    // colour and the next role then become one word and the count turns odd.
    ASSERT_EQ(parts.size() % 2, 0);
    for (qsizetype i = 0; i < parts.size(); i += 2) {
      // Non-fatal, so one run lists every role that differs, each with its name.
      EXPECT_EQ(hex(themeValue(t, parts[i])), parts[i + 1]) << parts[i].toStdString();
    }
    EXPECT_TRUE(t.material3);
    EXPECT_EQ(t.brightness, QString::fromLatin1(row.name).endsWith("light") ? Brightness::light
                                                                            : Brightness::dark);
    // Unset styles take the standard sizes.
    EXPECT_EQ(t.textTheme.headlineMedium.size, row.headline ? row.headline->size : 28);
    EXPECT_EQ(t.textTheme.bodyMedium.size, row.body ? row.body->size : 14);
    // The whole style is compared only when the row gives one; the hacker rows give none and stop
    // at the sizes 28 and 14 above.
    if (row.headline) {
      EXPECT_EQ(t.textTheme.headlineMedium, *row.headline);
    }
    if (row.body) {
      EXPECT_EQ(t.textTheme.bodyMedium, *row.body);
    }
    EXPECT_EQ(t.textTheme.titleLarge.size, 22);
    EXPECT_EQ(t.textTheme.titleMedium.size, 16);
    EXPECT_EQ(t.textTheme.titleMedium.weight, 500);
    EXPECT_EQ(t.textTheme.titleSmall.size, 14);
    EXPECT_EQ(t.textTheme.titleSmall.weight, 500);
    EXPECT_EQ(t.textTheme.bodyLarge.size, 16);
    EXPECT_EQ(t.appBar.titleStyle, row.appBarTitle);
    // Two empty optionals are equal, but an empty one never equals 0. So the dark cyberpunk theme
    // must leave the elevation unset, while the dark retro theme must set it to 0.
    EXPECT_EQ(t.appBar.elevation, row.appBarElevation);
    // Only the dark vornel theme has a divider, and its colour is already compared through the
    // "divider" role in its row.
    if (!QString::fromLatin1(row.name).startsWith("vornel dark")) {
      EXPECT_FALSE(t.divider);
    }
    // No ripple: pressed is primary at 0.12.
    EXPECT_FALSE(t.splash);
    EXPECT_EQ(t.splashColor.alpha(), 0);
    // This line ties the colour to the theme's own primary, whatever withOpacity does; the next
    // fixes the result, 0.12 * 255 = 30.6 rounded to 31, so a change in withOpacity's rounding
    // can't pass unnoticed.
    EXPECT_EQ(hex(t.highlightColor.rgba()), hex(withOpacity(t.scheme.primary, 0.12).rgba()));
    EXPECT_EQ(t.highlightColor.alpha(), 31);
  }
}

// Both themes are built with the font flag on, so that the empty font family checked below shows
// the flag being ignored and not merely unset.
TEST(ThemeBuilders, HippieBlueKeepsItsKeyColoursAndIgnoresTheFontFlag) {
  const Theme light = ThemeFactory::getTheme(ThemeOptions::hippieblue, true);
  EXPECT_EQ(hex(light.scheme.primary.rgba()), hex(0xFF6200EE));
  EXPECT_EQ(hex(light.scheme.secondary.rgba()), hex(0xFF03DAC6));
  EXPECT_EQ(hex(light.scheme.tertiary->rgba()), hex(0xFF03DAC6));
  EXPECT_EQ(hex(light.scheme.error.rgba()), hex(0xFFB00020));
  EXPECT_EQ(hex(light.scheme.onPrimary.rgba()), hex(0xFFFFFFFF));
  EXPECT_EQ(hex(light.scheme.onSecondary.rgba()), hex(0xFF000000));
  // Monochrome surfaces.
  EXPECT_EQ(light.scheme.surface.hslSaturation(), 0);
  EXPECT_EQ(light.density, VisualDensity::comfortable);
  const Theme dark = ThemeFactory::getDarkTheme(ThemeOptions::hippieblue, true);
  EXPECT_EQ(hex(dark.scheme.primary.rgba()), hex(0xFF669DB3));
  EXPECT_EQ(hex(dark.scheme.primaryContainer.rgba()), hex(0xFF078282));
  EXPECT_EQ(hex(dark.scheme.secondary.rgba()), hex(0xFFFC6E75));
  EXPECT_EQ(hex(dark.scheme.secondaryContainer.rgba()), hex(0xFF92001A));
  EXPECT_EQ(hex(dark.scheme.tertiary->rgba()), hex(0xFFF75F67));
  EXPECT_EQ(hex(dark.scheme.tertiaryContainer.rgba()), hex(0xFF580810));
  EXPECT_EQ(dark.brightness, Brightness::dark);
  for (const Theme& t : {light, dark}) {
    EXPECT_TRUE(t.fontFamily.isEmpty());
    EXPECT_EQ(hex(t.highlightColor.rgba()), hex(withOpacity(t.scheme.primary, 0.12).rgba()));
  }
  // Built once: the same values with the flag off.
  EXPECT_EQ(ThemeFactory::getTheme(ThemeOptions::hippieblue, false).scheme.primary,
            light.scheme.primary);
}

// Builds each option in both modes with the flag on and off. With it off the family must be empty
// for all of them, so no theme may bring in a font by itself.
TEST(ThemeBuilders, CourierFollowsTheFontFlagExceptForHippieBlue) {
  for (ThemeOptions o : kAllThemeOptions) {
    SCOPED_TRACE(toString(o).toStdString());
    const bool follows = o != ThemeOptions::hippieblue;
    for (bool dark : {false, true}) {
      const Theme on = dark ? ThemeFactory::getDarkTheme(o, true) : ThemeFactory::getTheme(o, true);
      const Theme off =
          dark ? ThemeFactory::getDarkTheme(o, false) : ThemeFactory::getTheme(o, false);
      EXPECT_EQ(on.fontFamily, follows ? QStringLiteral("Courier") : QString());
      EXPECT_TRUE(off.fontFamily.isEmpty());
    }
  }
}

// Three different texts or numbers stand for an option: toString carries the prefix
// "ThemeOptions.", the label is the spaced form, and the index counts from 0, with hacker at 2 and
// retro at 4. An index outside the range, 5 or -1, gives an empty optional and not a default, so
// callers have to handle it.
TEST(ThemeOptionsText, NamesIndexesAndLabels) {
  EXPECT_EQ(toString(ThemeOptions::vornel), QStringLiteral("ThemeOptions.vornel"));
  EXPECT_EQ(toString(ThemeOptions::hippieblue), QStringLiteral("ThemeOptions.hippieblue"));
  EXPECT_EQ(themeOptionIndex(ThemeOptions::retro), 4);
  EXPECT_EQ(themeOptionFromIndex(2), ThemeOptions::hacker);
  EXPECT_EQ(themeOptionFromIndex(5), std::nullopt);
  EXPECT_EQ(themeOptionFromIndex(-1), std::nullopt);
  EXPECT_EQ(themeOptionLabel(ThemeOptions::hippieblue), QStringLiteral("Hippie Blue"));
}

// Applying reaches the application's palette, font and style sheet, so this test needs a running
// QApplication and leaves traces for later tests unless undone. The checks are non-fatal for that
// reason: a fatal one would return before the earlier theme is restored at the end.
TEST(ThemeApply, SetsThePaletteAndBecomesTheThemeInForce) {
  const Theme before = ThemeFactory::current();
  // Retro with the font flag on is used because it changes every part checked below: window
  // colour, highlight, font and pressed colour.
  const Theme retro = ThemeFactory::getDarkTheme(ThemeOptions::retro, true);
  ThemeFactory::apply(retro);
  EXPECT_EQ(ThemeFactory::current().scheme.primary, retro.scheme.primary);
  EXPECT_EQ(QApplication::palette().color(QPalette::Window), retro.scaffoldBackground);
  EXPECT_EQ(QApplication::palette().color(QPalette::Highlight), retro.scheme.primary);
  EXPECT_TRUE(QApplication::font().families().contains(QStringLiteral("Courier")));
  // The primary FFFF6600 in decimal, 255, 102, 0, with the pressed alpha of 31: the style sheet
  // has to be rebuilt from the theme being applied.
  EXPECT_TRUE(qApp->styleSheet().contains(QStringLiteral("rgba(255, 102, 0, 31)")));
  // A second theme with the flag off shows that applying replaces the font instead of adding to
  // it; Courier must not linger from the first.
  ThemeFactory::apply(ThemeFactory::getTheme(ThemeOptions::vornel, false));
  EXPECT_FALSE(QApplication::font().families().contains(QStringLiteral("Courier")));
  // Restores the theme saved at the start, since the one in force is shared by the whole process.
  ThemeFactory::apply(before);
}

}  // namespace
