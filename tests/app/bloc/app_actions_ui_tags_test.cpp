// Saving a chat space's tags and toggling its star, over the fake background port: what is
// sent, what the model takes, the answers, the alerts of failures and refusals, and the channel
// menu's star entry with its 4 s alerts.
#include <gtest/gtest.h>

#include "app/bloc/app_actions_ui.h"
#include "app/dialogs/channel_menu_popup.h"
#include "app/proc/proc_main.h"
#include "app/ui_utilz/global_ui_alert.h"
#include "core/async/clock.h"
#include "core/proc/cmd/iso_cmds.h"
#include "core/qlog_capture.h"
#include "tests/app/bloc/test_channels.h"
#include "tests/app/proc/fake_bg_port.h"
#include "tests/app/ui_utilz/fake_page.h"

using vornel_test::FakeBgLauncher;
using vornel_test::pumpEvents;
using vornel_test::startTask;

namespace {

class ChannelTagsActionsTest : public ::testing::Test {
 protected:
  ChannelTagsActionsTest() {
    GlobalUIAlert::resetForTests();
    GlobalUIAlert::setClock(clock);
    GlobalUIAlert::registerPageContext(page);
    // Stands in for the title-bar presenter: records what it is handed.
    GlobalUIAlert::desktopPresenterMounted = true;
    GlobalUIAlert::desktopAlertNotifier.addListener([this] {
      if (const auto& a = GlobalUIAlert::desktopAlertNotifier.value()) shown.push_back(*a);
    });
    ProcMain::Options options;
    options.launcher = launcher;
    options.clock = &clock;
    auto started = startTask(ProcMain::create(std::string("/data/dir"), options));
    pumpEvents();
    main = std::move(*started->value);
    AppActionsUI::tagsProcMain = [this] { return main.get(); };
    AppActionsUI::tagsNotifyUI = [this](const std::shared_ptr<ChannelStateUI>&) { ++notified; };
    channel = vornel_test::makeTestChannel({"harbour"}, 8, clock.nowMs());
  }
  ~ChannelTagsActionsTest() override {
    AppActionsUI::tagsProcMain = nullptr;
    AppActionsUI::tagsNotifyUI = nullptr;
    main.reset();
    pumpEvents();
    GlobalUIAlert::resetForTests();
  }

  // The changes of the last update request, answered with `stored`.
  vessa::Map answerUpdate(bool stored) {
    pumpEvents();
    auto& w = launcher->current();
    const auto sent = w.commandsOf("UpdateChannelCmd");
    EXPECT_FALSE(sent.empty());
    if (sent.empty()) return {};
    auto cmd = isoFromMapByName("UpdateChannelCmd", sent.back());
    auto* update = dynamic_cast<UpdateChannelCmd*>(cmd.get());
    EXPECT_EQ(update->channelDbid, 8);
    w.reply(UpdateChannelResult(update->id, stored));
    pumpEvents();
    return update->changes;
  }
  std::vector<QString> alertTexts() const {
    return {GlobalUIAlert::alertList.begin(), GlobalUIAlert::alertList.end()};
  }

