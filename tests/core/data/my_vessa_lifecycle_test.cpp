// Chat profiles, suspend and resume, channel deletion and erasing of the store facade, checked
// against what is left in the data directory.
#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include "core/async/clock.h"
#include "core/async/task_scope.h"
#include "core/data/my_vessa_fixture.h"
#include "core/data/records/chat_profile_defaults.h"
#include "core/data/records/record_time.h"
#include "core/zaq/cipher_constants.h"
#include "tests/core/zaq/zaq_test_support.h"

namespace {

namespace fs = std::filesystem;

const std::string kEmoji = "\xF0\x9F\x91\x8D";  // thumbs up

// Every entry below the folder, as paths relative to it.
std::set<std::string> listing(const std::string& dir) {
  std::set<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    out.insert(fs::relative(e.path(), dir).string());
  return out;
}

std::string joined(const std::set<std::string>& names) {
  std::string out;
  for (const auto& n : names) out += n + " ";
  return out;
}

class MyVessaLifecycleTest : public MyVessaTest {
 protected:
  // Messages (with `messages` > 1000 an archive too), a reaction, an attachment record, an
  // attachment file and a ratchet state for the channel.
  void fillChannel(int64_t dbid, int messages) {
    const ChannelData& c = *store->channelDataMap().at(dbid);
    for (int i = 0; i < messages; ++i)
      ASSERT_TRUE(
          vornel_test::runTask(store->msgBoxManager().storeMessage(dbid, {uint8_t(i)}, i, "me")));
    store->reactionsStore().procReaction(dbid, c.reactionsBoxCuid, 1000, kEmoji, "u1");
    store->attachmentsStore().storeAttachments(dbid, c.attachmentsBoxCuid, 1000,
                                               std::make_shared<MsgDataAttachments>());
    store->attachmentFileManager().writeEncryptedFile(dbid, "f1", {1, 2, 3});
    store->ratchetStateManager().save(
        std::make_shared<RatchetState>(vessa::Bytes(32, 1), vessa::Bytes(32, 2), c.uuid, "s1"));
  }

  // The file names of the channel's boxes and its attachment folder.
  std::vector<std::string> filesOf(int64_t dbid) {
    const ChannelData& c = *store->channelDataMap().at(dbid);
    auto index = store->getOrCreateMsgBoxManagerData(dbid);
    std::vector<std::string> out = {c.reactionsBoxCuid + ".vessa", c.attachmentsBoxCuid + ".vessa",
                                    "a/" + std::to_string(dbid)};
    out.push_back(index->active + ".vessa");
    for (const auto& name : index->archives) out.push_back(name + ".vessa");
    return out;
  }

  std::vector<std::string> warnings() const {
    std::vector<std::string> out;
    for (const auto& l : log.lines())
      if (l.starts_with("[WARNING]")) out.push_back(l);
    return out;
  }
};

// A message's date that takes a second of the clock to come (a decryption on the pool).
QCoro::Task<std::optional<vessa::DateTime>> dateLater(VirtualClock& clock) {
  co_await clock.sleep(std::chrono::seconds(1));
  co_return vessa::DateTime{1'000'000'000'000LL};
}

std::vector<std::string> namesOf(const std::vector<std::shared_ptr<ChatProfileData>>& profiles) {
  std::vector<std::string> out;
  for (const auto& p : profiles) out.push_back(p->name);
  return out;
}

}  // namespace

