// Every box is sealed with the store key: no secret and no user content in the files (the log
// files holding no message either), a store written before sealing converted at start-up, also
// when an earlier conversion was cut short, and a key that does not fit stopping start-up
// without touching or deleting any box.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <span>
#include <sstream>

#include "core/data/my_vessa_fixture.h"
#include "core/data/records/attachment_meta.h"
#include "core/data/records/channel_share_invite_data.h"
#include "core/data/records/chat_profile_data.h"
#include "vessa/sealed_frame_codec.h"

namespace fs = std::filesystem;

namespace {

const std::string kRelayToken = "relay-access-token-5f1c9a";
const std::string kRelayKey = "relay-private-key-b7e204";
const std::string kOrchKey = "orchestrator-private-key-03d9e1";
const std::string kChannelUuid = "channeluuid4c27ab90";
const std::string kInviteCode = "invitecode8e61d2f7";
const std::string kPushToken = "push-token-a90b3c";
const std::string kRootKey = "ratchet-root-key-6d1f08";
const std::string kChainKey = "ratchet-chain-key-e25c47";
const std::string kSender = "sender9a7f";

// What a user puts into the store, none of it a secret of the protocol.
const std::string kAlias = "alias-marker-71c3";
const std::string kPoolName = "pool-marker-2be9";
const std::string kProfileName = "profile-marker-d04a";
const std::string kEmoji = "\xF0\x9F\xA6\xA9";  // flamingo
const std::string kReactor = "reactor-uuid-5e8f13";
const std::string kFileName = "holiday-marker-88a1.jpg";
const std::string kArchivedText = "archived-text-marker-0c55";
const std::string kText = "combo0-text-marker-4f7d";
const std::string kOutgoing = "outgoing-marker-a31c";
const std::string kParked = "parked-marker-6b02";
const int64_t kReactedAt = 1'700'000'000'123;
// Enough for one archived message box beside the active one.
constexpr int64_t kMessages = 1005;

vessa::Bytes bytesOf(const std::string& text) { return vessa::Bytes(text.begin(), text.end()); }

// Every file of the folder (recursively) with its bytes.
std::map<std::string, std::string> snapshot(const std::string& dir) {
  std::map<std::string, std::string> out;
  for (const auto& entry : fs::recursive_directory_iterator(dir))
    out[fs::relative(entry.path(), dir).string()] =
        entry.is_regular_file() ? fileText(entry.path()) : "<dir>";
  return out;
}

bool isLogFile(const std::string& name) { return fs::path(name).extension() == ".log"; }

// "<text> in <file>" for each text found in a file's name or bytes; `logs` selects the log
// files, else every other file.
std::vector<std::string> foundIn(const std::string& dir, const std::vector<std::string>& texts,
                                 bool logs) {
  std::vector<std::string> found;
  for (const auto& [name, bytes] : snapshot(dir)) {
    if (isLogFile(name) != logs) continue;
    for (const std::string& text : texts)
      if (name.find(text) != std::string::npos || bytes.find(text) != std::string::npos)
        found.push_back(text + " in " + name);
  }
  return found;
}

// Rewrites every box file of the folder with plain frames, as a version that sealed nothing
// (or only the boxes that hold secrets) left them.
void unsealBoxFiles(const std::string& dir, const vessa::FrameCipherPtr& cipher) {
  vessa::VessaImpl registry;
  MyVessa::registerAdapters(registry);
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (entry.path().extension() != ".vessa") continue;
    const std::string text = fileText(entry.path());
    const std::vector<uint8_t> bytes(text.begin(), text.end());
    const vessa::SealedFrameCodec codec(entry.path().stem().string(), cipher);
    vessa::BinaryWriterImpl plain(registry);
    for (size_t offset = 0; offset < bytes.size();) {
      auto decoded = codec.decode(std::span(bytes).subspan(offset), false,
                                  static_cast<int64_t>(offset), registry);
      ASSERT_TRUE(decoded.frame) << entry.path() << " at " << offset;
      plain.writeFrame(*decoded.frame);
      offset += static_cast<size_t>(*decoded.frame->length);
    }
    const std::vector<uint8_t> out = plain.takeBytes();
    std::ofstream(entry.path(), std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(out.data()), static_cast<std::streamsize>(out.size()));
  }
}