  VirtualClock clock;
  vornel_test::QlogCapture logs;
  std::shared_ptr<vornel_test::FakePage> page = std::make_shared<vornel_test::FakePage>();
  std::shared_ptr<FakeBgLauncher> launcher = std::make_shared<FakeBgLauncher>();
  std::unique_ptr<ProcMain> main;
  std::shared_ptr<ChannelStateUI> channel;
  std::vector<AlertData> shown;
  int notified = 0;
};

TEST_F(ChannelTagsActionsTest, ToggleFollowsWhatTheMenuShows) {
  using Text = std::optional<std::string>;
  const struct {
    Text tags;
    Text sent;     // the "tags" value sent and kept; none: no tags
    bool starred;  // the answer
  } cases[] = {
      {"work, Starred ,home", "work,home", false},
      {"work,home", "work,home,Starred", true},
      // Shown as "Unstar" (any case counts as starred): the toggle removes it.
      {"starred", std::nullopt, false},
      {" STARRED ,work", "work", false},
      {"Starred,starred", std::nullopt, false},
      {std::nullopt, "Starred", true},
      {"   ", "Starred", true},
      {"work,,home", "work,,home,Starred", true},
      {"Starred2", "Starred2,Starred", true},
  };
  for (const auto& c : cases) {
    const std::string what = c.tags.value_or("<none>");
    channel->tags = c.tags;
    EXPECT_EQ(channel->isStarred(), !c.starred) << what;
    auto toggled = startTask(AppActionsUI::toggleStarredTag(channel));
    const vessa::Map changes = answerUpdate(true);
    ASSERT_TRUE(toggled->value) << what << ": " << toggled->error();
    EXPECT_EQ(*toggled->value, c.starred) << what;
    const vessa::Value* sent = changes.find(vessa::Value("tags"));
    ASSERT_TRUE(sent) << what;
    EXPECT_EQ(sent->isNull() ? Text() : Text(sent->asText()), c.sent) << what;
    EXPECT_EQ(channel->tags, c.sent) << what;
    EXPECT_EQ(channel->isStarred(), c.starred) << what;
  }
  EXPECT_EQ(notified, static_cast<int>(std::size(cases)));
  EXPECT_TRUE(alertTexts().empty());
}

TEST_F(ChannelTagsActionsTest, SaveTakesBlankTextAsNoTags) {
  channel->tags = "old";
  auto saved = startTask(AppActionsUI::saveChannelTags(channel, "  "));
  EXPECT_FALSE(channel->tags.has_value());  // the model takes it before the request
  const vessa::Map changes = answerUpdate(true);
  ASSERT_TRUE(saved->value) << saved->error();
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_TRUE(changes.find(vessa::Value("tags"))->isNull());
  EXPECT_EQ(notified, 1);
  EXPECT_TRUE(logs.contains("[AAUI] saveChannelTags()  channelDbid: 8, tags:   "));
}

TEST_F(ChannelTagsActionsTest, RefusedOrFailingUpdateFailsWithBothAlerts) {
  // A refused update (false) fails like a thrown one.
  channel->tags = "work";
  auto refused = startTask(AppActionsUI::toggleStarredTag(channel));
  answerUpdate(false);
  ASSERT_TRUE(refused->ended());
  EXPECT_FALSE(refused->value);
  EXPECT_EQ(alertTexts(), (std::vector<QString>{"[ERR ] Failed to save tags",
                                                "[ERR ] Failed to update starred status"}));
  EXPECT_TRUE(logs.contains("[AAUI] toggleStarredTag()  error: "));
  EXPECT_EQ(notified, 0);

  // No worker to ask: the same two alerts.
  GlobalUIAlert::alertList.clear();
  AppActionsUI::tagsProcMain = [] { return static_cast<ProcMain*>(nullptr); };
  auto failed = startTask(AppActionsUI::toggleStarredTag(channel));
  pumpEvents();
  ASSERT_TRUE(failed->ended());
  EXPECT_EQ(failed->error(), ProcMain::kNotConnectedText);
  EXPECT_EQ(alertTexts(), (std::vector<QString>{"[ERR ] Failed to save tags",
                                                "[ERR ] Failed to update starred status"}));
}

TEST_F(ChannelTagsActionsTest, MenuStarEntryTellsTheOutcomeForFourSeconds) {
  const auto starEntry = [this](const QString& label) {
    auto items = ChannelMenuPopup::buildMenuItems(channel, nullptr);
    for (auto& item : items)
      if (item.label == label) return item.onTap;
    ADD_FAILURE() << "no entry " << label.toStdString();
    return std::function<void()>();
  };
  channel->tags = std::nullopt;
  starEntry(QStringLiteral("Star"))();
  answerUpdate(true);
  ASSERT_FALSE(shown.empty());
  EXPECT_EQ(shown.back().text, "Channel starred");
  EXPECT_EQ(shown.back().duration, ChannelMenuPopup::kStarAlertDuration);
  EXPECT_EQ(ChannelMenuPopup::kStarAlertDuration, std::chrono::seconds(4));
  EXPECT_TRUE(logs.contains("[ChannelMenuPopupW] Star channel: harbour (UI)"));
  EXPECT_TRUE(logs.contains(
      "[ChannelMenuPopupW] Starred tag toggled for channel: harbour, isStarred: true"));

  GlobalUIAlert::onDesktopAlertComplete();
  starEntry(QStringLiteral("Unstar"))();
  answerUpdate(true);
  EXPECT_EQ(shown.back().text, "Channel unstarred");
  EXPECT_FALSE(channel->tags.has_value());

  // A failing toggle: the actions' own alerts, no info, the menu's error line.
  GlobalUIAlert::onDesktopAlertComplete();
  GlobalUIAlert::alertList.clear();
  starEntry(QStringLiteral("Star"))();
  answerUpdate(false);
  EXPECT_EQ(alertTexts(), (std::vector<QString>{"[ERR ] Failed to save tags",
                                                "[ERR ] Failed to update starred status"}));
  EXPECT_TRUE(logs.contains("[ChannelMenuPopupW] Error toggling starred tag: "));
}

}  // namespace
