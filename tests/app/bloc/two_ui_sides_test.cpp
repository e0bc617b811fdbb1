// Two UI sides end to end: each over the real background worker on its own seeded data folder,
// one relay (tests/relay), one pool, one shared chat space whose record on each side lists the
// other side's user as a member. Side A runs in this process; side B, since the application
// state is one per process, in the driver program beside this one (ui_side_driver).
#include <gtest/gtest.h>

#include <QtCore/QCoreApplication>
#include <algorithm>
#include <filesystem>

#include "app/bloc/app_actions_ui.h"
#include "app/bloc/connection_state_ui.h"
#include "app/notify/dynamic_messages_notify.h"
#include "app/proc/proc_main.h"
#include "core/bloc/msg_data_ui.h"
#include "core/data/my_vessa_fixture.h"
#include "core/data/records/app_settings_data.h"
#include "core/data/records/channel_data.h"
#include "core/data/records/relay_data.h"
#include "core/data/records/relay_pool_data.h"
#include "core/data/records/somebody_data.h"
#include "core/proc/harness/bg_worker_store_fixture.h"
#include "tests/app/bloc/app_state_fixture.h"
#include "tests/app/ui_side_driver/ui_side_driver_client.h"
#include "tests/relay/test_relay_server.h"

using vornel_test::spinUntil;
using vornel_test::startTask;

namespace {

constexpr const char* kTwoSidesRelayToken = "two-sides-relay-token";

struct TwoSidesFolder {
  std::filesystem::path data, keys;

  std::string myselfUuid() {
    std::string uuid;
    vornel_test::withWorkerStore(
        data, keys, [&](MyVessa& store) { uuid = store.appSettingsData()->myself->user->uuid; });
    return uuid;
  }
  int64_t seed(int relayPort, const std::string& relayUser, const ChannelData& channel) {
    return vornel_test::seedWorkerStore(data, keys, relayPort, kTwoSidesRelayToken, relayUser,
                                        channel);
  }
};

// The driver program of side B, spoken to one line at a time.
class SideB : public vornel_test::UiSideDriverClient {
 public:
  explicit SideB(const TwoSidesFolder& folder)
      : UiSideDriverClient({QStringLiteral(VORNEL_BGWORKER_PATH),
                            QString::fromStdString(folder.data.string()),
                            QString::fromStdString(folder.keys.string())}) {}
};

std::vector<std::string> twoSidesWords(const std::string& line) {
  return vornel_test::UiSideDriverClient::words(line);
}

class TwoUISidesTest : public vornel_test::AppStateFixture {
 public:
  TwoUISidesTest() {
    char tmpl[] = "/tmp/two-ui-sides-XXXXXX";
    root = ::mkdtemp(tmpl);
    for (auto* side : {&a, &b}) {
      const auto name = side == &a ? "a" : "b";
      side->data = root / name / "data";
      side->keys = root / name / "keys";
      std::filesystem::create_directories(side->data);
      std::filesystem::create_directories(side->keys);
    }
  }
  ~TwoUISidesTest() override { std::filesystem::remove_all(root); }

