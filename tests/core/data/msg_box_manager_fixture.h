// A per-channel message store over a fresh temporary record store, its boxes sealed as the
// store facade seals them, with an in-memory stand-in for the facade's index operations and
// helpers to run the store's tasks.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <QCoro/QCoroTask>
#include <algorithm>
#include <coroutine>
#include <exception>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "core/data/msg_box_index_store.h"
#include "core/data/my_vessa_msg_box_manager.h"
#include "core/store_key/store_key.h"
#include "tests/core/async/run_task.h"
#include "tests/core/qlog_capture.h"
#include "tests/core/qt_test_app.h"
#include "vessa/vessa_impl.h"

namespace vornel_test {

// The facade's index operations in memory: the shared record per channel, and a copy of
// every record as it was last written.
class MemIndexStore : public MsgBoxIndexStore {
 public:
  std::shared_ptr<MsgBoxManagerData> getOrCreateMsgBoxManagerData(int64_t channelDbid) override {
    if (failGets > 0) {
      --failGets;
      throw std::runtime_error("index box unavailable");
    }
    auto& slot = records[channelDbid];
    if (!slot) {
      slot = MsgBoxManagerData::blank(channelDbid);
      written[channelDbid] = slot->copyWith();
    }
    return slot;
  }
  void storeMsgBoxManagerData(const std::shared_ptr<MsgBoxManagerData>& index) override {
    records[index->channel] = index;
    written[index->channel] = index->copyWith();
    ++writes;
  }

  std::map<int64_t, std::shared_ptr<MsgBoxManagerData>> records;
  std::map<int64_t, std::shared_ptr<MsgBoxManagerData>> written;
  int writes = 0;
  int failGets = 0;  // the next this many gets throw
};

// Holds every coroutine that awaits it until `open`.
class Gate {
 public:
  struct Awaiter {
    Gate& gate;
    bool await_ready() const noexcept { return gate.open_; }
    void await_suspend(std::coroutine_handle<> h) { gate.waiting_.push_back(h); }
    void await_resume() const noexcept {}
  };
  Awaiter wait() { return Awaiter{*this}; }
  void open() {
    open_ = true;
    auto waiting = std::move(waiting_);
    for (auto h : waiting) h.resume();
  }
  size_t waiting() const { return waiting_.size(); }

 private:
  bool open_ = false;
  std::vector<std::coroutine_handle<>> waiting_;
};

inline std::vector<int64_t> serialsOf(const MsgEncList& msgs) {
  std::vector<int64_t> out;
  for (const auto& m : msgs) out.push_back(m->serial);
  return out;
}

// hi, hi - 1, ..., lo
inline std::vector<int64_t> descending(int64_t hi, int64_t lo) {
  std::vector<int64_t> out;
  for (int64_t s = hi; s >= lo; --s) out.push_back(s);
  return out;
}

class MsgBoxManagerTest : public ::testing::Test {
 protected:
  static constexpr int64_t kChannel = 7;

  MsgBoxManagerTest() {
    qtApp();
    char tmpl[] = "/tmp/vornel-msgbox-XXXXXX";
    dir = ::mkdtemp(tmpl);
    root = std::make_unique<vessa::VessaImpl>();
    root->init(dir);
    registerMsgDataEncAdapter(*root);
    manager = newManager();
  }
  // A manager over this store; the tests of the archive cache give it smaller limits.
  std::unique_ptr<MyVessaMsgBoxManager> newManager(MsgBoxArchiveLimits archiveLimits = {
                                                       MyVessaMsgBoxManager::kArchivesPerChannel,
                                                       MyVessaMsgBoxManager::kArchivesOpen}) {
    return std::make_unique<MyVessaMsgBoxManager>(
        index, *root,
        std::make_shared<LevelLogger>(std::make_shared<DeviceLogFilter>(),
                                      Qlog::prettyPrinterPlain(),
                                      std::make_shared<CollectOutput>()),
        cipher, archiveLimits);
  }
  ~MsgBoxManagerTest() override {
    manager.reset();
    root.reset();
    std::filesystem::remove_all(dir);
  }

  std::optional<int64_t> store(int64_t channel = kChannel) {
    return vornel_test::runTask(manager->storeMessage(channel, vessa::Bytes{1, 2, 3}, 1, "u1"));
  }
  void storeN(int64_t n, int64_t channel = kChannel) {
    for (int64_t i = 0; i < n; ++i) ASSERT_TRUE(store(channel).has_value());
  }
  MsgBoxManagerData& indexOf(int64_t channel = kChannel) { return *index.records.at(channel); }

  // The keys a box file holds, read without disturbing a box the store has open.
  std::vector<int64_t> keysOfBox(const std::string& name) {
    const bool wasOpen = root->isBoxOpen(name);
    auto box = root->openLazyBox<MsgDataEnc>(name, {}, cipher);
    std::vector<int64_t> keys;
    for (const auto& k : box->keys()) keys.push_back(k.asInt());
    if (!wasOpen) box->close();
    return keys;
  }
  bool boxFileExists(const std::string& name) const {
    return std::filesystem::exists(std::filesystem::path(dir) /
                                   (vessa::VessaImpl::lowerCaseName(name) + ".vessa"));
  }
  bool logged(const std::string& text) const {
    for (const auto& l : capture.lines())
      if (l.find(text) != std::string::npos) return true;
    return false;
  }

  QlogCapture capture;
  std::string dir;
  std::unique_ptr<vessa::VessaImpl> root;
  MemIndexStore index;
  vessa::FrameCipherPtr cipher = StoreKey::random().frameCipher();
  std::unique_ptr<MyVessaMsgBoxManager> manager;
};

}  // namespace vornel_test
