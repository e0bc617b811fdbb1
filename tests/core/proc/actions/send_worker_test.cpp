// Two real worker programs on their own data folders, one channel seeded into both through the
// store, talking through a test relay: start-up with the live channel and relay, the relay
// coming online, a message and a reaction from one worker reaching the relay and the other
// worker (which stores them and shows them on its viewed channel), and a malformed send
// answered with its failure; control messages (a reaction, a clear for everyone) taking effect
// at the peer, the peer still reading this side's chain after each kind of clear, and
// attachments prepared, sent through the relay, pulled by the peer and read back equal.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/bloc/msg_data_ui.h"
#include "core/data/attachment_file_manager.h"
#include "core/data/my_vessa.h"
#include "core/data/my_vessa_attachments.h"
#include "core/data/my_vessa_fixture.h"
#include "core/data/records/app_settings_data.h"
#include "core/data/records/channel_data.h"
#include "core/data/records/myself_data.h"
#include "core/data/records/relay_data.h"
#include "core/data/records/relay_pool_data.h"
#include "core/data/records/somebody_data.h"
#include "core/proc/attachments/app_actions_bg_attachments.h"
#include "core/proc/cmd/iso_cmds.h"
#include "core/proc/harness/bg_worker_side.h"
#include "core/proc/harness/bg_worker_store_fixture.h"
#include "core/qt_test_app.h"
#include "core/relay/relay_channel_name.h"
#include "tests/core/async/run_task.h"
#include "tests/core/relay/relay_test_support.h"

namespace {

using vornel_test::BgWorkerHarness;
using vornel_test::RelayMethod;

// One worker with its data folder and store key folder.
using Side = vornel_test::BgWorkerSide;

class SendWorkerTest : public ::testing::Test {
 protected:
  SendWorkerTest() { vornel_test::qtApp(); }