TEST_F(MyVessaLifecycleTest, ChatProfiles) {
  start();
  EXPECT_EQ(store->getAllChatProfiles().size(), 6u);
  EXPECT_TRUE(store->getUserChatProfiles().empty()) << "only the six built-ins";

  // A built-in cannot be deleted; an unknown id does nothing.
  const std::string builtIn = ChatProfileDefaults::allBuiltIn()[0].id;
  Qlog::clearLogList();
  store->deleteChatProfile(builtIn);
  store->deleteChatProfile("no-such-profile");
  EXPECT_TRUE(logged("[MyVessa] deleteChatProfile: refused — built-in profile \"" + builtIn +
                     "\" cannot be deleted"));
  EXPECT_EQ(log.lines().size(), 1u);
  EXPECT_EQ(store->getAllChatProfiles().size(), 6u);

  // Sorted by UTF-16 code units: upper case first.
  for (auto [id, name] : {std::pair{"user-b", "b"}, {"user-upper-b", "B"}, {"user-a", "a"}}) {
    ChatProfileData p(id, name, 1, 1);
    store->saveChatProfile(p);
  }
  EXPECT_EQ(namesOf(store->getUserChatProfiles()), (std::vector<std::string>{"B", "a", "b"}));
  store->deleteChatProfile("user-a");
  EXPECT_TRUE(logged("[MyVessa] deleteChatProfile: deleted \"user-a\""));
  EXPECT_EQ(namesOf(store->getUserChatProfiles()), (std::vector<std::string>{"B", "b"}));

  // Saving under a built-in's id replaces it, and stamps the caller's object.
  ChatProfileData replacement = ChatProfileDefaults::allBuiltIn()[0].copyWith(
      {.name = "Mine", .isBuiltIn = false, .updatedAt = 5});
  int64_t before = RecordTime::toMillis(RecordTime::now());
  store->saveChatProfile(replacement);
  int64_t after = RecordTime::toMillis(RecordTime::now());
  EXPECT_GE(replacement.updatedAt, before);
  EXPECT_LE(replacement.updatedAt, after);
  restart();
  auto stored = vessa::Vessa()
                    .box<ChatProfileData>(store->appSettingsData()->chatProfilesFilename)
                    ->get(builtIn);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->name, "Mine");
  EXPECT_EQ(stored->updatedAt, replacement.updatedAt);
  EXPECT_EQ(store->getAllChatProfiles().size(), 8u);

  // While suspended nothing is written.
  store->closeAllBoxes();
  ChatProfileData late("late", "late", 1, 1);
  store->saveChatProfile(late);
  EXPECT_TRUE(logged("[MyVessa] ERR: saveChatProfile() — box not open"));
  EXPECT_TRUE(store->getAllChatProfiles().empty());
  store->resume();
  EXPECT_EQ(store->getAllChatProfiles().size(), 8u);
}

TEST_F(MyVessaLifecycleTest, SuspendThenResumeKeepsEverythingAndReopensTheBoxes) {
  start();
  ASSERT_TRUE(store->storeMsgOut(0, 0, {1}, 1000, 0, "me", true));
  ASSERT_TRUE(store->storeMsgOut(0, 0, {2}, 1001, 0, "me", true));
  ASSERT_TRUE(store->storeMsgOut(2, 0, {3}, 1002, 0, "me", true));
  fillChannel(1, 3);
  const ChannelData channel = *store->channelDataMap().at(1);
  auto counts = [&] {
    return std::vector<size_t>{
        store->channelDataMap().size(),      store->relayDataMap().size(),
        store->relayPoolDataMap().size(),    store->orchestratorDataMap().size(),
        store->somebodyDataMap().size(),     store->msgBoxManagerDataMap().size(),
        store->msgDataOutMap().at(0).size(), store->msgDataOutMap().at(2).size()};
  };
  auto countsBefore = counts();
  const auto s = *store->appSettingsData();
  std::vector<std::string> topLevel = {
      MyVessa::kSettingsBoxName, s.userSettingsFilename, s.chanFilename,
      s.relayPoolFilename,       s.relayFilename,        s.userFilename,
      s.msgMetadataFilename,     s.msgOutFilename,       s.pendingMsgsFilename,
      s.chatProfilesFilename,    s.orchestratorsFilename};
  std::string activeBox = store->getOrCreateMsgBoxManagerData(1)->active;
  std::vector<std::string> all = topLevel;
  for (const auto& n :
       {channel.reactionsBoxCuid, channel.attachmentsBoxCuid, activeBox, s.ratchetStateFilename})
    all.push_back(n);
  for (const auto& n : all) ASSERT_TRUE(vessa::Vessa().isBoxOpen(n)) << n;

  store->closeAllBoxes();
  for (const auto& n : all) EXPECT_FALSE(vessa::Vessa().isBoxOpen(n)) << n;
  EXPECT_FALSE(store->reactionsStore().reactionBoxes().has_value());
  EXPECT_FALSE(store->attachmentsStore().attachmentBoxes().has_value());
  EXPECT_NO_THROW(store->closeAllBoxes()) << "a second call finds nothing open";
  EXPECT_EQ(counts(), countsBefore);

  Qlog::clearLogList();
  store->resume();
  EXPECT_TRUE(
      logged("[MyVessa] resume() reloaded _msgDataOutMap from disk: before={0: 2, 2: 1} "
             "after={0: 2, 2: 1}"));
  for (const auto& n : topLevel) EXPECT_TRUE(vessa::Vessa().isBoxOpen(n)) << n;
  EXPECT_EQ(counts(), countsBefore);

  // The per-channel stores reopen their boxes when used.
  EXPECT_EQ(store->reactionsStore().getEntryCount(1, channel.reactionsBoxCuid), 1);
  EXPECT_EQ(store->attachmentsStore().getEntryCount(1, channel.attachmentsBoxCuid), 1);
  EXPECT_EQ(store->ratchetStateManager().listForChannel(channel.uuid).size(), 1u);
  EXPECT_EQ(vornel_test::runTask(store->getChannelRecentMsgs(1, 10)).size(), 3u);
  EXPECT_TRUE(vornel_test::runTask(store->msgBoxManager().storeMessage(1, {9}, 9, "me")));
  EXPECT_TRUE(store->storeMsgOut(2, 0, {4}, 1003, 0, "me", true));
  EXPECT_NE(store->addChannel(*newChannel("after resume")), nullptr);
}

