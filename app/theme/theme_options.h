// The five themes a user can pick. The declared order is the index the preferences store.
#pragma once

#include <QtCore/QString>
#include <array>
#include <optional>

enum class ThemeOptions { vornel, hippieblue, hacker, cyberpunk, retro };

inline constexpr std::array<ThemeOptions, 5> kAllThemeOptions = {
    ThemeOptions::vornel, ThemeOptions::hippieblue, ThemeOptions::hacker, ThemeOptions::cyberpunk,
    ThemeOptions::retro};

inline int themeOptionIndex(ThemeOptions option) { return static_cast<int>(option); }

// The option stored under `index`, or none for an index outside the enumeration.
inline std::optional<ThemeOptions> themeOptionFromIndex(int index) {
  if (index < 0 || index >= static_cast<int>(kAllThemeOptions.size())) return std::nullopt;
  return kAllThemeOptions[static_cast<size_t>(index)];
}

// The value's bare name: "vornel", "hippieblue", ...
inline QString themeOptionName(ThemeOptions option) {
  switch (option) {
    case ThemeOptions::vornel:
      return QStringLiteral("vornel");
    case ThemeOptions::hippieblue:
      return QStringLiteral("hippieblue");
    case ThemeOptions::hacker:
      return QStringLiteral("hacker");
    case ThemeOptions::cyberpunk:
      return QStringLiteral("cyberpunk");
    case ThemeOptions::retro:
      return QStringLiteral("retro");
  }
  return QStringLiteral("vornel");
}

// The text form: "ThemeOptions.vornel".
inline QString toString(ThemeOptions option) {
  return QStringLiteral("ThemeOptions.") + themeOptionName(option);
}

// The label the settings page shows.
inline QString themeOptionLabel(ThemeOptions option) {
  switch (option) {
    case ThemeOptions::vornel:
      return QStringLiteral("Vornel");
    case ThemeOptions::hippieblue:
      return QStringLiteral("Hippie Blue");
    case ThemeOptions::hacker:
      return QStringLiteral("Hacker");
    case ThemeOptions::cyberpunk:
      return QStringLiteral("Cyberpunk");
    case ThemeOptions::retro:
      return QStringLiteral("Sunset Retro");
  }
  return QStringLiteral("Vornel");
}
