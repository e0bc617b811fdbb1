// A complete look of the application: our own value, which ThemeFactory builds for each option
// and brightness and ThemeFactory::apply hands to Qt as a palette and one style sheet. The kit's
// views read their colours and text styles from the theme in force (ThemeFactory::current()).
#pragma once

#include <QtCore/QPointF>
#include <QtCore/QString>
#include <QtGui/QColor>
#include <QtGui/QFont>
#include <initializer_list>
#include <optional>

enum class Brightness { light, dark };

struct TextShadow {
  QColor color;
  QPointF offset;
  double blur = 0;
  bool operator==(const TextShadow&) const = default;
};

struct TextStyle {
  TextStyle() = default;
  TextStyle(QColor c, double sz, int w = 400, double spacing = 0,
            std::optional<TextShadow> sh = std::nullopt)
      : color(c), size(sz), weight(w), letterSpacing(spacing), shadow(sh) {}

  QColor color;
  double size = 14;          // logical pixels
  int weight = 400;          // 100..900
  double letterSpacing = 0;  // logical pixels
  std::optional<TextShadow> shadow;
  bool operator==(const TextStyle&) const = default;

  // The font of this style in `family` (empty: the application's default family).
  QFont font(const QString& family = {}) const;
};

struct ColorScheme {
  QColor primary, onPrimary, primaryContainer, onPrimaryContainer;
  QColor secondary, onSecondary, secondaryContainer, onSecondaryContainer;
  std::optional<QColor> tertiary;
  QColor onTertiary, tertiaryContainer, onTertiaryContainer;
  QColor error, onError, errorContainer, onErrorContainer;
  QColor surface, onSurface, onSurfaceVariant;
  QColor surfaceContainerLow, surfaceContainerHigh, surfaceContainerHighest;
  QColor outline, outlineVariant, shadow;
  QColor background, onBackground;
};

struct TextTheme {
  // Standard sizes for the styles a theme leaves unset.
  TextStyle headlineMedium{{}, 28};
  TextStyle titleLarge{{}, 22};
  TextStyle titleMedium{{}, 16, 500};
  TextStyle titleSmall{{}, 14, 500};
  TextStyle bodyLarge{{}, 16};
  TextStyle bodyMedium{{}, 14};
};

struct AppBarTheme {
  QColor background;
  std::optional<double> elevation;  // none: the standard elevation (0)
  QColor iconColor;
  TextStyle titleStyle;
};

struct BottomNavTheme {
  QColor background, selected, unselected;
};

struct FabTheme {
  QColor foreground, background;
};

struct DividerTheme {
  QColor color;
  double thickness = 1;
};

enum class VisualDensity { standard, comfortable };

struct Theme {
  Brightness brightness = Brightness::light;
  bool material3 = true;
  ColorScheme scheme;
  QString fontFamily;  // empty: the application's default family
  QColor scaffoldBackground;
  TextTheme textTheme;
  std::optional<QColor> buttonColor;  // the legacy button colour (text in primary)
  AppBarTheme appBar;
  BottomNavTheme bottomNav;
  FabTheme fab;
  std::optional<DividerTheme> divider;
  VisualDensity density = VisualDensity::standard;
  // Tap feedback: no ripple; a pressed control shows `highlightColor`.
  bool splash = true;
  QColor splashColor;
  QColor highlightColor;
};

// `c` with its opacity set to `opacity` (0..1).
QColor withOpacity(QColor c, double opacity);
// Relative luminance of the sRGB colour (channels linearised; 0.2126 R + 0.7152 G + 0.0722 B).
double relativeLuminance(const QColor& c);
// `top` drawn over the opaque `below`.
QColor composeOver(const QColor& top, const QColor& below);
// The contrast ratio of two opaque colours, 1 (same luminance) to 21 (black on white).
double contrastRatio(const QColor& a, const QColor& b);
// The least contrast at which link text still reads as text on its background.
inline constexpr double kMinLinkContrast = 3.0;
// The least contrast of any text against what it is drawn on.
inline constexpr double kMinTextContrast = 4.5;
// `wanted` where it reads at kMinTextContrast on each of the opaque `backgrounds`; else `wanted`
// (laid over the first background) moved towards black or white, no further than it takes, so
// its hue still shows; else black or white, whichever reads better on all of them.
QColor readableTextColor(const QColor& wanted, std::initializer_list<QColor> backgrounds);
// The colour links take on `background` (laid over `page`): `wanted` while it stands out from
// the background by kMinLinkContrast, else `text`, the background's own text colour (the link
// then stands apart by its underline alone), else black or white, whichever reads better.
QColor readableLinkColor(const QColor& wanted, const QColor& background, const QColor& page,
                         const QColor& text);
