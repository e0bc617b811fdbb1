// Two real worker programs on their own data folders, one channel seeded into both through the
// store, talking through a test relay: start-up with the live channel and relay, the relay
// coming online, a message and a reaction from one worker reaching the relay and the other
// worker (which stores them and shows them on its viewed channel), and a malformed send
// answered with its failure.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>

#include "core/data/my_vessa.h"
#include "core/data/my_vessa_fixture.h"
#include "core/data/records/channel_data.h"
#include "core/data/records/relay_data.h"
#include "core/data/records/relay_pool_data.h"
#include "core/data/records/somebody_data.h"
#include "core/proc/cmd/iso_cmds.h"
#include "core/proc/harness/bg_worker_store_fixture.h"
#include "core/qt_test_app.h"
#include "tests/core/async/run_task.h"
#include "tests/core/relay/relay_test_support.h"

namespace {

using vornel_test::BgWorkerHarness;
using vornel_test::RelayMethod;

// One worker with its data folder and store key folder.
struct Side {
  explicit Side(const std::string& name) {
    char tmpl[] = "/tmp/bgsend-XXXXXX";
    root = ::mkdtemp(tmpl);
    root /= name;
    std::filesystem::create_directories(root / "data");
    std::filesystem::create_directories(root / "keys");
    worker = std::make_unique<BgWorkerHarness>((root / "data").string(), (root / "keys").string());
  }
  ~Side() {
    worker.reset();
    std::filesystem::remove_all(root.parent_path());
  }

  // Replaces the first run's seed with one relay, one pool and `channel` on them; gives the
  // channel's dbid.
  int64_t seed(int relayPort, const std::string& relayUser, const ChannelData& channel) {
    int64_t dbid = -1;
    vornel_test::withWorkerStore(root / "data", root / "keys", [&](MyVessa& store) {
      removeStoreSeed(store);
      auto relay = store.addRelay(
          RelayData(-1, "loop", "127.0.0.1", relayPort, vornel_test::kRelayToken, 60, relayUser));
      auto pool = RelayPoolData::blank("pool", RelayMode::single);
      pool.relayDbIdList = {relay->dbid};
      const int64_t poolDbid = store.addRelayPool(pool)->dbid;
      auto record = channel.copyWith();
      record->relayPoolDbid = poolDbid;
      dbid = store.addChannel(*record)->dbid;
    });
    return dbid;
  }

  // The relay is connected and its replay sync has ended (until then sends are held back).
  bool online() {
    return worker->waitUntil([&] {
      if (worker->receivedOf("UIRelaySyncDoneCmd").empty()) return false;
      for (const auto& m : worker->receivedOf("RelayConnectionStateResult"))
        if (RelayConnectionStateResult::fromMap(m).state == RelayConnectionStatus::connected)
          return true;
      return false;
    });
  }

  std::filesystem::path root;
  std::unique_ptr<BgWorkerHarness> worker;
};

class SendWorkerTest : public ::testing::Test {
 protected:
  SendWorkerTest() { vornel_test::qtApp(); }

  vornel_test::TestRelayServer relay{
      vornel_test::TestRelayOptions{"127.0.0.1", 0, std::nullopt, vornel_test::kRelayToken}};
  Side a{"a"};
  Side b{"b"};
};

TEST_F(SendWorkerTest, MessageAndReactionGoFromOneWorkerThroughTheRelayToTheOther) {
  // One chat space, each side its own member.
  auto shared = ChannelData::blank({.name = "Harbour"});
  const int64_t onA = a.seed(relay.port(), "user-a", *shared);
  auto forB = shared->copyWith();
  forB->me = std::make_shared<SomebodyData>(-1, "member-of-b");
  const int64_t onB = b.seed(relay.port(), "user-b", *forB);

  a.worker->start();
  b.worker->start();
  auto init = a.worker->awaitMessage("IsoInitResult", 0);
  ASSERT_TRUE(init);
  const auto snapshot = IsoInitResult::fromMap(*init);
  ASSERT_EQ(snapshot.firstChannel.size(), 1u);
  EXPECT_EQ(snapshot.firstChannel[0].find(vessa::Value("dbid"))->asInt(), onA);
  auto picture = a.worker->awaitMessage("IsoRelayState", 0);
  ASSERT_TRUE(picture);
  EXPECT_EQ(IsoRelayState::fromMap(*picture).relays.size(), 1u);
  ASSERT_TRUE(a.online());
  ASSERT_TRUE(b.online());
  // The receiver has the channel on screen, so what arrives is shown there.
  b.worker->send(ViewChannelCmd(10, onB, std::nullopt));
  ASSERT_TRUE(b.worker->awaitMessage("ViewChannelResult", 10));

  MsgData msg("hello over the relay", MsgType::text, shared->me->uuid);
  a.worker->send(SendMsgCmd(11, SendMsgData(onA, msg.toMap())));
  auto reply = a.worker->awaitMessage("SendMsgResult", 11);
  ASSERT_TRUE(reply);
  const auto result = SendMsgResult::fromMap(*reply);
  EXPECT_TRUE(result.success) << result.reason.value_or("");
  EXPECT_FALSE(result.queued);
  EXPECT_FALSE(result.localSerial.has_value());
  ASSERT_TRUE(a.worker->waitUntil([&] {
    for (const auto& m : a.worker->receivedOf("UISentStatusCmd"))
      if (UISentStatusCmd::fromMap(m).ts == msg.timestampMillis()) return true;
    return false;
  }));
  EXPECT_EQ(relay.service().callCount(RelayMethod::SendMessage), 1);
  // The other worker decrypted and stored it, and showed it on the viewed channel.
  auto shownOn = [&](const std::string& text) {
    return b.worker->waitUntil([&] {
      for (const auto& m : b.worker->receivedOf("UISendMsgCmd")) {
        const auto data = UISendMsgCmd::fromMap(m).data;
        if (data.channelDbid == onB && data.msg().msgData.content() == text) return true;
      }
      return false;
    });
  };
  EXPECT_TRUE(shownOn("hello over the relay"));

  a.worker->send(SendReactionCmd(12, onA, msg.timestampMillis(), "+1", shared->me->uuid));
  auto reaction = a.worker->awaitMessage("SendReactionResult", 12);
  ASSERT_TRUE(reaction);
  EXPECT_TRUE(SendReactionResult::fromMap(*reaction).success);
  EXPECT_TRUE(a.worker->waitUntil(
      [&] { return relay.service().callCount(RelayMethod::SendMessage) == 2; }));
  EXPECT_TRUE(shownOn("+1"));

  // A send whose message cannot be read gets its failure answer, then the error.
  a.worker->send(SendMsgCmd(13, SendMsgData(onA, {})));
  auto failed = a.worker->awaitMessage("SendMsgResult", 13);
  ASSERT_TRUE(failed);
  EXPECT_FALSE(SendMsgResult::fromMap(*failed).success);
  EXPECT_EQ(SendMsgResult::fromMap(*failed).reason.value_or("").rfind("_procSendMsgCmd error: ", 0),
            0u);
  EXPECT_TRUE(a.worker->awaitMessage("MiscError", 13));

  // What the receiver showed is in its store.
  b.worker.reset();  // the store's locks go with the worker
  int64_t storedOnB = 0;
  vornel_test::withWorkerStore(b.root / "data", b.root / "keys", [&](MyVessa& store) {
    storedOnB = store.getOrCreateMsgBoxManagerData(onB)->totalMsgs;
  });
  EXPECT_GE(storedOnB, 1);
}

}  // namespace
