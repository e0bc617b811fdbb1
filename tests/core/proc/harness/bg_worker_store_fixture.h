// A real worker program on a temporary data folder whose store a test can also open in its
// own process while no worker holds it (to seed records or read what the worker stored).
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>

#include "core/data/my_vessa.h"
#include "core/data/my_vessa_fixture.h"
#include "core/data/records/channel_data.h"
#include "core/data/records/relay_data.h"
#include "core/data/records/relay_pool_data.h"
#include "core/proc/harness/bg_worker_harness.h"
#include "core/qt_test_app.h"
#include "core/store_key/file_store_key_provider.h"
#include "tests/core/async/run_task.h"
#include "vessa/vessa_impl.h"

namespace vornel_test {

// Opens a worker's store in this process (no worker may hold it), runs `use`, closes it.
template <typename F>
void withWorkerStore(const std::filesystem::path& dataDir, const std::filesystem::path& keyDir,
                     F use) {
  auto keys = std::make_shared<FileStoreKeyProvider>(QString::fromStdString(keyDir.string()));
  auto store =
      vornel_test::runTask(MyVessa::init1(dataDir.string(), vessa::Vessa(), nullptr, keys));
  store->init2();
  use(*store);
  store.reset();
  vessa::Vessa().close();
}

// Replaces the first run's seed of a worker's store with one relay (this side's user
// `relayUser` on it, reached with `token`), a single pool on it and `channel` on the pool; gives
// the channel's dbid.
inline int64_t seedWorkerStore(const std::filesystem::path& dataDir,
                               const std::filesystem::path& keyDir, int relayPort,
                               const std::string& token, const std::string& relayUser,
                               const ChannelData& channel) {
  int64_t dbid = -1;
  withWorkerStore(dataDir, keyDir, [&](MyVessa& store) {
    removeStoreSeed(store);
    auto relay =
        store.addRelay(RelayData(-1, "loop", "127.0.0.1", relayPort, token, 60, relayUser));
    auto pool = RelayPoolData::blank("pool", RelayMode::single);
    pool.relayDbIdList = {relay->dbid};
    auto record = channel.copyWith();
    record->relayPoolDbid = store.addRelayPool(pool)->dbid;
    dbid = store.addChannel(*record)->dbid;
  });
  return dbid;
}

class BgWorkerStoreTest : public ::testing::Test {
 protected:
  BgWorkerStoreTest() {
    vornel_test::qtApp();
    char tmpl[] = "/tmp/bgstore-XXXXXX";
    root = ::mkdtemp(tmpl);
    std::filesystem::create_directories(root / "data");
    std::filesystem::create_directories(root / "keys");
    worker = std::make_unique<BgWorkerHarness>((root / "data").string(), (root / "keys").string());
  }
  ~BgWorkerStoreTest() override {
    worker.reset();
    std::filesystem::remove_all(root);
  }

  // Opens the folder's store in this process (no worker may hold it), runs `use`, closes it.
  template <typename F>
  void withStore(F use) {
    withWorkerStore(root / "data", root / "keys", use);
  }

  bool successOf(const char* reply, int64_t id) {
    auto m = worker->awaitMessage(reply, id);
    EXPECT_TRUE(m) << reply;
    return m && m->find(vessa::Value("success"))->asBool();
  }

  std::filesystem::path root;
  std::unique_ptr<BgWorkerHarness> worker;
};

}  // namespace vornel_test
