// Chat-space actions and the application reset over the fake background port: what is sent,
// what the model takes and when, the answers, the alerts of failures and refusals.
#include <gtest/gtest.h>

#include <QtCore/QFile>
#include <algorithm>

#include "app/bloc/app_actions_ui.h"
#include "app/bloc/app_init_prefs.h"
#include "app/bloc/connection_state_ui.h"
#include "app/proc/proc_main.h"
#include "core/bloc/msg_data_ui.h"
#include "core/data/records/channel_data.h"
#include "core/utilz/secret_fingerprint.h"
#include "tests/app/bloc/app_state_fixture.h"

using namespace std::chrono_literals;
using vornel_test::pumpEvents;
using vornel_test::spinUntil;
using vornel_test::startTask;

namespace {

// Actions run against the fake worker, and alerts are watched in two places: alerts() gives the
// texts with their level prefix, while shown keeps the whole alert data, which the reset tests
// need for the duration.
class ChannelActionsTest : public vornel_test::AppStateFixture {
 public:
  ChannelActionsTest() {
    runInit(vornel_test::astSnapshot(vornel_test::astSettingsMap(0, false)));
    channel = state().connectionState.getChannelByDbid(1);
    GlobalUIAlert::desktopPresenterMounted = true;
    // The notifier's value can be empty, so only a real alert is copied. Copies are kept because
    // the notifier holds just the current one.
    GlobalUIAlert::desktopAlertNotifier.addListener([this] {
      if (const auto& a = GlobalUIAlert::desktopAlertNotifier.value()) shown.push_back(*a);
    });
  }
  // The exit hook is static and the reset tests put a lambda in it that points into the fixture,
  // so it must be emptied before the fixture is gone.
  ~ChannelActionsTest() override { AppActionsUI::exitApp = nullptr; }

  std::vector<QString> alerts() const {
    return {GlobalUIAlert::alertList.begin(), GlobalUIAlert::alertList.end()};
  }
  // An ASSERT leaves only the function it stands in, so a timeout here does not stop the calling
  // test. Callers therefore assert the task's value themselves before they read it.
  template <class T>
  void settle(const std::shared_ptr<vornel_test::Started<T>>& task) {
    ASSERT_TRUE(spinUntil([&] { return task->ended(); }));
  }

