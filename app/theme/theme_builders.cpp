/*
 * Builds the light and dark Theme values that ThemeFactory picks from. The seeded builders start
 * from themeFrame, which derives a complete scheme, then overwrite the roles and component colours
 * they fix and end with themeFinish, which colours the remaining text styles. The hacker pair
 * passes a full role table through hackerFrame instead, and the hippie pair derives its components
 * from a finished scheme. Order matters throughout: a derived scheme must exist before roles are
 * replaced, and themeFinish must come after the last change to onSurface.
 */
#include "app/theme/theme_builders.h"

#include "app/theme/seed_scheme.h"

namespace {

// Goes through fromRgba because the QColor constructor that takes a QRgb ignores its alpha, and
// values such as 0x8A000000 need theirs.
QColor themeArgb(QRgb argb) { return QColor::fromRgba(argb); }
// The opacity replaces the alpha in `argb` rather than multiplying it: 0xFF00FFFF at 0.4 gets
// alpha 102.
QColor themeArgbAt(QRgb argb, double opacity) { return withOpacity(themeArgb(argb), opacity); }

// These are initialised at run time, as is kThemeFontFamily, so a static initialiser in another
// source file must not call the builders: it could run before them.
const QColor kThemeWhite = themeArgb(0xFFFFFFFF);
const QColor kThemeBlack = themeArgb(0xFF000000);
const QColor kThemeBlack87 = themeArgb(0xDD000000);
const QColor kThemeBlack54 = themeArgb(0x8A000000);

// The common frame of a built theme: brightness, a scheme (derived from `seed` unless the caller
// replaces it), the font flag, and the unset text styles coloured for the scheme.
Theme themeFrame(Brightness brightness, QRgb seed, bool themeFont) {
  Theme t;
  t.brightness = brightness;
  // Every role has a value from here on, so a builder that skips one keeps a tone of the seed and
  // not of the primary it may set later. The scheme's background was also copied from the derived
  // surface, so replacing surface alone leaves background as it was.
  t.scheme = schemeFromKeys(keysFromSeed(seed), brightness);
  if (themeFont) t.fontFamily = kThemeFontFamily;
  return t;
}

// Colours every text style that the theme did not set with the scheme's on-surface colour.
void themeFinish(Theme& t, bool headlineSet, bool bodySet) {
  const QColor on = t.scheme.onSurface;
  // The flags protect a colour the builder chose. Passing false for a style it did set would
  // replace that colour, though its size, weight and shadow would stay.
  if (!headlineSet) t.textTheme.headlineMedium.color = on;
  if (!bodySet) t.textTheme.bodyMedium.color = on;
  // These four have no flag: a colour given to them before this call is lost, so a builder that
  // wants its own must set it afterwards.
  for (TextStyle* s : {&t.textTheme.titleLarge, &t.textTheme.titleMedium, &t.textTheme.titleSmall,
                       &t.textTheme.bodyLarge}) {
    s->color = on;
  }
}

TextStyle themeText(QColor color, double size, int weight = 400, double spacing = 0,
                    std::optional<TextShadow> shadow = std::nullopt) {
  return TextStyle{color, size, weight, spacing, shadow};
}

// Blur comes before offset here, the reverse of TextShadow's field order, so that a glow centred
// on the text can leave the offset out.
TextShadow themeShadow(QColor color, double blur, QPointF offset = {}) {
  return TextShadow{color, offset, blur};
}

}  // namespace

