// The store-key providers (key file, memory) and the choice between the secure credential
// store and the key file at start-up.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoro/QCoroTask>
#include <QtCore/QStandardPaths>
#include <filesystem>
#include <fstream>

#include "core/store_key/file_store_key_provider.h"
#include "core/store_key/keychain_store_key_provider.h"
#include "core/store_key/memory_store_key_provider.h"
#include "core/store_key/store_key_source.h"
#include "tests/core/async/run_task.h"
#include "tests/core/qlog_capture.h"
#include "tests/core/qt_test_app.h"

namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// A file that cannot be opened reads as an empty vector, not as an error, so a comparison with the
// bytes of a real key then fails.
std::vector<uint8_t> readBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// lstat looks at the path itself and does not follow a symbolic link. The mask drops the file type
// bits and keeps the permissions: a regular file with st_mode 0100600 gives 0600.
mode_t modeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0);
  return st.st_mode & 07777;
}

// Turns a refusal into its message, so that a test can match part of the text. A call that throws
// nothing gives an empty string, which no expected text matches; an exception of another type
// passes through and fails the test.
template <typename F>
std::string providerErrorOf(F f) {
  try {
    f();
  } catch (const StoreKeyProviderError& e) {
    return e.what();
  }
  return "";
}

// The members build on each other in declaration order: the temporary base, the key directory
// below it, the provider, then the key file's path. Only the base exists at first, so the first
// save also has to create the directories down to the key file.
class KeyFile : public ::testing::Test {
 protected:
  KeyFile() { vornel_test::qtApp(); }
  ~KeyFile() override { fs::remove_all(base_); }

  static std::string tempDir() {
    // mkdtemp writes the chosen name over the six X characters, so the template has to be a
    // writable array and not a string literal.
    char tmpl[] = "/tmp/vornel-storekey-XXXXXX";
    return ::mkdtemp(tmpl);
  }

  std::string base_ = tempDir();
  std::string dir_ = base_ + "/config/vornel";
  FileStoreKeyProvider provider_{QString::fromStdString(dir_)};
  std::string path_ = provider_.path().toStdString();
};

TEST_F(KeyFile, SavesOnceWithOwnerOnlyModeAndLoadsItBack) {
  EXPECT_FALSE(
      vornel_test::runTask(provider_.load()).has_value());  // nothing kept yet, directory missing
  const mode_t previous = ::umask(0);  // a careless umask must not widen the file
  const StoreKey key = StoreKey::random();
  vornel_test::runTask(provider_.save(key));
  ::umask(previous);

  // With the mask at 0 the system takes no permission bits away, so 0600 has to come from the
  // provider itself.
  EXPECT_EQ(modeOf(path_), 0600u);
  const std::vector<uint8_t> bytes = readBytes(path_);
  EXPECT_EQ(bytes, std::vector<uint8_t>(key.bytes().begin(), key.bytes().end()));
  // A second provider on the same directory shows that the key comes back from the disk and not
  // from something provider_ remembers.
  std::optional<StoreKey> loaded =
      vornel_test::runTask(FileStoreKeyProvider(QString::fromStdString(dir_)).load());
  ASSERT_TRUE(loaded.has_value());
  EXPECT_TRUE(*loaded == key);

  EXPECT_THAT(providerErrorOf([&] { vornel_test::runTask(provider_.save(StoreKey::random())); }),
              HasSubstr("never replaced"));
  EXPECT_EQ(readBytes(path_), bytes);
  // One entry is the key file alone: neither the first save nor the refused one leaves a temporary
  // file behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
}

