/*
 * Keeps the program's settings in an INI file behind one shared QSettings object. A path given to
 * setStorePath() counts from the next init(), and init() has to run before a key is read or
 * written, since access goes through prefs(), which throws until then. Numbers and flags are read
 * as text and parsed, and a value that does not parse is treated like a missing one. Some getters
 * write their default back, others only return it.
 */
#include "app/bloc/app_init_prefs.h"

#include <QtCore/QDir>
#include <QtCore/QStandardPaths>
#include <algorithm>
#include <stdexcept>

#include "core/async/clock.h"
#include "core/utilz/qlog.h"
#include "core/utilz/secret_fingerprint.h"
#include "core/utilz/whole_number.h"

namespace {

// A local static exists from its first use, so the path can be set before the rest is ready. An
// empty path means the default location.
QString& appInitPrefsPathOverride() {
  static QString path;
  return path;
}

void aipInfo(const QString& line) { Qlog::log().info(line.toStdString()); }

QString aipBoolText(bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); }

// A list as the log shows it: "[a, b]".
QString aipListText(const QStringList& items) {
  return QStringLiteral("[") + items.join(QStringLiteral(", ")) + QStringLiteral("]");
}

}  // namespace

AppInitPrefs& AppInitPrefs::instance() {
  static AppInitPrefs prefs;
  return prefs;
}

void AppInitPrefs::setStorePath(const QString& iniPath) { appInitPrefsPathOverride() = iniPath; }

QString AppInitPrefs::storePath() {
  if (!appInitPrefsPathOverride().isEmpty()) return appInitPrefsPathOverride();
  return QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation) +
         QStringLiteral("/app_init_prefs.ini");
}

void AppInitPrefs::init() {
  // On a repeated init() the pending writes of the old store go to disk before it is replaced, so
  // a new store on the same path can read them.
  if (prefs_) prefs_->sync();
  const QString path = storePath();
  prefs_ = std::make_unique<QSettings>(path, QSettings::IniFormat);
  // A store that cannot be read would hand out defaults and drop every write unnoticed.
  if (prefs_->status() == QSettings::AccessError) {
    // Dropping the object makes later access throw in prefs() instead of working on a store that
    // cannot be read.
    prefs_.reset();
    throw std::runtime_error("the preference store cannot be read: " + path.toStdString());
  }
}

void AppInitPrefs::sync() {
  if (prefs_) prefs_->sync();
}

QSettings& AppInitPrefs::prefs() {
  if (!prefs_) throw std::logic_error("AppInitPrefs read before init()");
  return *prefs_;
}

// A clock set in clock_ takes the place of the system clock, which makes the time test in
// canForceRefreshFcmToken() repeatable.
Clock& AppInitPrefs::clock() const { return clock_ ? *clock_ : Clock::system(); }

std::optional<qint64> AppInitPrefs::readInt(const char* key) {
  const QVariant value = prefs().value(QLatin1String(key));
  if (!value.isValid()) return std::nullopt;
  // Values loaded from an INI file arrive as text, while one set in this run may still be a
  // number; going through toString() handles both alike.
  const auto number = wholeNumber(value.toString().toStdString());
  if (!number) return std::nullopt;
  return static_cast<qint64>(*number);
}

// Accepts exactly "true" and "false". A stored "1" counts as missing, so isDarkTheme() would
// overwrite it with its default.
std::optional<bool> AppInitPrefs::readBool(const char* key) {
  const QVariant value = prefs().value(QLatin1String(key));
  if (!value.isValid()) return std::nullopt;
  const QString text = value.toString();
  if (text == QLatin1String("true")) return true;
  if (text == QLatin1String("false")) return false;
  return std::nullopt;
}

std::optional<double> AppInitPrefs::readDouble(const char* key) {
  const QVariant value = prefs().value(QLatin1String(key));
  if (!value.isValid()) return std::nullopt;
  bool ok = false;
  const double number = value.toString().toDouble(&ok);
  if (!ok) return std::nullopt;
  return number;
}

