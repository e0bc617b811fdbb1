// Themes and 128-colour palettes for each ThemeOptions value, and the theme in force.
//
//   ThemeFactory::apply(ThemeFactory::getDarkTheme(ThemeOptions::retro, false));
//   const Theme& t = ThemeFactory::current();     // what the kit's views paint with
//   const auto& colors = ThemeFactory::getColors128(ThemeOptions::retro, Brightness::dark);
//
// Palettes are built on first use and shared for the process: callers never change them
// (`shuffleColors` returns a new list). Everything here runs on the UI thread.
#pragma once

#include <cstdint>

#include <QtCore/QMap>
#include <QtGui/QPalette>
#include <QtGui/QRgb>
#include <array>
#include <map>
#include <vector>

#include "app/theme/theme.h"
#include "app/theme/theme_options.h"

class ThemeFactory {
 public:
  using Palette = std::vector<QRgb>;
  using Anchors = std::array<QRgb, 8>;

  // The option's light / dark theme with the theme-font flag, without the tap ripple.
  static Theme getTheme(ThemeOptions option, bool themeFont);
  static Theme getDarkTheme(ThemeOptions option, bool themeFont);
  // No splash; a pressed control shows the primary colour at opacity 0.12.
  static Theme applySolidTapEffect(Theme theme);

  // Sets `theme` on the application (palette and style sheet) and makes it the theme in force.
  static void apply(const Theme& theme);
  // The theme in force: the last one applied, else the `vornel` light theme.
  static const Theme& current();
  // Counts the themes applied: what took its colours from `current()` at an older count
  // shows the look from before.
  static uint64_t generation();
  static QPalette palette(const Theme& theme);
  // The app bar's title style (else the large title style) in a colour that reads on the bar.
  static TextStyle appBarTitleStyle(const Theme& theme);
  // `c` as a style sheet colour. A colour a view must keep across theme changes goes in its
  // style sheet, not its palette: each new application style sheet gives every widget back the
  // palette it had when the previous one was set.
  static QString cssColor(const QColor& c);
  static QString styleSheet(const Theme& theme);

  // Palettes: option -> "light" / "dark" -> 128 colours.
  static const std::map<ThemeOptions, std::map<QString, Palette>>& colorPalettes();
  static const Palette& getColors128(ThemeOptions option, Brightness brightness);
  static Palette shuffleColors(const Palette& colors);

  static Palette generateColorGradient(const Anchors& anchors);
  // HSL interpolation at `e`: hue as a plain number (no wrap), alpha linear.
  static QRgb lerpColor(QRgb a, QRgb b, double e);
  static double easeInOutCubic(double t);

  static Palette generatePindleColors128Light();
  static Palette generatePindleColors128Dark();
  static Palette generateHippieBlueColors128Light();
  static Palette generateHippieBlueColors128Dark();
  static Palette generateHackerColors128Light();
  static Palette generateHackerColors128Dark();
  static Palette generateCyberpunkColors128Light();
  static Palette generateCyberpunkColors128Dark();
  static Palette generateRetroColors128Light();
  static Palette generateRetroColors128Dark();
};