// The cases run in order on one path, each starting from what the last one left: the mode cases
// change the same key file, the link takes its place, the directory replaces the link, and the
// short file replaces the directory. A case moved or added must clear whatever stands there before
// it.
TEST_F(KeyFile, RefusesAFileOthersCouldReachOrThatIsNotAPlainKeyFile) {
  vornel_test::runTask(provider_.save(StoreKey::random()));
  const std::vector<uint8_t> kept = readBytes(path_);
  struct Case {
    const char* what;
    std::function<void()> spoil;
    const char* error;
  };
  // The link will point to a complete copy of the key, so its content gives no reason for refusal
  // and only the link itself can.
  const std::string elsewhere = base_ + "/elsewhere";
  fs::copy_file(path_, elsewhere);
  const Case cases[] = {
      {"group readable", [&] { ::chmod(path_.c_str(), 0640); }, "open to other users (mode 0640)"},
      {"world readable", [&] { ::chmod(path_.c_str(), 0604); }, "open to other users (mode 0604)"},
      {"group writable", [&] { ::chmod(path_.c_str(), 0620); }, "open to other users (mode 0620)"},
      {"symbolic link",
       [&] {
         fs::remove(path_);
         fs::create_symlink(elsewhere, path_);
       },
       "symbolic link"},
      {"directory",
       [&] {
         fs::remove(path_);
         fs::create_directory(path_);
       },
       "not a regular file"},
      {"short",
       [&] {
         fs::remove_all(path_);
         // Five bytes where a key has 32. The chmod that follows matters: under a common umask of
         // 022 the new file would be 0644 and be refused for its mode before its length counted.
         std::ofstream(path_, std::ios::binary) << "short";
         ::chmod(path_.c_str(), 0600);
       },
       "damaged"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.spoil();
    // symlink_status does not follow the link, so the link and directory cases keep an empty
    // vector here and skip the comparison after the load.
    const auto before =
        fs::is_regular_file(fs::symlink_status(path_)) ? readBytes(path_) : std::vector<uint8_t>{};
    EXPECT_THAT(providerErrorOf([&] { vornel_test::runTask(provider_.load()); }),
                HasSubstr(c.error));
    if (fs::is_regular_file(fs::symlink_status(path_))) {
      EXPECT_EQ(readBytes(path_), before);
    }
    // Refused, never replaced either.
    EXPECT_FALSE(
        providerErrorOf([&] { vornel_test::runTask(provider_.save(StoreKey::random())); }).empty());
  }
  // A save that wrote through the link would have changed this target.
  EXPECT_EQ(readBytes(elsewhere), kept);
}

// Only root may give a file to another user. The mode stays 0600 after the change, so the owner is
// the one thing left to refuse.
TEST_F(KeyFile, RefusesAFileOfAnotherUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "changing a file's owner needs root";
  vornel_test::runTask(provider_.save(StoreKey::random()));
  ASSERT_EQ(::chown(path_.c_str(), 65534, 65534), 0);
  EXPECT_THAT(providerErrorOf([&] { vornel_test::runTask(provider_.load()); }),
              HasSubstr("another user"));
}

// Qt builds these paths from the application's name, so the application object has to exist first.
// Both data locations are checked because they can differ by platform, though on Linux they are
// the same folder.
TEST(KeyFileLocation, IsTheConfigurationDirectoryNotTheDataDirectory) {
  vornel_test::qtApp();
  const QString dir = FileStoreKeyProvider::defaultDirectory();
  EXPECT_EQ(dir, QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation));
  EXPECT_NE(dir, QStandardPaths::writableLocation(QStandardPaths::AppDataLocation));
  EXPECT_NE(dir, QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation));
}

// An empty result means that the store answered and holds no key; StoreKeyUnavailable means that
// it did not answer. The choice between two stores rests on this difference.
TEST(MemoryStoreKey, KeepsOneKeyAndCanPlayAnAbsentStore) {
  vornel_test::qtApp();
  MemoryStoreKeyProvider memory;
  EXPECT_FALSE(vornel_test::runTask(memory.load()).has_value());
  const StoreKey key = StoreKey::random();
  vornel_test::runTask(memory.save(key));
  EXPECT_TRUE(*vornel_test::runTask(memory.load()) == key);
  EXPECT_THAT(providerErrorOf([&] { vornel_test::runTask(memory.save(StoreKey::random())); }),
              HasSubstr("already holds"));
  EXPECT_TRUE(*memory.kept() == key);
  memory.setAvailable(false);
  EXPECT_THROW(vornel_test::runTask(memory.load()), StoreKeyUnavailable);
  EXPECT_THROW(vornel_test::runTask(memory.save(StoreKey::random())), StoreKeyUnavailable);
}

TEST(StoreKeyFromBytes, TakesExactlyThirtyTwoBytes) {
  EXPECT_FALSE(StoreKey::fromBytes(std::vector<uint8_t>(31, 1)).has_value());
  EXPECT_FALSE(StoreKey::fromBytes(std::vector<uint8_t>(33, 1)).has_value());
  ASSERT_TRUE(StoreKey::fromBytes(std::vector<uint8_t>(32, 1)).has_value());
  EXPECT_FALSE(StoreKey::random() == StoreKey::random());
}