TEST_F(MyVessaLifecycleTest, DeletingAChannelLeavesNoFileOfItBehind) {
  start();
  fillChannel(1, 1001);  // one archive and the active box
  fillChannel(2, 2);
  auto gone = filesOf(1);
  ASSERT_EQ(gone.size(), 5u);
  auto kept = filesOf(2);
  const std::string uuid = store->channelDataMap().at(1)->uuid;
  auto files = listing(dir);
  for (const auto& f : gone) ASSERT_TRUE(files.count(f)) << f << " in " << joined(files);

  Qlog::clearLogList();
  vornel_test::runTask(store->deleteChannel(1));
  files = listing(dir);
  for (const auto& f : gone) EXPECT_FALSE(files.count(f)) << f;
  EXPECT_FALSE(files.count("a/1/f1"));
  for (const auto& f : kept) EXPECT_TRUE(files.count(f)) << f;
  EXPECT_TRUE(store->ratchetStateManager().listForChannel(uuid).empty());
  EXPECT_EQ(store->getOrCreateMsgBoxManagerData(1)->nextIndex, 0) << "the index starts again";
  EXPECT_TRUE(warnings().empty()) << warnings().front();
}

// Erasing finds the boxes of every channel, also of one whose record cannot be read, passes
// over files that are already gone without a warning, and leaves nothing in the folder; with
// the message-box index loaded (init2) and without it.
TEST_F(MyVessaLifecycleTest, DeleteAllLeavesTheDataDirectoryEmpty) {
  for (bool secondPhase : {true, false}) {
    SCOPED_TRACE(secondPhase ? "after init2" : "index map not loaded");
    start();
    ASSERT_TRUE(store->storeMsgOut(0, 0, {1}, 1000, 0, "me", true));
    store->storePendingMsg(0, 1, 1, 0, {1}, std::nullopt, std::nullopt, 0, "s");
    auto lost = store->addChannel(*newChannel("lost"));
    ASSERT_TRUE(lost);
    for (int64_t dbid : {int64_t(0), int64_t(2), lost->dbid}) fillChannel(dbid, 1001);
    const MsgBoxManagerData lostIndex = *store->getOrCreateMsgBoxManagerData(lost->dbid);
    ASSERT_EQ(lostIndex.archives.size(), 1u);
    const std::string chanBox = store->appSettingsData()->chanFilename;
    const std::string missing = store->channelDataMap().at(2)->reactionsBoxCuid + ".vessa";
    stop();
    ASSERT_TRUE(fs::remove(fs::path(dir) / missing));
    {
      vessa::VessaImpl other;
      MyVessa::registerAdapters(other);
      other.init(dir);
      registerStranger(other);
      other.openLazyBox(chanBox, {}, storeCipher())->put(lost->dbid, strangerValue());
      other.close();
    }
    // A log file of each worker, the background one open.
    std::ofstream(fs::path(dir) / Qlog::kUiLogFileName) << "ui\n";
    Qlog::logFileConsoleUI(QString::fromStdString(dir + "/" + Qlog::kBgLogFileName));
    ASSERT_TRUE(fs::exists(fs::path(dir) / Qlog::kBgLogFileName));

    if (secondPhase)
      start();
    else
      store = startFirstPhase();
    ASSERT_FALSE(store->channelDataMap().count(lost->dbid));
    ASSERT_TRUE(logged("[MyVessa] ERR: _loadAllChannels()"));
    DeleteAllInfo info = store->collectDeleteAllInfo();
    EXPECT_TRUE(info.msgBoxNames.count(lostIndex.active));
    EXPECT_TRUE(info.msgBoxNames.count(lostIndex.archives[0]));
    EXPECT_EQ(info.reactionBoxNames.size(), 3u);

    Qlog::clearLogList();
    store->deleteAll();
    auto left = listing(dir);
    EXPECT_TRUE(left.empty()) << joined(left);
    EXPECT_TRUE(warnings().empty()) << warnings().front();
    stop();
  }
}