Theme getCyberPindleLight(bool themeFont) {
  Theme t = themeFrame(Brightness::light, 0xFF87CEEB, themeFont);
  ColorScheme& c = t.scheme;
  c.primary = themeArgb(0xFF87CEEB);
  c.secondary = themeArgb(0xFF00CED1);
  c.tertiary = themeArgb(0xFF0D1117);
  c.surface = kThemeWhite;
  c.error = themeArgb(0xFFCC0000);
  c.primaryContainer = themeArgb(0xFF87CEEB);
  c.onPrimaryContainer = themeArgb(0xFF0D1117);
  // A translucent tint with alpha 26 of 255, so what shows depends on the surface beneath it.
  c.secondaryContainer = themeArgbAt(0xFF00CED1, 0.1);
  c.onSecondaryContainer = themeArgb(0xFF0D1117);
  t.scaffoldBackground = themeArgb(0xFFF0F8FF);
  // Replaces the whole style, so the standard size of 28 gives way to 24 as well as the colour.
  t.textTheme.headlineMedium = themeText(themeArgb(0xFF0D1117), 24, 700, 0.5);
  t.textTheme.bodyMedium = themeText(themeArgbAt(0xFF0D1117, 0.87), 16, 400, 0.3);
  t.buttonColor = themeArgb(0xFF87CEEB);
  // The component structs are filled by position: background, elevation, icon colour and title
  // here; background, selected and unselected for the bottom bar. FabTheme differs in taking its
  // foreground first, so swapped colours would still compile.
  t.appBar = {kThemeWhite, 1, themeArgb(0xFF87CEEB),
              themeText(themeArgb(0xFF0D1117), 20, 700, 0.5)};
  t.bottomNav = {kThemeWhite, themeArgb(0xFF00CED1), themeArgbAt(0xFF0D1117, 0.5)};
  t.fab = {kThemeWhite, themeArgb(0xFF00CED1)};
  themeFinish(t, true, true);
  return t;
}

Theme getCyberPindleDark(bool themeFont) {
  Theme t = themeFrame(Brightness::dark, 0xFF1E90FF, themeFont);
  ColorScheme& c = t.scheme;
  c.primary = themeArgb(0xFF1E90FF);
  c.secondary = themeArgb(0xFF00FFFF);
  c.tertiary = themeArgb(0xFF00FFFF);
  c.surface = themeArgb(0xFF1C2128);
  c.error = themeArgb(0xFFFF4444);
  c.primaryContainer = themeArgb(0xFF1E90FF);
  c.onPrimaryContainer = kThemeWhite;
  // Same value as the surface, so this container does not stand out from it by colour.
  c.secondaryContainer = themeArgb(0xFF1C2128);
  c.onSecondaryContainer = kThemeWhite;
  t.scaffoldBackground = themeArgb(0xFF141820);
  t.textTheme.headlineMedium =
      themeText(themeArgb(0xFF1E90FF), 24, 700, 0.5,
                themeShadow(themeArgbAt(0xFF00FFFF, 0.4), 8, QPointF(0, 2)));
  t.textTheme.bodyMedium = themeText(withOpacity(kThemeWhite, 0.95), 16, 400, 0.3);
  t.buttonColor = themeArgb(0xFF1E90FF);
  t.appBar = {themeArgb(0xFF141820), 0, themeArgb(0xFF00FFFF),
              themeText(kThemeWhite, 20, 700, 0.5, themeShadow(themeArgbAt(0xFF00FFFF, 0.3), 6))};
  t.bottomNav = {themeArgb(0xFF1C2128), themeArgb(0xFF00FFFF), withOpacity(kThemeWhite, 0.5)};
  t.fab = {themeArgb(0xFF141820), themeArgb(0xFF00FFFF)};
  // ThemeFactory::styleSheet emits its QFrame rule only when a divider is set, and this is the one
  // builder here that sets it.
  t.divider = DividerTheme{themeArgbAt(0xFF00FFFF, 0.1), 1};
  themeFinish(t, true, true);
  return t;
}

