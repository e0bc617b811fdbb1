// One worker program of a test that runs several: its own data folder and store key folder
// under a temporary root, the harness that drives it, and the waits the end-to-end tests share.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <set>
#include <string>

#include "core/data/my_vessa_fixture.h"
#include "core/data/records/app_settings_data.h"
#include "core/data/records/myself_data.h"
#include "core/data/records/somebody_data.h"
#include "core/data/records/channel_data.h"
#include "core/data/records/relay_data.h"
#include "core/data/records/relay_pool_data.h"
#include "core/proc/cmd/iso_cmds.h"
#include "core/proc/harness/bg_worker_store_fixture.h"
#include "tests/core/relay/relay_test_support.h"

namespace vornel_test {

struct BgWorkerSide {
  explicit BgWorkerSide(const std::string& name) {
    char tmpl[] = "/tmp/bgside-XXXXXX";
    root = ::mkdtemp(tmpl);
    root /= name;
    std::filesystem::create_directories(root / "data");
    std::filesystem::create_directories(root / "keys");
    worker = std::make_unique<BgWorkerHarness>((root / "data").string(), (root / "keys").string());
  }
  ~BgWorkerSide() {
    worker.reset();
    std::filesystem::remove_all(root.parent_path());
  }

  // Opens the side's store in this process (its worker must not run), runs `use`, closes it.
  template <typename F>
  void withStore(F use) {
    withWorkerStore(root / "data", root / "keys", use);
  }

  // The uuid of the data folder's own user (its worker must not run).
  std::string myselfUuid() {
    std::string uuid;
    withStore([&](MyVessa& store) { uuid = store.appSettingsData()->myself->user->uuid; });
    return uuid;
  }

  // Replaces the first run's seed with one relay (this side's user `relayUser` on it), a
  // single pool on it and `channel` on the pool; gives the channel's dbid.
  int64_t seed(int relayPort, const std::string& relayUser, const ChannelData& channel) {
    return seedWorkerStore(root / "data", root / "keys", relayPort, vornel_test::kRelayToken,
                           relayUser, channel);
  }

  // `relays` relays are connected and as many replay syncs have ended (until then sends are
  // held back).
  bool online(size_t relays = 1) {
    return worker->waitUntil([&] {
      if (worker->receivedOf("UIRelaySyncDoneCmd").size() < relays) return false;
      std::set<int64_t> connected;
      for (const auto& m : worker->receivedOf("RelayConnectionStateResult")) {
        auto r = RelayConnectionStateResult::fromMap(m);
        if (r.state == RelayConnectionStatus::connected) connected.insert(r.relayDbid);
      }
      return connected.size() >= relays;
    });
  }

  std::filesystem::path root;
  std::unique_ptr<BgWorkerHarness> worker;
};

// One chat space seeded into two sides' stores on one relay, each side with its own user as
// the member (whose uuid also names its sending chain).
struct SharedChannel {
  std::shared_ptr<ChannelData> channel;  // as `a` has it
  int64_t onA = -1;
  int64_t onB = -1;
};

inline SharedChannel seedSharedChannel(BgWorkerSide& a, BgWorkerSide& b, int relayPort,
                                       const std::string& name) {
  SharedChannel out;
  out.channel = ChannelData::blank({.name = name});
  out.channel->me = std::make_shared<SomebodyData>(-1, a.myselfUuid());
  out.onA = a.seed(relayPort, "user-a", *out.channel);
  auto forB = out.channel->copyWith();
  forB->me = std::make_shared<SomebodyData>(-1, b.myselfUuid());
  out.onB = b.seed(relayPort, "user-b", *forB);
  return out;
}

}  // namespace vornel_test