// A box that cannot be deleted (another opener holds it) is reported and the erase goes on.
TEST_F(MyVessaLifecycleTest, DeleteAllGoesOnPastABoxItCannotDelete) {
  start();
  fillChannel(1, 1001);
  const std::string archive = store->getOrCreateMsgBoxManagerData(1)->archives.at(0);
  vessa::VessaImpl other;
  MyVessa::registerAdapters(other);
  other.init(dir);
  other.openLazyBox(archive, {}, storeCipher());  // holds its lock
  Qlog::clearLogList();
  store->deleteAll();
  EXPECT_TRUE(
      logged("[MyVessa] WARN: _safeDelete() for boxName: " + archive + "  unexpected error:\n"));
  EXPECT_EQ(listing(dir), (std::set<std::string>{archive + ".lock", archive + ".vessa"}));
  other.close();
}

// A purge waiting for a message's date when the store resumes is cancelled (its caller is
// told); it never goes on in the replaced message store. A channel delete queued behind it,
// or issued after the resume, still removes the channel's messages.
TEST_F(MyVessaLifecycleTest, ResumeCancelsAWaitingPurgeAndAChannelDeleteStillCompletes) {
  start();
  for (int64_t dbid : {1, 2}) {
    const bool deleteQueuedBehindThePurge = dbid == 1;
    SCOPED_TRACE(deleteQueuedBehindThePurge ? "delete queued behind the purge"
                                            : "delete issued after the resume");
    fillChannel(dbid, 3);
    const auto gone = filesOf(dbid);
    VirtualClock clock;
    auto purge = store->msgBoxManager().purgeMessagesOlderThan(
        dbid, vessa::DateTime{2'000'000'000'000LL},
        [&clock](int64_t, std::shared_ptr<MsgDataEnc>) { return dateLater(clock); });
    std::optional<QCoro::Task<void>> deletion;
    if (deleteQueuedBehindThePurge) deletion = store->deleteChannel(dbid);
    store->closeAllBoxes();
    store->resume();
    if (!deleteQueuedBehindThePurge) deletion = store->deleteChannel(dbid);
    clock.advance(std::chrono::seconds(1));  // the date comes: the purge's store is closed

    try {
      vornel_test::runTask(std::move(purge));
      ADD_FAILURE() << "the purge went on in a replaced store";
    } catch (const TaskScopeClosed& e) {
      EXPECT_STREQ(e.what(), "The message store is closed");
    }
    vornel_test::runTask(std::move(*deletion));
    const auto files = listing(dir);
    for (const auto& f : gone) EXPECT_FALSE(files.count(f)) << f;
    EXPECT_EQ(store->getOrCreateMsgBoxManagerData(dbid)->nextIndex, 0);
  }
}

// Destroying the store facade (reset, shutdown) while attachment jobs run on the pool: the
// jobs fail with TaskScopeClosed when their results come back, and nothing is written.
TEST_F(MyVessaLifecycleTest, DestroyingTheStoreWithAttachmentJobsInFlightFailsThemCleanly) {
  start();
  fillChannel(1, 1);
  const std::string uuid = store->channelDataMap().at(1)->uuid;
  const std::vector<int> ciphers{CipherConstants::aes256Gcm};
  auto& files = store->attachmentFileManager();
  auto write = files.writeAttachment(1, uuid, "f2", vessa::Bytes(4096, 7),
                                     zaqtest::paramsWithRoot(), ciphers);
  auto read = files.readAttachment(1, uuid, "f1", zaqtest::paramsWithRoot(), ciphers);
  store.reset();
  EXPECT_THROW(vornel_test::runTask(std::move(write)), TaskScopeClosed);
  EXPECT_THROW(vornel_test::runTask(std::move(read)), TaskScopeClosed);
  EXPECT_FALSE(fs::exists(fs::path(dir) / "a" / "1" / "f2"));
}