namespace {
// Both hacker themes fill this by position with 25 values of one type, so the field order is the
// contract: a swapped pair compiles silently, and a missing value at the end becomes 0, a fully
// transparent black. A new field needs a value at the same place in both lists.
struct HackerRoles {
  QRgb primary, onPrimary, secondary, onSecondary, tertiary, onTertiary, error, onError;
  QRgb surface, onSurface, primaryContainer, onPrimaryContainer, secondaryContainer,
      onSecondaryContainer, tertiaryContainer, onTertiaryContainer, errorContainer,
      onErrorContainer, surfaceContainerHighest, onSurfaceVariant, outline, outlineVariant, shadow,
      background, onBackground;
};

// The hacker scheme is given role by role; the roles it does not list take tones of its primary.
Theme hackerFrame(Brightness brightness, const HackerRoles& r, bool themeFont) {
  // The frame contributes the brightness and the font; the assignments below replace each scheme
  // role it derived.
  Theme t = themeFrame(brightness, r.primary, themeFont);
  ColorScheme& c = t.scheme;
  c.primary = themeArgb(r.primary);
  c.onPrimary = themeArgb(r.onPrimary);
  c.secondary = themeArgb(r.secondary);
  c.onSecondary = themeArgb(r.onSecondary);
  c.tertiary = themeArgb(r.tertiary);
  c.onTertiary = themeArgb(r.onTertiary);
  c.error = themeArgb(r.error);
  c.onError = themeArgb(r.onError);
  c.surface = themeArgb(r.surface);
  c.onSurface = themeArgb(r.onSurface);
  c.primaryContainer = themeArgb(r.primaryContainer);
  c.onPrimaryContainer = themeArgb(r.onPrimaryContainer);
  c.secondaryContainer = themeArgb(r.secondaryContainer);
  c.onSecondaryContainer = themeArgb(r.onSecondaryContainer);
  c.tertiaryContainer = themeArgb(r.tertiaryContainer);
  c.onTertiaryContainer = themeArgb(r.onTertiaryContainer);
  c.errorContainer = themeArgb(r.errorContainer);
  c.onErrorContainer = themeArgb(r.onErrorContainer);
  c.surfaceContainerHighest = themeArgb(r.surfaceContainerHighest);
  c.onSurfaceVariant = themeArgb(r.onSurfaceVariant);
  c.outline = themeArgb(r.outline);
  c.outlineVariant = themeArgb(r.outlineVariant);
  c.shadow = themeArgb(r.shadow);
  c.background = themeArgb(r.background);
  c.onBackground = themeArgb(r.onBackground);
  // Without surface tones of its own, the scheme's lower containers stay on the surface.
  c.surfaceContainerLow = c.surface;
  // Reads the role assigned above, so it must stay after it. ThemeFactory::palette draws buttons
  // and tooltips in this tone, 0xFFE8E8E0 in the light theme.
  c.surfaceContainerHigh = c.surfaceContainerHighest;
  return t;
}
}  // namespace

Theme getHackerLightTheme(bool themeFont) {
  Theme t = hackerFrame(
      Brightness::light,
      {0xFF008800, 0xFFFFFFFF, 0xFF00AA00, 0xFFFFFFFF, 0xFF996600, 0xFFFFFFFF, 0xFFCC0000,
       0xFFFFFFFF, 0xFFFFFFFF, 0xDD000000, 0xFFCCFFCC, 0xFF003300, 0xFFAAFFAA, 0xFF004400,
       0xFFFFCC99, 0xFF553300, 0xFFFFCCCC, 0xFF660000, 0xFFE8E8E0, 0x8A000000, 0xFF888888,
       0xFFCCCCCC, 0x42000000, 0xFFFFFFFF, 0xFF000000},
      themeFont);
  t.scaffoldBackground = themeArgb(0xFFF0F0E8);
  // The title colour is a wish: this green on the bar's green has a contrast of about 3.4, under
  // kMinTextContrast, so ThemeFactory::appBarTitleStyle returns an adjusted colour.
  t.appBar = {themeArgb(0xFF008800), 0, themeArgb(0xFF00FF00),
              themeText(themeArgb(0xFF00FF00), 20, 700, 1.5)};
  t.bottomNav = {kThemeWhite, themeArgb(0xFF008800), kThemeBlack54};
  t.fab = {kThemeWhite, themeArgb(0xFF00AA00)};
  // Neither style was set above, so both keep their standard sizes, 28 and 14, and take onSurface,
  // here black with alpha 0xDD.
  themeFinish(t, false, false);
  return t;
}

