// Two users through the real entry and window stack: two driver processes (ui_side_driver
// --entry), each offscreen over its own background worker, data folder and configuration folder,
// both stores seeded as on a first run with the seed's relays pointed at two test relays. A at
// one column's width opens "lobby" from the channel list; B at three columns' width works the
// lobby's column of the multi-column page. Every wait is bounded and fails the test when it runs
// out; nothing is timed.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "tests/app/ui_side_driver/ui_side_driver_client.h"
#include "tests/app/ui_side_driver/user_folder.h"
#include "tests/relay/test_relay_server.h"

namespace {

#ifdef VORNEL_BGWORKER_PATH

using namespace std::chrono_literals;
using vornel_test::UiSideDriverClient;

constexpr const char* kTwoUsersRelayToken = "two-users-relay-token";

class TwoUsersPageTest : public ::testing::Test {
 protected:
  TwoUsersPageTest() {
    char tmpl[] = "/tmp/two-users-page-XXXXXX";
    root = ::mkdtemp(tmpl);
    a.root = root / "a";
    b.root = root / "b";
    a.make();
    b.make();
  }
  ~TwoUsersPageTest() override { std::filesystem::remove_all(root); }

  std::unique_ptr<UiSideDriverClient> start(const vornel_test::UserFolder& side) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), QString::fromStdString(side.config().string()));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), QString::fromStdString(side.runtime().string()));
    return std::make_unique<UiSideDriverClient>(
        QStringList{QStringLiteral("--entry"), QStringLiteral(VORNEL_BGWORKER_PATH),
                    QString::fromStdString(side.data().string()),
                    QString::fromStdString(side.keys().string())},
        env);
  }

  // The text rows of the chat space's column, newest first ("<sender>|<text>|<state>").
  static std::vector<std::string> rows(UiSideDriverClient& side, const std::string& chat) {
    const std::string head = side.ask("rows " + chat, "rows ");
    std::vector<std::string> out;
    const auto words = UiSideDriverClient::words(head);
    if (words.size() != 2) return out;
    const int n = std::stoi(words[1]);
    for (int i = 0; i < n; ++i) out.push_back(side.ask("", "row ", 10s).substr(4));
    return out;
  }
  // Waits until the column shows `row`; gives whether it did.
  static bool showsRow(UiSideDriverClient& side, const std::string& chat, const std::string& row) {
    return vornel_test::spinUntil(
        [&] {
          const auto shown = rows(side, chat);
          return std::find(shown.begin(), shown.end(), row) != shown.end();
        },
        120s);
  }

  vornel_test::TestRelayServer relay1{
      vornel_test::TestRelayOptions{"127.0.0.1", 0, std::nullopt, kTwoUsersRelayToken}};
  vornel_test::TestRelayServer relay2{
      vornel_test::TestRelayOptions{"127.0.0.1", 0, std::nullopt, kTwoUsersRelayToken}};
  std::filesystem::path root;
  vornel_test::UserFolder a, b;
};

TEST_F(TwoUsersPageTest, TwoUsersGreetEachOtherInTheLobby) {
  ASSERT_TRUE(a.prepare(relay1.port(), relay2.port(), kTwoUsersRelayToken, 700));
  ASSERT_TRUE(b.prepare(relay1.port(), relay2.port(), kTwoUsersRelayToken, 1200));
  auto sideA = start(a);
  auto sideB = start(b);
  ASSERT_TRUE(sideA->started());
  ASSERT_TRUE(sideB->started());
  const auto ready = [](const std::string& s) { return s != "init false ok"; };
  ASSERT_EQ(sideA->askUntil("init?", "init", ready, 120s), "init true ok");
  ASSERT_EQ(sideB->askUntil("init?", "init", ready, 120s), "init true ok");
  // No introduction, no change log: straight to the screen the saved width picks.
  const auto on = [](const char* route) {
    return [route](const std::string& s) { return s == std::string("top ") + route + " 0"; };
  };
  ASSERT_EQ(sideA->askUntil("top?", "top", on("/ChannelListPage"), 120s), "top /ChannelListPage 0");
  ASSERT_EQ(sideB->askUntil("top?", "top", on("/chat_responsive"), 120s), "top /chat_responsive 0");
  const auto synced = [](const std::string& s) { return s == "synced true"; };
  ASSERT_EQ(sideA->askUntil("synced?", "synced", synced, 120s), "synced true");
  ASSERT_EQ(sideB->askUntil("synced?", "synced", synced, 120s), "synced true");

  // A opens the lobby on a chat page, saves an alias in the column's card and says hello.
  ASSERT_EQ(sideA->ask("open lobby", "open"), "open ok");
  ASSERT_EQ(sideA->askUntil("top?", "top", on("/chatpage"), 60s), "top /chatpage 0");
  ASSERT_EQ(sideA->ask("alias lobby Anna", "alias"), "alias ok");
  ASSERT_EQ(sideA->askUntil(
                "me lobby", "me", [](const std::string& s) { return s == "me Anna"; }, 60s),
            "me Anna");
  ASSERT_EQ(sideA->ask("send lobby hello from A", "send"), "send ok");

  // B saves its alias in its lobby column, sees A's hello under A's alias, and answers there.
  ASSERT_EQ(sideB->ask("open lobby", "open"), "open ok");
  ASSERT_EQ(sideB->ask("alias lobby Bruno", "alias"), "alias ok");
  ASSERT_EQ(sideB->askUntil(
                "me lobby", "me", [](const std::string& s) { return s == "me Bruno"; }, 60s),
            "me Bruno");
  ASSERT_TRUE(showsRow(*sideB, "lobby", "Anna|hello from A|in"));
  ASSERT_EQ(sideB->ask("send lobby hello from B", "send"), "send ok");

  // A sees the answer under B's alias; neither side's own message keeps a pending or failed mark.
  ASSERT_TRUE(showsRow(*sideA, "lobby", "Bruno|hello from B|in"));
  EXPECT_TRUE(showsRow(*sideA, "lobby", "Anna|hello from A|sent"));
  EXPECT_TRUE(showsRow(*sideB, "lobby", "Bruno|hello from B|sent"));
  for (auto* side : {sideA.get(), sideB.get()})
    for (const std::string& row : rows(*side, "lobby")) {
      EXPECT_EQ(row.find("|pending"), std::string::npos) << row;
      EXPECT_EQ(row.find("|failed"), std::string::npos) << row;
    }
  EXPECT_EQ(sideA->ask("quit", "bye", 60s), "bye");
  EXPECT_EQ(sideB->ask("quit", "bye", 60s), "bye");
}

#endif

}  // namespace
