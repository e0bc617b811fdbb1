// Saving a chat space's tags and toggling its star, over the fake background port: what is
// sent, what the model takes, the answers, the alerts of failures and refusals, and the channel
// menu's star entry with its 4 s alerts.
#include <gtest/gtest.h>

#include "app/bloc/app_actions_ui.h"
#include "app/dialogs/channel_menu_openers.h"
#include "app/dialogs/channel_menu_popup.h"
#include "app/proc/proc_main.h"
#include "app/theme/theme_factory.h"
#include "app/ui_utilz/global_ui_alert.h"
#include "app/widgetz/channel_icons.h"
#include "app/widgetz/channel_spaces_column_w.h"
#include "core/async/clock.h"
#include "core/bloc/relay_state_ui.h"
#include "core/proc/cmd/iso_cmds.h"
#include "core/qlog_capture.h"
#include "core/utilz/secret_fingerprint.h"
#include "tests/app/bloc/test_channels.h"
#include "tests/app/proc/fake_bg_port.h"
#include "tests/app/ui_utilz/fake_page.h"

using vornel_test::FakeBgLauncher;
using vornel_test::pumpEvents;
using vornel_test::startTask;

namespace {

// Runs the real ProcMain over a fake launcher and hands it to the tag actions through their static
// hooks. A test starts an action, lets answerUpdate() play the worker, and then reads the model,
// the alerts and the log.
class ChannelTagsActionsTest : public ::testing::Test {
 protected:
  ChannelTagsActionsTest() {
    // The alert state is static and shared by all tests in the process, so it is cleared both
    // before and after each one.
    GlobalUIAlert::resetForTests();
    GlobalUIAlert::setClock(clock);
    GlobalUIAlert::registerPageContext(page);
    // Stands in for the title-bar presenter: records what it is handed.
    GlobalUIAlert::desktopPresenterMounted = true;
    // The notifier can also fire with no alert in it; only real alerts are recorded.
    GlobalUIAlert::desktopAlertNotifier.addListener([this] {
      if (const auto& a = GlobalUIAlert::desktopAlertNotifier.value()) shown.push_back(*a);
    });
    ProcMain::Options options;
    options.launcher = launcher;
    options.clock = &clock;
    auto started = startTask(ProcMain::create(std::string("/data/dir"), options));
    pumpEvents();
    // Takes the instance out of the finished task, so the fixture decides when it is destroyed.
    main = std::move(*started->value);
    // The hooks capture this fixture and are static, so the destructor has to clear them before
    // the fixture goes.
    AppActionsUI::tagsProcMain = [this] { return main.get(); };
    AppActionsUI::tagsNotifyUI = [this](const std::shared_ptr<ChannelStateUI>&) { ++notified; };
    // The name shows up in the log checks as a fingerprint, and answerUpdate() expects the id 8.
    channel = vornel_test::makeTestChannel({"harbour"}, 8, clock.nowMs());
  }
  ~ChannelTagsActionsTest() override {
    AppActionsUI::tagsProcMain = nullptr;
    AppActionsUI::tagsNotifyUI = nullptr;
    // The port's owner goes first, and the pump then runs what is still queued while the members
    // it may touch exist.
    main.reset();
    pumpEvents();
    GlobalUIAlert::resetForTests();
  }

  // The changes of the last update request, answered with `stored`.
  vessa::Map answerUpdate(bool stored) {
    // Lets the action get as far as sending its request before the commands are read.
    pumpEvents();
    auto& w = launcher->current();
    const auto sent = w.commandsOf("UpdateChannelCmd");
    EXPECT_FALSE(sent.empty());
    // The expectation above records a failure but does not stop, and back() on an empty list would
    // be undefined.
    if (sent.empty()) return {};
    auto cmd = isoFromMapByName("UpdateChannelCmd", sent.back());
    auto* update = dynamic_cast<UpdateChannelCmd*>(cmd.get());
    EXPECT_EQ(update->channelDbid, 8);
    w.reply(UpdateChannelResult(update->id, stored));
    // With the reply delivered, the action can finish, so callers can check the outcome right
    // after this helper returns.
    pumpEvents();
    return update->changes;
  }
  std::vector<QString> alertTexts() const {
    return {GlobalUIAlert::alertList.begin(), GlobalUIAlert::alertList.end()};
  }

