/*
 * Checks the preference store from both sides: through its getters and setters, and through the
 * raw INI file read with a separate QSettings. The fixture's tests work in a temporary folder of
 * their own. To plant a bad value, a test writes the file itself and calls init() again, which
 * loads it. The last test needs no store and covers how arguments become a data folder.
 */
#include "app/bloc/app_init_prefs.h"

#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <QtCore/QSettings>
#include <QtCore/QTemporaryDir>

#include "app/bloc/app_args.h"
#include "app/bloc/app_notifier.h"
#include "core/async/clock.h"
#include "core/qlog_capture.h"

namespace {

class AppInitPrefsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    // The path is static and init() reads it, so it must be set first. TearDown clears it because
    // the next test shares it.
    AppInitPrefs::setStorePath(path());
    prefs.init();
  }
  void TearDown() override { AppInitPrefs::setStorePath({}); }
  QString path() const { return dir.filePath("prefs.ini"); }
  // What another process reads from the file once the store has written it.
  QVariant onDisk(const QString& key) {
    prefs.sync();
    return QSettings(path(), QSettings::IniFormat).value(key);
  }

  QTemporaryDir dir;
  vornel_test::QlogCapture log;
  VirtualClock clock;
  AppInitPrefs prefs{&clock};
};

TEST_F(AppInitPrefsTest, EmptyStoreGivesTheProductLookAndWritesItBack) {
  AppNotifier notifier(prefs);
  int notified = 0;
  QObject::connect(&notifier, &AppNotifier::changed, [&] { ++notified; });
  notifier.init();
  EXPECT_EQ(notifier.themeOption, ThemeOptions::vornel);
  EXPECT_EQ(notifier.themeMode, AppThemeMode::dark);
  EXPECT_FALSE(notifier.useThemeFont);
  EXPECT_EQ(notified, 1);
  EXPECT_EQ(onDisk("appTheme").toString(), "0");
  EXPECT_EQ(onDisk("darkTheme").toString(), "true");
  EXPECT_EQ(onDisk("useThemeFont").toString(), "false");
  EXPECT_TRUE(log.contains("[AIP] getTheme: ThemeOptions.vornel"));
  EXPECT_TRUE(
      log.contains("[AppNotifier] init() theme: ThemeOptions.vornel, mode: ThemeMode.dark, "
                   "useThemeFont: false"));
}

TEST_F(AppInitPrefsTest, StoredThemeOutsideTheOptionsIsRepaired) {
  // One value past the options, one below them and one that is no number: each falls back to
  // vornel, and the file is rewritten with its number, 0.
  for (const char* stored : {"7", "-1", "x"}) {
    QSettings(path(), QSettings::IniFormat).setValue("appTheme", stored);
    prefs.init();
    EXPECT_EQ(prefs.getTheme(), ThemeOptions::vornel) << stored;
    EXPECT_EQ(onDisk("appTheme").toString(), "0") << stored;
  }
  prefs.setTheme(ThemeOptions::retro);
  prefs.init();
  EXPECT_EQ(prefs.getTheme(), ThemeOptions::retro);
}

TEST_F(AppInitPrefsTest, ChoosingAThemeSwitchesItsFontOnOnlyWhenItChanges) {
  AppNotifier notifier(prefs);
  notifier.init();
  int notified = 0, recoloured = 0;
  QObject::connect(&notifier, &AppNotifier::changed, [&] { ++notified; });
  notifier.recolourOwnAvatars = [&] { ++recoloured; };

  // Neither the current theme nor an absent one counts as a change, so the font flag, the file and
  // the listeners are left alone.
  notifier.updateTheme(ThemeOptions::vornel);
  notifier.updateTheme(std::nullopt);
  EXPECT_FALSE(notifier.useThemeFont);
  EXPECT_EQ(notified, 0);
  EXPECT_EQ(onDisk("useThemeFont").toString(), "false");

  notifier.updateTheme(ThemeOptions::hacker);
  EXPECT_EQ(notifier.themeOption, ThemeOptions::hacker);
  EXPECT_TRUE(notifier.useThemeFont);
  EXPECT_EQ(notified, 1);
  EXPECT_EQ(recoloured, 1);
  EXPECT_EQ(onDisk("appTheme").toString(), "2");
  EXPECT_EQ(onDisk("useThemeFont").toString(), "true");

  notifier.updateThemeMode(AppThemeMode::light);
  EXPECT_EQ(onDisk("darkTheme").toString(), "false");
  EXPECT_EQ(notified, 2);
}

TEST_F(AppInitPrefsTest, ColumnIndicesAreStoredSortedWithoutDuplicatesAndReadBackWhole) {
  prefs.setColumnChatSpacesListIndices({3, 1, 3});
  EXPECT_EQ(onDisk("columnChatSpacesList").toStringList(), (QStringList{"1", "3"}));
  EXPECT_TRUE(log.contains("[AIP] setColumnChatSpacesListIndices: [1, 3]"));

  // Only "2" and "0" are accepted: the minus sign, the fraction and the leading space in " 4" each
  // rule an entry out. The result stays 2, 0 because sorting happens on writing, not on reading.
  QSettings(path(), QSettings::IniFormat)
      .setValue("columnChatSpacesList", QStringList{"2", "x", "-1", "0", "1.5", " 4"});
  prefs.init();
  EXPECT_EQ(prefs.getColumnChatSpacesListIndices(), (std::vector<int>{2, 0}));
}

