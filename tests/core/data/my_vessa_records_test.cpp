// Channels, people, relays, pools and orchestrators of the store facade: numbering, the
// cipher-settings guard, store and delete, and numbering after a crash.
#include <gtest/gtest.h>

#include "core/data/my_vessa_fixture.h"

TEST_F(MyVessaTest, StoreChannelRefusesChangedCipherSettings) {
  start();
  auto stored = store->channelDataMap().at(1);
  auto changed = stored->copyWith();
  changed->zaq = std::make_shared<ZAQData>(stored->zaq->combo(), stored->zaq->iterations() + 1);
  changed->name = "renamed";
  Qlog::clearLogList();
  EXPECT_FALSE(store->storeChannel(*changed));
  EXPECT_TRUE(
      logged("[MyVessa] storeChannel() rejected ZAQData change for channelDbid=1. "
             "Crypto settings are immutable"));
  EXPECT_EQ(store->channelDataMap().at(1), stored);

  auto renamed = stored->copyWith();
  renamed->name = "renamed";
  EXPECT_TRUE(store->storeChannel(*renamed));
  EXPECT_NE(store->channelDataMap().at(1).get(), renamed.get()) << "the map keeps a copy";
  restart();
  EXPECT_EQ(store->channelDataMap().at(1)->name, "renamed");
}

// The engine steps the clock of the record the map holds and stores that record: the map's
// copy replaces (frees) it half-way through the store (caught by the sanitizer run).
TEST_F(MyVessaTest, StoreChannelTakesTheRecordItsMapHolds) {
  start();
  ChannelData& own = *store->channelDataMap().at(1);
  own.name = "stepped in place";
  EXPECT_TRUE(store->storeChannel(own));
  restart();
  EXPECT_EQ(store->channelDataMap().at(1)->name, "stepped in place");
}

TEST_F(MyVessaTest, AddsNumberFromTheCountersAndPersistThem) {
  start();
  auto channel = store->addChannel(*newChannel("c3"));
  auto relay = store->addRelay(RelayData::blank("t", "127.0.0.1", "r2", false, false, 1));
  auto pool = store->addRelayPool(RelayPoolData::blank("p1"));
  auto person = store->addSomebody(SomebodyData(77, "u1", "al"));
  auto person2 = store->addSomebody(SomebodyData(-1, "u2", "bo"));
  ASSERT_TRUE(channel && relay && pool && person && person2);
  EXPECT_EQ(channel->dbid, 3);
  EXPECT_EQ(relay->dbid, 2);
  EXPECT_EQ(pool->dbid, 1);
  EXPECT_EQ(person->dbid, 0);
  EXPECT_EQ(person2->dbid, 1);
  EXPECT_EQ(store->channelDataMap().at(3), channel);
  EXPECT_EQ(store->somebodyDataMap().at(0), person);
  restart();
  EXPECT_EQ(store->appSettingsData()->channelDbid, 4);
  EXPECT_EQ(store->appSettingsData()->relayDbid, 3);
  EXPECT_EQ(store->appSettingsData()->relayPoolDbid, 2);
  EXPECT_EQ(store->appSettingsData()->userDbid, 2);
  EXPECT_EQ(store->somebodyDataMap().at(1)->alias, "bo");
  EXPECT_EQ(store->relayDataMap().at(2)->name, "r2");
}

// A store whose counter lags behind its records (written before the counter reached the disk)
// keeps adding: the add moves past the largest number in use.
TEST_F(MyVessaTest, AddMovesPastTakenNumbers) {
  start();
  auto settings = store->appSettingsData();
  auto channels = vessa::Vessa().lazyBox<ChannelData>(settings->chanFilename);
  channels->put(3, newChannel("orphan")->copyWith({.dbid = 3}));
  channels->put(5, newChannel("orphan2")->copyWith({.dbid = 5}));
  auto people = vessa::Vessa().lazyBox<SomebodyData>(settings->userFilename);
  people->put(0, std::make_shared<SomebodyData>(0, "u0"));
  restart();
  Qlog::clearLogList();
  auto channel = store->addChannel(*newChannel("next"));
  ASSERT_TRUE(channel);
  EXPECT_EQ(channel->dbid, 6);
  EXPECT_TRUE(logged("[FATAL]"));
  EXPECT_TRUE(logged("[MyVessa] addChannel()  key: 3 already exists"));
  EXPECT_EQ(store->channelDataMap().at(3)->name, "orphan");
  EXPECT_EQ(store->appSettingsData()->channelDbid, 7);
  auto person = store->addSomebody(SomebodyData(-1, "u1"));
  ASSERT_TRUE(person);
  EXPECT_EQ(person->dbid, 1);
  EXPECT_TRUE(logged("[ERROR]"));
  EXPECT_EQ(store->addChannel(*newChannel("after"))->dbid, 7);
}

