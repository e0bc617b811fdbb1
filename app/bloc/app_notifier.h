// The look of the application: theme option, dark or light, and whether the theme's own font is
// used. The root view rebuilds the application whenever it notifies.
#pragma once

#include <QtCore/QObject>
#include <functional>
#include <optional>

#include "app/theme/theme_options.h"

class AppInitPrefs;

enum class AppThemeMode { dark, light };

class AppNotifier : public QObject {
  Q_OBJECT
 public:
  explicit AppNotifier(AppInitPrefs& prefs, QObject* parent = nullptr);

  ThemeOptions themeOption = ThemeOptions::vornel;
  AppThemeMode themeMode = AppThemeMode::dark;
  bool useThemeFont = false;

  // Gives every chat space's own member a new avatar colour; set by the application state,
  // which owns the chat-space list.
  std::function<void()> recolourOwnAvatars;

  // Takes the stored look and notifies, also when reading failed.
  void init();
  // None or the option in force changes nothing. Another option is stored, switches the theme's
  // font on, recolours the own avatars and notifies.
  void updateTheme(std::optional<ThemeOptions> option);
  void updateThemeMode(AppThemeMode mode);
  void updateUseThemeFont(bool use);

 signals:
  void changed();

 private:
  AppInitPrefs& prefs_;
};
