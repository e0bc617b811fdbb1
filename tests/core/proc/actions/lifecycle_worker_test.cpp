// Sleep and wake of a real worker program talking to another through a test relay: what the
// other side sent while it slept arrives after the wake once, is acknowledged to the relay and
// is not delivered again after a restart; what it was asked to send while asleep goes out after
// the wake; a sleep asked for while a wake is still running waits for the wake to end.
//
// The worker program runs on real time, so the cases here finish on the first events after a
// wake (the relays' reconnect and their replay), not on the later replay timers, which the
// in-process tests run on a virtual clock.
#include <gtest/gtest.h>

#include <algorithm>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/bloc/msg_data_ui.h"
#include "core/data/records/channel_data.h"
#include "core/data/records/somebody_data.h"
#include "core/proc/cmd/iso_cmds.h"
#include "core/proc/harness/bg_worker_side.h"
#include "tests/core/relay/relay_test_support.h"

namespace {

struct Side : vornel_test::BgWorkerSide {
  Side(const std::string& name) : BgWorkerSide(name), relayUser("user-" + name) {}

  void seed(int relayPort, const ChannelData& channel) {
    channelDbid = BgWorkerSide::seed(relayPort, relayUser, channel);
    me = channel.me->uuid;
  }

  // Starts the worker on its folder with the channel on screen.
  void startViewing() {
    worker->start();
    ASSERT_TRUE(online());
    const int64_t id = nextId++;
    worker->send(ViewChannelCmd(id, channelDbid, std::nullopt));
    ASSERT_TRUE(worker->awaitMessage("ViewChannelResult", id));
  }

  int64_t sendText(const std::string& text) {
    const int64_t id = nextId++;
    worker->send(
        SendMsgCmd(id, SendMsgData(channelDbid, MsgData(text, MsgType::text, me).toMap())));
    return id;
  }
  // The send's answer: sent, or queued (durably) for the relay's return.
  std::optional<SendMsgResult> answer(int64_t id) {
    auto reply = worker->awaitMessage("SendMsgResult", id);
    if (!reply) return std::nullopt;
    return SendMsgResult::fromMap(*reply);
  }

  bool lifecycle(const IsoCmd& cmd, const char* reply) {
    worker->send(cmd);
    auto answer = worker->awaitMessage(reply, cmd.id);
    return answer && answer->find(vessa::Value("success"))->asBool();
  }

  // Text -> how often this side's UI was shown it.
  std::map<std::string, int> shown() const {
    std::map<std::string, int> out;
    for (const auto& m : worker->receivedOf("UISendMsgCmd")) {
      const auto data = UISendMsgCmd::fromMap(m).data;
      if (data.channelDbid == channelDbid) ++out[data.msg().msgData.content()];
    }
    return out;
  }
  bool shownAll(const std::vector<std::string>& texts) {
    return worker->waitUntil([&] {
      const auto seen = shown();
      for (const auto& t : texts)
        if (!seen.count(t)) return false;
      return true;
    });
  }

  // Text -> how often the store holds it (read through the worker's own page).
  std::map<std::string, int> stored() {
    std::map<std::string, int> out;
    const int64_t id = nextId++;
    worker->send(GetRecentMessagesCmd(id, channelDbid, 1000));
    auto page = worker->awaitMessage("GetRecentMessagesResult", id);
    EXPECT_TRUE(page);
    if (page)
      for (const auto& m : GetRecentMessagesResult::fromMap(*page).msgList)
        ++out[MsgDataUI::fromMap(m).msgData.content()];
    return out;
  }

  std::string relayUser;
  int64_t channelDbid = -1;
  std::string me;
  int64_t nextId = 10;
};

class LifecycleWorkerTest : public ::testing::Test {
 protected:
  LifecycleWorkerTest() {
    vornel_test::qtApp();
    auto shared = ChannelData::blank({.name = "Harbour"});
    a.seed(relay.port(), *shared);
    auto forB = shared->copyWith();
    forB->me = std::make_shared<SomebodyData>(-1, "member-of-b");
    b.seed(relay.port(), *forB);
  }