// source_ works on the two providers themselves, so a test can switch or inspect them between
// calls to obtain(). They are declared before it because it is built from them.
class StoreKeyChoice : public ::testing::Test {
 protected:
  StoreKeyChoice() { vornel_test::qtApp(); }

  vornel_test::QlogCapture capture_;
  MemoryStoreKeyProvider secure_;
  MemoryStoreKeyProvider fallback_;
  StoreKeySource source_{secure_, fallback_};

  // Both texts have to be on the same line, so a message of a lower level with the same words does
  // not count.
  bool warned(const std::string& text) const {
    for (const auto& line : capture_.lines())
      if (line.find("[WARNING]") != std::string::npos && line.find(text) != std::string::npos)
        return true;
    return false;
  }
};

TEST_F(StoreKeyChoice, PrefersTheSecureStoreAndMakesTheKeyThereOnce) {
  ObtainedStoreKey first = vornel_test::runTask(source_.obtain());
  EXPECT_TRUE(first.created);
  // Both providers are of the memory kind, so this text cannot tell which one was used; the kept()
  // checks do.
  EXPECT_EQ(first.keptIn, "memory");
  ASSERT_TRUE(secure_.kept().has_value());
  EXPECT_TRUE(*secure_.kept() == first.key);
  EXPECT_FALSE(fallback_.kept().has_value());

  ObtainedStoreKey again = vornel_test::runTask(source_.obtain());
  EXPECT_FALSE(again.created);
  EXPECT_TRUE(again.key == first.key);
  EXPECT_FALSE(warned("store key"));
}

TEST_F(StoreKeyChoice, FallsBackToTheFileWithAWarningWhenNoSecureStoreAnswers) {
  secure_.setAvailable(false);
  ObtainedStoreKey made = vornel_test::runTask(source_.obtain());
  EXPECT_TRUE(made.created);
  ASSERT_TRUE(fallback_.kept().has_value());
  EXPECT_TRUE(*fallback_.kept() == made.key);
  EXPECT_TRUE(warned("No secure credential store answered"));

  // Later the secure store answers, empty: the key in the file is still the one, no new key.
  secure_.setAvailable(true);
  // An empty secure store is not yet a reason to make a key: the fallback has to be asked first,
  // or a second key would displace the one in use. The key also stays where it is and is not
  // copied across.
  ObtainedStoreKey later = vornel_test::runTask(source_.obtain());
  EXPECT_FALSE(later.created);
  EXPECT_TRUE(later.key == made.key);
  EXPECT_FALSE(secure_.kept().has_value());
  EXPECT_TRUE(warned("not from the secure credential store"));
}

TEST_F(StoreKeyChoice, AFallbackThatRefusesFailsWithoutMakingAKey) {
  char tmpl[] = "/tmp/vornel-storekey-XXXXXX";
  const std::string dir = ::mkdtemp(tmpl);
  FileStoreKeyProvider file(QString::fromStdString(dir));
  vornel_test::runTask(file.save(StoreKey::random()));
  ::chmod(file.path().toStdString().c_str(), 0644);
  // The secure store is available and empty, so making a key there would succeed. The refusal has
  // to come out of obtain() instead, because the unreadable file may hold the key in use.
  StoreKeySource source(secure_, file);
  EXPECT_THAT(providerErrorOf([&] { vornel_test::runTask(source.obtain()); }),
              HasSubstr("open to other users"));
  EXPECT_FALSE(secure_.kept().has_value());
  fs::remove_all(dir);
}

}  // namespace

namespace {

// A missing bus has to show as StoreKeyUnavailable, the same type that makes StoreKeySource turn
// to its fallback in the tests above.
TEST(KeychainStoreKey, WithoutASessionBusTheSecureStoreDoesNotAnswer) {
  // Never touches a real keyring: runs only where no session bus is announced.
  if (qEnvironmentVariableIsSet("DBUS_SESSION_BUS_ADDRESS"))
    GTEST_SKIP() << "a session bus is present";
  vornel_test::qtApp();
  KeychainStoreKeyProvider keychain(QStringLiteral("vornel-test"), QStringLiteral("store-key"));
  EXPECT_THROW(vornel_test::runTask(keychain.load()), StoreKeyUnavailable);
  EXPECT_THROW(vornel_test::runTask(keychain.save(StoreKey::random())), StoreKeyUnavailable);
}

}  // namespace
