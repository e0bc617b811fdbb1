// Start-up of the store facade: a new store, a later start, the loaders, the box openers and
// the compaction rule.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "core/data/beta1_data_gen.h"
#include "core/data/my_vessa_fixture.h"
#include "core/data/records/chat_profile_defaults.h"

namespace {

namespace fs = std::filesystem;

// Drives the store through its start-up paths and checks what ends up in memory, on disk and in
// the log. The box file names are generated once and kept in the settings record, so tests read
// them from there to reach a box directly. Many tests follow one pattern: start, change or damage
// something, then stop or restart and compare. Box handles are fetched again after a restart, and
// a second opener may use a box only while the store is stopped, since an open box is locked.
std::vector<std::string> boxNamesOf(const AppSettingsData& s) {
  return {s.chanFilename,         s.relayFilename,        s.userFilename,
          s.relayPoolFilename,    s.msgMetadataFilename,  s.msgOutFilename,
          s.userSettingsFilename, s.pendingMsgsFilename,  s.chatProfilesFilename,
          s.ratchetStateFilename, s.orchestratorsFilename};
}

}  // namespace

TEST_F(MyVessaTest, FirstStartSeedsAndSecondStartOnlyRewritesTheSettings) {
  start();
  auto settings = store->appSettingsData();
  EXPECT_TRUE(settings->isFirstRun);
  auto names = boxNamesOf(*settings);
  // A set drops duplicates, so equal sizes prove that no two boxes share a file name.
  EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).size(), names.size());
  for (const auto& n : names) EXPECT_EQ(n.size(), 24u) << n;
  EXPECT_EQ(store->userSettingsData()->toMap(), UserSettingsData::blank()->toMap());

  // The seed: pool 0 with relays 0 and 1 and channels 0, 1 and 2.
  ASSERT_EQ(store->relayPoolDataMap().size(), 1u);
  const auto& pool = *store->relayPoolDataMap().at(0);
  EXPECT_EQ(pool.name, "beta1 pool");
  EXPECT_EQ(pool.relayMode, RelayMode::multi);
  EXPECT_EQ(pool.relayDbIdList, (std::vector<int64_t>{0, 1}));
  EXPECT_EQ(pool.channelDbIdList, (std::vector<int64_t>{0, 1, 2}));
  ASSERT_TRUE(pool.relayModeData && pool.relayModeData->relayDbIdPriorityList);
  EXPECT_EQ(*pool.relayModeData->relayDbIdPriorityList, (std::vector<int64_t>{0, 1}));
  ASSERT_EQ(store->relayDataMap().size(), 2u);
  EXPECT_EQ(store->relayDataMap().at(0)->name, "beta1 relay1");
  EXPECT_EQ(store->relayDataMap().at(1)->port, Beta1DataGen::kRelay2Port);
  ASSERT_EQ(store->channelDataMap().size(), 3u);
  auto seed = Beta1DataGen::getSeedDB();
  for (int64_t i = 0; i < 3; ++i) {
    const auto& c = *store->channelDataMap().at(i);
    EXPECT_EQ(c.name, seed->channels[i]->name);
    EXPECT_EQ(c.uuid, seed->channels[i]->uuid);
    EXPECT_EQ(c.relayPoolDbid, 0);
  }
  // Fetched again because storing the settings replaces the object in memory with a copy, and the
  // pointer taken above may be out of date. The counters hold the next free number: one pool, two
  // relays and three channels give 1, 2 and 3.
  settings = store->appSettingsData();
  EXPECT_EQ(settings->relayPoolDbid, 1);
  EXPECT_EQ(settings->relayDbid, 2);
  EXPECT_EQ(settings->channelDbid, 3);

  auto profiles = vessa::Vessa().box<ChatProfileData>(settings->chatProfilesFilename);
  EXPECT_EQ(profiles->length(), 6);
  for (const auto& p : ChatProfileDefaults::allBuiltIn()) EXPECT_TRUE(profiles->containsKey(p.id));

  // A lambda and not a stored handle, since the restart below closes the box and opens it anew.
  auto settingsBox = [] {
    return vessa::Vessa().lazyBox<AppSettingsData>(MyVessa::kSettingsBoxName);
  };
  // Overwriting a key leaves its earlier frame in the file as a dead entry, so the growth of this
  // count tells how often the settings were written. One more after the restart means a single
  // write.
  int64_t deadFrames = settingsBox()->deletedEntries();
  // Cleared so that the check for "AppSettingsData is null" sees only the second start.
  Qlog::clearLogList();
  restart();
  EXPECT_EQ(settingsBox()->deletedEntries(), deadFrames + 1) << "one settings frame per start";
  EXPECT_FALSE(logged("[MyVessa] INFO: AppSettingsData is null"));
  EXPECT_EQ(store->channelDataMap().size(), 3u);
  EXPECT_EQ(store->relayDataMap().size(), 2u);
  EXPECT_EQ(store->appSettingsData()->channelDbid, 3);
  EXPECT_EQ(store->appSettingsData()->chanFilename, settings->chanFilename);
}