  vornel_test::TestRelayServer relay{
      vornel_test::TestRelayOptions{"127.0.0.1", 0, std::nullopt, kTwoSidesRelayToken}};
  std::filesystem::path root;
  TwoSidesFolder a, b;
  vornel_test::ProcLogRecorder aauiLog{&AppActionsUI::setLog};
};

TEST_F(TwoUISidesTest, TextReactionAndUnreadCountBetweenTwoUISides) {
  const std::string userA = a.myselfUuid(), userB = b.myselfUuid();
  auto shared = ChannelData::blank({.name = "Harbour"});
  shared->me = std::make_shared<SomebodyData>(-1, userA);
  shared->others = {std::make_shared<SomebodyData>(-1, userB)};
  const int64_t onA = a.seed(relay.port(), "user-a", *shared);
  auto forB = shared->copyWith();
  forB->me = std::make_shared<SomebodyData>(-1, userB);
  forB->others = {std::make_shared<SomebodyData>(-1, userA)};
  const int64_t onB = b.seed(relay.port(), "user-b", *forB);

  SideB sideB(b);
  ASSERT_TRUE(sideB.started());
  options.launcher = nullptr;
  options.workerProcess.program = QStringLiteral(VORNEL_BGWORKER_PATH);
  options.workerProcess.arguments = {QStringLiteral("--store-key-dir"),
                                     QString::fromStdString(a.keys.string())};
  state().args[QStringLiteral("dataDir")] = QString::fromStdString(a.data.string());
  state().configure(options);
  auto init = startTask(state().init());
  ASSERT_TRUE(spinUntil([&] { return init->ended(); }));
  ASSERT_FALSE(state().fatalError) << state().fatalError->toStdString();
  EXPECT_EQ(
      sideB.askUntil("init?", "init", [](const std::string& s) { return s != "init false ok"; }),
      "init true ok");

  // Both relays' syncs end.
  ASSERT_TRUE(spinUntil([&] {
    return aauiLog.find("[AAUI] procRelaySyncDone()") && state().relaySyncCounts.empty();
  }));
  EXPECT_EQ(
      sideB.askUntil("synced?", "synced", [](const std::string& s) { return s == "synced true"; }),
      "synced true");

  // A shows the chat space in column 0; B opens it.
  ChannelStateUIPtr channelA = state().connectionState.getChannelByDbid(onA);
  ASSERT_TRUE(channelA);
  state().initChatColumns(1);
  state().setColumnChannel(0, channelA);
  AppActionsUI::syncActiveViewingChannels();
  EXPECT_EQ(sideB.ask("view " + std::to_string(onB), "ok"), "ok");
  // Opening asked B's worker for the newest messages: none yet.
  sideB.askUntil("show " + std::to_string(onB), "show", [](const std::string& s) {
    return twoSidesWords(s).size() == 8 && twoSidesWords(s)[7] == "1";
  });

  // A sends a text: shown at once, then marked sent by the acknowledgement and the sent status.
  auto hello =
      std::make_shared<MsgDataUI>(MsgData("hello over the relay", MsgType::text, userA), true);
  const int64_t key = hello->msgData.timestampMillis();
  auto send = startTask(AppActionsUI::sendMessageOut(channelA, hello));
  const auto& shownA = channelA->messages();
  EXPECT_NE(std::find(shownA.begin(), shownA.end(), hello), shownA.end());
  ASSERT_TRUE(spinUntil([&] { return send->ended(); }));
  EXPECT_EQ(send->value, std::optional<bool>(true));
  ASSERT_TRUE(spinUntil([&] { return aauiLog.find("[AAUI] procSentStatus()") != std::nullopt; }));
  EXPECT_TRUE(hello->isSent);
  EXPECT_FALSE(hello->sendFailed);
  EXPECT_EQ(channelA->totalMsgCount, 1);
  EXPECT_EQ(state().chatColumns[0].messagesNotify->llist.front(), hello);

  // B shows it with its sender linked.
  const std::string shownB =
      sideB.askUntil("show " + std::to_string(onB), "show", [&](const std::string& s) {
        const auto w = twoSidesWords(s);
        return w.size() == 8 && w[5] == std::to_string(key);
      });
  const auto words = twoSidesWords(shownB);
  ASSERT_EQ(words.size(), 8u) << shownB;
  EXPECT_EQ(words[2], "1");    // totalMsgCount
  EXPECT_EQ(words[6], userA);  // the sender
  const std::string listRowsB = words[4];

  // B reacts: A's message holds B's uuid under the emoji, and A's column got the reaction row.
  EXPECT_EQ(
      sideB.ask("react " + std::to_string(onB) + " " + std::to_string(key) + " +1", "reacted"),
      "reacted true");
  ASSERT_TRUE(spinUntil([&] {
    return hello->reactions &&
           reactionUsers(*hello->reactions, "+1") == std::vector<std::string>{userB};
  }));
  ASSERT_TRUE(spinUntil([&] {
    const auto& rows = state().chatColumns[0].messagesNotify->llist;
    return !rows.empty() && rows.front()->msgData.type() == MsgType::reaction;
  }));

  // B leaves to the list; A sends again: B's unread count becomes 1, its lists stay as they were.
  EXPECT_EQ(sideB.ask("list", "ok"), "ok");
  auto again =
      std::make_shared<MsgDataUI>(MsgData("while you were away", MsgType::text, userA), true);
  auto sendAgain = startTask(AppActionsUI::sendMessageOut(channelA, again));
  ASSERT_TRUE(spinUntil([&] { return sendAgain->ended(); }));
  EXPECT_EQ(sendAgain->value, std::optional<bool>(true));
  const auto away =
      twoSidesWords(sideB.askUntil("show " + std::to_string(onB), "show", [](const std::string& s) {
        return twoSidesWords(s).size() == 8 && twoSidesWords(s)[1] == "1";
      }));
  ASSERT_EQ(away.size(), 8u);
  EXPECT_EQ(away[1], "1");        // newMsgCount
  EXPECT_EQ(away[4], listRowsB);  // the chat page's list is no longer refreshed

  auto closing = startTask(state().proc->close());
  ASSERT_TRUE(spinUntil([&] { return closing->ended(); }));
}

}  // namespace
