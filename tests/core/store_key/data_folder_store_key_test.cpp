// Where a data folder's store key lives: one key per data folder under the application's own
// configuration folder, and a key that older versions kept elsewhere taken over, not lost.
#include "core/store_key/data_folder_store_key.h"

#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <filesystem>
#include <fstream>
#include <map>

#include "core/data/records/channel_data.h"
#include "core/proc/cmd/iso_cmds.h"
#include "core/proc/harness/bg_worker_store_fixture.h"
#include "core/store_key/file_store_key_provider.h"
#include "core/store_key/memory_store_key_provider.h"
#include "tests/core/env_guard.h"
#include "tests/core/async/run_task.h"
#include "tests/core/qlog_capture.h"
#include "tests/core/qt_test_app.h"

namespace {

namespace fs = std::filesystem;

std::string bytesOf(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class StoreKeyPlaceTest : public ::testing::Test {
 protected:
  StoreKeyPlaceTest() {
    vornel_test::qtApp();
    for (const char* dir : {"config", "data1", "data2"}) fs::create_directories(root / dir);
  }
  ~StoreKeyPlaceTest() override { fs::remove_all(root); }

  static fs::path makeRoot() {
    char tmpl[] = "/tmp/store-key-place-XXXXXX";
    return ::mkdtemp(tmpl);
  }

  fs::path root = makeRoot();
  // The programs' configuration folder, and no session bus: no secure credential store answers.
  vornel_test::EnvGuard config{"XDG_CONFIG_HOME", (root / "config").string()};
  vornel_test::EnvGuard noBus{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus"};
};

// The old layout: the worker program kept one key for every data folder in the configuration
// folder named after its executable.
TEST_F(StoreKeyPlaceTest, TheWorkerMovesAKeyFromTheOldPlaceAndReadsTheOldStore) {
  const fs::path oldKeyDir = root / "config" / "bgworker";
  vornel_test::withWorkerStore(root / "data1", oldKeyDir, [](MyVessa& store) {
    store.addChannel(*ChannelData::blank({.name = "Lantern Quay"}));
  });
  const std::string oldKey = bytesOf(oldKeyDir / "store-key");
  ASSERT_EQ(oldKey.size(), 32u);

  // The real worker program, with no key folder given: it finds the key itself.
  vornel_test::BgWorkerHarness worker((root / "data1").string(), "");
  worker.start();
  auto init = worker.awaitMessage("IsoInitResult", 0);
  ASSERT_TRUE(init) << "the worker did not start on the old store";
  bool found = false;
  for (const auto& channel : IsoInitResult::fromMap(*init).firstChannel) {
    const vessa::Value* name = channel.find(vessa::Value("name"));
    found = found || (name && name->isText() && name->asText() == "Lantern Quay");
  }
  EXPECT_TRUE(found);
  worker.kill();

  // Moved, not copied, out of the executable's folder; the data folder has its own copy under
  // the application's name.
  const fs::path appConfig = root / "config" / "vornel";
  EXPECT_FALSE(fs::exists(oldKeyDir / "store-key"));
  EXPECT_EQ(bytesOf(appConfig / "store-key"), oldKey);
  const std::string own = DataFolderStoreKey::entryFor((root / "data1").string()).toStdString();
  EXPECT_EQ(bytesOf(appConfig / own), oldKey);

  // A second data folder, new, never takes that key: it gets one of its own.
  vornel_test::BgWorkerHarness second((root / "data2").string(), "");
  second.start();
  ASSERT_TRUE(second.awaitMessage("IsoInitResult", 0));
  second.kill();
  const std::string other = DataFolderStoreKey::entryFor((root / "data2").string()).toStdString();
  EXPECT_NE(other, own);
  ASSERT_EQ(bytesOf(appConfig / other).size(), 32u);
  EXPECT_NE(bytesOf(appConfig / other), oldKey);
}

// The secure credential store: the shared entry of older versions is copied to the data
// folder's own entry only for a folder that holds a store, and stays for the other folders.
TEST_F(StoreKeyPlaceTest, TheSharedSecureEntryIsTakenOverOnlyByAFolderWithAStore) {
  vornel_test::QlogCapture capture;
  std::map<QString, std::shared_ptr<MemoryStoreKeyProvider>> entries;
  const DataFolderStoreKey::SecureFor secure = [&](const QString& entry) {
    auto& kept = entries[entry];
    if (!kept) kept = std::make_shared<MemoryStoreKeyProvider>();
    struct Shared : StoreKeyProvider {
      std::shared_ptr<MemoryStoreKeyProvider> m;
      QCoro::Task<std::optional<StoreKey>> load() override { return m->load(); }
      QCoro::Task<void> save(StoreKey key) override { return m->save(key); }
      std::string describe() const override { return m->describe(); }
    };
    auto out = std::make_unique<Shared>();
    out->m = kept;
    return std::unique_ptr<StoreKeyProvider>(std::move(out));
  };
  const StoreKey shared = StoreKey::random();
  vornel_test::runTask(secure(QStringLiteral("store-key"))->save(shared));
  std::ofstream(root / "data1" / "qex_33.vessa") << "x";  // a store of the old layout

  const QString config = QString::fromStdString((root / "config" / "vornel").string());
  const QString generic = QString::fromStdString((root / "config").string());
  const auto obtain = [&](const char* folder) {
    return vornel_test::runTask(
        DataFolderStoreKey((root / folder).string(), secure, config, generic).obtain());
  };
  const ObtainedStoreKey withStore = obtain("data1");
  EXPECT_TRUE(withStore.key == shared);
  EXPECT_FALSE(withStore.created);
  const ObtainedStoreKey fresh = obtain("data2");
  EXPECT_TRUE(fresh.created);
  EXPECT_FALSE(fresh.key == shared);
  EXPECT_TRUE(obtain("data1").key == shared);
  EXPECT_TRUE(obtain("data2").key == fresh.key);
  ASSERT_TRUE(entries[QStringLiteral("store-key")]->kept());
  EXPECT_TRUE(*entries[QStringLiteral("store-key")]->kept() == shared);
  // Nothing went to a key file: the secure store answered.
  EXPECT_TRUE(QDir(config).entryList(QDir::Files).isEmpty());
}

TEST(StoreKeyEntry, FollowsTheFolderNotTheWayItIsWritten) {
  EXPECT_EQ(DataFolderStoreKey::entryFor("/tmp/a/data"),
            DataFolderStoreKey::entryFor("/tmp/a/./data/"));
  EXPECT_EQ(DataFolderStoreKey::entryFor("/tmp/a/data"),
            DataFolderStoreKey::entryFor("/tmp/a/b/../data"));
  EXPECT_NE(DataFolderStoreKey::entryFor("/tmp/a/data"),
            DataFolderStoreKey::entryFor("/tmp/b/data"));
  EXPECT_TRUE(DataFolderStoreKey::entryFor("/tmp/a/data").startsWith(QStringLiteral("store-key-")));
}

}  // namespace