// A crash between the two writes of an add: the store that is left takes the next add.
TEST_F(MyVessaTest, CrashBetweenCounterAndRecordLeavesAUsableStore) {
  struct Case {
    int appendsBeforeFailure;  // 0: the settings write fails, 1: the record write fails
    int64_t nextDbid;          // of the first add after the restart
  };
  for (const Case& c : std::vector<Case>{{0, 3}, {1, 4}}) {
    start();
    files.appendsBeforeFailure = c.appendsBeforeFailure;
    EXPECT_EQ(store->addChannel(*newChannel("lost")), nullptr);
    files.appendsBeforeFailure = -1;
    EXPECT_TRUE(logged("[MyVessa] ERR: addChannel()"));
    restart();
    EXPECT_EQ(store->channelDataMap().size(), 3u);
    auto next = store->addChannel(*newChannel("next"));
    ASSERT_TRUE(next) << c.appendsBeforeFailure;
    EXPECT_EQ(next->dbid, c.nextDbid);
    restart();
    EXPECT_EQ(store->channelDataMap().at(c.nextDbid)->name, "next");
    stop();
    std::filesystem::remove_all(dir);
    std::filesystem::create_directory(dir);
  }
}

TEST_F(MyVessaTest, RelaysPoolsAndOrchestratorsStoreAndDelete) {
  start();
  auto relay = store->relayDataMap().at(0);
  relay->name = "moved";
  EXPECT_TRUE(store->storeRelay(relay));
  EXPECT_EQ(store->relayDataMap().at(0), relay) << "the caller's object is the map's entry";
  auto pool = store->relayPoolDataMap().at(0);
  pool->name = "renamed pool";
  EXPECT_TRUE(store->storeRelayPool(pool));

  EXPECT_EQ(store->nextOrchestratorDbid(), 0);
  auto first = store->addOrchestrator(*orchestrator("o0", "u0"));
  ASSERT_TRUE(first);
  EXPECT_EQ(first->dbid, 0);
  auto five = orchestrator("o5", "u5");
  five->dbid = 5;
  EXPECT_TRUE(store->storeOrchestrator(five));
  EXPECT_EQ(store->addOrchestrator(*orchestrator("o6", "u6"))->dbid, 6);

  store->deleteRelay(1);
  store->deleteOrchestrator(5);
  store->deleteRelayPool(42);  // absent: nothing changes
  restart();
  EXPECT_EQ(store->relayDataMap().at(0)->name, "moved");
  EXPECT_FALSE(store->relayDataMap().count(1));
  EXPECT_EQ(store->relayPoolDataMap().at(0)->name, "renamed pool");
  EXPECT_EQ(store->relayPoolDataMap().size(), 1u);
  EXPECT_EQ(store->orchestratorDataMap().size(), 2u);
  EXPECT_FALSE(store->orchestratorDataMap().count(5));
}

// A deleted orchestrator's dbid is never handed out again (relays and pools that kept it must
// not be matched to a newer orchestrator), also after a restart; a store written before the
// counter was kept numbers on from its largest orchestrator.
TEST_F(MyVessaTest, OrchestratorDbidsAreNeverReused) {
  start();
  ASSERT_EQ(store->addOrchestrator(*orchestrator("a", "ua"))->dbid, 0);
  ASSERT_EQ(store->addOrchestrator(*orchestrator("b", "ub"))->dbid, 1);
  store->deleteOrchestrator(1);
  EXPECT_EQ(store->addOrchestrator(*orchestrator("c", "uc"))->dbid, 2);
  store->deleteOrchestrator(2);
  restart();
  EXPECT_EQ(store->appSettingsData()->orchestratorDbid, std::optional<int64_t>(3));
  EXPECT_EQ(store->addOrchestrator(*orchestrator("d", "ud"))->dbid, 3);

  // An older store: no counter; the largest key + 1, and the counter is kept from then on.
  store->appSettingsData()->orchestratorDbid.reset();
  ASSERT_TRUE(store->storeAppSettings());
  restart();
  EXPECT_EQ(store->appSettingsData()->orchestratorDbid, std::nullopt);
  EXPECT_EQ(store->addOrchestrator(*orchestrator("e", "ue"))->dbid, 4);
  store->deleteOrchestrator(4);
  restart();
  EXPECT_EQ(store->addOrchestrator(*orchestrator("f", "uf"))->dbid, 5);
  // A record stored under a larger dbid than the counter still moves the numbering past it.
  auto high = orchestrator("h", "uh");
  high->dbid = 9;
  ASSERT_TRUE(store->storeOrchestrator(high));
  EXPECT_EQ(store->addOrchestrator(*orchestrator("g", "ug"))->dbid, 10);
}

TEST_F(MyVessaTest, DeleteChannelRemovesTheRecord) {
  start();
  vornel_test::runTask(store->deleteChannel(2));
  EXPECT_FALSE(store->channelDataMap().count(2));
  EXPECT_FALSE(logged("reactionsBoxCuid is null"));
  vornel_test::runTask(store->deleteChannel(99));
  EXPECT_TRUE(logged("[MyVessa] ERR: deleteChannel() reactionsBoxCuid is null for channel: 99"));
  EXPECT_TRUE(logged("[MyVessa] deleteChannel() no attachmentsBoxCuid for channel: 99"));
  restart();
  EXPECT_EQ(store->channelDataMap().size(), 2u);
  EXPECT_EQ(store->appSettingsData()->channelDbid, 3) << "numbers are never reused";
}
