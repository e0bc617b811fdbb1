// Two real worker programs and three test relays (two carry the chat space, one keeps share
// packages): the first worker creates a channel on its two-relay pool and shares it; the second
// fetches the package, declines it (nothing stored), fetches again and accepts; then messages
// go both ways, decrypted and shown on each side. The share relay's stored bytes never hold the
// invite code or the channel uuid.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>

#include "core/data/my_vessa.h"
#include "core/data/my_vessa_fixture.h"
#include "core/data/records/channel_data.h"
#include "core/data/records/record_time.h"
#include "core/data/records/relay_data.h"
#include "core/data/records/relay_pool_data.h"
#include "core/proc/cmd/iso_cmds.h"
#include "core/proc/harness/bg_worker_side.h"
#include "core/qt_test_app.h"
#include "core/share/share_pkg_seal.h"
#include "core/utilz/id_utilz.h"
#include "tests/core/relay/relay_test_support.h"

namespace {

using vornel_test::BgWorkerHarness;

const vessa::Value& at(const vessa::Map& m, const char* key) { return *m.find(vessa::Value(key)); }

struct Side : vornel_test::BgWorkerSide {
  using BgWorkerSide::BgWorkerSide;

  void start(const std::string& shareRelay) {
    vornel_test::BgWorkerStart how;
    how.shareRelay = shareRelay;
    worker->start(how);
  }
  void stop() {
    worker->closePort();
    ASSERT_TRUE(worker->waitUntil([&] { return !worker->running(); }));
  }
};

bool contains(const std::string& haystack, const std::string& needle) {
  std::string lower = haystack;
  std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
  return lower.find(needle) != std::string::npos;
}

class ShareWorkerTest : public ::testing::Test {
 protected:
  ShareWorkerTest() { vornel_test::qtApp(); }

