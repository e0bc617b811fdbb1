// Attachment sends that do not go as planned, through two real worker programs on one test
// relay: an upload cut off by the relay stopping and then retried reaches the other member
// exactly once (the retry sends the attachment message the first attempt never sent), a retry
// of a send whose message went sends none again, a send cut off by its worker's end (killed,
// or closed as the UI closes it) shows after a restart as a failed own message whose retry
// delivers it, and the person's own cancel ends the send as cancelled, not as a failure (and
// "Send again" delivers it).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "core/bloc/msg_data_ui.h"
#include "core/data/my_vessa.h"
#include "core/data/records/app_settings_data.h"
#include "core/data/records/channel_data.h"
#include "core/data/records/msg_data_attachments.h"
#include "core/data/records/myself_data.h"
#include "core/data/records/somebody_data.h"
#include "core/proc/cmd/iso_cmds.h"
#include "core/proc/harness/bg_worker_side.h"
#include "core/qt_test_app.h"
#include "tests/core/relay/relay_test_support.h"

namespace {

using vornel_test::RelayMethod;

// One worker with its data folder and store key folder.
using Side = vornel_test::BgWorkerSide;

class AttachmentRetryWorkerTest : public ::testing::Test {
 protected:
  AttachmentRetryWorkerTest() { vornel_test::qtApp(); }

  // One chat space on the relay, each side its own member; both online, B viewing it.
  void SetUp() override {
    auto seeded = vornel_test::seedSharedChannel(a, b, relay.port(), "Dock");
    shared = seeded.channel;
    onA = seeded.onA;
    onB = seeded.onB;
    a.worker->start();
    b.worker->start();
    ASSERT_TRUE(a.online());
    ASSERT_TRUE(b.online());
    b.worker->send(ViewChannelCmd(1, onB, std::nullopt));
    ASSERT_TRUE(b.worker->awaitMessage("ViewChannelResult", 1));
  }

  std::string picked(const std::string& name, size_t bytes) {
    const auto path = a.root.parent_path() / name;
    std::string content(bytes, '\0');
    for (size_t i = 0; i < bytes; ++i) content[i] = static_cast<char>((i * 131) ^ (i >> 9));
    std::ofstream(path, std::ios::binary) << content;
    return path.string();
  }
  std::string transferIdOf(int64_t ts) const { return shared->uuid + "_" + std::to_string(ts); }
  void send(int64_t id, const std::string& file, int64_t ts, const std::string& text) {
    a.worker->send(SendAttachmentsCmd(id, onA, {file}, {}, std::nullopt, text, ts, transferIdOf(ts),
                                      0, false, 0));
  }
  SendAttachmentsResult sendResult(int64_t id) {
    auto m = a.worker->awaitMessage("SendAttachmentsResult", id);
    EXPECT_TRUE(m);
    return m ? SendAttachmentsResult::fromMap(*m) : SendAttachmentsResult(id, false, {}, {});
  }
  RetryAttachmentTransferResult retry(int64_t id, int64_t ts) {
    a.worker->send(RetryAttachmentTransferCmd(id, onA, ts, transferIdOf(ts)));
    auto m = a.worker->awaitMessage("RetryAttachmentTransferResult", id);
    EXPECT_TRUE(m);
    return m ? RetryAttachmentTransferResult::fromMap(*m)
             : RetryAttachmentTransferResult(id, false, std::string("no answer"));
  }
  // A's own record of the message, as its UI loads it.
  MsgDataAttachments recordOnA(int64_t id, int64_t ts) {
    a.worker->send(LoadAttachmentsMetaCmd(id, onA, ts));
    auto m = a.worker->awaitMessage("LoadAttachmentsMetaResult", id);
    if (!m) return MsgDataAttachments();
    const auto meta = LoadAttachmentsMetaResult::fromMap(*m).meta;
    return meta ? MsgDataAttachments::fromMap(*meta) : MsgDataAttachments();
  }
  // How often the attachment message reached B's UI.
  int shownOnB(int64_t ts) const {
    int n = 0;
    for (const auto& m : b.worker->receivedOf("UISendMsgCmd")) {
      const auto msg = UISendMsgCmd::fromMap(m).data.msg().msgData;
      n += msg.type() == MsgType::attachment && msg.timestampMillis() == ts;
    }
    return n;
  }
  bool sentStatusOnA(int64_t ts, bool success) const {
    for (const auto& m : a.worker->receivedOf("UISentStatusCmd")) {
      const auto s = UISentStatusCmd::fromMap(m);
      if (s.ts == ts && s.success == success) return true;
    }
    return false;
  }
  std::vector<std::string> progressTexts(int64_t ts) const {
    std::vector<std::string> out;
    for (const auto& m : a.worker->receivedOf("UIAttachmentProgressCmd")) {
      const auto p = UIAttachmentProgressCmd::fromMap(m);
      if (p.transferId == transferIdOf(ts)) out.push_back(p.message);
    }
    return out;
  }
  static bool has(const std::vector<std::string>& texts, const std::string& text) {
    return std::find(texts.begin(), texts.end(), text) != texts.end();
  }
  // A is connected to the relay again after it came back (B catches up by its replay).
  void backOnline() {
    ASSERT_TRUE(a.worker->waitUntil([&] {
      const auto states = a.worker->receivedOf("RelayConnectionStateResult");
      for (size_t i = statesBeforeStop; i < states.size(); ++i)
        if (RelayConnectionStateResult::fromMap(states[i]).state ==
            RelayConnectionStatus::connected)
          return true;
      return false;
    }));
  }
  // The upload reaches the relay, which holds it until stopped: an upload cut off mid-way.
  void cutUploadByStoppingTheRelay() {
    ASSERT_TRUE(a.worker->waitUntil(
        [&] { return relay.service().callCount(RelayMethod::SendAttachment) > uploadsBefore; }));
    statesBeforeStop = a.worker->receivedOf("RelayConnectionStateResult").size();
    relay.stop();
    relay.service().script().release(RelayMethod::SendAttachment);
  }