class MyVessaSealedTest : public MyVessaTest {
 protected:
  // The five boxes that hold secrets.
  std::vector<std::string> secretBoxes() const {
    const AppSettingsData& s = *store->appSettingsData();
    return {MyVessa::kSettingsBoxName, s.chanFilename, s.relayFilename, s.orchestratorsFilename,
            s.ratchetStateFilename};
  }

  void addSecrets() {
    auto relay = RelayData::blank(kRelayToken, "127.0.0.1", "sealed relay", false, false, 4000);
    relay.clientKeyPkcs8 = bytesOf(kRelayKey);
    ASSERT_TRUE(store->addRelay(relay));

    auto orch = orchestrator("sealed orch", "orch-uuid-1");
    orch->adminClientKeyPkcs8 = bytesOf(kOrchKey);
    ASSERT_TRUE(store->addOrchestrator(*orch));

    auto channel = ChannelData::blank({.name = "sealed channel", .uuid = kChannelUuid});
    channel->shareInvites = ShareInviteList{std::make_shared<ChannelShareInviteData>(
        -1, kInviteCode, ShareType{}, 60, vessa::DateTime())};
    ASSERT_TRUE(store->addChannel(*channel));

    store->appSettingsData()->myself->fcmToken = kPushToken;
    ASSERT_TRUE(store->storeAppSettings());

    store->ratchetStateManager().save(std::make_shared<RatchetState>(
        bytesOf(kRootKey), bytesOf(kChainKey), kChannelUuid, kSender));
  }

  // The secrets of addSecrets found in any file of the data directory.
  std::vector<std::string> secretsOnDisk() const {
    std::vector<std::string> found;
    for (const auto& [name, bytes] : snapshot(dir))
      for (const std::string& secret : {kRelayToken, kRelayKey, kOrchKey, kChannelUuid, kInviteCode,
                                        kPushToken, kRootKey, kChainKey})
        if (bytes.find(secret) != std::string::npos) found.push_back(secret + " in " + name);
    return found;
  }

  // Every record of addSecrets, read back.
  void expectSecretsKept() {
    std::shared_ptr<RelayData> relay;
    for (const auto& [dbid, r] : store->relayDataMap())
      if (r->name == "sealed relay") relay = r;
    ASSERT_TRUE(relay);
    EXPECT_EQ(relay->authToken, kRelayToken);
    EXPECT_EQ(relay->clientKeyPkcs8, bytesOf(kRelayKey));

    ASSERT_EQ(store->orchestratorDataMap().size(), 1u);
    EXPECT_EQ(store->orchestratorDataMap().begin()->second->adminClientKeyPkcs8, bytesOf(kOrchKey));

    std::shared_ptr<ChannelData> channel;
    for (const auto& [dbid, c] : store->channelDataMap())
      if (c->uuid == kChannelUuid) channel = c;
    ASSERT_TRUE(channel);
    ASSERT_TRUE(channel->shareInvites && channel->shareInvites->size() == 1);
    EXPECT_EQ(channel->shareInvites->front()->uuid, kInviteCode);

    EXPECT_EQ(store->appSettingsData()->myself->fcmToken, kPushToken);

    auto state = store->ratchetStateManager().load(kChannelUuid, kSender);
    ASSERT_TRUE(state);
    EXPECT_EQ(state->rootKey, bytesOf(kRootKey));
    EXPECT_EQ(state->chainKey, bytesOf(kChainKey));
  }

  // The store stopped and every box file rewritten plain.
  void unsealEveryBox() {
    vessa::FrameCipherPtr cipher = storeCipher();
    stop();
    unsealBoxFiles(dir, cipher);
  }