TEST_F(MyVessaTest, EveryStoredChannelIsLoaded) {
  start();
  // Adds channels 3 to 199, which makes 200 with the three seeded ones. Numbers are handed out in
  // order, so the name "c150" belongs to number 150.
  for (int i = 3; i < 200; ++i)
    ASSERT_TRUE(store->addChannel(*newChannel("c" + std::to_string(i))));
  restart();
  ASSERT_EQ(store->channelDataMap().size(), 200u);
  EXPECT_EQ(store->channelDataMap().rbegin()->first, 199);
  EXPECT_EQ(store->channelDataMap().at(150)->name, "c150");
}

// The undecodable file is kept aside byte for byte, a fresh box takes its place, and erasing
// everything removes the kept file too.
TEST_F(MyVessaTest, UndecodableOutgoingBoxIsMovedAsideAndRecreatedEmpty) {
  start();
  ASSERT_TRUE(store->storeMsgOut(0, 0, {1, 2}, 1000, 0, "me", true));
  std::string outName = store->appSettingsData()->msgOutFilename;
  stop();
  {
    vessa::VessaImpl other;
    MyVessa::registerAdapters(other);
    other.init(dir);
    registerStranger(other);
    // The value's type is registered only with this second opener, so the store cannot decode it
    // later. The store's own cipher is used on purpose: under another key the start would stop
    // with a key error instead of moving the file aside.
    other.openBox(outName, {}, storeCipher())->put(7, strangerValue());
  }
  const fs::path outFile = fs::path(dir) / (outName + ".vessa");
  // Read before start(), which moves this file away and puts a fresh one under the same name.
  const std::string bytes = fileText(outFile);
  start();
  EXPECT_TRUE(logged("[MyVessa] ERR: openOrCreateBox()"));
  EXPECT_TRUE(logged("[MyVessa] ERR: Box could not be decoded and was moved aside: " + outName));
  EXPECT_TRUE(logged("Cannot read, unknown typeId"));
  EXPECT_TRUE(logged("[MyVessa] Successfully recreated box: " + outName));
  std::vector<fs::path> kept = damagedFiles();
  ASSERT_EQ(kept.size(), 1u);
  // A match of rfind at position 0 means the name begins with this prefix.
  EXPECT_EQ(kept[0].filename().string().rfind(outName + ".damaged-", 0), 0u) << kept[0];
  EXPECT_EQ(fileText(kept[0]), bytes);
  // The message stored at the top was readable, yet it is gone from the live store too: the box is
  // replaced as a whole, and its old content survives only in the kept file.
  EXPECT_TRUE(store->msgDataOutMap().empty());
  // The recreated box works.
  EXPECT_TRUE(store->storeMsgOut(0, 0, {3}, 2000, 0, "me", true));

  store->deleteAll();
  EXPECT_TRUE(damagedFiles().empty());
}

// A box held by another opener fails start-up and keeps its records, the outgoing box too:
// only content that cannot be decoded is thrown away.
TEST_F(MyVessaTest, LockedBoxFailsStartUpAndKeepsItsRecords) {
  struct Case {
    std::string box;
    std::string logLine;
  };
  start();
  ASSERT_TRUE(store->storeMsgOut(0, 0, {1, 2}, 1000, 0, "me", true));
  auto s = store->appSettingsData();
  // The two boxes go through different openers, each with its own log line. The outgoing box
  // matters most here, because its opener is the one that may recreate a box, and it must not do
  // so for a lock error.
  std::vector<Case> cases = {{s->msgOutFilename, "[MyVessa] ERR: openOrCreateBox()"},
                             {s->chanFilename, "[MyVessa] ERR: openOrCreateVessaBox()"}};
  for (const Case& c : cases) {
    // In the second round this follows a start that failed, so stop() also has to cope with a
    // store that never came up.
    stop();
    vessa::VessaImpl other;
    MyVessa::registerAdapters(other);
    other.init(dir);
    other.openBox(c.box, {}, storeCipher());  // holds the lock
    EXPECT_THROW(startStore(), std::system_error) << c.box;
    EXPECT_TRUE(logged(c.logLine)) << c.box;
    EXPECT_FALSE(logged("moved aside")) << c.box;
    EXPECT_TRUE(damagedFiles().empty()) << c.box;
    // Releases the lock; the next round and the restart after the loop need the box free.
    other.close();
  }
  restart();
  ASSERT_EQ(store->msgDataOutMap().at(0).size(), 1u);
  EXPECT_EQ(store->channelDataMap().size(), 3u);
}