  vornel_test::TestRelayServer relay{
      vornel_test::TestRelayOptions{"127.0.0.1", 0, std::nullopt, vornel_test::kRelayToken}};
  Side a{"a"};
  Side b{"b"};
  std::shared_ptr<ChannelData> shared;
  int64_t onA = -1;
  int64_t onB = -1;
  int uploadsBefore = 0;
  size_t statesBeforeStop = 0;
};

TEST_F(AttachmentRetryWorkerTest, ARetriedUploadReachesTheOtherMemberExactlyOnce) {
  // A send whose message went: its retry uploads again and sends no second message.
  const int64_t went = 1718000000101;
  send(10, picked("went.bin", 20000), went, "first");
  ASSERT_TRUE(sendResult(10).success);
  ASSERT_TRUE(a.worker->waitUntil([&] { return sentStatusOnA(went, true); }));
  ASSERT_TRUE(b.worker->waitUntil([&] { return shownOnB(went) == 1; }));
  EXPECT_EQ(relay.service().callCount(RelayMethod::SendMessage), 1);
  const auto again = retry(11, went);
  EXPECT_TRUE(again.success) << again.error.value_or("");
  EXPECT_EQ(relay.service().callCount(RelayMethod::SendAttachment), 2);
  EXPECT_EQ(relay.service().callCount(RelayMethod::SendMessage), 1);

  // The relay stops mid-upload: the send fails before its message went, as a failure.
  const int64_t cut = 1718000000202;
  uploadsBefore = relay.service().callCount(RelayMethod::SendAttachment);
  relay.service().script().hold(RelayMethod::SendAttachment);
  send(20, picked("cut.bin", 30000), cut, "second");
  cutUploadByStoppingTheRelay();
  const auto failed = sendResult(20);
  EXPECT_FALSE(failed.success);
  EXPECT_EQ(failed.error.value_or("").rfind("File upload failed: ", 0), 0u)
      << failed.error.value_or("");
  EXPECT_TRUE(has(progressTexts(cut), "Send failed"));
  EXPECT_FALSE(recordOnA(21, cut).cancelled);
  EXPECT_FALSE(sentStatusOnA(cut, true));

  relay.restart();
  backOnline();
  const int messagesBefore = relay.service().callCount(RelayMethod::SendMessage);
  const auto retried = retry(22, cut);
  EXPECT_TRUE(retried.success) << retried.error.value_or("");
  // The retry sent the message the first attempt never did: once, and the sender is told.
  EXPECT_EQ(relay.service().callCount(RelayMethod::SendMessage), messagesBefore + 1);
  EXPECT_TRUE(a.worker->waitUntil([&] { return sentStatusOnA(cut, true); }));
  ASSERT_TRUE(b.worker->waitUntil([&] { return shownOnB(cut) >= 1; }));
  const auto record = recordOnA(23, cut);
  ASSERT_EQ(record.items.size(), 1u);
  EXPECT_EQ(record.items[0].status, AttachmentStatus::complete);

  // A second retry now finds the message gone out: still once at B.
  EXPECT_TRUE(retry(24, cut).success);
  EXPECT_EQ(relay.service().callCount(RelayMethod::SendMessage), messagesBefore + 1);
  b.worker->waitUntil([] { return false; }, std::chrono::milliseconds(1500));
  EXPECT_EQ(shownOnB(cut), 1);
  EXPECT_EQ(shownOnB(went), 1);
}

// How the sender's window went away mid-upload: killed (its worker goes with it) or closed
// (its worker is told to close, suspends and ends).
enum class WindowEnd { killed, closed };

class AttachmentCutOffWorkerTest : public AttachmentRetryWorkerTest,
                                   public ::testing::WithParamInterface<WindowEnd> {};

TEST_P(AttachmentCutOffWorkerTest,
       ASendCutOffByItsWindowsEndShowsFailedAfterARestartAndRetryDelivers) {
  const int64_t cut = 1718000000303;
  uploadsBefore = relay.service().callCount(RelayMethod::SendAttachment);
  relay.service().script().hold(RelayMethod::SendAttachment);
  send(30, picked("cut.bin", 25000), cut, "caption kept");
  ASSERT_TRUE(a.worker->waitUntil(
      [&] { return relay.service().callCount(RelayMethod::SendAttachment) > uploadsBefore; }));
  if (GetParam() == WindowEnd::killed) {
    a.worker->kill();
  } else {
    // As the UI closes its worker: the close command, its answer, then the worker stopped.
    a.worker->send(CloseCmd(0));
    ASSERT_TRUE(a.worker->awaitMessage("CloseResult", 0));
    a.worker->kill();
  }
  relay.service().script().release(RelayMethod::SendAttachment);
  a.worker->start();
  ASSERT_TRUE(a.online());

  a.worker->send(GetRecentMessagesCmd(31, onA, 20));
  auto page = a.worker->awaitMessage("GetRecentMessagesResult", 31);
  ASSERT_TRUE(page);
  std::vector<MsgDataUI> shown;
  for (const auto& m : GetRecentMessagesResult::fromMap(*page).msgList)
    shown.push_back(MsgDataUI::fromMap(m));
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_TRUE(shown[0].me);
  EXPECT_TRUE(shown[0].sendFailed);
  EXPECT_EQ(shown[0].msgData.type(), MsgType::attachment);
  EXPECT_EQ(shown[0].msgData.timestampMillis(), cut);
  EXPECT_EQ(shown[0].msgData.content(), "caption kept");
  EXPECT_EQ(shown[0].msgData.content2(), transferIdOf(cut));
  const auto failed = recordOnA(32, cut);
  ASSERT_EQ(failed.items.size(), 1u);
  EXPECT_EQ(failed.items[0].status, AttachmentStatus::error);
  EXPECT_FALSE(failed.cancelled);

  const auto retried = retry(33, cut);
  EXPECT_TRUE(retried.success) << retried.error.value_or("");
  ASSERT_TRUE(b.worker->waitUntil([&] { return shownOnB(cut) >= 1; }));
  for (const auto& m : b.worker->receivedOf("UISendMsgCmd")) {
    const auto msg = UISendMsgCmd::fromMap(m).data.msg().msgData;
    if (msg.timestampMillis() == cut) EXPECT_EQ(msg.content(), "caption kept");
  }
  // Sent now: the page no longer brings it as a failed own message, the store does.
  a.worker->send(GetRecentMessagesCmd(34, onA, 20));
  auto after = a.worker->awaitMessage("GetRecentMessagesResult", 34);
  ASSERT_TRUE(after);
  const auto list = GetRecentMessagesResult::fromMap(*after).msgList;
  ASSERT_EQ(list.size(), 1u);
  EXPECT_FALSE(MsgDataUI::fromMap(list[0]).sendFailed);
  b.worker->waitUntil([] { return false; }, std::chrono::milliseconds(1500));
  EXPECT_EQ(shownOnB(cut), 1);
}

INSTANTIATE_TEST_SUITE_P(WindowEnds, AttachmentCutOffWorkerTest,
                         ::testing::Values(WindowEnd::killed, WindowEnd::closed),
                         [](const auto& info) {
                           return std::string(info.param == WindowEnd::killed ? "Killed"
                                                                              : "Closed");
                         });

TEST_F(AttachmentRetryWorkerTest, ThePersonsOwnCancelEndsTheSendAsCancelled) {
  // The cancel is in (its relay request held) before the upload begins: the upload stops at
  // its first chunk.
  const int64_t ts = 1718000000404;
  relay.service().script().hold(RelayMethod::CancelAttachment);
  a.worker->send(CancelAttachmentTransferCmd(41, onA, transferIdOf(ts)));
  ASSERT_TRUE(a.worker->waitUntil(
      [&] { return relay.service().callCount(RelayMethod::CancelAttachment) >= 1; }));
  send(40, picked("cancelled.bin", 20000), ts, "");
  const auto result = sendResult(40);
  relay.service().script().release(RelayMethod::CancelAttachment);
  ASSERT_TRUE(a.worker->awaitMessage("CancelAttachmentTransferResult", 41));
  EXPECT_FALSE(result.success);
  EXPECT_EQ(result.error, std::optional<std::string>("Cancelled"));
  const auto texts = progressTexts(ts);
  EXPECT_TRUE(has(texts, "Cancelled"));
  EXPECT_FALSE(has(texts, "Send failed"));
  const auto record = recordOnA(42, ts);
  ASSERT_EQ(record.items.size(), 1u);
  EXPECT_EQ(record.items[0].status, AttachmentStatus::error);
  EXPECT_TRUE(record.cancelled);
  EXPECT_EQ(relay.service().callCount(RelayMethod::SendMessage), 0);

  // Send again: the retry delivers it, no longer cancelled.
  const auto again = retry(43, ts);
  EXPECT_TRUE(again.success) << again.error.value_or("");
  EXPECT_FALSE(recordOnA(44, ts).cancelled);
  EXPECT_TRUE(b.worker->waitUntil([&] { return shownOnB(ts) == 1; }));
}

}  // namespace