  // Declared before `main`, which was given its address, so that it is destroyed later.
  VirtualClock clock;
  vornel_test::QlogCapture logs;
  std::shared_ptr<vornel_test::FakePage> page = std::make_shared<vornel_test::FakePage>();
  std::shared_ptr<FakeBgLauncher> launcher = std::make_shared<FakeBgLauncher>();
  std::unique_ptr<ProcMain> main;
  std::shared_ptr<ChannelStateUI> channel;
  // Holds whole alerts with their duration, where alertTexts() gives just the text.
  std::vector<AlertData> shown;
  int notified = 0;
};

// The toggle must go by the same reading of the tags as isStarred(), or a menu showing "Unstar"
// could add a second star. Each case therefore checks isStarred() before and after.
TEST_F(ChannelTagsActionsTest, ToggleFollowsWhatTheMenuShows) {
  using Text = std::optional<std::string>;
  // Removing drops every spelling of the tag: "Starred,starred" leaves no tags. Adding appends to
  // the text as it stands, so "work,,home" keeps its empty piece. Whole tags are compared, so
  // "Starred2" is not a star.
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
    // The answer of the toggle is the new state, so the state before it has to be the opposite.
    EXPECT_EQ(channel->isStarred(), !c.starred) << what;
    auto toggled = startTask(AppActionsUI::toggleStarredTag(channel));
    const vessa::Map changes = answerUpdate(true);
    ASSERT_TRUE(toggled->value) << what << ": " << toggled->error();
    EXPECT_EQ(*toggled->value, c.starred) << what;
    const vessa::Value* sent = changes.find(vessa::Value("tags"));
    // The key must be present even when no tags are left: clearing is sent as an explicit null,
    // not by leaving the key out.
    ASSERT_TRUE(sent) << what;
    EXPECT_EQ(sent->isNull() ? Text() : Text(sent->asText()), c.sent) << what;
    EXPECT_EQ(channel->tags, c.sent) << what;
    EXPECT_EQ(channel->isStarred(), c.starred) << what;
  }
  // One notification for each toggle, nine in all.
  EXPECT_EQ(notified, static_cast<int>(std::size(cases)));
  // A successful toggle raises no alert of its own; telling the user is left to the menu entry.
  EXPECT_TRUE(alertTexts().empty());
}

TEST_F(ChannelTagsActionsTest, SaveTakesBlankTextAsNoTags) {
  // Starts with a tag, so that the empty result comes from the save.
  channel->tags = "old";
  auto saved = startTask(AppActionsUI::saveChannelTags(channel, "  "));
  EXPECT_FALSE(channel->tags.has_value());  // the model takes it before the request
  const vessa::Map changes = answerUpdate(true);
  ASSERT_TRUE(saved->value) << saved->error();
  // Only the tags are sent, so saving them can't overwrite other settings of the chat space.
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_TRUE(changes.find(vessa::Value("tags"))->isNull());
  EXPECT_EQ(notified, 1);
  // The log has a fingerprint of the text as it was passed in, the two blanks, and not the tags in
  // plain text.
  EXPECT_TRUE(logs.contains("[AAUI] saveChannelTags()  channelDbid: 8, tags: " + secretFingerprint("  ")));
}

TEST_F(ChannelTagsActionsTest, RefusedOrFailingUpdateFailsWithBothAlerts) {
  // A refused update (false) fails like a thrown one.
  channel->tags = "work";
  auto refused = startTask(AppActionsUI::toggleStarredTag(channel));
  answerUpdate(false);
  // Ended without a value means the toggle failed with an error; it does not answer false, which
  // would read as "not starred".
  ASSERT_TRUE(refused->ended());
  EXPECT_FALSE(refused->value);
  // The save reports its failure first and the toggle adds its own, so the order of the two is
  // fixed.
  EXPECT_EQ(alertTexts(), (std::vector<QString>{"[ERR ] Failed to save tags",
                                                "[ERR ] Failed to update starred status"}));
  EXPECT_TRUE(logs.contains("[AAUI] toggleStarredTag()  error: "));
  // The rest of the UI is told only about a stored change.
  EXPECT_EQ(notified, 0);

  // No worker to ask: the same two alerts.
  GlobalUIAlert::alertList.clear();
  AppActionsUI::tagsProcMain = [] { return static_cast<ProcMain*>(nullptr); };
  auto failed = startTask(AppActionsUI::toggleStarredTag(channel));
  pumpEvents();
  ASSERT_TRUE(failed->ended());
  // A hook that gives no ProcMain ends in the same error text as a lost connection.
  EXPECT_EQ(failed->error(), ProcMain::kNotConnectedText);
  EXPECT_EQ(alertTexts(), (std::vector<QString>{"[ERR ] Failed to save tags",
                                                "[ERR ] Failed to update starred status"}));
}

