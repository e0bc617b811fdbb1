// Two real worker programs and three test relays (two carry the chat space, one keeps share
// packages): the first worker creates a channel on its two-relay pool and shares it; the second
// fetches the package, declines it (nothing stored), fetches again and accepts; then messages
// go both ways, decrypted and shown on each side. The share relay's stored bytes never hold the
// invite code or the channel uuid. A mirror pool is joined the same way and carries both sides
// on both relays.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <set>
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

  // Stores the first worker's pool over both chat relays (the second worker starts empty) and
  // starts it; the first channel then brings the pool's relays online.
  int64_t startWithPool(RelayMode mode) {
    int64_t poolA = -1;
    a.withStore([&](MyVessa& store) {
      removeStoreSeed(store);
      auto pool = RelayPoolData::blank("pool", mode);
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
    return poolA;
  }

  // Creates the channel on the first worker and shares it under `code`: its dbid there.
  int64_t createAndShare(const ChannelData& channel, const std::string& code) {
    a.worker->send(AddChannelCmd(1, channel.toMap()));
    auto added = a.worker->awaitMessage("AddChannelResult", 1);
    if (!added) return -1;
    const int64_t onA = AddChannelResult::fromMap(*added).channelDbid;
    EXPECT_GE(onA, 0);
    EXPECT_TRUE(a.online(2));
    a.worker->send(ShareChannelCmd(2, onA, code, 2, 60, RecordTime::now(), false));
    auto shared = a.worker->awaitMessage("ShareChannelResult", 2);
    EXPECT_TRUE(shared);
    if (!shared) return -1;
    EXPECT_TRUE(ShareChannelResult::fromMap(*shared).success)
        << ShareChannelResult::fromMap(*shared).error.value_or("");
    return onA;
  }

  // The second worker (running) fetches and accepts: the channel's report there.
  std::optional<vessa::Map> fetchAndAccept(const std::string& code, int64_t id) {
    b.worker->send(GetSharedChannelCmd(id, code));
    auto fetched = b.worker->awaitMessage("GetSharedChannelResult", id);
    if (!fetched) return std::nullopt;
    const auto fetch = GetSharedChannelResult::fromMap(*fetched);
    EXPECT_EQ(fetch.result, SharePkgResult::success) << fetch.message.value_or("");
    b.worker->send(
        SetSharedChannelConfirmationCmd(id + 1, true, std::string("quay"), std::nullopt, true));
    if (!b.worker->waitUntil([&] { return !b.worker->receivedOf("IsoSharePkgResult").empty(); }))
      return std::nullopt;
    return b.worker->receivedOf("IsoSharePkgResult").back();
  }

  // Each side has the channel on screen and sends one text; each text is decrypted with the
  // shared channel's keys and shown on the other side.
  void exchange(int64_t onA, const std::string& meA, int64_t onB, const std::string& meB) {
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

    MsgData fromA("hello from a", MsgType::text, meA);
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

  vornel_test::TestRelayServer relay1{
      vornel_test::TestRelayOptions{"127.0.0.1", 0, std::nullopt, vornel_test::kRelayToken}};
  vornel_test::TestRelayServer relay2{
      vornel_test::TestRelayOptions{"127.0.0.1", 0, std::nullopt, vornel_test::kRelayToken}};
  vornel_test::TestRelayServer shareRelay{};
  Side a{"a"};
  Side b{"b"};
};

TEST_F(ShareWorkerTest, ChannelIsSharedDeclinedAcceptedAndCarriesMessagesBothWays) {
  const int64_t poolA = startWithPool(RelayMode::multi);
  auto channel = ChannelData::blank({.name = "Harbour", .relayPoolDbid = poolA});
  const std::string code = "3f2b8c1e-5d4a-4e6f-9a7b-0c1d2e3f4a5b";
  const int64_t onA = createAndShare(*channel, code);
  ASSERT_GE(onA, 0);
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
  auto report = fetchAndAccept(code, 5);
  ASSERT_TRUE(report);
  ASSERT_EQ(at(*report, "channels").asList().size(), 1u);
  EXPECT_EQ(at(*report, "relays").asList().size(), 2u);
  const vessa::Map onBMap = at(*report, "channels").asList()[0].asMap();
  const std::string meB = at(at(onBMap, "me").asMap(), "uuid").asText();
  EXPECT_NE(meB, channel->me->uuid);
  ASSERT_TRUE(b.online(2));
  exchange(onA, channel->me->uuid, at(onBMap, "dbid").asInt(), meB);
}

// A mirror pool is joined like any other, and both members then send through both relays.
TEST_F(ShareWorkerTest, AMirrorPoolIsJoinedAndCarriesEachSideOnBothRelays) {
  const int64_t poolA = startWithPool(RelayMode::mirror);
  auto channel = ChannelData::blank({.name = "Mirror", .relayPoolDbid = poolA});
  const std::string code = "7c1e2d3f-4a5b-4c6d-8e7f-9a0b1c2d3e4f";
  const int64_t onA = createAndShare(*channel, code);
  ASSERT_GE(onA, 0);
  b.start(shareRelay.target());
  ASSERT_TRUE(b.worker->awaitMessage("IsoInitResult", 0));
  auto report = fetchAndAccept(code, 3);
  ASSERT_TRUE(report);
  ASSERT_EQ(at(*report, "channels").asList().size(), 1u);
  ASSERT_EQ(at(*report, "relays").asList().size(), 2u);
  const vessa::Map onBMap = at(*report, "channels").asList()[0].asMap();
  ASSERT_TRUE(b.online(2));
  exchange(onA, channel->me->uuid, at(onBMap, "dbid").asInt(),
           at(at(onBMap, "me").asMap(), "uuid").asText());
  for (auto* relay : {&relay1, &relay2}) {
    std::set<std::string> senders;
    for (const auto& m : relay->service().acceptedMessages()) senders.insert(m.sender_uuid());
    EXPECT_EQ(senders.size(), 2u) << "relay at " << relay->port();
  }
}

}  // namespace