Theme getHackerDarkTheme(bool themeFont) {
  Theme t = hackerFrame(
      Brightness::dark,
      {0xFF00FF00, 0xFF000000, 0xFF00CC00, 0xFF000000, 0xFFCC8800, 0xFF000000, 0xFFFF0000,
       0xFF000000, 0xFF0A0A0A, 0xFFE0E0E0, 0xFF00AA00, 0xFF000000, 0xFF008800, 0xFFCCFFCC,
       0xFF553300, 0xFFFFCC99, 0xFF660000, 0xFFFFCCCC, 0xFF1A1A1A, 0xFFAAAAAA, 0xFF006600,
       0xFF333333, 0xFF000000, 0xFF121212, 0xFFFFFFFF},
      themeFont);
  // The palette's window colour comes from this field and not from the scheme's background role,
  // which is 0xFF121212 in this theme.
  t.scaffoldBackground = kThemeBlack;
  t.appBar = {
      kThemeBlack, 0, themeArgb(0xFF00FF00),
      themeText(themeArgb(0xFF00FF00), 20, 700, 1.5, themeShadow(themeArgbAt(0xFF00FF00, 0.5), 4))};
  t.bottomNav = {themeArgb(0xFF0A0A0A), themeArgb(0xFF00FF00), themeArgb(0xFF008800)};
  t.fab = {kThemeBlack, themeArgb(0xFF00CC00)};
  themeFinish(t, false, false);
  return t;
}

Theme getCyberpunkLightTheme(bool themeFont) {
  Theme t = themeFrame(Brightness::light, 0xFF0088AA, themeFont);
  ColorScheme& c = t.scheme;
  // Roles not listed here remain tones of the seed. The secondary container, for instance, has the
  // seed's hue at 0.35 of its saturation, unrelated to the secondary set below.
  c.primary = themeArgb(0xFF0088AA);
  c.secondary = themeArgb(0xFFCC0099);
  c.tertiary = themeArgb(0xFF7700CC);
  c.surface = kThemeWhite;
  c.error = themeArgb(0xFFCC0099);
  t.scaffoldBackground = themeArgb(0xFFF5F5FF);
  t.textTheme.headlineMedium = themeText(themeArgb(0xFF0088AA), 24, 700);
  t.textTheme.bodyMedium = themeText(kThemeBlack87, 14);
  t.buttonColor = themeArgb(0xFF0088AA);
  t.appBar = {kThemeWhite, 2, themeArgb(0xFF0088AA), themeText(themeArgb(0xFF0088AA), 20, 700)};
  t.bottomNav = {kThemeWhite, themeArgb(0xFF0088AA), kThemeBlack54};
  t.fab = {kThemeWhite, themeArgb(0xFFCC0099)};
  themeFinish(t, true, true);
  return t;
}

Theme getCyberpunkDarkTheme(bool themeFont) {
  Theme t = themeFrame(Brightness::dark, 0xFF00FFFF, themeFont);
  ColorScheme& c = t.scheme;
  c.primary = themeArgb(0xFF00FFFF);
  c.secondary = themeArgb(0xFFFF00FF);
  c.tertiary = themeArgb(0xFFBB00FF);
  c.surface = themeArgb(0xFF1A1A2E);
  c.error = themeArgb(0xFFFF00FF);
  t.scaffoldBackground = themeArgb(0xFF0A0A14);
  t.textTheme.headlineMedium =
      themeText(themeArgb(0xFF00FFFF), 24, 700, 0, themeShadow(themeArgbAt(0xFF00FFFF, 0.5), 8));
  t.textTheme.bodyMedium = themeText(withOpacity(kThemeWhite, 0.9), 14);
  t.buttonColor = themeArgb(0xFF00FFFF);
  // With no elevation given the bar falls back to the standard one, unlike the light form, which
  // asks for 2.
  t.appBar = {
      themeArgb(0xFF1A1A2E), std::nullopt, themeArgb(0xFF00FFFF),
      themeText(themeArgb(0xFF00FFFF), 20, 500, 0, themeShadow(themeArgbAt(0xFF00FFFF, 0.5), 8))};
  t.bottomNav = {themeArgb(0xFF1A1A2E), themeArgb(0xFF00FFFF), withOpacity(kThemeWhite, 0.5)};
  t.fab = {kThemeWhite, themeArgb(0xFFFF00FF)};
  themeFinish(t, true, true);
  return t;
}

