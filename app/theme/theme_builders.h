// The builders behind each ThemeOptions value. Each built theme sets the listed roles and
// component colours exactly and leaves the rest to its derived scheme; `themeFont` switches the
// family to "Courier". `hippieblue` comes from key colours and ignores the font flag.
#pragma once

#include "app/theme/theme.h"

inline const QString kThemeFontFamily = QStringLiteral("Courier");

Theme getCyberPindleLight(bool themeFont);
Theme getCyberPindleDark(bool themeFont);
Theme getHackerLightTheme(bool themeFont);
Theme getHackerDarkTheme(bool themeFont);
Theme getCyberpunkLightTheme(bool themeFont);
Theme getCyberpunkDarkTheme(bool themeFont);
Theme getRetroLightTheme(bool themeFont);
Theme getRetroDarkTheme(bool themeFont);

// Generated from key colours with comfortable density; both forms are built once and kept.
class AppThemeHippieBlue {
 public:
  static const Theme& light();
  static const Theme& dark();
};