ThemeOptions AppInitPrefs::getTheme() {
  const auto stored = readInt("appTheme");
  std::optional<ThemeOptions> option;
  // The range is tested before the cast, because a large stored number could shrink into a valid
  // index: 4294967297 would turn into 1 as an int.
  if (stored && *stored >= 0 && *stored <= 4)
    option = themeOptionFromIndex(static_cast<int>(*stored));
  if (!option) {
    option = ThemeOptions::vornel;
    prefs().setValue(QStringLiteral("appTheme"), 0);
  }
  aipInfo(QStringLiteral("[AIP] getTheme: ") + toString(*option));
  return *option;
}

void AppInitPrefs::setTheme(ThemeOptions option) {
  prefs().setValue(QStringLiteral("appTheme"), themeOptionIndex(option));
  aipInfo(QStringLiteral("[AIP] setTheme: ") + toString(option));
}

bool AppInitPrefs::isDarkTheme() {
  // A missing or unreadable flag means dark, and that choice is stored, so later reads find it.
  auto dark = readBool("darkTheme");
  if (!dark) {
    dark = true;
    prefs().setValue(QStringLiteral("darkTheme"), true);
  }
  aipInfo(QStringLiteral("[AIP] isDarkTheme: ") + aipBoolText(*dark));
  return *dark;
}

void AppInitPrefs::setDarkTheme(bool dark) { prefs().setValue(QStringLiteral("darkTheme"), dark); }

bool AppInitPrefs::getUseThemeFont() {
  auto use = readBool("useThemeFont");
  if (!use) {
    use = false;
    prefs().setValue(QStringLiteral("useThemeFont"), false);
  }
  aipInfo(QStringLiteral("[AIP] getUseThemeFont: ") + aipBoolText(*use));
  return *use;
}

void AppInitPrefs::setUseThemeFont(bool use) {
  prefs().setValue(QStringLiteral("useThemeFont"), use);
  aipInfo(QStringLiteral("[AIP] setUseThemeFont: ") + aipBoolText(use));
}

double AppInitPrefs::getWindowWidth() {
  return readDouble("windowWidth").value_or(kDefaultWindowSide);
}

double AppInitPrefs::getWindowHeight() {
  return readDouble("windowHeight").value_or(kDefaultWindowSide);
}

QSize AppInitPrefs::getWindowSize() {
  // Each side falls back to the default by itself, then is rounded to whole pixels: 1279.6 becomes
  // 1280.
  return QSize(qRound(getWindowWidth()), qRound(getWindowHeight()));
}

void AppInitPrefs::setWindowSize(double width, double height) {
  prefs().setValue(QStringLiteral("windowWidth"), width);
  prefs().setValue(QStringLiteral("windowHeight"), height);
  // Written out at once, so the size does not depend on a later flush.
  prefs().sync();
  aipInfo(QStringLiteral("[AIP] setWindowSize: ") + QString::number(width) + QStringLiteral("x") +
          QString::number(height));
}

std::optional<QString> AppInitPrefs::getLastShownChangeLogVersion() {
  const QVariant value = prefs().value(QStringLiteral("lastChangelogVersion"));
  // No value means that no version was ever recorded, which a caller can tell from a stored empty
  // text.
  if (!value.isValid()) return std::nullopt;
  return value.toString();
}

void AppInitPrefs::setLastShownChangeLogVersion() {
  prefs().setValue(QStringLiteral("lastChangelogVersion"), QLatin1String(kChangelogVersion));
  aipInfo(QStringLiteral("[AIP] setLastShownChangeLogVersion: ") +
          QLatin1String(kChangelogVersion));
}

std::optional<bool> AppInitPrefs::getNotificationPermission() {
  // No default is filled in: an empty result tells the caller that no answer is stored, which
  // differs from a stored false.
  return readBool("notificationPermission");
}

std::vector<int> AppInitPrefs::getColumnChatSpacesListIndices() {
  std::vector<int> indices;
  // Entries are checked one by one, so a bad one is skipped and the rest survive: "2", "x", "-1",
  // "5" gives {2, 5}. A one-item list may come back from the file as a plain string, which
  // toStringList() turns into a list again.
  for (const QString& text : prefs().value(QStringLiteral("columnChatSpacesList")).toStringList()) {
    const auto number = wholeNumber(text.toStdString());
    if (number && *number >= 0 && *number <= std::numeric_limits<int>::max()) {
      indices.push_back(static_cast<int>(*number));
    }
  }
  return indices;
}

