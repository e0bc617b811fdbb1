// The UI's own small settings: the look, the window size, the chat-column layout, the data
// folder's suffix, the change-log and splash-video bookkeeping and the push badge total.
// They are read before the background worker exists and never sent to it.
//
// The store is an INI file (QSettings) in the user's configuration folder; tests point it at a
// file of their own. QSettings keeps every key in memory once opened: reads come from memory,
// writes change memory at once and reach the file later (or on `sync`). INI keeps no types, so
// each key is read back as text and parsed as its own type; a value that does not parse counts
// as missing.
#pragma once

#include <QtCore/QSettings>
#include <QtCore/QSize>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/theme/theme_options.h"

class Clock;

class AppInitPrefs {
 public:
  static constexpr const char* kChangelogVersion = "2025.11.30";
  static constexpr const char* kDefaultDirSuffix = "qex0";
  static constexpr double kDefaultWindowSide = 800;

  // The one instance of this worker, with the store unset until `init`.
  static AppInitPrefs& instance();

  // Where `init` opens the store: the default file in the user's configuration folder unless a
  // test (or the push handler's own context) names another.
  static void setStorePath(const QString& iniPath);
  static QString storePath();

  explicit AppInitPrefs(Clock* clock = nullptr) : clock_(clock) {}

  // Opens the store anew (a second call replaces the handle). Throws std::runtime_error, and
  // leaves the store unset, when the file cannot be read.
  void init();
  bool isOpen() const { return prefs_ != nullptr; }
  // Writes what is still only in memory to the file.
  void sync();

  ThemeOptions getTheme();
  void setTheme(ThemeOptions option);
  bool isDarkTheme();
  void setDarkTheme(bool dark);
  bool getUseThemeFont();
  void setUseThemeFont(bool use);

  double getWindowWidth();
  double getWindowHeight();
  QSize getWindowSize();
  void setWindowSize(double width, double height);

  std::optional<QString> getLastShownChangeLogVersion();
  void setLastShownChangeLogVersion();
  std::optional<bool> getNotificationPermission();

  std::vector<int> getColumnChatSpacesListIndices();
  void setColumnChatSpacesListIndices(std::vector<int> indices);
  QStringList getColumnChannelUuids();
  void setColumnChannelUuids(const QStringList& uuids);
  // How a column's chat space is stored there: its uuid is key material, so only its fingerprint
  // ("" for an empty column).
  static QString columnChannelKey(const std::string& uuid);

  qint64 getLastSplashVideoTS();
  void setLastSplashVideoTS(qint64 ms);
  QString getDirPathSuffix();

  qint64 getTotalUnreadCount();
  void setTotalUnreadCount(qint64 count);
  qint64 getFcmTokenLastRefreshed();
  // True when no refresh was recorded, or the last one is at least an hour old.
  bool canForceRefreshFcmToken();

  // Removes every key.
  void reset();

 private:
  QSettings& prefs();
  std::optional<qint64> readInt(const char* key);
  std::optional<bool> readBool(const char* key);
  std::optional<double> readDouble(const char* key);
  Clock& clock() const;

  Clock* clock_;
  std::unique_ptr<QSettings> prefs_;
};