  vornel_test::TestRelayServer relay{
      vornel_test::TestRelayOptions{"127.0.0.1", 0, std::nullopt, vornel_test::kRelayToken}};
  Side a{"a"};
  Side b{"b"};
};

TEST_F(LifecycleWorkerTest, WhatWasSentDuringSleepArrivesOnceAfterWakeAndIsAcknowledged) {
  a.startViewing();
  b.startViewing();

  ASSERT_TRUE(b.lifecycle(DesktopSuspendCmd(1), "DesktopSuspendResult"));
  const std::vector<std::string> toB = {"tide one", "tide two", "tide three"};
  for (const auto& t : toB) {
    const auto sent = a.answer(a.sendText(t));
    ASSERT_TRUE(sent);
    EXPECT_TRUE(sent->success && !sent->queued) << t << ": " << sent->reason.value_or("");
  }
  // Asleep, b has no relay and no open store: its texts wait in memory for the wake (the UI
  // wakes the worker well within a send's 30 s limit).
  const std::vector<std::string> fromB = {"ebb one", "ebb two"};
  std::vector<int64_t> sendsOfB;
  for (const auto& t : fromB) sendsOfB.push_back(b.sendText(t));
  b.worker->waitUntil([] { return false; }, std::chrono::milliseconds(300));
  EXPECT_TRUE(b.worker->receivedOf("SendMsgResult").empty()) << "answered during sleep";
  EXPECT_EQ(relay.service().acceptedMessages().size(), toB.size());
  const auto relayB = relay.service().relayClientIdOf(b.relayUser);
  ASSERT_TRUE(relayB);
  EXPECT_EQ(relay.service().retainedFor(*relayB).size(), toB.size());

  ASSERT_TRUE(b.lifecycle(DesktopWakeCmd(2), "DesktopWakeResult"));
  // Right after the wake the relay may still be connecting: sent or queued, both a success.
  for (const int64_t id : sendsOfB) {
    const auto sent = b.answer(id);
    ASSERT_TRUE(sent);
    EXPECT_TRUE(sent->success) << sent->reason.value_or("");
  }
  ASSERT_TRUE(b.shownAll(toB));
  ASSERT_TRUE(a.shownAll(fromB));
  // Acknowledged: the relay keeps nothing more for b.
  EXPECT_TRUE(b.worker->waitUntil([&] { return relay.service().retainedFor(*relayB).empty(); }));

  // Started again, b is given nothing twice and stores each text once.
  b.worker->kill();
  b.startViewing();
  const auto storedOnB = b.stored();
  const auto storedOnA = a.stored();
  for (const auto& t : toB) EXPECT_EQ(storedOnB.count(t) ? storedOnB.at(t) : 0, 1) << t;
  for (const auto& t : fromB) EXPECT_EQ(storedOnA.count(t) ? storedOnA.at(t) : 0, 1) << t;
  for (const auto& [text, count] : b.shown()) EXPECT_EQ(count, 0) << text << " shown again";
  for (const auto& [text, count] : a.shown()) EXPECT_EQ(count, 1) << text;
}

TEST_F(LifecycleWorkerTest, SleepAskedForDuringAWakeRunsWhenTheWakeHasEnded) {
  b.startViewing();
  ASSERT_TRUE(b.lifecycle(DesktopSuspendCmd(1), "DesktopSuspendResult"));
  const size_t from = b.worker->logLines().size();
  // Both at once: the wake is still reconnecting its relay when the sleep comes in.
  b.worker->send(DesktopWakeCmd(2));
  b.worker->send(DesktopSuspendCmd(3));
  auto woke = b.worker->awaitMessage("DesktopWakeResult", 2);
  auto slept = b.worker->awaitMessage("DesktopSuspendResult", 3);
  ASSERT_TRUE(woke && slept);
  EXPECT_TRUE(woke->find(vessa::Value("success"))->asBool());
  EXPECT_TRUE(slept->find(vessa::Value("success"))->asBool());

  // The queue's and the steps' lines, in the order the worker logged them.
  std::vector<std::string> order;
  const auto lines = b.worker->logLines();
  for (size_t i = from; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    for (const char* part : {"lifecycle queue enqueue operation=ProcLifecycleOperation.suspend",
                             "lifecycle queue start operation=ProcLifecycleOperation.resume",
                             "lifecycle queue complete operation=ProcLifecycleOperation.resume",
                             "lifecycle queue start operation=ProcLifecycleOperation.suspend",
                             "step=ProcLifecycleStep.markLifecycleOnline complete",
                             "step=ProcLifecycleStep.beginSuspendPreparation start",
                             "lifecycle queue complete operation=ProcLifecycleOperation.suspend"})
      if (line.find(part) != std::string::npos) order.push_back(part);
  }
  // The wake runs whole, then the sleep. Where the sleep's request lands among the wake's lines
  // depends on when the worker reads it (a loaded machine may finish the wake first); it is
  // queued once, before the sleep starts.
  const std::vector<std::string> runs = {
      "lifecycle queue start operation=ProcLifecycleOperation.resume",
      "step=ProcLifecycleStep.markLifecycleOnline complete",
      "lifecycle queue complete operation=ProcLifecycleOperation.resume",
      "lifecycle queue start operation=ProcLifecycleOperation.suspend",
      "step=ProcLifecycleStep.beginSuspendPreparation start",
      "lifecycle queue complete operation=ProcLifecycleOperation.suspend"};
  const std::string queued = "lifecycle queue enqueue operation=ProcLifecycleOperation.suspend";
  std::vector<std::string> ran = order;
  std::erase(ran, queued);
  EXPECT_EQ(ran, runs);
  const auto at = std::find(order.begin(), order.end(), queued);
  EXPECT_EQ(std::count(order.begin(), order.end(), queued), 1);
  EXPECT_LT(at - order.begin(),
            std::find(order.begin(), order.end(), runs[3]) - order.begin());
  // Asleep again at the end, and awake after one more wake.
  ASSERT_TRUE(b.lifecycle(DesktopWakeCmd(4), "DesktopWakeResult"));
}

}  // namespace
