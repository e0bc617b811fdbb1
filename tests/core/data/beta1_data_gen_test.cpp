/*
 * Pins down the two packages that Beta1DataGen builds, one test for getSeedDB and one for
 * getSeedDBTest. Each test takes a built package and reads it from the pool through the relays to
 * the channels, with fatal checks wherever a later line dereferences or indexes what was checked.
 * The first test then builds a second package to see what changes between calls, and the second
 * compares channel ids across both generators.
 */
#include "core/data/beta1_data_gen.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "core/qlog_capture.h"

TEST(Beta1DataGenTest, SeedPackage) {
  vornel_test::QlogCapture log;
  auto pkg = Beta1DataGen::getSeedDB();
  ASSERT_TRUE(pkg->relayPool);
  EXPECT_EQ(pkg->relayPool->dbid, -1);
  EXPECT_EQ(pkg->relayPool->name, "beta1 pool");
  EXPECT_EQ(pkg->relayPool->relayMode, RelayMode::multi);
  ASSERT_TRUE(pkg->relayPool->relayModeData && pkg->relayPool->relayModeData->relayPriorityIdList);
  EXPECT_EQ(*pkg->relayPool->relayModeData->relayPriorityIdList, (std::vector<int64_t>{0, 1}));

  // Fatal on a wrong count, because the two references below index straight into the vector.
  ASSERT_EQ(pkg->relays.size(), 2u);
  const RelayData& r1 = *pkg->relays[0];
  const RelayData& r2 = *pkg->relays[1];
  EXPECT_EQ(r1.name, "beta1 relay1");
  EXPECT_EQ(r2.name, "beta1 relay2");
  EXPECT_EQ(r1.port, 19760);
  EXPECT_EQ(r2.port, 19761);
  // With one shared host, the ports 19760 and 19761 are what tell the two relays apart.
  EXPECT_EQ(r1.host, r2.host);
  EXPECT_FALSE(r1.host.empty());
  EXPECT_FALSE(r1.authToken.empty());
  EXPECT_NE(r1.authToken, r2.authToken);
  for (const auto& r : pkg->relays) {
    EXPECT_EQ(r->dbid, -1);
    EXPECT_TRUE(r->notifyEnabled && r->notifySupported);
  }

  const std::vector<std::string> names = {"lobby", "bug reports", "feedback and support"};
  ASSERT_EQ(pkg->channels.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    const ChannelData& c = *pkg->channels[i];
    EXPECT_EQ(c.name, names[i]);
    EXPECT_EQ(c.notifyAlias, names[i]);
    EXPECT_EQ(c.relayPoolDbid, -1);
    EXPECT_EQ(c.tags, "Vornel Beta Support");
    // Negating the OR demands that both flags are false.
    EXPECT_FALSE(c.isAdmin || c.notifyEnabledUser);
    EXPECT_TRUE(c.notifyEnable && c.shareEnabled);
  }
  EXPECT_NE(pkg->channels[0]->uuid, pkg->channels[1]->uuid);
  EXPECT_TRUE(pkg->orchestrators.empty());
  EXPECT_FALSE(pkg->relayPoolState);

  // Every call builds a new package: the same channels everywhere, a fresh user per relay.
  auto again = Beta1DataGen::getSeedDB();
  // This compares pointers, not contents. The first package is still alive here, so its pool's
  // address cannot have been reused.
  EXPECT_NE(again->relayPool, pkg->relayPool);
  EXPECT_EQ(again->channels[2]->uuid, pkg->channels[2]->uuid);
  EXPECT_NE(again->relays[0]->userCUID, r1.userCUID);
}

TEST(Beta1DataGenTest, DeveloperSeedPackage) {
  vornel_test::QlogCapture log;
  auto pkg = Beta1DataGen::getSeedDBTest();
  ASSERT_TRUE(pkg->relayPool);
  EXPECT_EQ(pkg->relayPool->name, "test1 pool");
  EXPECT_EQ(pkg->relayPool->relayMode, RelayMode::multi);

  ASSERT_EQ(pkg->relays.size(), 3u);
  std::vector<std::string> listed;
  std::set<std::string> endpoints;
  for (const auto& r : pkg->relays) {
    listed.push_back(r->name);
    // The set drops repeats, so two relays with the same host and port would leave fewer than
    // three entries.
    endpoints.insert(r->host + ":" + std::to_string(r->port));
    EXPECT_EQ(r->dbid, -1);
    EXPECT_EQ(r->authToken, pkg->relays[0]->authToken);
    EXPECT_TRUE(r->notifyEnabled && r->notifySupported);
  }
  EXPECT_EQ(listed, (std::vector<std::string>{"dovrik", "chunky", "M3 local"}));
  EXPECT_FALSE(pkg->relays[0]->authToken.empty());
  // Distinct endpoints, also when every host is the loopback address.
  EXPECT_EQ(endpoints.size(), 3u);
  EXPECT_EQ(pkg->relays[0]->port, 19761);

  // Priority order is the reverse of the listing.
  ASSERT_TRUE(pkg->relayPool->relayModeData && pkg->relayPool->relayModeData->relayPriorityIdList);
  std::vector<std::string> byPriority;
  // The id list drives the outer loop, so names come out in priority order whatever the order of
  // the relays. An id that no relay holds adds no name, and one held by two relays adds both;
  // either way the comparison below fails.
  for (int64_t id : *pkg->relayPool->relayModeData->relayPriorityIdList)
    for (const auto& r : pkg->relays)
      if (r->priorityId == id) byPriority.push_back(r->name);
  EXPECT_EQ(byPriority, (std::vector<std::string>{"M3 local", "chunky", "dovrik"}));

  ASSERT_EQ(pkg->channels.size(), 3u);
  std::set<std::string> uuids;
  for (const auto& c : pkg->channels) {
    EXPECT_TRUE(c->isAdmin && c->notifyEnable && c->notifyEnabledUser && c->shareEnabled);
    EXPECT_EQ(c->tags, "Beta Test");
    EXPECT_EQ(c->relayPoolDbid, -1);
    uuids.insert(c->uuid);
  }
  EXPECT_EQ(uuids.size(), 3u);
  EXPECT_EQ(pkg->channels[0]->name, "beta test 1");
  EXPECT_EQ(pkg->channels[0]->notifyAlias, "beta test 1");
  // substr returns the whole name when it has 32 characters or fewer, so this holds for short
  // names and cut ones alike.
  EXPECT_EQ(pkg->channels[2]->notifyAlias, pkg->channels[2]->name.substr(0, 32));
  const auto firstRun = Beta1DataGen::getSeedDB();
  // A uuid found in both packages would make a developer channel the same as a seed channel.
  for (const auto& first : firstRun->channels) EXPECT_FALSE(uuids.count(first->uuid));
}
