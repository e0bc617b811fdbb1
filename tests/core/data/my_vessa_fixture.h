// A store facade over a fresh temporary data directory on the worker's own store root, with
// its log captured. Files can be made to fail (tests/vessa/faulty_files.h). The store key is
// kept in memory: tests never touch the user's credential store or configuration directory.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <QCoro/QCoroTask>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/data/my_vessa.h"
#include "core/qlog_capture.h"
#include "core/qt_test_app.h"
#include "core/store_key/memory_store_key_provider.h"
#include "tests/core/async/run_task.h"
#include "vessa/backend_manager.h"
#include "vessa/binary_io.h"
#include "vessa/faulty_files.h"
#include "vessa/vessa_impl.h"

// The bytes of a file, as text.
inline std::string fileText(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Deletes a store's first-run seed channels, relays and pools.
inline void removeStoreSeed(MyVessa& store) {
  std::vector<int64_t> channels, relays, pools;
  for (const auto& [dbid, _] : store.channelDataMap()) channels.push_back(dbid);
  for (const auto& [dbid, _] : store.relayDataMap()) relays.push_back(dbid);
  for (const auto& [dbid, _] : store.relayPoolDataMap()) pools.push_back(dbid);
  for (int64_t dbid : channels) vornel_test::runTask(store.deleteChannel(dbid));
  for (int64_t dbid : relays) store.deleteRelay(dbid);
  for (int64_t dbid : pools) store.deleteRelayPool(dbid);
}

// A record type this store does not know: a box value of it cannot be decoded by the store.
class Stranger : public vessa::Object {
 public:
  static constexpr const char* kTypeName = "Stranger";
};
class StrangerAdapter : public vessa::TypeAdapter {
 public:
  int typeId() const override { return 150; }
  vessa::Value read(vessa::BinaryReader&) const override {
    return vessa::Value(std::make_shared<Stranger>());
  }
  void write(vessa::BinaryWriter& w, const vessa::Value&) const override { w.writeByte(1); }
};
// For another root over the same folder, which then writes such values.
inline void registerStranger(vessa::VessaImpl& root) {
  root.registerAdapter<Stranger>(std::make_shared<StrangerAdapter>());
}
inline vessa::Value strangerValue() { return vessa::Value(std::make_shared<Stranger>()); }

class MyVessaTest : public ::testing::Test {
 protected:
  MyVessaTest() {
    vornel_test::qtApp();
    char tmpl[] = "/tmp/myvessa-XXXXXX";
    dir = ::mkdtemp(tmpl);
  }
  ~MyVessaTest() override {
    stop();
    std::filesystem::remove_all(dir);
  }

  // init1 alone; every file goes through `files`, the store key comes from `keys`.
  std::unique_ptr<MyVessa> startFirstPhase() {
    return vornel_test::runTask(
        MyVessa::init1(dir, vessa::Vessa(), std::make_unique<vessa::BackendManager>(files), keys));
  }
  // init1 and init2, as the background worker runs them.
  std::unique_ptr<MyVessa> startStore() {
    auto v = startFirstPhase();
    v->init2();
    return v;
  }
  // The cipher of the sealed boxes, for another root over the same folder (after a start).
  vessa::FrameCipherPtr storeCipher() const { return keys->kept().value().frameCipher(); }
  void start() { store = startStore(); }
  // What a later run of the program finds: the boxes closed, the files kept.
  void stop() {
    store.reset();
    vessa::Vessa().close();
  }
  void restart() {
    stop();
    start();
  }

  // Box files kept aside after failing to decode.
  std::vector<std::filesystem::path> damagedFiles() const {
    std::vector<std::filesystem::path> found;
    for (const auto& e : std::filesystem::directory_iterator(dir))
      if (e.path().filename().string().find(MyVessa::kDamagedMark) != std::string::npos)
        found.push_back(e.path());
    return found;
  }

  // Deletes the relays, pools and channels of the first run's seed: a test that connects
  // relays then dials only its own.
  void dropFirstRunSeed() { removeStoreSeed(*store); }

  bool logged(const std::string& part) const {
    auto lines = log.lines();
    return std::any_of(lines.begin(), lines.end(),
                       [&](const std::string& l) { return l.find(part) != std::string::npos; });
  }

  std::shared_ptr<ChannelData> newChannel(const std::string& name) {
    return ChannelData::blank({.name = name});
  }

  static std::shared_ptr<OrchestratorData> orchestrator(const std::string& name,
                                                        const std::string& uuid,
                                                        const std::string& host = "10.0.0.1",
                                                        int64_t port = 7000) {
    return std::make_shared<OrchestratorData>(-1, name, std::nullopt, host, port, uuid, false,
                                              vessa::Bytes{1}, vessa::Bytes{2}, vessa::Bytes{3},
                                              std::nullopt, std::nullopt, true, vessa::DateTime());
  }

  vornel_test::QlogCapture log;
  vessa::testing::FaultyFiles files;
  std::shared_ptr<MemoryStoreKeyProvider> keys = std::make_shared<MemoryStoreKeyProvider>();
  std::string dir;
  std::unique_ptr<MyVessa> store;
};