Theme getRetroLightTheme(bool themeFont) {
  Theme t = themeFrame(Brightness::light, 0xFFFF4D00, themeFont);
  ColorScheme& c = t.scheme;
  c.primary = themeArgb(0xFFFF4D00);
  c.secondary = themeArgb(0xFF001F3F);
  c.tertiary = themeArgb(0xFFFF8C33);
  c.surface = themeArgb(0xFFF5F0E6);
  c.error = themeArgb(0xFFCC0000);
  // Replaces the derived tone of 96; ThemeFactory::palette uses this role for alternate rows.
  c.surfaceContainerLow = themeArgb(0xFFECE5D4);
  c.primaryContainer = themeArgb(0xFFFF4D00);
  c.onPrimaryContainer = themeArgb(0xFFF5F0E6);
  c.secondaryContainer = themeArgb(0xFF001F3F);
  c.onSecondaryContainer = themeArgb(0xFFF5F0E6);
  t.scaffoldBackground = themeArgb(0xFFF5F0E6);
  t.textTheme.headlineMedium = themeText(themeArgb(0xFF001F3F), 24, 700, 1.0);
  t.textTheme.bodyMedium = themeText(themeArgb(0xFF001F3F), 14, 400, 0.3);
  t.buttonColor = themeArgb(0xFFFF4D00);
  t.appBar = {themeArgb(0xFF001F3F), 2, themeArgb(0xFFFF4D00),
              themeText(themeArgb(0xFFF5F0E6), 20, 700, 1.2)};
  t.bottomNav = {themeArgb(0xFFF5F0E6), themeArgb(0xFFFF4D00), themeArgbAt(0xFF001F3F, 0.6)};
  t.fab = {themeArgb(0xFFF5F0E6), themeArgb(0xFFFF4D00)};
  themeFinish(t, true, true);
  return t;
}

Theme getRetroDarkTheme(bool themeFont) {
  Theme t = themeFrame(Brightness::dark, 0xFFFF6600, themeFont);
  ColorScheme& c = t.scheme;
  c.primary = themeArgb(0xFFFF6600);
  c.secondary = themeArgb(0xFF00AEEF);
  c.tertiary = themeArgb(0xFFF5F0E6);
  c.surface = themeArgb(0xFF001F3F);
  c.error = themeArgb(0xFFFF4444);
  c.primaryContainer = themeArgb(0xFFFF6600);
  c.onPrimaryContainer = themeArgb(0xFF001F3F);
  // Equal to the surface, so only the text colour of the next role sets such a container apart.
  c.secondaryContainer = themeArgb(0xFF001F3F);
  c.onSecondaryContainer = themeArgb(0xFFF5F0E6);
  t.scaffoldBackground = themeArgb(0xFF0A2A4A);
  t.textTheme.headlineMedium =
      themeText(themeArgb(0xFFF5F0E6), 24, 700, 1.0, themeShadow(themeArgbAt(0xFFFF6600, 0.3), 6));
  t.textTheme.bodyMedium = themeText(themeArgbAt(0xFFF5F0E6, 0.95), 14, 400, 0.3);
  t.buttonColor = themeArgb(0xFFFF6600);
  t.appBar = {
      themeArgb(0xFF001F3F), 0, themeArgb(0xFFFF6600),
      themeText(themeArgb(0xFFF5F0E6), 20, 700, 1.2, themeShadow(themeArgbAt(0xFFFF6600, 0.4), 8))};
  t.bottomNav = {themeArgb(0xFF001F3F), themeArgb(0xFFFF6600), themeArgbAt(0xFFF5F0E6, 0.5)};
  t.fab = {themeArgb(0xFF001F3F), themeArgb(0xFFFF6600)};
  themeFinish(t, true, true);
  return t;
}

