/*
 * Keeps the look in public fields and mirrors each change to AppInitPrefs, then emits changed() so
 * that listeners read the new values. init() loads the fields from the store, so the store must be
 * opened first.
 */
#include "app/bloc/app_notifier.h"

#include <exception>

#include "app/bloc/app_init_prefs.h"
#include "core/utilz/qlog.h"

AppNotifier::AppNotifier(AppInitPrefs& prefs, QObject* parent) : QObject(parent), prefs_(prefs) {}

void AppNotifier::init() {
  try {
    // All three values are read into locals before a field is assigned, so a read that throws
    // leaves the old look whole rather than half replaced.
    const ThemeOptions option = prefs_.getTheme();
    const AppThemeMode mode = prefs_.isDarkTheme() ? AppThemeMode::dark : AppThemeMode::light;
    const bool font = prefs_.getUseThemeFont();
    themeOption = option;
    themeMode = mode;
    useThemeFont = font;
    Qlog::log().fatal(("[AppNotifier] init() theme: " + toString(themeOption) + ", mode: " +
                       (themeMode == AppThemeMode::dark ? "ThemeMode.dark" : "ThemeMode.light") +
                       ", useThemeFont: " + (useThemeFont ? "true" : "false"))
                          .toStdString());
  } catch (const std::exception& e) {
    Qlog::log().error(std::string("[AppNotifier] init() error:\n") + e.what());
  }
  emit changed();
}

void AppNotifier::updateTheme(std::optional<ThemeOptions> option) {
  if (!option || *option == themeOption) return;
  themeOption = *option;
  prefs_.setTheme(themeOption);
  useThemeFont = true;
  prefs_.setUseThemeFont(true);
  if (recolourOwnAvatars) recolourOwnAvatars();
  emit changed();
}

void AppNotifier::updateThemeMode(AppThemeMode mode) {
  // Stored first: if that throws, the field keeps its value and no signal goes out.
  prefs_.setDarkTheme(mode == AppThemeMode::dark);
  themeMode = mode;
  emit changed();
}

void AppNotifier::updateUseThemeFont(bool use) {
  prefs_.setUseThemeFont(use);
  useThemeFont = use;
  emit changed();
}
