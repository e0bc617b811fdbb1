// Import of share packages: local numbering, box names of the store's own, orchestrator reuse
// and remapping, packages for pools that run here, and failed imports.
#include <gtest/gtest.h>

#include "core/data/my_vessa_fixture.h"

namespace {

// Runs share packages through storePkgDataAll() on a freshly seeded store and checks what the
// records become. The seed holds pool 0, relays 0 and 1 and channels 0 to 2, so the expected
// numbers of imported records follow on from those. Each test starts from this smallest package
// (one pool, one relay, one channel), bends it towards the case at hand, imports it and looks at
// the returned package and the store's maps. Several tests then restart, which shows that the
// result was written to disk and not just held in memory.
std::shared_ptr<SharePkgData> onePoolPackage(RelayMode mode = RelayMode::multi) {
  auto pkg = std::make_shared<SharePkgData>();
  pkg->relayPool = std::make_shared<RelayPoolData>(RelayPoolData::blank("shared pool", mode));
  pkg->relays = {std::make_shared<RelayData>(
      RelayData::blank("tok", "127.0.0.1", "shared relay", false, false, 19800))};
  pkg->channels = {ChannelData::blank({.name = "shared", .uuid = "shared-channel-uuid"})};
  return pkg;
}

// Stands for a pool that is already running on this device. It hands back the same shared record
// it was given, so a test can tell by pointer whether the import worked on the store's own pool or
// on a copy.
class LivePool : public RelayPoolStateAbstract {
 public:
  explicit LivePool(std::shared_ptr<RelayPoolData> pool) : pool_(std::move(pool)) {}
  std::shared_ptr<RelayPoolData> relayPoolRecord() const override { return pool_; }

 private:
  std::shared_ptr<RelayPoolData> pool_;
};

}  // namespace

// Box names arriving in a package are never used: a hostile package cannot point a channel at
// the settings box or outside the data directory.
TEST_F(MyVessaTest, ImportedChannelsGetBoxNamesOfTheirOwn) {
  start();
  auto pkg = onePoolPackage();
  pkg->channels[0]->reactionsBoxCuid = MyVessa::kSettingsBoxName;
  pkg->channels[0]->attachmentsBoxCuid = "../x";
  auto settings = store->appSettingsData();
  // Gathered before the import, because afterwards the channel map also holds the imported channel
  // and its new names would count as taken.
  std::set<std::string> ownBoxes = {MyVessa::kSettingsBoxName, settings->chanFilename,
                                    settings->relayFilename, settings->msgOutFilename};
  for (const auto& [dbid, c] : store->channelDataMap()) {
    ownBoxes.insert(c->reactionsBoxCuid);
    ownBoxes.insert(c->attachmentsBoxCuid);
  }

  auto result = store->storePkgDataAll(pkg);
  ASSERT_EQ(result, pkg);
  // The seed used channel numbers 0 to 2, so the imported channel is 3.
  const auto& channel = *store->channelDataMap().at(3);
  EXPECT_EQ(channel.uuid, "shared-channel-uuid");
  for (const std::string& name : {channel.reactionsBoxCuid, channel.attachmentsBoxCuid}) {
    EXPECT_EQ(name.size(), 24u) << name;
    EXPECT_FALSE(ownBoxes.count(name)) << name;
  }
  EXPECT_NE(channel.reactionsBoxCuid, channel.attachmentsBoxCuid);

  // Deleting the channel is the real trial of its box names: had the settings box name been kept,
  // removing the channel's boxes could take the settings with it. The restart would then find none
  // and make up new file names, which the chanFilename comparison below would show.
  vornel_test::runTask(store->deleteChannel(3));
  restart();
  EXPECT_EQ(store->appSettingsData()->chanFilename, settings->chanFilename);
  EXPECT_EQ(store->channelDataMap().size(), 3u);
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(dir).parent_path() / "x.vessa"));
}

TEST_F(MyVessaTest, ImportNumbersEverythingLocally) {
  start();
  auto pkg = onePoolPackage();
  pkg->relays.push_back(std::make_shared<RelayData>(
      RelayData::blank("tok2", "127.0.0.1", "second", false, false, 19801)));
  auto result = store->storePkgDataAll(pkg);
  ASSERT_TRUE(result);
  // Numbers in the package play no part; each kind continues its own local counter. Pool 0 is
  // taken, so this one is 1; relays 0 and 1 are taken, so the two imported ones are 2 and 3, and
  // the pool's lists are filled with those local numbers.
  EXPECT_EQ(result->relayPool->dbid, 1);
  EXPECT_EQ(result->relayPool->relayDbIdList, (std::vector<int64_t>{2, 3}));
  EXPECT_EQ(result->relayPool->channelDbIdList, (std::vector<int64_t>{3}));
  EXPECT_EQ(result->relays[1]->dbid, 3);
  EXPECT_EQ(result->channels[0]->relayPoolDbid, 1);
  EXPECT_EQ(store->relayPoolDataMap().at(1), result->relayPool);
  restart();
  EXPECT_EQ(store->relayPoolDataMap().at(1)->channelDbIdList, (std::vector<int64_t>{3}));
  // The counter holds the next free relay number: 2 after the seed, plus two imported relays.
  EXPECT_EQ(store->appSettingsData()->relayDbid, 4);
}

