// The message actions and the worker's notification handlers on the fake background port.
#include "app/bloc/app_actions_ui.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "app/bloc/connection_state_ui.h"
#include "app/notify/dynamic_messages_notify.h"
#include "app/proc/proc_main.h"
#include "app/proc/proc_msg_ui.h"
#include "core/bloc/msg_data_ui.h"
#include "core/proc/cmd/send_msg_data.h"
#include "core/proc/cmd/ui_send_msg_data.h"
#include "core/utilz/secret_fingerprint.h"
#include "tests/app/bloc/app_state_fixture.h"

using namespace std::chrono_literals;
using vornel_test::pumpEvents;
using vornel_test::spinUntil;
using vornel_test::startTask;

namespace {

constexpr int64_t kAauiT0 = 1'700'000'000'000;  // a message key, in ms

// The key is in milliseconds and is multiplied by 1000 for the DateTime, so kAauiT0 becomes
// 1'700'000'000'000'000 there and reads back as the same millisecond key in commands. Two messages
// in one channel need different keys to count as different messages.
MsgDataUIPtr aauiMessage(int64_t key, bool me = true, const std::string& user = "me-c1",
                         MsgType type = MsgType::text, const std::string& text = "hello") {
  return std::make_shared<MsgDataUI>(
      MsgData(text, type, user, MsgDataOptions{.timestamp = vessa::DateTime{key * 1000, false}}),
      me);
}

// Replies are matched to requests by this id, so a test takes it from the recorded command. The
// command must carry an "id" entry, because the lookup is dereferenced directly.
int64_t aauiIdOf(const vessa::Map& command) { return command.find(vessa::Value("id"))->asInt(); }

// Starts from an initialised state with channel 1 at hand. Counters record how often the state's
// own notifier and the column notifiers fire, so tests compare a count before and after a step
// instead of relying on absolute values.
class AppActionsUITest : public vornel_test::AppStateFixture {
 public:
  // Init has to run before the lookup, as it fills the state that channel 1 is found in. The
  // counter is connected last, so notices raised during init are not in appNotices.
  AppActionsUITest() {
    runInit(vornel_test::astSnapshot(vornel_test::astSettingsMap(0, false)));
    channel = state().connectionState.getChannelByDbid(1);
    QObject::connect(&state().appStateNotify, &ChangeNotifier::changed, [this] { ++appNotices; });
  }

  // Shows the channel in `count` columns; each column's notifier counts what it is told.
  void showInColumns(int count) {
    // The columns must exist before a channel or controller can be put in them. Call this once per
    // test: columnChanges grows by push_back and is indexed by column number, so a second call
    // would leave the indexes pointing at the old counters.
    state().initChatColumns(count);
    for (int i = 0; i < count; ++i) {
      state().setColumnChannel(i, channel);
      state().chatColumns[static_cast<size_t>(i)].chatController =
          std::make_shared<ChatWidgetController>();
      // Starts as loading, so a test can tell that the code under test switched it off.
      state().chatColumns[static_cast<size_t>(i)].chatController->isLoadingMore = true;
      columnChanges.push_back(0);
      // Attached after the channel is set, so the changes caused by setting up a column are not
      // counted. The counter for i is pushed first because the listener indexes it.
      state().chatColumns[static_cast<size_t>(i)].messagesNotify->addListener(
          [this, i](const ListChange&) { ++columnChanges[static_cast<size_t>(i)]; });
    }
  }
  DynamicMessagesNotify& column(int i) {
    return *state().chatColumns[static_cast<size_t>(i)].messagesNotify;
  }
  // Runs sendMessageOut until its SendMsgCmd is out and gives that command's id.
  int64_t startSend(const MsgDataUIPtr& message,
                    std::shared_ptr<vornel_test::Started<bool>>& started) {
    // The count is taken first so that the check holds when earlier sends already left commands
    // behind. The task is still waiting for its acknowledgement on return; the caller replies with
    // the returned id to finish it, or looks at the optimistic state first.
    const int before = worker().countOf("SendMsgCmd");
    started = startTask(AppActionsUI::sendMessageOut(channel, message));
    pumpEvents();
    EXPECT_EQ(worker().countOf("SendMsgCmd"), before + 1);
    return aauiIdOf(worker().commandsOf("SendMsgCmd").back());
  }
  // The pool is added first because the relays join it by its dbid, 10. Relay 4, for example, is
  // named "relay4" and gets port 19764; the name shows up in the alert texts.
  void addRoute(RelayMode mode, std::vector<int64_t> relays) {
    auto data = std::make_shared<RelayPoolData>(10, "pool", mode);
    state().connectionState.addRelayPool(std::make_shared<RelayPoolUI>(data, false));
    for (int64_t r : relays) {
      state().connectionState.addRelayToPools(
          RelayData(r, "relay" + std::to_string(r), "127.0.0.1", 19760 + r, "token", 60, "user"),
          {10});
    }
  }