  vornel_test::TestRelayServer relay{
      vornel_test::TestRelayOptions{"127.0.0.1", 0, std::nullopt, vornel_test::kRelayToken}};
  Side a{"a"};
  Side b{"b"};
};

TEST_F(SendWorkerTest, MessageAndReactionGoFromOneWorkerThroughTheRelayToTheOther) {
  const auto [shared, onA, onB] = vornel_test::seedSharedChannel(a, b, relay.port(), "Harbour");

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

TEST_F(SendWorkerTest, ControlMessagesReachThePeerAndClearsKeepItsChainsReadable) {
  const auto [shared, onA, onB] = vornel_test::seedSharedChannel(a, b, relay.port(), "Harbour");
  const std::string userA = shared->me->uuid;
  a.worker->start();
  b.worker->start();
  ASSERT_TRUE(a.online());
  ASSERT_TRUE(b.online());
  b.worker->send(ViewChannelCmd(1, onB, std::nullopt));
  ASSERT_TRUE(b.worker->awaitMessage("ViewChannelResult", 1));

  int64_t id = 100;
  // Sends the texts from A at once and waits until B showed each of them.
  auto sendAll = [&](const std::vector<std::string>& texts) {
    for (const auto& text : texts)
      a.worker->send(
          SendMsgCmd(id++, SendMsgData(onA, MsgData(text, MsgType::text, userA).toMap())));
    return b.worker->waitUntil([&] {
      std::set<std::string> shown;
      for (const auto& m : b.worker->receivedOf("UISendMsgCmd"))
        shown.insert(UISendMsgCmd::fromMap(m).data.msg().msgData.content());
      for (const auto& text : texts)
        if (!shown.contains(text)) return false;
      return true;
    });
  };
  auto pageOnB = [&] {
    const int64_t ask = id++;
    b.worker->send(GetRecentMessagesCmd(ask, onB, 20));
    auto page = b.worker->awaitMessage("GetRecentMessagesResult", ask);
    std::vector<std::string> out;
    if (page)
      for (const auto& m : page->find(vessa::Value("msgList"))->asList())
        out.push_back(MsgDataUI::fromMap(m.asMap()).msgData.content());
    return out;
  };

  ASSERT_TRUE(sendAll({"before the clear"}));
  // A reaction is a control message: the peer records it and tells its UI.
  const int64_t target = UISendMsgCmd::fromMap(b.worker->receivedOf("UISendMsgCmd")[0])
                             .data.msg()
                             .msgData.timestampMillis();
  a.worker->send(SendReactionCmd(id++, onA, target, "+1", userA));
  ASSERT_TRUE(b.worker->waitUntil([&] {
    for (const auto& m : b.worker->receivedOf("UIChannelReactionCmd")) {
      const auto r = UIChannelReactionCmd::fromMap(m);
      if (r.channel == onB && r.target == target && r.emoji == "+1" && r.user == userA && r.added)
        return true;
    }
    return false;
  }));
  EXPECT_EQ(pageOnB(), std::vector<std::string>{"before the clear"});

  // Clear for everyone: the peer's history goes too.
  const int64_t clearId = id++;
  a.worker->send(ClearChannelMessagesCmd(clearId, onA, true));
  auto cleared = a.worker->awaitMessage("ClearChannelMessagesResult", clearId);
  ASSERT_TRUE(cleared);
  EXPECT_TRUE(ClearChannelMessagesResult::fromMap(*cleared).success);
  // Its notice was handed to the relay: A's chain restarts from the root at both ends.
  EXPECT_EQ(ClearChannelMessagesResult::fromMap(*cleared).deletedRatchetStates, 1);
  ASSERT_TRUE(b.worker->waitUntil([&] {
    for (const auto& m : b.worker->receivedOf("UIClearChannelMessagesCmd"))
      if (UIClearChannelMessagesCmd::fromMap(m).clearedByUuid == userA) return true;
    return false;
  }));
  EXPECT_TRUE(pageOnB().empty());
  // Both ends restarted A's chain: what A sends next is readable.
  ASSERT_TRUE(sendAll({"after the clear"}));

  // A local clear keeps the chains: the peer reads the next 100 messages, across the channel's
  // key steps (one every 50 messages).
  const int64_t localId = id++;
  a.worker->send(ClearChannelMessagesCmd(localId, onA, false));
  ASSERT_TRUE(a.worker->awaitMessage("ClearChannelMessagesResult", localId));
  std::vector<std::string> texts;
  for (int i = 0; i < 100; ++i) texts.push_back("n" + std::to_string(i));
  EXPECT_TRUE(sendAll(texts));
  for (const auto& m : b.worker->receivedOf("UISendMsgCmd"))
    EXPECT_NE(UISendMsgCmd::fromMap(m).data.msg().msgData.type(), MsgType::decrypt_error);
}

TEST_F(SendWorkerTest, AttachmentsArePreparedAndSentThroughTheRelay) {
  const auto [shared, onA, onB] = vornel_test::seedSharedChannel(a, b, relay.port(), "Dock");
  a.worker->start();
  b.worker->start();
  ASSERT_TRUE(a.online());
  ASSERT_TRUE(b.online());
  const std::filesystem::path picked = a.root.parent_path() / "picked.bin";
  std::string content;
  for (int i = 0; i < 5000; ++i) content.push_back(static_cast<char>(i * 37 + i / 256));
  {
    std::ofstream out(picked, std::ios::binary);
    out << content;
  }

  // The picker prepares the file; the send takes the package.
  a.worker->send(PrepareAttachmentsCmd(20, onA, "pkg", {picked.string()}, {}, 0, false, 0));
  auto prepared = a.worker->awaitMessage("PrepareAttachmentsResult", 20);
  ASSERT_TRUE(prepared);
  ASSERT_TRUE(PrepareAttachmentsResult::fromMap(*prepared).success);
  ASSERT_EQ(PrepareAttachmentsResult::fromMap(*prepared).items.size(), 1u);

  const int64_t ts = 1718000000555;
  const std::string transferId = shared->uuid + "_" + std::to_string(ts);
  a.worker->send(SendAttachmentsCmd(21, onA, {picked.string()}, {}, std::string("pkg"), "file", ts,
                                    transferId, 0, false, 0));
  auto sent = a.worker->awaitMessage("SendAttachmentsResult", 21);
  ASSERT_TRUE(sent);
  const auto result = SendAttachmentsResult::fromMap(*sent);
  EXPECT_TRUE(result.success) << result.error.value_or("");
  EXPECT_EQ(result.attachmentKey, ts);
  // The encrypted file went up under the transfer id; the engine's notification followed.
  const auto stored = relay.service().attachment(relayTransferName(transferId));
  ASSERT_TRUE(stored);
  ASSERT_EQ(stored->size(), 1u);
  EXPECT_GT(stored->at(0).chunk_data().size(), 5000u);
  EXPECT_EQ(relay.service().callCount(RelayMethod::SendMessage), 1);
  EXPECT_TRUE(a.worker->waitUntil([&] {
    for (const auto& m : a.worker->receivedOf("UIAttachmentProgressCmd"))
      if (UIAttachmentProgressCmd::fromMap(m).message == "Transfer complete") return true;
    return false;
  }));

  // The other worker learns of the transfer (first notice), pulls the file and says so again.
  ASSERT_TRUE(b.worker->waitUntil([&] {
    int notices = 0;
    for (const auto& m : b.worker->receivedOf("UIAttachmentReceivedCmd"))
      notices += UIAttachmentReceivedCmd::fromMap(m).key == ts;
    return notices >= 2;
  }));
  b.worker.reset();  // the store's locks go with the worker
  vornel_test::withWorkerStore(b.root / "data", b.root / "keys", [&](MyVessa& store) {
    const auto channel = store.channelDataMap().at(onB);
    const auto record =
        store.attachmentsStore().loadAttachments(onB, channel->attachmentsBoxCuid, ts);
    ASSERT_TRUE(record);
    ASSERT_EQ(record->items.size(), 1u);
    EXPECT_EQ(record->items[0].status, AttachmentStatus::complete);
    EXPECT_EQ(record->items[0].originalName, "picked.bin");
    const auto ctx = AppActionsBGAttachments::buildAttachmentCryptoContext(*channel);
    const vessa::Bytes plain = vornel_test::runTask(store.attachmentFileManager().readAttachment(
        onB, channel->uuid, record->items[0].fileCuid, ctx.params(), ctx.cipherSequence()));
    EXPECT_EQ(std::string(plain.begin(), plain.end()), content);
  });
}

}  // namespace