void AppInitPrefs::setColumnChatSpacesListIndices(std::vector<int> indices) {
  // std::unique removes only neighbours that are equal, so the sort has to come first: {5, 2, 5}
  // becomes {2, 5}. The caller's order is not kept.
  std::sort(indices.begin(), indices.end());
  indices.erase(std::unique(indices.begin(), indices.end()), indices.end());
  QStringList texts;
  for (int index : indices) texts << QString::number(index);
  prefs().setValue(QStringLiteral("columnChatSpacesList"), texts);
  aipInfo(QStringLiteral("[AIP] setColumnChatSpacesListIndices: ") + aipListText(texts));
}

QStringList AppInitPrefs::getColumnChannelUuids() {
  return prefs().value(QStringLiteral("columnChannels")).toStringList();
}

QString AppInitPrefs::columnChannelKey(const std::string& uuid) {
  // An empty uuid gives an empty key, and not the fingerprint of an empty text.
  return uuid.empty() ? QString() : QString::fromStdString(secretFingerprint(uuid));
}

void AppInitPrefs::setColumnChannelUuids(const QStringList& uuids) {
  // Unlike the chat space indices, this list is stored as given, with its order, repeats and empty
  // entries.
  prefs().setValue(QStringLiteral("columnChannels"), uuids);
  // A channel uuid is key material: the log names each column's channel by its fingerprint.
  QStringList shown;
  for (const QString& uuid : uuids) {
    // An empty entry stays empty in the log, so the positions still match the columns.
    shown << (uuid.isEmpty() ? uuid
                             : QString::fromStdString(secretFingerprint(uuid.toStdString())));
  }
  aipInfo(QStringLiteral("[AIP] setColumnChannelUuids: ") + aipListText(shown));
}

qint64 AppInitPrefs::getLastSplashVideoTS() { return readInt("lastSplashVideoTS").value_or(0); }

void AppInitPrefs::setLastSplashVideoTS(qint64 ms) {
  prefs().setValue(QStringLiteral("lastSplashVideoTS"), ms);
}

QString AppInitPrefs::getDirPathSuffix() {
  const QVariant value = prefs().value(QStringLiteral("yourmom"));
  // The default is only returned, not stored.
  return value.isValid() ? value.toString() : QString::fromLatin1(kDefaultDirSuffix);
}

qint64 AppInitPrefs::getTotalUnreadCount() {
  auto count = readInt("totalUnreadCount");
  if (!count) {
    count = 0;
    prefs().setValue(QStringLiteral("totalUnreadCount"), 0);
  }
  aipInfo(QStringLiteral("[AIP] getTotalUnreadCount: ") + QString::number(*count));
  return *count;
}

void AppInitPrefs::setTotalUnreadCount(qint64 count) {
  prefs().setValue(QStringLiteral("totalUnreadCount"), count);
  prefs().sync();
  aipInfo(QStringLiteral("[AIP] setTotalUnreadCount: ") + QString::number(count));
}

qint64 AppInitPrefs::getFcmTokenLastRefreshed() {
  return readInt("fcmTokenLastRefreshed").value_or(0);
}

bool AppInitPrefs::canForceRefreshFcmToken() {
  const qint64 last = getFcmTokenLastRefreshed();
  // Zero stands for "no refresh recorded", so the first refresh is allowed at once.
  if (last == 0) return true;
  // The division drops the rest: 3540000 ms is 59 minutes and is refused, 3600000 ms is 60 and is
  // allowed. If the clock was set back to before the last refresh, the difference is negative and
  // the answer is false.
  const qint64 minutes = (clock().nowMs() - last) / 60000;
  return minutes >= 60;
}

void AppInitPrefs::reset() {
  // Removes all keys but keeps the store open, so the getters go on working and return their
  // defaults.
  prefs().clear();
  prefs().sync();
}