TEST_F(ChannelTagsActionsTest, MenuStarEntryTellsTheOutcomeForFourSeconds) {
  // Builds the menu anew on every call, because the label follows the current tags: asking for
  // "Star" on a starred chat space finds nothing and fails the test.
  const auto starEntry = [this](const QString& label) {
    auto items = ChannelMenuPopup::buildMenuItems(channel, nullptr);
    for (auto& item : items)
      if (item.label == label) return item.onTap;
    ADD_FAILURE() << "no entry " << label.toStdString();
    return std::function<void()>();
  };
  const std::string harbourFp = secretFingerprint("harbour");
  channel->tags = std::nullopt;
  // Tapping returns at once and gives no task to wait for, so answerUpdate() does the pumping that
  // carries the toggle through.
  starEntry(QStringLiteral("Star"))();
  answerUpdate(true);
  ASSERT_FALSE(shown.empty());
  EXPECT_EQ(shown.back().text, "Channel starred");
  EXPECT_EQ(shown.back().duration, ChannelMenuPopup::kStarAlertDuration);
  // Pins the number itself, since the check above would pass with any value of the constant.
  EXPECT_EQ(ChannelMenuPopup::kStarAlertDuration, std::chrono::seconds(4));
  EXPECT_TRUE(logs.contains("[ChannelMenuPopupW] Star channel: " + harbourFp + " (UI)"));
  EXPECT_TRUE(logs.contains(
      "[ChannelMenuPopupW] Starred tag toggled for channel: " + harbourFp + ", isStarred: true"));

  // Plays the presenter's part and reports the alert on display as finished before the next one is
  // raised.
  GlobalUIAlert::onDesktopAlertComplete();
  starEntry(QStringLiteral("Unstar"))();
  answerUpdate(true);
  EXPECT_EQ(shown.back().text, "Channel unstarred");
  // The star was the single tag, so removing it leaves none and not an empty text.
  EXPECT_FALSE(channel->tags.has_value());

  // A failing toggle: the actions' own alerts, no info, the menu's error line.
  GlobalUIAlert::onDesktopAlertComplete();
  GlobalUIAlert::alertList.clear();
  starEntry(QStringLiteral("Star"))();
  answerUpdate(false);
  // Exactly these two: the menu adds neither a third alert nor the "Channel starred" text.
  EXPECT_EQ(alertTexts(), (std::vector<QString>{"[ERR ] Failed to save tags",
                                                "[ERR ] Failed to update starred status"}));
  EXPECT_TRUE(logs.contains("[ChannelMenuPopupW] Error toggling starred tag: "));
}

}  // namespace

namespace {

using namespace std::chrono_literals;

// For an unknown label it notes the failure and returns a function that does nothing, so callers
// can call the result directly.
std::function<void()> menuEntry(const std::vector<StyledMenuItem>& items, const QString& label) {
  for (const auto& item : items)
    if (item.label == label) return item.onTap;
  ADD_FAILURE() << "no entry " << label.toStdString();
  return [] {};
}

// Records which opener ran, for which page and chat space; the tags sheet answers `tagsAnswer`.
class ChannelMenuDefaultsTest : public ChannelTagsActionsTest {
 protected:
  // Replaces every opener with a recorder, so tapping an entry opens no view but leaves its name,
  // page and chat space in `opened`.
  ChannelMenuDefaultsTest() {
    // A reference to the shared set of openers, changed in place; the destructor has to restore it
    // because the recorders capture this fixture.
    ChannelMenuOpeners& o = ChannelMenuOpeners::current();
    const auto record = [this](const char* name) {
      return [this, name](QWidget* context, ChannelMenuOpeners::Channel c) {
        opened.push_back({name, context, c});
      };
    };
    o.details = record("details");
    o.settings = record("settings");
    o.share = record("share");
    o.messages = record("messages");
    o.rotateRelay = record("rotateRelay");
    // The captures of a coroutine lambda live in the lambda and not in the coroutine frame, so the
    // function stored here must stay in place until its task has ended.
    o.tags =
        [this](
            QWidget* context, ChannelMenuOpeners::Channel c,
            std::vector<ChannelMenuOpeners::Channel> all) -> QCoro::Task<std::optional<QString>> {
      opened.push_back({"tags", context, c});
      tagsOffered = all.size();
      co_return tagsAnswer;
    };
    o.relayPool = [this](QWidget* context, std::shared_ptr<RelayPoolUI> pool) -> QCoro::Task<void> {
      // This opener is given the pool and no chat space, so the record has none and the test
      // leaves that comparison out.
      opened.push_back({"relayPool", context, nullptr});
      poolGiven = pool;
      co_return;
    };
    o.deleteChannel = [this](QWidget* context, ChannelMenuOpeners::Channel c) -> QCoro::Task<void> {
      opened.push_back({"delete", context, c});
      co_return;
    };
  }
  // Runs before the base destructor, so the recorders are gone before that one pumps the event
  // loop.
  ~ChannelMenuDefaultsTest() override { ChannelMenuOpeners::resetForTests(); }