  vornel_test::TestRelayServer relay1{
      vornel_test::TestRelayOptions{"127.0.0.1", 0, std::nullopt, vornel_test::kRelayToken}};
  vornel_test::TestRelayServer relay2{
      vornel_test::TestRelayOptions{"127.0.0.1", 0, std::nullopt, vornel_test::kRelayToken}};
  vornel_test::TestRelayServer shareRelay{};
  Side a{"a"};
  Side b{"b"};
};

TEST_F(ShareWorkerTest, ChannelIsSharedDeclinedAcceptedAndCarriesMessagesBothWays) {
  int64_t poolA = -1;
  a.withStore([&](MyVessa& store) {
    removeStoreSeed(store);
    auto pool = RelayPoolData::blank("pool", RelayMode::multi);
    for (auto* r : {&relay1, &relay2}) {
      auto relay =
          store.addRelay(RelayData(-1, "loop" + std::to_string(r->port()), "127.0.0.1", r->port(),
                                   vornel_test::kRelayToken, 60, IdUtilz::cuid2()));
      pool.addRelay(relay->dbid);
    }
    poolA = store.addRelayPool(pool)->dbid;
  });
  b.withStore([&](MyVessa& store) { removeStoreSeed(store); });
  a.start(shareRelay.target());

  // The first worker creates the channel: its first channel brings the pool's relays online.
  auto channel = ChannelData::blank({.name = "Harbour", .relayPoolDbid = poolA});
  a.worker->send(AddChannelCmd(1, channel->toMap()));
  auto added = a.worker->awaitMessage("AddChannelResult", 1);
  ASSERT_TRUE(added);
  const int64_t onA = AddChannelResult::fromMap(*added).channelDbid;
  ASSERT_GE(onA, 0);
  ASSERT_TRUE(a.online(2));

  const std::string code = "3f2b8c1e-5d4a-4e6f-9a7b-0c1d2e3f4a5b";
  a.worker->send(ShareChannelCmd(2, onA, code, 2, 60, RecordTime::now(), false));
  auto shared = a.worker->awaitMessage("ShareChannelResult", 2);
  ASSERT_TRUE(shared);
  EXPECT_TRUE(ShareChannelResult::fromMap(*shared).success)
      << ShareChannelResult::fromMap(*shared).error.value_or("");
  auto stored = shareRelay.service().sharedPackage(SharePkgSeal::lookupId(code));
  ASSERT_TRUE(stored);
  EXPECT_FALSE(contains(*stored, code));
  EXPECT_FALSE(contains(*stored, channel->uuid));
  EXPECT_FALSE(contains(*stored, "harbour"));
  EXPECT_FALSE(shareRelay.service().sharedPackage(code));

  // The second worker fetches and declines: nothing is stored.
  b.start(shareRelay.target());
  ASSERT_TRUE(b.worker->awaitMessage("IsoInitResult", 0));
  b.worker->send(GetSharedChannelCmd(3, code));
  auto fetched = b.worker->awaitMessage("GetSharedChannelResult", 3);
  ASSERT_TRUE(fetched);
  auto fetch = GetSharedChannelResult::fromMap(*fetched);
  ASSERT_EQ(fetch.result, SharePkgResult::success) << fetch.message.value_or("");
  ASSERT_TRUE(fetch.channel);
  EXPECT_EQ(at(*fetch.channel, "uuid").asText(), channel->uuid);
  EXPECT_FALSE(at(*fetch.channel, "isAdmin").asBool());
  b.worker->send(
      SetSharedChannelConfirmationCmd(4, false, std::nullopt, std::nullopt, std::nullopt));
  ASSERT_TRUE(
      b.worker->waitUntil([&] { return !b.worker->receivedOf("IsoSharePkgResult").empty(); }));
  EXPECT_TRUE(at(b.worker->receivedOf("IsoSharePkgResult")[0], "channels").asList().empty());
  b.stop();
  b.withStore([&](MyVessa& store) {
    EXPECT_TRUE(store.channelDataMap().empty());
    EXPECT_TRUE(store.relayDataMap().empty());
    EXPECT_TRUE(store.relayPoolDataMap().empty());
  });

  // Fetched again and accepted: the channel, its pool and both relays arrive and connect.
  b.start(shareRelay.target());
  ASSERT_TRUE(b.worker->awaitMessage("IsoInitResult", 0));
  b.worker->send(GetSharedChannelCmd(5, code));
  auto again = b.worker->awaitMessage("GetSharedChannelResult", 5);
  ASSERT_TRUE(again);
  ASSERT_EQ(GetSharedChannelResult::fromMap(*again).result, SharePkgResult::success);
  b.worker->send(SetSharedChannelConfirmationCmd(6, true, std::string("quay"), std::nullopt, true));
  ASSERT_TRUE(
      b.worker->waitUntil([&] { return !b.worker->receivedOf("IsoSharePkgResult").empty(); }));
  const vessa::Map report = b.worker->receivedOf("IsoSharePkgResult")[0];
  ASSERT_EQ(at(report, "channels").asList().size(), 1u);
  EXPECT_EQ(at(report, "relays").asList().size(), 2u);
  const vessa::Map onBMap = at(report, "channels").asList()[0].asMap();
  const int64_t onB = at(onBMap, "dbid").asInt();
  const std::string meB = at(at(onBMap, "me").asMap(), "uuid").asText();
  EXPECT_NE(meB, channel->me->uuid);
  ASSERT_TRUE(b.online(2));

  // Each side has the channel on screen: what arrives is decrypted with the shared channel's
  // keys and shown there.
  a.worker->send(ViewChannelCmd(7, onA, std::nullopt));
  b.worker->send(ViewChannelCmd(7, onB, std::nullopt));
  ASSERT_TRUE(a.worker->awaitMessage("ViewChannelResult", 7));
  ASSERT_TRUE(b.worker->awaitMessage("ViewChannelResult", 7));
  auto shownOn = [](BgWorkerHarness& worker, int64_t channelDbid, const std::string& text) {
    return worker.waitUntil([&] {
      for (const auto& m : worker.receivedOf("UISendMsgCmd")) {
        const auto data = UISendMsgCmd::fromMap(m).data;
        if (data.channelDbid == channelDbid && data.msg().msgData.content() == text) return true;
      }
      return false;
    });
  };

  MsgData fromA("hello from a", MsgType::text, channel->me->uuid);
  a.worker->send(SendMsgCmd(8, SendMsgData(onA, fromA.toMap())));
  auto sentA = a.worker->awaitMessage("SendMsgResult", 8);
  ASSERT_TRUE(sentA);
  EXPECT_TRUE(SendMsgResult::fromMap(*sentA).success);
  EXPECT_TRUE(shownOn(*b.worker, onB, "hello from a"));

  MsgData fromB("hello from b", MsgType::text, meB);
  b.worker->send(SendMsgCmd(9, SendMsgData(onB, fromB.toMap())));
  auto sentB = b.worker->awaitMessage("SendMsgResult", 9);
  ASSERT_TRUE(sentB);
  EXPECT_TRUE(SendMsgResult::fromMap(*sentB).success)
      << SendMsgResult::fromMap(*sentB).reason.value_or("");
  EXPECT_TRUE(shownOn(*a.worker, onA, "hello from b"));
}

}  // namespace