namespace {
// A theme made wholly from its scheme, as a theme generator makes one: components take the
// scheme's roles.
Theme hippieFromScheme(Brightness brightness, const ColorScheme& scheme) {
  Theme t;
  t.brightness = brightness;
  t.scheme = scheme;
  t.density = VisualDensity::comfortable;
  t.scaffoldBackground = scheme.surface;
  t.appBar = {scheme.surface, 0, scheme.onSurface, themeText(scheme.onSurface, 22)};
  t.bottomNav = {scheme.surfaceContainerHigh, scheme.primary, scheme.onSurfaceVariant};
  t.fab = {scheme.onPrimaryContainer, scheme.primaryContainer};
  themeFinish(t, false, false);
  return t;
}
}  // namespace

const Theme& AppThemeHippieBlue::light() {
  // The lambda runs once, on the first call, and later calls return the same object. The reference
  // stays valid until static objects are destroyed at exit; ThemeFactory copies the theme before
  // changing its tap colours.
  static const Theme theme = [] {
    // Higher contrast for the fixed colours and monochrome surfaces.
    ColorScheme c = schemeFromKeys({0xFF6200EE, 0xFF03DAC6, 0xFF03DAC6, 0xFFB00020, 0xFF6200EE},
                                   Brightness::light, true);
    // Puts the exact key back where the scheme holds its tone of 40. The containers keep their
    // derived tones of 90, and the surfaces are greys because of the flag above: tone 98 gives
    // 0xFFFAFAFA.
    c.primary = themeArgb(0xFF6200EE);
    c.onPrimary = kThemeWhite;
    c.secondary = themeArgb(0xFF03DAC6);
    c.onSecondary = kThemeBlack;
    c.tertiary = themeArgb(0xFF03DAC6);
    c.onTertiary = kThemeBlack;
    c.error = themeArgb(0xFFB00020);
    c.onError = kThemeWhite;
    return hippieFromScheme(Brightness::light, c);
  }();
  return theme;
}

const Theme& AppThemeHippieBlue::dark() {
  static const Theme theme = [] {
    // The generator's default dark error colour.
    const QRgb darkError = 0xFFFFB4AB;
    // The keys follow SchemeKeys' order, and the last repeats the primary. Without the monochrome
    // flag the surfaces keep its hue, down to the tone of 6 used for the dark surface.
    ColorScheme c = schemeFromKeys({0xFF669DB3, 0xFFFC6E75, 0xFFF75F67, darkError, 0xFF669DB3},
                                   Brightness::dark);
    c.primary = themeArgb(0xFF669DB3);
    c.primaryContainer = themeArgb(0xFF078282);
    // The derived "on" colour has the primary key's hue, so it is taken again from the container
    // that has just replaced the derived one. The other two containers below do the same.
    c.onPrimaryContainer = toneOf(0xFF078282, 90);
    c.secondary = themeArgb(0xFFFC6E75);
    c.secondaryContainer = themeArgb(0xFF92001A);
    c.onSecondaryContainer = toneOf(0xFF92001A, 90);
    c.tertiary = themeArgb(0xFFF75F67);
    c.tertiaryContainer = themeArgb(0xFF580810);
    c.onTertiaryContainer = toneOf(0xFF580810, 90);
    // Needed even though this is the error key: its own lightness is about 83.5, while the scheme
    // holds it at tone 80.
    c.error = themeArgb(darkError);
    return hippieFromScheme(Brightness::dark, c);
  }();
  return theme;
}