TEST_F(AppInitPrefsTest, ColumnChannelsAreLoggedByFingerprint) {
  prefs.setColumnChannelUuids({"k2m9ryqa6wzn4tfhj0sbx7pg", ""});
  EXPECT_EQ(prefs.getColumnChannelUuids(), (QStringList{"k2m9ryqa6wzn4tfhj0sbx7pg", ""}));
  for (const auto& line : log.lines())
    EXPECT_EQ(line.find("k2m9ryqa6wzn4tfhj0sbx7pg"), std::string::npos);
}

TEST_F(AppInitPrefsTest, DefaultsOfTheOtherKeys) {
  EXPECT_EQ(prefs.getWindowSize(), QSize(800, 800));
  EXPECT_EQ(prefs.getDirPathSuffix(), "qex0");
  EXPECT_FALSE(prefs.getLastShownChangeLogVersion());
  EXPECT_FALSE(prefs.getNotificationPermission());
  EXPECT_EQ(prefs.getLastSplashVideoTS(), 0);
  EXPECT_EQ(prefs.getTotalUnreadCount(), 0);
  // Nothing in this test set the count, so this 0 is the default written to the file.
  EXPECT_EQ(onDisk("totalUnreadCount").toString(), "0");

  prefs.setWindowSize(1024.5, 700);
  prefs.setLastShownChangeLogVersion();
  prefs.init();
  EXPECT_DOUBLE_EQ(prefs.getWindowWidth(), 1024.5);
  EXPECT_DOUBLE_EQ(prefs.getWindowHeight(), 700);
  EXPECT_EQ(prefs.getLastShownChangeLogVersion(), QString("2025.11.30"));

  prefs.reset();
  prefs.init();
  EXPECT_FALSE(prefs.getLastShownChangeLogVersion());
  EXPECT_EQ(prefs.getWindowSize(), QSize(800, 800));
}

TEST_F(AppInitPrefsTest, PushTokenRefreshWaitsAnHourAfterTheLastOne) {
  EXPECT_TRUE(prefs.canForceRefreshFcmToken());
  const qint64 now = clock.nowMs();
  // The limit is inclusive: 59 * 60000 + 59999 = 3599999 ms is one millisecond short of the hour
  // and refused, 3600000 ms is allowed. The negative age puts the last refresh five minutes in the
  // future, as after a clock set back, and is refused too.
  struct Case {
    qint64 agoMs;
    bool allowed;
  } cases[] = {{59 * 60000 + 59999, false}, {60 * 60000, true}, {-5 * 60000, false}};
  for (const auto& c : cases) {
    QSettings(path(), QSettings::IniFormat).setValue("fcmTokenLastRefreshed", now - c.agoMs);
    prefs.init();
    EXPECT_EQ(prefs.canForceRefreshFcmToken(), c.allowed) << c.agoMs;
  }
}

// A store whose file cannot be read fails to open instead of handing out defaults and dropping
// every write; a readable one opens again afterwards.
TEST_F(AppInitPrefsTest, UnreadableStoreFailsToOpen) {
  const QString folder = dir.filePath("prefs-folder.ini");
  ASSERT_TRUE(QDir().mkpath(folder));
  AppInitPrefs::setStorePath(folder);
  AppInitPrefs unreadable{&clock};
  EXPECT_THROW(unreadable.init(), std::runtime_error);
  EXPECT_FALSE(unreadable.isOpen());
  EXPECT_THROW(unreadable.getDirPathSuffix(), std::logic_error);

  AppInitPrefs::setStorePath(path());
  // The path is looked up at init() and not at construction, so the same object opens once the
  // path is good.
  unreadable.init();
  EXPECT_TRUE(unreadable.isOpen());
  EXPECT_EQ(unreadable.getDirPathSuffix(), "qex0");
}

// The value is all that follows the first equals sign, and a relative one is resolved against the
// folder passed in. The last non-empty option wins: an empty one neither sets nor clears a value,
// and the form with a space is not recognised. An absent option leaves no key at all.
TEST(ParseArgs, DataDirOption) {
  struct Case {
    QStringList args;
    QString dataDir;  // empty: absent
  } cases[] = {
      {{}, ""},
      {{"--dataDir=/srv/data=1"}, "/srv/data=1"},
      {{"--dataDir="}, ""},
      {{"--dataDir", "/x"}, ""},
      {{"--dataDir=/a", "--other", "--dataDir=/b"}, "/b"},
      {{"--dataDir=/a", "--dataDir="}, "/a"},
      {{"--dataDir=rel/dir"}, "/work/here/rel/dir"},
  };
  for (const auto& c : cases) {
    const auto parsed = parseArgs(c.args, "/work/here");
    EXPECT_EQ(parsed.value("dataDir"), c.dataDir) << c.args.join(' ').toStdString();
    EXPECT_EQ(parsed.contains("dataDir"), !c.dataDir.isEmpty());
  }
}

}  // namespace