  // The user's content through the facade and its per-channel stores: a person, a pool, a
  // chat profile, a channel with messages (one archived box), a reaction, an attachment
  // record, a queued outgoing and a parked inbound message, and the channel's ratchet state.
  void fillWithUserContent() {
    ASSERT_TRUE(store->addSomebody(SomebodyData(-1, kReactor, kAlias)));
    ASSERT_TRUE(store->addRelayPool(RelayPoolData::blank(kPoolName)));
    ChatProfileData profile = ChatProfileData::blank();
    profile.name = kProfileName;
    store->saveChatProfile(profile);

    auto channel = store->addChannel(*ChannelData::blank({.name = "chat", .uuid = kChannelUuid}));
    ASSERT_TRUE(channel);
    channelDbid = channel->dbid;
    for (int64_t i = 0; i < kMessages; ++i) {
      const std::string text = i == 3 ? kArchivedText : i == kMessages - 1 ? kText : "hello";
      ASSERT_TRUE(vornel_test::runTask(
          store->msgBoxManager().storeMessage(channelDbid, bytesOf(text), i, kReactor)));
    }
    ASSERT_TRUE(store->reactionsStore().procReaction(channelDbid, channel->reactionsBoxCuid,
                                                     kReactedAt, kEmoji, kReactor));
    AttachmentMetaOptions picture;
    picture.width = 4032;
    picture.height = 3024;
    store->attachmentsStore().storeAttachments(
        channelDbid, channel->attachmentsBoxCuid, kReactedAt,
        std::make_shared<MsgDataAttachments>(std::vector<AttachmentMeta>{
            AttachmentMeta("f1", kFileName, "image/jpeg", 123456, picture)}));
    ASSERT_TRUE(
        store->storeMsgOut(channelDbid, 0, bytesOf(kOutgoing), kReactedAt, 1, kSender, true));
    store->storePendingMsg(channelDbid, 5, 6, 0, bytesOf(kParked), std::nullopt, std::nullopt, 2,
                           kReactor);
    store->ratchetStateManager().save(std::make_shared<RatchetState>(
        bytesOf(kRootKey), bytesOf(kChainKey), kChannelUuid, kSender));
  }

  static std::vector<std::string> userContent() {
    return {kAlias,        kPoolName, kProfileName, kEmoji,  kReactor,    kFileName,
            kArchivedText, kText,     kOutgoing,    kParked, kChannelUuid};
  }

  // Everything of fillWithUserContent, read back through the facade.
  void expectUserContentKept() {
    EXPECT_TRUE(std::any_of(store->somebodyDataMap().begin(), store->somebodyDataMap().end(),
                            [](const auto& p) { return p.second->alias == kAlias; }));
    EXPECT_TRUE(std::any_of(store->relayPoolDataMap().begin(), store->relayPoolDataMap().end(),
                            [](const auto& p) { return p.second->name == kPoolName; }));
    auto profiles = store->getUserChatProfiles();
    EXPECT_TRUE(std::any_of(profiles.begin(), profiles.end(),
                            [](const auto& p) { return p->name == kProfileName; }));

    ASSERT_TRUE(store->channelDataMap().count(channelDbid));
    auto channel = store->channelDataMap().at(channelDbid);
    EXPECT_EQ(channel->uuid, kChannelUuid);
    auto recent = vornel_test::runTask(store->getChannelRecentMsgs(channelDbid, 20));
    ASSERT_EQ(recent.size(), 20u);
    EXPECT_EQ(recent.front()->data, bytesOf(kText));
    auto older = vornel_test::runTask(store->getChannelPrevMsgs(channelDbid, 2000));
    ASSERT_EQ(older.size(), static_cast<size_t>(kMessages - 20));
    EXPECT_EQ(older.back()->serial, 0);
    EXPECT_EQ(older[older.size() - 4]->data, bytesOf(kArchivedText));

    auto reactions =
        store->reactionsStore().loadReactions(channelDbid, channel->reactionsBoxCuid, kReactedAt);
    ASSERT_TRUE(reactions);
    EXPECT_TRUE(reactions->hasUserReacted(kEmoji, kReactor));
    auto attachments = store->attachmentsStore().loadAttachments(
        channelDbid, channel->attachmentsBoxCuid, kReactedAt);
    ASSERT_TRUE(attachments && attachments->count() == 1);
    EXPECT_EQ(attachments->items[0].originalName, kFileName);
    EXPECT_EQ(attachments->items[0].height, 3024);

    ASSERT_EQ(store->msgDataOutMap().at(channelDbid).size(), 1u);
    EXPECT_EQ(store->msgDataOutMap().at(channelDbid)[0]->data, bytesOf(kOutgoing));
    auto parked = store->getAllPendingMsgs(channelDbid);
    ASSERT_EQ(parked.size(), 1u);
    EXPECT_EQ(parked[0]->data, bytesOf(kParked));
    ASSERT_TRUE(store->ratchetStateManager().load(kChannelUuid, kSender));
  }

  int64_t channelDbid = -1;