  vornel_test::ProcLogRecorder aauiLog{&AppActionsUI::setLog};
  ChannelStateUIPtr channel;
  std::vector<AlertData> shown;
};

// A setting can be left alone, replaced or removed, and the sent map tells these apart: an absent
// key leaves the old value, a null value removes it. So a missing alias keeps "old alias", while "
// " is sent as null and clears it. A blank name is left out and "chat c1" stays; any other name
// goes as typed, spaces included.
TEST_F(ChannelActionsTest, SettingsMapsAndModel) {
  using Text = std::optional<std::string>;
  const vessa::Value none;
  const struct {
    const char* what;
    Text alias;
    std::string name;
    Text notifyAlias;
    bool notify;
    vessa::Map sent;
    std::string channelName;
    Text alias2, notifyAlias2;  // the channel's afterwards
  } cases[] = {
      {"all given, untrimmed name", "Al", " Harbour ", "Ping", true,
       vessa::Map{{"name", " Harbour "},
                  {"notifyEnabledUser", true},
                  {"alias", "Al"},
                  {"notifyAlias", "Ping"}},
       " Harbour ", "Al", "Ping"},
      {"blank name, no aliases", std::nullopt, "   ", std::nullopt, false,
       vessa::Map{{"notifyEnabledUser", false}}, "chat c1", "old alias", "old ping"},
      {"blank aliases become none", "  ", "Quay", "", true,
       vessa::Map{
           {"name", "Quay"}, {"notifyEnabledUser", true}, {"alias", none}, {"notifyAlias", none}},
       "Quay", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts again from the same old values, since the one before has changed the
    // channel.
    channel->channelName = "chat c1";
    channel->alias = "old alias";
    channel->notifyAlias = "old ping";
    // Set to the opposite of what the case asks for, so the later check cannot pass on a value
    // that was already there.
    channel->notifyEnabled = !c.notify;
    auto update = startTask(
        AppActionsUI::updateChannelSettings(channel, c.alias, c.name, c.notifyAlias, c.notify));
    // The model takes the settings before the worker answers.
    EXPECT_EQ(channel->channelName, c.channelName);
    EXPECT_EQ(channel->alias, c.alias2);
    EXPECT_EQ(channel->notifyAlias, c.notifyAlias2);
    EXPECT_EQ(channel->notifyEnabled, c.notify);
    const auto cmd = UpdateChannelCmd::fromMap(lastCommand("UpdateChannelCmd"));
    EXPECT_EQ(cmd.channelDbid, 1);
    EXPECT_EQ(vessa::Value(cmd.changes), vessa::Value(c.sent));
    worker().reply(UpdateChannelResult(cmd.id, true));
    settle(update);
    EXPECT_FALSE(update->failure) << update->error();
  }
  EXPECT_TRUE(alerts().empty());
}

// A refused update fails like a failing one: the alert, the error line, a failed call; the
// model keeps what was typed.
TEST_F(ChannelActionsTest, RefusedOrFailingSettingsUpdate) {
  // The refusal must come first: the second pass closes the worker, and no further request could
  // be answered after it.
  for (bool refuse : {true, false}) {
    SCOPED_TRACE(refuse ? "refused" : "worker closed");
    GlobalUIAlert::alertList.clear();
    auto update = startTask(
        AppActionsUI::updateChannelSettings(channel, std::nullopt, "Renamed", std::nullopt, true));
    // Reading the command before the branch also makes sure that the request has gone out, so that
    // closing the worker finds it waiting.
    const int64_t id = commandId(lastCommand("UpdateChannelCmd"));
    if (refuse) {
      worker().reply(UpdateChannelResult(id, false));
    } else {
      closeWorker();  // the bridge fails the pending request
    }
    settle(update);
    // Here the caller sees the failure as well as the alert, unlike adding or deleting a channel,
    // where a failed request becomes a null or false result.
    EXPECT_TRUE(update->failure);
    EXPECT_EQ(alerts(), std::vector<QString>{"[ERR ] Failed to update channel settings"});
    EXPECT_TRUE(aauiLog.find("[AAUI] updateChannelSettings()  error: "));
    EXPECT_EQ(channel->channelName, "Renamed");
  }
}

// The total is lowered by the purged count but kept within sane bounds: 4 less 10 gives 0, 10 less
// 3 gives 7, and a count of -5 is taken as nothing purged, so 10 stays 10. A refusal changes
// neither the total nor the days, even though it names 3 purged.
TEST_F(ChannelActionsTest, LifecycleClampsTheTotal) {
  const struct {
    const char* what;
    int64_t total;
    bool success;
    int64_t purged;
    int64_t totalAfter;
    std::optional<int64_t> daysAfter;
  } cases[] = {
      {"10 purged of 4", 4, true, 10, 0, 7},
      {"3 purged of 10", 10, true, 3, 7, 7},
      {"negative count", 10, true, -5, 10, 7},
      {"refused", 10, false, 3, 10, 30},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    channel->totalMsgCount = c.total;
    channel->msgLifecycleDays = 30;
    auto update = startTask(AppActionsUI::updateChannelLifecycle(1, 7));
    const auto cmd = UpdateChannelLifecycleCmd::fromMap(lastCommand("UpdateChannelLifecycleCmd"));
    EXPECT_EQ(cmd.selectedDays, std::optional<int64_t>(7));
    EXPECT_EQ(channel->msgLifecycleDays, std::optional<int64_t>(30));  // not before the answer
    worker().reply(UpdateChannelLifecycleResult(cmd.id, c.success, c.purged));
    settle(update);
    ASSERT_TRUE(update->value) << update->error();
    EXPECT_EQ(update->value->success, c.success);
    // The caller gets the worker's count as it came, -5 included; only the model's total is
    // clamped.
    EXPECT_EQ(update->value->deletedCount, c.purged);
    EXPECT_EQ(channel->totalMsgCount, c.totalAfter);
    EXPECT_EQ(channel->msgLifecycleDays, c.daysAfter);
  }
}

TEST_F(ChannelActionsTest, AddChannelOnlyWhatTheWorkerCreated) {
  // Counted first, to show that a refused creation leaves no channel behind in the model.
  const size_t before = state().connectionState.channelStates().size();
  auto refused = startTask(AppActionsUI::addChannel(*ChannelData::blank({.name = "Nope"})));
  const auto cmd = AddChannelCmd::fromMap(lastCommand("AddChannelCmd"));
  EXPECT_EQ(cmd.channel.find(vessa::Value("name"))->asText(), "Nope");
  // A dbid of -1 is the worker's way to say that nothing was created.
  worker().reply(AddChannelResult(cmd.id, -1));
  settle(refused);
  // The value has two layers: the outer one says that the call ended with a result, the inner
  // pointer is null because there is no channel.
  ASSERT_TRUE(refused->value);
  EXPECT_FALSE(*refused->value);
  EXPECT_EQ(state().connectionState.channelStates().size(), before);
  // The name appears in the log only as its fingerprint, so the expected line is built with the
  // same function.
  EXPECT_TRUE(aauiLog.find("[AAUI] addChannel()  name: " + secretFingerprint("Nope")));
}

// Replies are matched by id: two creations answered in reverse order each get their own dbid.
TEST_F(ChannelActionsTest, OverlappingAddChannelsAnsweredInReverse) {
  auto first = startTask(AppActionsUI::addChannel(*ChannelData::blank({.name = "First"})));
  auto second = startTask(AppActionsUI::addChannel(*ChannelData::blank({.name = "Second"})));
  // Both commands have to be out before the first reply, or the two creations would not overlap.
  pumpEvents();
  const auto sent = worker().commandsOf("AddChannelCmd");
  ASSERT_EQ(sent.size(), 2u);
  // The commands are listed in the order sent, so sent[1] is "Second" and gets 8 first. If replies
  // were matched by arrival, "First" would wrongly end up with 8.
  worker().reply(AddChannelResult(commandId(sent[1]), 8));
  worker().reply(AddChannelResult(commandId(sent[0]), 7));
  settle(first);
  settle(second);
  ASSERT_TRUE(first->value && *first->value) << first->error();
  ASSERT_TRUE(second->value && *second->value) << second->error();
  EXPECT_EQ((*first->value)->dbid, 7);
  EXPECT_EQ((*first->value)->channelName, "First");
  EXPECT_EQ((*second->value)->dbid, 8);
  EXPECT_EQ((*second->value)->channelName, "Second");
  // The channel handed to the caller is the same object as the one in the model, not a copy.
  EXPECT_EQ(state().connectionState.getChannelByDbid(7), *first->value);
  EXPECT_EQ(state().connectionState.getChannelByDbid(8), *second->value);
}

// The deleted channel stands in columns 0 and 2 and is also the current one, with another channel
// in column 1. So the test shows that the clearing does not stop at the first match and leaves the
// neighbour alone.
TEST_F(ChannelActionsTest, DeleteClearsEveryColumnShowingIt) {
  auto other = state().connectionState.getChannelByDbid(2);
  state().initChatColumns(3);
  state().setColumnChannel(0, channel);
  state().setColumnChannel(1, other);
  state().setColumnChannel(2, channel);
  state().currentChannel = channel;

  // Refused: nothing changes.
  auto refused = startTask(AppActionsUI::deleteChannel(1, true));
  auto cmd = RemoveChannelCmd::fromMap(lastCommand("RemoveChannelCmd"));
  EXPECT_TRUE(cmd.deleteForEveryone);
  // The third argument was left out, and its default does not notify the members.
  EXPECT_FALSE(cmd.notifyMembersOnLeave);
  worker().reply(RemoveChannelResult(cmd.id, false));
  settle(refused);
  EXPECT_EQ(refused->value, std::optional<bool>(false));
  EXPECT_EQ(state().connectionState.getChannelByDbid(1), channel);
  EXPECT_EQ(state().chatColumns[0].channel, channel);
  EXPECT_EQ(state().currentChannel, channel);

  // Taken just before the delete, because filling the columns may have sent syncs of its own and
  // only the difference counts.
  const int syncs = worker().countOf("SetActiveViewingChannelsCmd");
  auto deleted = startTask(AppActionsUI::deleteChannel(1, false, true));
  cmd = RemoveChannelCmd::fromMap(lastCommand("RemoveChannelCmd"));
  EXPECT_TRUE(cmd.notifyMembersOnLeave);
  worker().reply(RemoveChannelResult(cmd.id, true));
  settle(deleted);
  EXPECT_EQ(deleted->value, std::optional<bool>(true));
  EXPECT_FALSE(state().connectionState.getChannelByDbid(1));
  EXPECT_FALSE(state().chatColumns[0].channel);
  EXPECT_EQ(state().chatColumns[1].channel, other);
  EXPECT_FALSE(state().chatColumns[2].channel);
  EXPECT_FALSE(state().currentChannel);
  // One sync in all, although two columns were emptied: the worker is told once, with the final
  // set, which holds only dbid 2.
  ASSERT_EQ(worker().countOf("SetActiveViewingChannelsCmd"), syncs + 1);
  const auto sync =
      SetActiveViewingChannelsCmd::fromMap(lastCommand("SetActiveViewingChannelsCmd"));
  EXPECT_EQ(sync.channelDbids, vessa::IntSet{2});
}

TEST_F(ChannelActionsTest, ClearAndItsSummaries) {
  // One message is loaded but the total says 5, since the total counts what is stored and not just
  // what is shown. A clear must therefore set it to 0 rather than subtract the loaded messages.
  // The list is emptied first, which also drops the summary row of the case before.
  const auto fill = [&] {
    channel->clearMessages();
    channel->addMessage(std::make_shared<MsgDataUI>(MsgData("hi", MsgType::text, "peer"), false));
    channel->totalMsgCount = 5;
  };
  // A failed clear: the messages stay, and the sheet adds no summary (it sees success false).
  fill();
  auto failed = startTask(AppActionsUI::clearChannelMessages(1, false));
  // A refusal leaves both the loaded message and the total as they were.
  worker().reply(
      ClearChannelMessagesResult(commandId(lastCommand("ClearChannelMessagesCmd")), false));
  settle(failed);
  ASSERT_TRUE(failed->value);
  EXPECT_FALSE(failed->value->success);
  EXPECT_EQ(channel->messagesLength(), 1u);
  EXPECT_EQ(channel->totalMsgCount, 5);

  const struct {
    bool forAll;
    const char* text;
  } cases[] = {
      {true,
       "Deleted for all participants:\n12 msgs, 3 reactions, 1 attach-meta,\n"
       "2 attach-files, 4 ratchet,\n0 queued-out, 7 pending-in"},
      {false,
       "Deleted locally:\n12 msgs, 3 reactions, 1 attach-meta,\n"
       "2 attach-files, 4 ratchet,\n0 queued-out, 7 pending-in"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.forAll);
    fill();
    clock.advance(1s);
    auto cleared = startTask(AppActionsUI::clearChannelMessages(1, c.forAll));
    const auto cmd = ClearChannelMessagesCmd::fromMap(lastCommand("ClearChannelMessagesCmd"));
    EXPECT_EQ(cmd.notifyMembers, c.forAll);
    // The counts follow the order of the summary text: 12 messages, 3 reactions, 1 attachment
    // record, 2 files, 4 ratchet, 0 queued out, 7 pending in. All differ, so two swapped fields
    // would show in the text.
    worker().reply(ClearChannelMessagesResult(cmd.id, true, 12, 3, 1, 2, 4, 0, 7));
    settle(cleared);
    ASSERT_TRUE(cleared->value);
    EXPECT_TRUE(cleared->value->success);
    EXPECT_EQ(cleared->value->deletedPendingIncoming, 7);
    EXPECT_TRUE(channel->messagesIsEmpty());  // no summary of its own
    EXPECT_EQ(channel->totalMsgCount, 0);

    // The summary is a separate step that the caller takes after a successful clear, with the
    // result it got. It adds a row to the list, as if sent by the person and already delivered.
    AppActionsUI::addLocalClearMessagesSummary(1, *cleared->value, c.forAll);
    ASSERT_EQ(channel->messagesLength(), 1u);
    const MsgDataUI& row = *channel->messages().front();
    EXPECT_EQ(row.msgData.type(), MsgType::clear_messages);
    EXPECT_EQ(row.msgData.content(), c.text);
    EXPECT_EQ(row.msgData.userUuid(), "me-c1");
    EXPECT_EQ(row.msgData.ingestOrderLocal(), std::optional<int64_t>(0));
    EXPECT_EQ(row.msgData.timestampMillis(), clock.nowMs());
    EXPECT_TRUE(row.me);
    EXPECT_TRUE(row.isSent);
    EXPECT_EQ(row.sender, channel->me);
  }
  // An unknown dbid is not an error for the caller: the call adds nothing and leaves one log line.
  AppActionsUI::addLocalClearMessagesSummary(99, {}, true);
  EXPECT_TRUE(aauiLog.find("[AAUI] addLocalClearMessagesSummary: channel not found 99"));
}

TEST_F(ChannelActionsTest, RequestsWithoutAWorkerGiveFailureValues) {
  channel->addMessage(std::make_shared<MsgDataUI>(MsgData("hi", MsgType::text, "peer"), false));
  // Closed before anything is asked, so none of the five calls gets a reply, and each still has to
  // end on its own.
  closeWorker();

  auto added = startTask(AppActionsUI::addChannel(*ChannelData::blank({.name = "x"})));
  auto deleted = startTask(AppActionsUI::deleteChannel(1));
  auto lifecycle = startTask(AppActionsUI::updateChannelLifecycle(1, 3));
  auto cleared = startTask(AppActionsUI::clearChannelMessages(1, true));
  auto reloaded = startTask(AppActionsUI::reloadChannelMessages(1));
  ASSERT_TRUE(spinUntil([&] {
    return added->ended() && deleted->ended() && lifecycle->ended() && cleared->ended() &&
           reloaded->ended();
  }));
  // An optional holding a null pointer is not an empty optional: the call must have finished and
  // returned no channel. An empty one would mean that it gave no result at all.
  EXPECT_EQ(added->value, std::optional<ChannelStateUIPtr>(nullptr));
  EXPECT_EQ(deleted->value, std::optional<bool>(false));
  ASSERT_TRUE(lifecycle->value);
  EXPECT_FALSE(lifecycle->value->success);
  ASSERT_TRUE(cleared->value);
  EXPECT_FALSE(cleared->value->success);
  EXPECT_EQ(reloaded->value, std::optional<bool>(false));
  EXPECT_EQ(state().connectionState.getChannelByDbid(1), channel);
  // Neither the failed clear nor the failed reload may empty the list on the way.
  EXPECT_EQ(channel->messagesLength(), 1u);
  EXPECT_TRUE(aauiLog.find("[AAUI] clearChannelMessages() error: "));
}

// ---- the application reset ----

class ResetAppTest : public ChannelActionsTest {
 public:
  // The unread count of 5 is a marker: it reads 0 once the preferences are cleared and 5 while
  // they are kept. The exit hook only records the code, so that a reset does not end the test
  // program.
  ResetAppTest() {
    AppInitPrefs::instance().setTotalUnreadCount(5);
    AppActionsUI::exitApp = [this](int code) { exits.push_back(code); };
  }
  QString uiLogPath() { return state().dataDir + QStringLiteral("/qex_ui.log"); }
  // A file that cannot be opened reads as empty, which would let a check that some text is absent
  // pass for the wrong reason. The first reset test therefore asserts that the file exists.
  QByteArray uiLog() {
    QFile file(uiLogPath());
    if (!file.open(QIODevice::ReadOnly)) return {};
    return file.readAll();
  }

  std::vector<int> exits;
};

TEST_F(ResetAppTest, DoneClosesTheLogClearsPreferencesAndExitsAfterFiveSeconds) {
  ASSERT_TRUE(QFile::exists(uiLogPath()));
  auto reset = startTask(AppActionsUI::resetApp());
  const int64_t id = commandId(lastCommand("ResetAppCmd"));
  // Nothing is cleared before the worker has wiped its store.
  EXPECT_EQ(AppInitPrefs::instance().getTotalUnreadCount(), 5);
  worker().reply(ResetAppResult(id, true));
  pumpEvents();
  EXPECT_EQ(AppInitPrefs::instance().getTotalUnreadCount(), 0);
  ASSERT_FALSE(shown.empty());
  EXPECT_EQ(shown.back().text, "App reset successfully, Terminating App NOW!");
  // The alert stays up for as long as the exit is delayed, so the person can read it until the
  // application ends.
  EXPECT_EQ(shown.back().duration, 5s);
  EXPECT_EQ(alerts(), std::vector<QString>{"[WARN] App reset successfully, Terminating App NOW!"});
  // The UI log file is closed: an error line (flushed at once while a file is open) stays out.
  Qlog::log().error("written after the reset");
  EXPECT_FALSE(uiLog().contains("written after the reset"));

  // Steps to one millisecond before the five seconds are over and then over the edge: at 4999 ms
  // nothing has ended and the worker's client is still held, at 5000 ms both have happened.
  clock.advance(4999ms);
  pumpEvents();
  EXPECT_TRUE(exits.empty());
  EXPECT_TRUE(state().proc);
  clock.advance(1ms);
  pumpEvents();
  // The worker's client is gone (dropping it kills the child process) before the exit.
  EXPECT_FALSE(state().proc);
  EXPECT_EQ(exits, std::vector<int>{0});
  EXPECT_TRUE(reset->ended());
}

// The worker says no in one pass and answers with an error in the other; both must end in the same
// alert, without a failed call. The worker stays alive, so the passes share one fixture.
TEST_F(ResetAppTest, RefusedOrFailedResetKeepsEverything) {
  for (bool refuse : {true, false}) {
    SCOPED_TRACE(refuse ? "refused" : "worker error");
    GlobalUIAlert::alertList.clear();
    shown.clear();
    // Completes the alert of the pass before, as a real presenter would when its banner is gone,
    // so that the next one starts afresh.
    GlobalUIAlert::onDesktopAlertComplete();
    auto reset = startTask(AppActionsUI::resetApp());
    const int64_t id = commandId(lastCommand("ResetAppCmd"));
    if (refuse) {
      worker().reply(ResetAppResult(id, false));
    } else {
      // The error carries the request's id, so it fails this very request instead of standing for
      // a general notice.
      worker().deliver(MiscError(id, "store locked"));
    }
    settle(reset);
    EXPECT_FALSE(reset->failure) << reset->error();
    EXPECT_EQ(alerts(), std::vector<QString>{"[ERR ] App reset failed"});
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown.back().duration, 3s);
    EXPECT_EQ(AppInitPrefs::instance().getTotalUnreadCount(), 5);
    // Well past the five seconds after which a successful reset exits, so an exit that was
    // scheduled by mistake would have shown by now.
    clock.advance(10s);
    pumpEvents();
    EXPECT_TRUE(exits.empty());
    EXPECT_TRUE(state().proc);
    EXPECT_FALSE(worker().killed);
  }
  // The log file stays open.
  Qlog::log().error("still logging after a failed reset");
  EXPECT_TRUE(uiLog().contains("still logging after a failed reset"));
}

}  // namespace
