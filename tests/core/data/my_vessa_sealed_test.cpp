// The boxes that hold secrets are sealed with the store key: nothing secret in the files, a
// store written before sealing converted at start-up, and a key that does not fit stopping
// start-up without touching or deleting any box.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>

#include "core/data/records/channel_share_invite_data.h"
#include "core/data/my_vessa_fixture.h"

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

vessa::Bytes bytesOf(const std::string& text) { return vessa::Bytes(text.begin(), text.end()); }

// Every file of the folder (recursively) with its bytes.
std::map<std::string, std::string> snapshot(const std::string& dir) {
  std::map<std::string, std::string> out;
  for (const auto& entry : fs::recursive_directory_iterator(dir))
    out[fs::relative(entry.path(), dir).string()] =
        entry.is_regular_file() ? fileText(entry.path()) : "<dir>";
  return out;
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

  // Rewrites the five boxes without sealing, as a version before sealing left them.
  void unsealSecretBoxes() {
    std::vector<std::string> names = secretBoxes();
    vessa::FrameCipherPtr cipher = storeCipher();
    stop();
    vessa::VessaImpl other;
    MyVessa::registerAdapters(other);
    other.init(dir);
    for (const std::string& name : names) {
      std::vector<std::pair<vessa::Key, vessa::Value>> records;
      auto sealed = other.openBox(name, {}, cipher);
      for (const vessa::Key& key : sealed->keys()) {
        vessa::Value value = sealed->get(key);
        // A stored object belongs to the box it came from: the new box gets a copy.
        if (auto state = value.object<RatchetState>()) value = vessa::Value(state->snapshot());
        if (auto channel = value.object<ChannelData>()) value = vessa::Value(channel->copyWith());
        records.emplace_back(key, value);
      }
      sealed->close();
      other.deleteBoxFromDisk(name);
      auto plain = other.openBox(name);
      for (const auto& [key, value] : records) plain->put(key, value);
    }
    other.close();
  }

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
  unsealSecretBoxes();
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
// deleted or recreated: the ratchet-state box under another key, the outgoing box (the one box
// recreated when it cannot be decoded) found sealed.
TEST_F(MyVessaSealedTest, BoxTheKeyDoesNotFitIsNeverRecreated) {
  struct Case {
    std::string box;
    bool sealedUnderOtherKey;  // else sealed under the store key, but opened plain
    vessa::StoreKeyError::Kind kind;
  };
  start();
  addSecrets();
  ASSERT_TRUE(store->storeMsgOut(0, 0, {1, 2}, 1000, 0, "me", true));
  const auto s = store->appSettingsData();
  const std::vector<Case> cases = {
      {s->ratchetStateFilename, true, vessa::StoreKeyError::Kind::wrong},
      {s->msgOutFilename, false, vessa::StoreKeyError::Kind::missing}};
  const vessa::FrameCipherPtr cipher = storeCipher();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.box);
    stop();
    {
      vessa::VessaImpl other;
      MyVessa::registerAdapters(other);
      other.init(dir);
      if (c.sealedUnderOtherKey) {
        other.deleteBoxFromDisk(c.box);
        other.openBox(c.box, {}, StoreKey::random().frameCipher())->put("k", vessa::Value(1));
      } else {
        other.openBox(c.box, {}, cipher);  // converts it
      }
      other.close();
    }
    const fs::path file = fs::path(dir) / (c.box + ".vessa");
    const std::string bytes = fileText(file);
    Qlog::clearLogList();
    MyVessaStoreKeyError error = failedStart();
    EXPECT_EQ(error.kind(), c.kind);
    EXPECT_NE(std::string(error.what()).find("\"" + c.box + "\""), std::string::npos)
        << error.what();
    EXPECT_FALSE(logged("moved aside"));
    EXPECT_EQ(fileText(file), bytes);
  }
}