  // A start that the store key stops: the error, with nothing left open.
  MyVessaStoreKeyError failedStart() {
    try {
      startStore();
    } catch (const MyVessaStoreKeyError& e) {
      vessa::Vessa().close();
      return e;
    }
    vessa::Vessa().close();
    ADD_FAILURE() << "the start did not fail";
    return MyVessaStoreKeyError(vessa::StoreKeyError::Kind::wrong, false, "");
  }
};

}  // namespace

TEST_F(MyVessaSealedTest, SecretsNeverReachTheFiles) {
  start();
  addSecrets();
  EXPECT_EQ(secretsOnDisk(), std::vector<std::string>{});
  for (const std::string& name : secretBoxes())
    EXPECT_TRUE(fs::exists(fs::path(dir) / (name + ".vessa"))) << name;
  restart();
  expectSecretsKept();
  EXPECT_EQ(secretsOnDisk(), std::vector<std::string>{});
}

TEST_F(MyVessaSealedTest, ResumeReadsTheSealedBoxes) {
  start();
  addSecrets();
  store->closeAllBoxes();
  store->resume();
  store->ratchetStateManager().close();  // its next use reads the box again
  expectSecretsKept();
  ASSERT_TRUE(store->addChannel(*newChannel("after resume")));
  EXPECT_EQ(secretsOnDisk(), std::vector<std::string>{});
  restart();
  expectSecretsKept();
  EXPECT_EQ(store->channelDataMap().rbegin()->second->name, "after resume");
}

// A store written before sealing (with a key made only now) is sealed during init1 and keeps
// every record.
TEST_F(MyVessaSealedTest, PlainStoreIsSealedAtOnceAndKeepsItsRecords) {
  start();
  addSecrets();
  unsealEveryBox();
  std::set<std::string> plainSecrets;
  for (const std::string& found : secretsOnDisk())
    plainSecrets.insert(found.substr(0, found.find(' ')));
  ASSERT_EQ(plainSecrets.size(), 8u) << "the plain store holds every secret";
  keys = std::make_shared<MemoryStoreKeyProvider>();
  store = startFirstPhase();
  EXPECT_EQ(secretsOnDisk(), std::vector<std::string>{});
  store->init2();
  expectSecretsKept();
  restart();
  expectSecretsKept();
}

// A key that does not open the store stops init1 with what happened and leaves every file as
// it was; the right key still opens it afterwards.
TEST_F(MyVessaSealedTest, WrongOrLostKeyStopsStartUpAndChangesNothing) {
  start();
  addSecrets();
  stop();
  const auto before = snapshot(dir);
  auto rightKeys = keys;

  struct Case {
    const char* what;
    bool keyKept;  // the provider holds some other key; else it holds none
    std::string says;
  };
  for (const Case& c : {Case{"wrong key", true, "The store key was read from memory."},
                        Case{"lost key", false,
                             "No store key was found in memory: the key was "
                             "missing"}}) {
    SCOPED_TRACE(c.what);
    keys = std::make_shared<MemoryStoreKeyProvider>();
    if (c.keyKept) vornel_test::runTask(keys->save(StoreKey::random()));
    Qlog::clearLogList();
    MyVessaStoreKeyError error = failedStart();
    std::string message = error.what();
    EXPECT_EQ(error.kind(), vessa::StoreKeyError::Kind::wrong);
    EXPECT_EQ(error.keyCreated(), !c.keyKept);
    EXPECT_NE(message.find("does not open the sealed box \"qex_33\""), std::string::npos)
        << message;
    EXPECT_NE(message.find(c.says), std::string::npos) << message;
    EXPECT_NE(message.find("No box was deleted or recreated."), std::string::npos) << message;
    EXPECT_TRUE(logged("[MyVessa] ERR: The store cannot be opened: "));
    EXPECT_EQ(snapshot(dir), before);
  }

  keys = rightKeys;
  start();
  expectSecretsKept();
}