  struct Opened {
    std::string name;
    QWidget* context;
    ChannelMenuOpeners::Channel channel;
  };
  std::vector<Opened> opened;
  // None unless a test sets it, which is the answer of a sheet that was cancelled.
  std::optional<QString> tagsAnswer;
  size_t tagsOffered = 0;
  std::shared_ptr<RelayPoolUI> poolGiven;
  // Hides the base fixture's `page`: the name means this widget here, while the alerts keep using
  // the fake page.
  QWidget page;
};

TEST_F(ChannelMenuDefaultsTest, EachDefaultOpensItsViewOverThePage) {
  // Forces the rotation entry into the menu. The answer is needed only while the items are built,
  // so the hook is cleared right after.
  ChannelMenuPopup::canRotateOrchRelay = [](const ChannelStateUI&) { return true; };
  ChannelMenuOptions options;
  // The same chat space twice, so that the count the tags sheet receives is 2.
  options.allChannels = std::vector<std::shared_ptr<ChannelStateUI>>{channel, channel};
  const auto items = ChannelMenuPopup::buildMenuItems(channel, &page, options);
  ChannelMenuPopup::canRotateOrchRelay = nullptr;
  const struct {
    const char* label;
    const char* opener;
    const char* logLine;  // none: the entry logs nothing of its own; the chat space follows
  } cases[] = {
      {"Details", "details", nullptr},
      {"Settings", "settings", "Edit channel: "},
      {"Share", "share", "Share channel: "},
      {"Tags", "tags", "Edit tags for channel: "},
      {"Relay Pool", "relayPool", nullptr},
      {"Rotate Relay", "rotateRelay", nullptr},
      {"Messages", "messages", "Messages: "},
      {"Delete", "delete", "Delete channel: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Cleared for each entry, so that a size of 1 also rules out a second view being opened.
    opened.clear();
    menuEntry(items, QString::fromLatin1(c.label))();
    pumpEvents();
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0].name, c.opener);
    EXPECT_EQ(opened[0].context, &page);
    if (opened[0].name != "relayPool") EXPECT_EQ(opened[0].channel, channel);
    if (c.logLine)
      EXPECT_TRUE(logs.contains(std::string("[ChannelMenuPopupW] ") + c.logLine +
                                secretFingerprint("harbour") + " (UI)"));
  }
  // Set by the "Tags" case in the loop above: the sheet gets the full list, not just the tapped
  // chat space.
  EXPECT_EQ(tagsOffered, 2u);
  EXPECT_EQ(poolGiven, channel->relayPoolUI);
  // A chat space without a pool: the popup is given none.
  channel->relayPoolUI = nullptr;
  // Starts from a pool that is not null, so that the null seen afterwards proves the opener ran
  // and was given none.
  poolGiven = std::make_shared<RelayPoolUI>(nullptr, false);
  menuEntry(ChannelMenuPopup::buildMenuItems(channel, &page), QStringLiteral("Relay Pool"))();
  pumpEvents();
  EXPECT_EQ(poolGiven, nullptr);
  // Opening the views stores nothing by itself; the tags sheet answered with none here.
  EXPECT_TRUE(launcher->current().commandsOf("UpdateChannelCmd").empty());
}