TEST_F(MyVessaTest, CompactionRule) {
  struct Case {
    int64_t live, dead;
    bool compact;
    const char* waste;
  };
  // The cases sit on both sides of two limits. The total must reach 8192 entries: 1 + 8190 = 8191
  // is too small, 1 + 8191 is enough. The dead share must exceed a quarter: 2048 of 8192 is
  // exactly 25% and does not compact, while 2049 of 8193 does, though it still prints as 25.0%. In
  // the same way 8191 of 8192 is rounded up to 100.0%.
  for (const Case& c : std::vector<Case>{{1, 8190, false, nullptr},
                                         {1, 8191, true, "waste=100.0%"},
                                         {6144, 2048, false, nullptr},
                                         {6144, 2049, true, "waste=25.0%"},
                                         {8192, 0, false, nullptr}}) {
    Qlog::clearLogList();
    EXPECT_EQ(MyVessa::compactionRule("b1", c.live, c.dead), c.compact) << c.live << "/" << c.dead;
    if (c.waste) {
      EXPECT_TRUE(logged(std::string("[MyVessa] Compacting b1: totalSize=") +
                         std::to_string(c.live + c.dead) + ", usedSize=" + std::to_string(c.live) +
                         ", " + c.waste));
    }
  }
}

TEST_F(MyVessaTest, BuiltInProfilesAreSeededOnlyWhereMissing) {
  start();
  auto profiles =
      vessa::Vessa().box<ChatProfileData>(store->appSettingsData()->chatProfilesFilename);
  auto builtIns = ChatProfileDefaults::allBuiltIn();
  // One built-in profile is edited and another deleted. The next start must keep the edit, since
  // the id is present, and put back only the deleted one, which brings the count to 6 again.
  auto changed = std::make_shared<ChatProfileData>(builtIns[0].copyWith({.name = "mine"}));
  profiles->put(builtIns[0].id, changed);
  profiles->deleteKey(builtIns[1].id);
  restart();
  profiles = vessa::Vessa().box<ChatProfileData>(store->appSettingsData()->chatProfilesFilename);
  EXPECT_EQ(profiles->get(builtIns[0].id)->name, "mine");
  ASSERT_TRUE(profiles->containsKey(builtIns[1].id));
  EXPECT_EQ(profiles->length(), 6);
}

TEST_F(MyVessaTest, SettingsAreStoredAsCopies) {
  start();
  auto before = store->appSettingsData();
  ASSERT_TRUE(store->storeAppSettings());
  // A new object with equal content: a settings pointer held across a store no longer points at
  // the current record. User settings differ, as the object passed in itself becomes the current
  // one.
  EXPECT_NE(store->appSettingsData(), before);
  EXPECT_EQ(store->appSettingsData()->toString(), before->toString());

  auto user = UserSettingsData::blank();
  user->staredChannelIds = {2};
  ASSERT_TRUE(store->storeUserSettings(user));
  EXPECT_EQ(store->userSettingsData(), user);
  restart();
  EXPECT_EQ(store->userSettingsData()->staredChannelIds, (std::vector<int64_t>{2}));
}

// After the boxes are closed (suspend), operations fail and say so instead of pretending.
TEST_F(MyVessaTest, OperationsOnClosedBoxesFail) {
  start();
  auto channel = store->channelDataMap().at(0);
  // Closes the boxes behind the store's back, so its maps in memory stay filled while writes have
  // nowhere to go. The channel is taken from the map beforehand.
  vessa::Vessa().close();
  Qlog::clearLogList();
  // Each operation reports failure in its own way: false, a null record, an empty list or a zero
  // count. getOrCreateMsgBoxManagerData() has no such value here and throws.
  EXPECT_FALSE(store->storeAppSettings());
  EXPECT_FALSE(store->storeChannel(*channel));
  EXPECT_EQ(store->addChannel(*newChannel("x")), nullptr);
  EXPECT_EQ(store->addOrchestrator(*orchestrator("o", "u")), nullptr);
  // The failed add must not leave a record in memory that was never written.
  EXPECT_TRUE(store->orchestratorDataMap().empty());
  EXPECT_EQ(store->storeMsgOut(0, 0, {1}, 1, 0, "me", true), nullptr);
  EXPECT_TRUE(store->getAllPendingMsgs(0).empty());
  EXPECT_EQ(store->deletePendingMsgsForChannel(0), 0);
  EXPECT_THROW(store->getOrCreateMsgBoxManagerData(9), std::exception);
  EXPECT_TRUE(logged("[MyVessa] ERR: storeChannel()"));
  EXPECT_TRUE(logged("[MyVessa] storeMsgOut() error: "));
}

TEST_F(MyVessaTest, PeopleAndQueuesWaitForTheSecondPhase) {
  // Runs only the first phase, without init2(). Adding a person or an outgoing message then
  // returns null, and the person map is empty.
  store = startFirstPhase();
  EXPECT_TRUE(store->somebodyDataMap().empty());
  EXPECT_EQ(store->addSomebody(SomebodyData(-1, "u1", "al")), nullptr);
  EXPECT_TRUE(logged("[MyVessa] ERR: addSomebody()"));
  EXPECT_EQ(store->storeMsgOut(0, 0, {1}, 1, 0, "me", true), nullptr);
  store->init2();
  // The same call that failed above now succeeds on the same store object, so the early attempt
  // left nothing behind that blocks it.
  EXPECT_NE(store->addSomebody(SomebodyData(-1, "u1", "al")), nullptr);
}