TEST_F(MyVessaTest, ImportReusesKnownOrchestratorsAndRemapsReferences) {
  start();
  auto local = store->addOrchestrator(*orchestrator("mine", "orch-known"));
  ASSERT_TRUE(local);
  auto pkg = onePoolPackage(RelayMode::orchUltra);
  // Matched by uuid, not by number or name: this record shares "orch-known" with the local one
  // although its name and number differ. The numbers 7 and 9 only have meaning inside the package,
  // where the relays and the pool mode refer to them.
  auto known = orchestrator("theirs", "orch-known");
  known->dbid = 7;
  auto unknown = orchestrator("new one", "orch-new", "10.0.0.9");
  unknown->dbid = 9;
  pkg->orchestrators = {known, unknown};
  pkg->relays[0]->orch = RelayOrchData(7, "r-1", "c");
  pkg->relays.push_back(std::make_shared<RelayData>(
      RelayData::blank("tok2", "127.0.0.1", "second", false, false, 19801)));
  pkg->relays[1]->orch = RelayOrchData(9, "r-2", "c");
  RelayPoolModeData mode;
  mode.orchUltra = OrchUltraModeData(9);
  pkg->relayPool->relayModeData = mode;

  auto result = store->storePkgDataAll(pkg);
  ASSERT_TRUE(result);
  // Two and not three: the known orchestrator was reused, and only "orch-new" was added, under the
  // next number, 1.
  EXPECT_EQ(store->orchestratorDataMap().size(), 2u);
  const auto& added = *store->orchestratorDataMap().at(1);
  EXPECT_EQ(added.uuid, "orch-new");
  // An orchestrator learned from a package arrives without certificates or admin key, and a record
  // like that counts as read-only.
  EXPECT_FALSE(added.orchCaDer || added.adminClientCertDer || added.adminClientKeyPkcs8);
  EXPECT_TRUE(added.isReadOnly());
  // References follow the mapping 7 to the local record's number and 9 to 1, in the relays as well
  // as in the pool mode.
  EXPECT_EQ(result->relays[0]->orch->orchestratorDbid, local->dbid);
  EXPECT_EQ(result->relays[1]->orch->orchestratorDbid, 1);
  EXPECT_EQ(result->relayPool->relayModeData->orchUltra->orchestratorDbid, 1);
  EXPECT_EQ(known->dbid, 7) << "the package's records are not changed";
}

// A pool without an orchestrator of its own stays without one, also when the package carries
// an orchestrator under the same number that this device knows as its own.
TEST_F(MyVessaTest, ImportKeepsAPoolWithoutAnOrchestratorUnbound) {
  start();
  auto local = store->addOrchestrator(*orchestrator("mine", "orch-mine"));
  ASSERT_TRUE(local);
  auto pkg = onePoolPackage(RelayMode::orchUltra);
  auto same = orchestrator("mine too", "orch-mine");
  // The package's orchestrator deliberately carries the number that means "none". A remap that
  // looked this number up like any other would find the record, match its uuid to the local one
  // and bind the pool to it.
  same->dbid = OrchUltraModeData::kNoOrchestrator;
  pkg->orchestrators = {same};
  RelayPoolModeData mode;
  mode.orchUltra = OrchUltraModeData(OrchUltraModeData::kNoOrchestrator);
  pkg->relayPool->relayModeData = mode;

  auto result = store->storePkgDataAll(pkg);
  ASSERT_TRUE(result);
  EXPECT_FALSE(result->relayPool->relayModeData->orchUltra->hasOrchestrator())
      << result->relayPool->relayModeData->orchUltra->orchestratorDbid;
}

TEST_F(MyVessaTest, ImportIntoAPoolThatRunsHereAddsOnlyChannels) {
  start();
  auto localPool = store->relayPoolDataMap().at(0);
  auto pkg = onePoolPackage();
  // With a running pool attached, the package's own pool and relay records are left out, and only
  // its channels are added, to the pool that runs here.
  pkg->relayPoolState = std::make_shared<LivePool>(localPool);
  auto result = store->storePkgDataAll(pkg);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->relayPool, localPool);
  EXPECT_EQ(store->relayPoolDataMap().size(), 1u);
  EXPECT_EQ(store->relayDataMap().size(), 2u);
  EXPECT_EQ(store->appSettingsData()->relayDbid, 2);
  // The same object is updated in place, so the running pool sees channel 3 at once.
  EXPECT_EQ(localPool->channelDbIdList, (std::vector<int64_t>{0, 1, 2, 3}));
  restart();
  EXPECT_EQ(store->relayPoolDataMap().at(0)->channelDbIdList, (std::vector<int64_t>{0, 1, 2, 3}));
  EXPECT_EQ(store->channelDataMap().at(3)->relayPoolDbid, 0);
}

TEST_F(MyVessaTest, FailedImportKeepsWhatWasAdded) {
  start();
  Qlog::clearLogList();
  // Backup mode without any mode data makes the import fail midway. Nothing is rolled back: the
  // pool (1 + 1) and the relay (2 + 1) stay, while the channel is not yet added.
  EXPECT_EQ(store->storePkgDataAll(onePoolPackage(RelayMode::backup)), nullptr);
  EXPECT_TRUE(logged("[MyVessa] ERR: storePkgDataAll()"));
  EXPECT_EQ(store->relayPoolDataMap().size(), 2u);
  EXPECT_EQ(store->relayDataMap().size(), 3u);
  EXPECT_EQ(store->channelDataMap().size(), 3u) << "the channels come after the pool's mode";
  EXPECT_EQ(store->storePkgDataAll(nullptr), nullptr);
}