  // Members are initialised before the constructor body, so both recorders are in place when
  // runInit runs.
  vornel_test::ProcLogRecorder aauiLog{&AppActionsUI::setLog};
  vornel_test::ProcLogRecorder pmuiLog{&ProcMsgUI::setLog};
  ChannelStateUIPtr channel;
  int appNotices = 0;
  std::vector<int> columnChanges;
};

// A message is marked pending up front when the route is not empty and each relay on it has an
// entry in the syncing map. The entry's presence decides, not its count: {1, 0} still counts as
// syncing. Relays outside the route, such as 9, do not matter, and route {1, 2} with an entry for
// 1 alone gives false.
TEST_F(AppActionsUITest, PreMarkRule) {
  struct Case {
    std::set<int64_t> route;
    std::map<int64_t, int64_t> syncing;
    bool expected;
  };
  const Case cases[] = {
      {{1, 2}, {{1, 5}, {2, 3}}, true},
      {{1, 2}, {{1, 5}}, false},
      {{}, {{1, 5}}, false},
      {{1}, {}, false},
      {{1}, {{1, 0}, {9, 1}}, true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(AppActionsUI::shouldPreMarkPendingForRoute(c.route, c.syncing), c.expected);

  // Both relays of the channel's route are replaying their backlog: the new message shows
  // pending before anything is sent; with one of them done it shows sent.
  addRoute(RelayMode::mirror, {1, 2});
  // Guards the rest of the test: if the route were empty, the pending check below would fail for a
  // reason that has nothing to do with syncing.
  ASSERT_EQ(state().connectionState.currentSendRouteRelayDbidsForChannel(*channel),
            (std::set<int64_t>{1, 2}));
  // Both route relays have an entry, so the message starts as pending. The acknowledgement is
  // never sent here, which means the flags checked are the ones set before any answer.
  state().relaySyncCounts = {{1, 5}, {2, 7}};
  auto pending = aauiMessage(kAauiT0);
  std::shared_ptr<vornel_test::Started<bool>> send;
  startSend(pending, send);
  EXPECT_FALSE(pending->isSent);
  EXPECT_FALSE(pending->sendFailed);
  // The route is still {1, 2} but now relay 1 alone is syncing, so the rule gives false and the
  // next message starts as sent.
  state().relaySyncCounts.erase(2);
  auto sent = aauiMessage(kAauiT0 + 1);
  startSend(sent, send);
  EXPECT_TRUE(sent->isSent);
}

// The acknowledgement settles the optimistic message: queued stays pending, success is sent,
// anything else failed (a message that was neither sent nor kept must not look sent).
TEST_F(AppActionsUITest, AcknowledgementTable) {
  struct Case {
    const char* name;
    bool success, queued;
    bool isSent, sendFailed, result;
  };
  // Columns after the name: the two flags of the worker's answer, then the message's isSent and
  // sendFailed and the value the task returns. A queued message returns false as well, so the
  // return value alone cannot tell waiting from failed; sendFailed does.
  const Case cases[] = {
      {"queued", false, true, false, false, false},
      {"success", true, false, true, false, true},
      {"neither", false, false, false, true, false},
  };
  // Incremented before each use, so the three cases use kAauiT0 + 1 to + 3 and none of them
  // replaces another in the channel.
  int64_t key = kAauiT0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto message = aauiMessage(++key);
    std::shared_ptr<vornel_test::Started<bool>> send;
    const int64_t id = startSend(message, send);
    const auto& shown = channel->messages();  // on screen before any answer
    EXPECT_NE(std::find(shown.begin(), shown.end(), message), shown.end());
    // The last argument is the queued flag, apart from success as the second; the two optional
    // values between them are left empty.
    worker().reply(SendMsgResult(id, c.success, std::nullopt, std::nullopt, c.queued));
    ASSERT_TRUE(spinUntil([&] { return send->ended(); }));
    EXPECT_EQ(send->value, std::optional<bool>(c.result));
    EXPECT_EQ(message->isSent, c.isSent);
    EXPECT_EQ(message->sendFailed, c.sendFailed);
  }
  // One per send whatever the outcome: queued and failed messages are counted too, since they stay
  // in the channel.
  EXPECT_EQ(channel->totalMsgCount, 3);

  // A request that cannot go out marks the message failed.
  closeWorker();
  auto message = aauiMessage(++key);
  // Started directly and not through startSend, which expects a SendMsgCmd to reach the worker;
  // with the worker closed none can.
  auto send = startTask(AppActionsUI::sendMessageOut(channel, message));
  ASSERT_TRUE(spinUntil([&] { return send->ended(); }));
  EXPECT_EQ(send->value, std::optional<bool>(false));
  EXPECT_FALSE(message->isSent);
  EXPECT_TRUE(message->sendFailed);
  EXPECT_TRUE(aauiLog.find("[AAUI] sendMessage error: "));
}

// A positive serial is taken over as the message's local ingest order; 0 marks the message sent
// but leaves the order as it was. The pass with 42 and the pass with 0 use different keys, so each
// status finds its own message.
TEST_F(AppActionsUITest, SentStatusSettlesTheMessage) {
  for (int64_t serial : {42, 0}) {
    SCOPED_TRACE(serial);
    auto message = aauiMessage(kAauiT0 + serial);
    channel->addMessage(message);
    const auto orderBefore = message->msgData.ingestOrderLocal();
    // A status of false must not mark the message sent; the true status that follows for the same
    // key then does.
    worker().deliver(UISentStatusCmd(1, kAauiT0 + serial, false, std::nullopt));
    EXPECT_FALSE(message->isSent);
    worker().deliver(UISentStatusCmd(1, kAauiT0 + serial, true, serial));
    EXPECT_TRUE(message->isSent);
    EXPECT_FALSE(message->sendFailed);
    if (serial > 0) {
      EXPECT_EQ(message->msgData.ingestOrderLocal(), std::optional<int64_t>(42));
    } else {
      EXPECT_EQ(message->msgData.ingestOrderLocal(), orderBefore);
    }
  }
  // A failed message that a retry got out is sent, no longer failed.
  auto failed = aauiMessage(kAauiT0 + 7);
  channel->addMessage(failed);
  // Puts the message in the state of a failed send, not sent and failed, so the status has both
  // flags to change.
  channel->setMessageSendState(failed, false, true);
  worker().deliver(UISentStatusCmd(1, kAauiT0 + 7, true, std::nullopt));
  EXPECT_TRUE(failed->isSent);
  EXPECT_FALSE(failed->sendFailed);
}

// Two columns show one chat space: after a page and after a failed request both controllers
// stop spinning and take the channel's has-more flag; a second request while one runs is refused.
TEST_F(AppActionsUITest, OlderPagesSettleEveryColumn) {
  showInColumns(2);
  channel->addMessage(aauiMessage(kAauiT0));
  // The first call registers the channel in loadingPrevMsgs, and the second is refused while that
  // request is unanswered. The entry has to go on success and on failure alike, or the channel
  // could never load older pages again.
  ASSERT_TRUE(AppActionsUI::getPrevMsgs(1));
  EXPECT_FALSE(AppActionsUI::getPrevMsgs(1));
  pumpEvents();
  ASSERT_EQ(worker().countOf("GetPrevMessagesCmd"), 1);
  // The channel's refreshes are deferred while the page is being loaded. The depth must return to
  // 0 on both ways out, otherwise the lists would stay frozen.
  EXPECT_EQ(channel->deferDepth, 1);
  // An empty page means there is nothing older, so has-more turns false in the channel and is
  // copied to both controllers.
  worker().reply(GetPrevMessagesResult(aauiIdOf(worker().commandsOf("GetPrevMessagesCmd")[0]), {}));
  pumpEvents();
  EXPECT_FALSE(channel->hasMoreMessages);
  for (int i = 0; i < 2; ++i) {
    const auto& controller = *state().chatColumns[static_cast<size_t>(i)].chatController;
    EXPECT_FALSE(controller.isLoadingMore) << i;
    EXPECT_FALSE(controller.hasMore) << i;
  }
  EXPECT_EQ(channel->deferDepth, 0);
  EXPECT_TRUE(state().loadingPrevMsgs.empty());

  // The empty page above ended paging, so has-more and the loading flags are set again before the
  // failing request.
  channel->hasMoreMessages = true;
  for (auto& c : state().chatColumns) c.chatController->isLoadingMore = true;
  ASSERT_TRUE(AppActionsUI::getPrevMsgs(1));
  pumpEvents();
  // The error carries the id of the second request and so ends that one. Has-more stays true here,
  // unlike after an empty page: a failure says nothing about whether older messages exist.
  worker().deliver(MiscError(aauiIdOf(worker().commandsOf("GetPrevMessagesCmd")[1]), "no store"));
  pumpEvents();
  for (int i = 0; i < 2; ++i) {
    const auto& controller = *state().chatColumns[static_cast<size_t>(i)].chatController;
    EXPECT_FALSE(controller.isLoadingMore) << i;
    EXPECT_TRUE(controller.hasMore) << i;
  }
  EXPECT_EQ(channel->deferDepth, 0);
  EXPECT_TRUE(state().loadingPrevMsgs.empty());
  EXPECT_TRUE(aauiLog.find("[AAUI] getPrevMsgs() error channelDbid=1: no store"));
}

// Nobody answers the GetRecentMessagesCmd. On the test clock nothing has changed after 4900 ms,
// and at 4900 + 100 = 5000 ms the wait gives up and the channel is treated as a first join.
TEST_F(AppActionsUITest, RecentMessagesTimeOutIntoFirstJoin) {
  AppActionsUI::viewChannel(channel);
  pumpEvents();
  EXPECT_EQ(state().currentChannel, channel);
  ASSERT_EQ(worker().countOf("ViewChannelCmd"), 1);
  ASSERT_EQ(worker().countOf("GetRecentMessagesCmd"), 1);
  clock.advance(4900ms);
  pumpEvents();
  EXPECT_FALSE(channel->isFirstJoin);
  clock.advance(100ms);
  pumpEvents();
  EXPECT_TRUE(channel->isFirstJoin);
  // The log identifies the channel by a fingerprint, not by its plain text.
  EXPECT_TRUE(aauiLog.find("[AAUI] ensureChannelMessagesLoaded TIMEOUT for channel: " +
                           secretFingerprint("chat c1")));
  // After the timeout a request for older pages is refused at once, and no command goes to the
  // worker.
  EXPECT_FALSE(AppActionsUI::getPrevMsgs(1));
  pumpEvents();
  EXPECT_EQ(worker().countOf("GetPrevMessagesCmd"), 0);
}

// A reaction is a toggle applied locally, and the task returns the flag the worker answers with.
// The first pass adds the emoji and the second removes it.
TEST_F(AppActionsUITest, Reactions) {
  auto message = aauiMessage(kAauiT0);
  channel->addMessage(message);
  for (bool replyFlag : {true, false}) {
    auto react = startTask(AppActionsUI::sendReactionMessage(message, channel, "👍"));
    pumpEvents();
    const auto sent = worker().commandsOf("SendReactionCmd").back();
    // The target is named by its timestamp in milliseconds, the message's key, not by a database
    // id.
    EXPECT_EQ(sent.find(vessa::Value("targetTimestamp"))->asInt(), kAauiT0);
    EXPECT_EQ(sent.find(vessa::Value("user"))->asText(), "me-c1");
    worker().reply(SendReactionResult(aauiIdOf(sent), replyFlag));
    ASSERT_TRUE(spinUntil([&] { return react->ended(); }));
    EXPECT_EQ(react->value, std::optional<bool>(replyFlag));
  }
  // Reacting twice leaves no entry behind.
  ASSERT_TRUE(message->reactions);
  // The second toggle got a refusal, yet the emoji is still gone: the local change is not rolled
  // back when the worker says no.
  EXPECT_TRUE(message->reactions->empty());

  // A request that cannot go out answers false; the local toggle stays.
  closeWorker();
  auto react = startTask(AppActionsUI::sendReactionMessage(message, channel, "🔥"));
  ASSERT_TRUE(spinUntil([&] { return react->ended(); }));
  EXPECT_EQ(react->value, std::optional<bool>(false));
  EXPECT_EQ(reactionUsers(*message->reactions, "🔥"), std::vector<std::string>{"me-c1"});
}

TEST_F(AppActionsUITest, DeferredRefreshWaitsUnlessBypassed) {
  showInColumns(1);
  // From here the channel holds back list refreshes, and a newly added message may wait in the
  // pending buffer.
  channel->deferDirty(true);
  channel->addMessage(aauiMessage(kAauiT0));
  const int changes = columnChanges[0], notices = appNotices;
  // Without the bypass, a deferred channel still tells the state's own notifier once, but the
  // column list is neither changed nor notified.
  AppActionsUI::notifyUI(*channel);
  EXPECT_EQ(columnChanges[0], changes);
  EXPECT_EQ(appNotices, notices + 1);
  EXPECT_TRUE(column(0).llist.empty());
  AppActionsUI::notifyUI(*channel, true);
  EXPECT_GT(columnChanges[0], changes);
  // Compared with the model's own size and not with a fixed number, as the message was added while
  // the channel was deferred.
  EXPECT_EQ(column(0).llist.size(), channel->messages().size());
}

TEST_F(AppActionsUITest, ResetUIEmptiesTheListsAndClosesTheOpenChat) {
  showInColumns(2);
  channel->addMessage(aauiMessage(kAauiT0));
  AppActionsUI::notifyUI(*channel, true);
  int pops = 0;
  // The hook captures a local counter by reference and outlives the test body unless cleared,
  // which is why it is set to nullptr at the end.
  AppActionsUI::popChatPage = [&] { ++pops; };
  AppActionsUI::resetUI();
  EXPECT_EQ(pops, 0);  // no chat open
  for (int i = 0; i < 2; ++i) {
    // Resetting empties a column but does not detach its channel, so the column can be filled
    // again later.
    EXPECT_EQ(state().chatColumns[static_cast<size_t>(i)].channel, channel);
    EXPECT_TRUE(column(i).llist.empty());
  }
  EXPECT_TRUE(channel->messagesIsEmpty());

  // With a chat open, the reset pops the page once and drops currentChannel; without one, as
  // above, the hook is not called.
  state().currentChannel = channel;
  AppActionsUI::resetUI();
  EXPECT_EQ(pops, 1);
  EXPECT_FALSE(state().currentChannel);
  AppActionsUI::popChatPage = nullptr;
}

// The worker ends while two columns show two chat spaces: the lists empty, and once the new
// worker says it is up it learns the columns again (so that it forwards their new messages) and
// each column's chat space loads its newest messages; one that arrived meanwhile shows once.
TEST_F(AppActionsUITest, AReCreatedWorkerLearnsTheColumnsAndRefillsThem) {
  auto other = state().connectionState.getChannelByDbid(2);
  showInColumns(2);
  state().setColumnChannel(1, other);
  auto old = aauiMessage(kAauiT0, false, "peer", MsgType::text, "before");
  channel->addMessage(old);
  AppActionsUI::notifyUI(*channel, true);
  ASSERT_EQ(column(0).llist.size(), 1u);

  // Ending the worker makes the launcher start a second one, so the wait needs both a launch count
  // of 2 and a connected port. Being connected is not enough to load messages: that starts with
  // the KnockKnockResult below.
  worker().exit({true, 9});
  ASSERT_TRUE(spinUntil([&] { return launcher->started() == 2 && state().proc->connected(); }));
  EXPECT_TRUE(column(0).llist.empty());
  EXPECT_TRUE(channel->messagesIsEmpty());
  EXPECT_EQ(worker().countOf("GetRecentMessagesCmd"), 0);  // not before it is up

  worker().deliver(KnockKnockResult(0, true));
  pumpEvents();
  ASSERT_EQ(worker().countOf("SetActiveViewingChannelsCmd"), 1);
  EXPECT_EQ(
      SetActiveViewingChannelsCmd::fromMap(lastCommand("SetActiveViewingChannelsCmd")).channelDbids,
      (vessa::IntSet{1, 2}));
  const auto asked = worker().commandsOf("GetRecentMessagesCmd");
  ASSERT_EQ(asked.size(), 2u);
  // The replies are matched by channel, so the test does not depend on the order in which the two
  // columns ask.
  std::map<int64_t, int64_t> idOf;
  for (const auto& cmd : asked)
    idOf[cmd.find(vessa::Value("channelDbid"))->asInt()] = aauiIdOf(cmd);
  ASSERT_EQ(idOf.size(), 2u);

  // This message reaches the channel before the page does, and the page contains it again together
  // with the old one. It must be merged by its key and not appended, or "meanwhile" would show
  // twice.
  auto arrived = aauiMessage(kAauiT0 + 5, false, "peer", MsgType::text, "meanwhile");
  worker().deliver(UISendMsgCmd(UISendMsgData(1, arrived->toMap())));
  pumpEvents();
  worker().reply(GetRecentMessagesResult::fromObjects({*arrived, *old}, idOf.at(1)));
  worker().reply(GetRecentMessagesResult::fromObjects(
      {*aauiMessage(kAauiT0 + 1, false, "peer", MsgType::text, "other")}, idOf.at(2)));
  pumpEvents();
  std::vector<std::string> shown;
  for (const auto& m : column(0).llist) shown.push_back(m->msgData.content());
  // Lists run newest first: key kAauiT0 + 5 comes before kAauiT0.
  EXPECT_EQ(shown, (std::vector<std::string>{"meanwhile", "before"}));
  ASSERT_EQ(column(1).llist.size(), 1u);
  EXPECT_EQ(column(1).llist.front()->msgData.content(), "other");
}

// A reload (or purge) notice empties a chat space and, when a list shows it, loads its newest
// messages again; a clear by a member or one that deleted something is not followed by a load.
TEST_F(AppActionsUITest, AReloadNoticeRefillsAShownChatSpace) {
  showInColumns(1);
  struct Case {
    std::string name;
    int64_t channelDbid;
    UIClearChannelMessagesCmd notice;
    bool reloads;
  };
  // A notice asks for a reload when it names no clearing member and reports nothing deleted. This
  // one reports 3 deleted messages and the next names a member, so both leave the chat space
  // empty.
  UIClearChannelMessagesCmd cleared(1);
  cleared.deletedMessages = 3;
  UIClearChannelMessagesCmd byPeer(1, std::string("peer"));
  const std::vector<Case> cases = {
      {"reload of a shown chat space", 1, UIClearChannelMessagesCmd(1), true},
      {"reload of one not shown", 2, UIClearChannelMessagesCmd(2), false},
      {"a local clear", 1, cleared, false},
      {"a clear by a member", 1, byPeer, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto target = state().connectionState.getChannelByDbid(c.channelDbid);
    target->addMessage(aauiMessage(kAauiT0, false, "peer", MsgType::text, "kept"));
    AppActionsUI::notifyUI(*target, true);
    const int before = worker().countOf("GetRecentMessagesCmd");
    worker().deliver(c.notice);
    pumpEvents();
    // Compared with the count before the notice, since earlier cases have already left requests
    // behind.
    ASSERT_EQ(worker().countOf("GetRecentMessagesCmd"), before + (c.reloads ? 1 : 0));
    if (!c.reloads) {
      // The cases share channels and the key kAauiT0, so the channel is emptied before the next
      // case.
      target->clearMessages();
      continue;
    }
    const auto cmd = worker().commandsOf("GetRecentMessagesCmd").back();
    EXPECT_EQ(cmd.find(vessa::Value("channelDbid"))->asInt(), c.channelDbid);
    worker().reply(GetRecentMessagesResult::fromObjects(
        {*aauiMessage(kAauiT0, false, "peer", MsgType::text, "kept")}, aauiIdOf(cmd)));
    pumpEvents();
    ASSERT_EQ(column(0).llist.size(), 1u);
    EXPECT_EQ(column(0).llist.front()->msgData.content(), "kept");
    target->clearMessages();
  }
}

TEST_F(AppActionsUITest, IncomingMessages) {
  auto other = state().connectionState.getChannelByDbid(2);
  // The sender must be known in the channel for an incoming message to be linked to its member
  // object; the check on sender below compares that same pointer.
  other->othersMap.set("peer", std::make_shared<SomebodyStateUI>("peer", "Pat"));
  showInColumns(2);  // both show channel 1
  const auto deliverTo = [&](int64_t dbid, const MsgDataUIPtr& m) {
    worker().deliver(UISendMsgCmd(UISendMsgData(dbid, m->toMap())));
    pumpEvents();
  };

  // A text for a channel in no column and not current: the model grows, no list changes.
  const std::vector<int> before = columnChanges;
  deliverTo(2, aauiMessage(kAauiT0, false, "peer", MsgType::text, "secret words"));
  EXPECT_EQ(other->messagesLength(), 1u);
  EXPECT_EQ(other->totalMsgCount, 1);
  // The command carries a uuid; the handler resolves it to the channel's member.
  EXPECT_EQ(other->messages().front()->sender, other->othersMap.find("peer"));
  EXPECT_EQ(columnChanges, before);
  // The log names the kind and the sender, never the text.
  const auto line = pmuiLog.find("[PMUI] inMessageProc()  channelDbid: 2");
  ASSERT_TRUE(line);
  EXPECT_EQ(line->level, LogLevel::info);
  EXPECT_NE(line->message.find("text"), std::string::npos);
  EXPECT_EQ(line->message.find("secret"), std::string::npos);

  // A reaction row goes to the top of both columns, not into the model, and the state's own
  // notifier is left alone though the channel is current.
  auto own = state().newDynamicMessagesNotify();
  // Made current after its columns are set up, so the next message tests a channel that is both
  // open and shown in columns.
  state().currentChannel = channel;
  const int notices = appNotices;
  deliverTo(1, aauiMessage(kAauiT0 + 1, false, "peer", MsgType::reaction));
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(column(i).llist.size(), 1u) << i;
    EXPECT_EQ(column(i).llist.front()->msgData.type(), MsgType::reaction);
  }
  EXPECT_TRUE(own->llist.empty());
  EXPECT_TRUE(channel->messagesIsEmpty());
  // The reaction raises the total although the model stays empty, so totalMsgCount and
  // messagesLength() may differ.
  EXPECT_EQ(channel->totalMsgCount, 1);
  EXPECT_EQ(appNotices, notices);
}

TEST_F(AppActionsUITest, ReactionNotifications) {
  auto shown = aauiMessage(kAauiT0, false, "peer");
  channel->addMessage(shown);
  auto react = [&](int64_t key, const char* emoji, bool added) {
    worker().deliver(UIChannelReactionCmd(1, key, emoji, "peer", added));
  };
  // Sent twice on purpose: a repeated notice must not list the same user twice.
  react(kAauiT0, "👍", true);
  react(kAauiT0, "👍", true);
  EXPECT_EQ(reactionUsers(*shown->reactions, "👍"), std::vector<std::string>{"peer"});
  react(kAauiT0, "🔥", false);  // a removal of an emoji it does not have
  // A removal for an emoji without an entry must not create one, so only the thumbs-up entry
  // remains.
  EXPECT_EQ(shown->reactions->size(), 1u);
  react(kAauiT0, "👍", false);
  // Removing the last user removes the emoji's entry, but the reactions object itself stays.
  EXPECT_TRUE(shown->reactions->empty());

  // Only in the pending buffer (the list is deferred): not found, nothing changes.
  channel->deferDirty(true);
  auto waiting = aauiMessage(kAauiT0 + 5, false, "peer");
  channel->addMessage(waiting);
  ASSERT_EQ(channel->pendingNewMessages.size(), 1u);
  // The lookup covers the visible messages and not pendingNewMessages, so this reaction is logged
  // as not found and the waiting message gets no reactions object.
  react(kAauiT0 + 5, "👍", true);
  EXPECT_FALSE(waiting->reactions);
  EXPECT_TRUE(aauiLog.find("[AAUI] procUIChannelReaction: message not found " +
                           std::to_string(kAauiT0 + 5)));
}

TEST_F(AppActionsUITest, ClearsAndReadOnly) {
  showInColumns(1);
  channel->othersMap.set("peer", std::make_shared<SomebodyStateUI>("peer", "Pat"));
  // Gives each field a value other than the one a clear leaves behind, so a field the handler
  // forgot to reset would show up.
  const auto fill = [&] {
    channel->addMessage(aauiMessage(kAauiT0));
    channel->totalMsgCount = 5;
    channel->newMsgCount = 2;
    channel->isFirstJoin = true;
    channel->hasMoreMessages = false;
  };
  UIClearChannelMessagesCmd byMe{IsoBlank{}};
  byMe.channelDbid = 1;
  byMe.clearedByUuid = "me-c1";
  fill();
  const int changes = columnChanges[0];
  // My own clear resets the model and the counters but adds no summary row and does not notify the
  // column.
  worker().deliver(byMe);
  EXPECT_TRUE(channel->messagesIsEmpty());
  EXPECT_EQ(channel->totalMsgCount, 0);
  EXPECT_EQ(channel->newMsgCount, 0);
  EXPECT_FALSE(channel->isFirstJoin);
  EXPECT_TRUE(channel->hasMoreMessages);
  EXPECT_EQ(columnChanges[0], changes);

  // Starts as a copy of my clear, so it keeps channel 1 and differs in who cleared and in the
  // deletion counts.
  UIClearChannelMessagesCmd byPeer = byMe;
  byPeer.clearedByUuid = "peer";
  byPeer.deletedMessages = 12;
  byPeer.deletedReactions = 3;
  byPeer.deletedAttachmentMeta = 1;
  byPeer.deletedAttachmentFiles = 2;
  byPeer.deletedRatchetStates = 4;
  byPeer.deletedQueuedOutgoing = 0;
  byPeer.deletedPendingIncoming = 7;
  fill();
  worker().deliver(byPeer);
  ASSERT_EQ(channel->messagesLength(), 1u);
  const MsgDataUI& summary = *channel->messages().front();
  EXPECT_EQ(summary.msgData.type(), MsgType::clear_messages);
  // The summary has a fixed layout and prints counts of zero too, as in "0 queued-out".
  EXPECT_EQ(summary.msgData.content(),
            "Deleted for all participants:\n12 msgs, 3 reactions, 1 attach-meta,\n"
            "2 attach-files, 4 ratchet,\n0 queued-out, 7 pending-in");
  EXPECT_EQ(summary.sender, channel->othersMap.find("peer"));
  EXPECT_EQ(column(0).llist.size(), 1u);

  const int beforeReadOnly = appNotices;
  worker().deliver(UIChannelReadOnlyCmd(1, true));
  EXPECT_TRUE(channel->isReadOnly);
  EXPECT_EQ(appNotices, beforeReadOnly + 1);
}

TEST_F(AppActionsUITest, RelayTotalsAndProgressTexts) {
  state().settingsState.userSettings->showRelayTotalCount = true;
  addRoute(RelayMode::single, {4});
  // A total above zero announces the incoming messages by the relay's name, and a total of 0 says
  // that they are processed. Relay 99 is not known, so the third command adds no alert.
  worker().deliver(UITotalMsgCountCmd(4, 250));
  worker().deliver(UITotalMsgCountCmd(4, 0));
  worker().deliver(UITotalMsgCountCmd(99, 3));  // not connected: nothing shown
  EXPECT_EQ(GlobalUIAlert::alertList,
            (QStringList{QStringLiteral("[INFO] Receiving 250 messages from relay \"relay4\""),
                         QStringLiteral("[INFO] Received messages processed")}));
  state().settingsState.userSettings->showRelayTotalCount = false;
  worker().deliver(UITotalMsgCountCmd(4, 0));
  // With the setting off the same command is silent, so the list keeps its two earlier entries.
  EXPECT_EQ(GlobalUIAlert::alertList.size(), 2);

  // One decimal is kept: 1 of 3 is 33.33..., shown as 33.3. A total of 0 gives "0.0" and not a
  // division by zero.
  EXPECT_EQ(AppActionsUI::progressPercentText(1, 3), "33.3");
  EXPECT_EQ(AppActionsUI::progressPercentText(5, 0), "0.0");
  EXPECT_EQ(AppActionsUI::progressPercentText(3, 3), "100.0");
}

TEST_F(AppActionsUITest, AliasesAndAttachmentNotices) {
  showInColumns(1);
  // My alias: the model changes at once; the worker stores it; an alias message follows.
  for (bool stored : {true, false}) {
    SCOPED_TRACE(stored);
    auto newMe = std::make_shared<SomebodyStateUI>("me-c1", stored ? "Captain" : "Skipper");
    const int sends = worker().countOf("SendMsgCmd");
    auto change = startTask(AppActionsUI::setChannelAlias(channel, newMe));
    pumpEvents();
    // Checked before the worker has answered: the new alias is in the model while the update is
    // still on its way.
    EXPECT_EQ(channel->me, newMe);
    const auto update = worker().commandsOf("UpdateChannelCmd").back();
    const auto& me =
        update.find(vessa::Value("changes"))->asMap().find(vessa::Value("me"))->asMap();
    EXPECT_EQ(me.find(vessa::Value("alias"))->asText(), stored ? "Captain" : "Skipper");
    EXPECT_EQ(me.find(vessa::Value("dbid"))->asInt(), -1);
    worker().reply(UpdateChannelResult(aauiIdOf(update), stored));
    ASSERT_TRUE(spinUntil([&] { return change->ended(); }));
    // The alias message goes out after the update is confirmed, so the loop is pumped once more
    // before counting. A refused update sends none.
    pumpEvents();
    EXPECT_EQ(worker().countOf("SendMsgCmd"), sends + (stored ? 1 : 0));
  }
  // The refused pass sent nothing, so the last SendMsgCmd is still the one from the first pass,
  // with "Captain".
  const auto aliasMsg =
      SendMsgData::fromMap(
          worker().commandsOf("SendMsgCmd").back().find(vessa::Value("data"))->asMap())
          .msgData();
  EXPECT_EQ(aliasMsg.type(), MsgType::alias);
  EXPECT_EQ(aliasMsg.content(), "Captain");
  EXPECT_EQ(GlobalUIAlert::alertList,
            QStringList{QStringLiteral("[ERR ] Failed to update my alias")});

  // Another member's alias as I see it: at once in the model; a refusal is said.
  auto peer = std::make_shared<SomebodyStateUI>("peer", "Pat", "Patty");
  // The member starts without an alias, so "Patty" can only come from setDisplayAlias.
  channel->othersMap.set("peer", std::make_shared<SomebodyStateUI>("peer"));
  AppActionsUI::setDisplayAlias(channel, peer);
  EXPECT_EQ(channel->othersMap.find("peer")->displayName(), "Patty");
  pumpEvents();
  worker().reply(
      SetDisplayAliasResult(aauiIdOf(worker().commandsOf("SetDisplayAliasCmd").back()), false));
  pumpEvents();
  EXPECT_TRUE(GlobalUIAlert::alertList.contains(QStringLiteral("[ERR ] Failed to add user alias")));

  // An alias response is a row of the lists only.
  const size_t messages = channel->messagesLength();
  worker().deliver(UISomebodyAliasUpdateCmd(1, "peer", "Pat", true));
  ASSERT_FALSE(column(0).llist.empty());
  EXPECT_EQ(column(0).llist.front()->msgData.type(), MsgType::alias_response);
  EXPECT_EQ(column(0).llist.front()->sender, channel->othersMap.find("peer"));
  EXPECT_EQ(channel->messagesLength(), messages);

  // Files present for a message: its metadata back-off is forgotten before anything else, even
  // when the channel is not in the model, so the next load asks the worker at once.
  const auto load = [&] {
    // A load that ends at once was answered without the worker. Otherwise the worker's answer is a
    // failure, which is what starts the back-off for this message.
    auto out = startTask(state().proc->loadAttachments(99, kAauiT0));
    pumpEvents();
    if (!out->ended()) {
      worker().reply(LoadAttachmentsMetaResult(
          aauiIdOf(worker().commandsOf("LoadAttachmentsMetaCmd").back()), false, std::nullopt));
      pumpEvents();
    }
    return out;
  };
  load();
  // The first load asked and failed. The second, made during the back-off, must leave this count
  // unchanged; the notice then lifts the back-off and the third load asks once more.
  const int asked = worker().countOf("LoadAttachmentsMetaCmd");
  load();
  EXPECT_EQ(worker().countOf("LoadAttachmentsMetaCmd"), asked);  // backing off
  worker().deliver(UIAttachmentReceivedCmd(99, kAauiT0, 1));
  load();
  EXPECT_EQ(worker().countOf("LoadAttachmentsMetaCmd"), asked + 1);
}

TEST_F(AppActionsUITest, RefreshDiagnostics) {
  showInColumns(1);
  // The open chat space is in no column: said, and the state's own list still follows it.
  auto other = state().connectionState.getChannelByDbid(2);
  // This list follows currentChannel and not a column, so it is filled even though the warning is
  // logged.
  auto own = state().newDynamicMessagesNotify();
  state().currentChannel = other;
  other->addMessage(aauiMessage(kAauiT0, false, "peer"));
  AppActionsUI::notifyUI(*other);
  EXPECT_TRUE(aauiLog.has(LogLevel::warning,
                          "[AAUI] notifyUI: Channel 2 is currentChannel but not in any column!"));
  EXPECT_EQ(own->llist.size(), 1u);

  // Developer mode: one relay's messages with and without relay sequence are reported.
  const auto relayed = [](int64_t key, std::optional<int64_t> seq) {
    return std::make_shared<MsgDataUI>(
        MsgData("x", MsgType::text, "a-member-uuid-longer-than-17",
                MsgDataOptions{.timestamp = vessa::DateTime{key * 1000, false},
                               .relaySequence = seq,
                               .relayDbid = 1}));
  };
  channel->addMessage(relayed(kAauiT0, 5));
  channel->addMessage(relayed(kAauiT0 + 1, std::nullopt));
  const std::string prefix =
      "[AAUI][ORDER] channel=1 bypassDefer=true mixed relay-seq in relayDbid=1";
  // The order matters: the recorder keeps its lines, so a report from a developer pass run first
  // would still be found in the pass that expects none.
  for (bool developer : {false, true}) {
    state().settingsState.isDeveloperMode = developer;
    AppActionsUI::notifyUI(*channel, true);
    EXPECT_EQ(aauiLog.find(prefix).has_value(), developer);
  }
  const std::string line = aauiLog.find(prefix)->message;
  // The report lists the newest message first: position 0 is key kAauiT0 + 1 without a sequence,
  // printed as "s=-", and position 1 is kAauiT0 with "s=5".
  EXPECT_NE(line.find(" total=2 top12=0:text(u=a-member r=1 s=- l="), std::string::npos) << line;
  EXPECT_NE(line.find(" | 1:text(u=a-member r=1 s=5 l="), std::string::npos) << line;
}

}  // namespace