TEST_F(ChannelMenuDefaultsTest, TagsStoresOnlyATextTheSheetReturns) {
  ChannelMenuOptions options;
  options.allChannels = std::vector<std::shared_ptr<ChannelStateUI>>{channel};
  // The list of chat spaces is passed each time, because without it the entry refuses to open, as
  // the end of this test shows.
  const auto tagsEntry = [&] {
    return menuEntry(ChannelMenuPopup::buildMenuItems(channel, &page, options),
                     QStringLiteral("Tags"));
  };
  // Cancelled or dismissed: nothing is stored.
  tagsAnswer = std::nullopt;
  tagsEntry()();
  pumpEvents();
  EXPECT_TRUE(launcher->current().commandsOf("UpdateChannelCmd").empty());
  // A returned text is stored as it stands.
  tagsAnswer = QStringLiteral("work,home");
  tagsEntry()();
  const vessa::Map changes = answerUpdate(true);
  ASSERT_TRUE(changes.find(vessa::Value("tags")));
  EXPECT_EQ(changes.find(vessa::Value("tags"))->asText(), "work,home");
  EXPECT_TRUE(logs.contains("[ChannelMenuPopupW] Tags saved for channel: " +
                            secretFingerprint("harbour")));
  // Without the list of chat spaces nothing opens.
  opened.clear();
  // Built without options and so without the list; the entry answers with a warning instead of
  // opening the sheet.
  menuEntry(ChannelMenuPopup::buildMenuItems(channel, &page), QStringLiteral("Tags"))();
  pumpEvents();
  EXPECT_TRUE(opened.empty());
  EXPECT_EQ(alertTexts().back(), "[WARN] Unable to show tags");
}

// A hand-written lower-case star shows "Unstar" with the filled star, and unstarring takes it
// off, from the page's menu (4 s) and from the list column's (2 s) alike.
TEST_F(ChannelMenuDefaultsTest, UnstarringRemovesEveryStarSpelling) {
  const QColor ink = ThemeFactory::current().scheme.onSurface;
  // Icons have no comparison of their content, so both are drawn at 24 by 24 and their pixels
  // compared.
  const auto image = [](const QIcon& icon) { return icon.pixmap(24, 24).toImage(); };
  channel->tags = " STARRED ";
  auto items = ChannelMenuPopup::buildMenuItems(channel, &page);
  // Index 6 follows Details, Settings, Share, Tags, Relay Pool and Messages. It holds because no
  // rotation hook is set; with "Rotate Relay" in the menu the star would be at 7.
  ASSERT_EQ(items[6].label, "Unstar");
  EXPECT_EQ(image(items[6].icon), image(channelIcon(ChannelIcon::star, ink)));
  channel->tags = "work";
  items = ChannelMenuPopup::buildMenuItems(channel, &page);
  ASSERT_EQ(items[6].label, "Star");
  EXPECT_EQ(image(items[6].icon), image(channelIcon(ChannelIcon::starOutline, ink)));

  ChannelListSource source;
  const std::vector<std::shared_ptr<ChannelStateUI>> listed{channel};
  // Hands out the address of `listed`, which is declared before the column and so outlives it.
  source.channelStates = [&listed] { return &listed; };
  ChannelSpacesColumnW column(source, {});
  const struct {
    const char* menu;
    // A function, because the tags are set anew for each menu and the items must be built after
    // that.
    std::function<std::vector<StyledMenuItem>()> items;
    std::chrono::milliseconds alertFor;
  } menus[] = {
      {"page", [&] { return ChannelMenuPopup::buildMenuItems(channel, &page); }, 4s},
      {"list column",
       [&] {
         // The column gives items for the overlay it is showing, so the channel menu has to be
         // opened before they are read.
         column.showOverlay(ColumnOverlayType::channelMenu, channel, QPoint(10, 10));
         return column.menuItems();
       },
       2s},
  };
  for (const auto& m : menus) {
    SCOPED_TRACE(m.menu);
    GlobalUIAlert::onDesktopAlertComplete();
    // The star stands first and in lower case; what is left must be "work" without the blank that
    // followed the comma.
    channel->tags = "starred, work";
    menuEntry(m.items(), QStringLiteral("Unstar"))();
    const vessa::Map changes = answerUpdate(true);
    ASSERT_TRUE(changes.find(vessa::Value("tags")));
    EXPECT_EQ(changes.find(vessa::Value("tags"))->asText(), "work");
    EXPECT_EQ(channel->tags, std::optional<std::string>("work"));
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown.back().text, "Channel unstarred");
    // The text is the same from both menus; the time on display is what tells them apart.
    EXPECT_EQ(shown.back().duration, m.alertFor);
  }
}

}  // namespace