// A box that the key does not fit stops start-up even after other boxes opened, and is never
// deleted or recreated: the ratchet-state box, and the outgoing box (the one box recreated when
// it cannot be decoded), each sealed under another key.
TEST_F(MyVessaSealedTest, BoxTheKeyDoesNotFitIsNeverRecreated) {
  start();
  addSecrets();
  ASSERT_TRUE(store->storeMsgOut(0, 0, {1, 2}, 1000, 0, "me", true));
  const auto s = store->appSettingsData();
  for (const std::string& box : {s->ratchetStateFilename, s->msgOutFilename}) {
    SCOPED_TRACE(box);
    stop();
    {
      vessa::VessaImpl other;
      MyVessa::registerAdapters(other);
      other.init(dir);
      other.deleteBoxFromDisk(box);
      other.openBox(box, {}, StoreKey::random().frameCipher())->put("k", vessa::Value(1));
      other.close();
    }
    const fs::path file = fs::path(dir) / (box + ".vessa");
    const std::string bytes = fileText(file);
    Qlog::clearLogList();
    MyVessaStoreKeyError error = failedStart();
    EXPECT_EQ(error.kind(), vessa::StoreKeyError::Kind::wrong);
    EXPECT_NE(std::string(error.what()).find("\"" + box + "\""), std::string::npos) << error.what();
    EXPECT_FALSE(logged("moved aside"));
    EXPECT_EQ(fileText(file), bytes);
  }
}

// No file of the data folder but the log files holds what the user put in (names included),
// and the log files hold neither a message nor the channel uuid.
TEST_F(MyVessaSealedTest, DataFolderHoldsNoUserContentInClear) {
  const std::string logFile = dir + "/" + Qlog::kBgLogFileName;
  Qlog::setLog(Qlog::logFileConsoleUI(QString::fromStdString(logFile), {.addToLogList = true}));
  start();
  fillWithUserContent();
  EXPECT_EQ(foundIn(dir, userContent(), false), std::vector<std::string>{});
  stop();
  Qlog::closeFileLogger();
  EXPECT_EQ(foundIn(dir, userContent(), false), std::vector<std::string>{});
  ASSERT_NE(fileText(logFile).find("[MyVessa]"), std::string::npos) << "the log was written";
  EXPECT_EQ(foundIn(dir, {kArchivedText, kText, kOutgoing, kParked, kChannelUuid}, true),
            std::vector<std::string>{});
  start();
  expectUserContentKept();
}

// A folder written in clear (every box) is sealed at start-up, per-channel boxes that nothing
// has opened yet included, and keeps everything.
TEST_F(MyVessaSealedTest, ClearFolderIsSealedAtStartAndKeepsEverything) {
  start();
  fillWithUserContent();
  unsealEveryBox();
  std::set<std::string> inClear;
  for (const std::string& found : foundIn(dir, userContent(), false))
    inClear.insert(found.substr(0, found.find(" in ")));
  ASSERT_EQ(inClear.size(), userContent().size()) << "the plain folder holds every text";
  start();
  EXPECT_TRUE(logged("box file(s) written in clear"));
  EXPECT_EQ(foundIn(dir, userContent(), false), std::vector<std::string>{});
  expectUserContentKept();
  restart();
  expectUserContentKept();
  EXPECT_EQ(foundIn(dir, userContent(), false), std::vector<std::string>{});
}

// What a conversion cut short leaves: some boxes sealed, the others plain, and a half-written
// compaction file beside a plain box. The next start seals the rest and loses nothing.
TEST_F(MyVessaSealedTest, ConversionCutShortIsFinishedAtTheNextStart) {
  start();
  fillWithUserContent();
  const vessa::FrameCipherPtr cipher = storeCipher();
  unsealEveryBox();
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir))
    if (entry.path().extension() == ".vessa") names.push_back(entry.path().stem().string());
  std::sort(names.begin(), names.end());
  ASSERT_GE(names.size(), 10u);
  {
    vessa::VessaImpl other;
    MyVessa::registerAdapters(other);
    other.init(dir);
    for (size_t i = 0; i < names.size(); i += 2)
      other.openLazyBox(names[i], {}, cipher)->close();  // sealed
  }
  const fs::path plainBox = fs::path(dir) / (names[1] + ".vessa");
  const std::string plain = fileText(plainBox);
  std::ofstream(fs::path(dir) / (names[1] + ".vessac"), std::ios::binary)
      << plain.substr(0, plain.size() / 2);
  ASSERT_FALSE(foundIn(dir, userContent(), false).empty());

  start();
  EXPECT_EQ(foundIn(dir, userContent(), false), std::vector<std::string>{});
  EXPECT_FALSE(fs::exists(fs::path(dir) / (names[1] + ".vessac")));
  expectUserContentKept();
}
