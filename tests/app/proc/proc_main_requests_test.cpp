// ProcMain's request table over the fake background port: every method's command and id,
// what each reply gives its caller and logs, matching by id, worker errors, requests without
// a port, ending pending requests, and the joined, backed-off attachment metadata loads.
#include <gtest/gtest.h>

#include "app/proc/proc_main.h"
#include "app/ui_utilz/global_ui_alert.h"
#include "core/async/clock.h"
#include "core/data/records/msg_data_attachments.h"
#include "core/data/records/relay_mode.h"
#include "core/data/records/relay_pool_data.h"
#include "core/data/records/somebody_data.h"
#include "core/proc/cmd/iso_cmds.h"
#include "core/proc/cmd/send_msg_ack.h"
#include "tests/app/proc/fake_bg_port.h"
#include "tests/app/ui_utilz/fake_page.h"

using namespace std::chrono_literals;
using vornel_test::FakeBgLauncher;
using vornel_test::FakeBgWorker;
using vornel_test::pumpEvents;
using vornel_test::startTask;

namespace {

// How a call ended: its value shown as text, or its error.
struct Outcome {
  // Set last, once `value` or `error` is filled in, so a test that sees true can read both. It
  // also tells a call that is still waiting from one that ended with an empty text.
  bool ended = false;
  std::string value;
  std::string error;
};

// Starts awaiting the task at once and returns even if it is still pending; the Outcome fills in
// when a reply resumes it. The task, the Outcome and `show` go to the inner coroutine as arguments
// rather than captures: the lambda object is gone after the statement, while arguments live in the
// coroutine's frame until it ends.
template <class T>
std::shared_ptr<Outcome> watch(QCoro::Task<T> task, std::function<std::string(const T&)> show) {
  auto out = std::make_shared<Outcome>();
  [](QCoro::Task<T> t, std::shared_ptr<Outcome> o,
     std::function<std::string(const T&)> s) -> QCoro::Task<void> {
    try {
      T value = co_await std::move(t);
      // Inside the try as well, so an exception thrown while showing the value ends up in `error`
      // instead of being lost with the inner task.
      o->value = s(value);
    } catch (const std::exception& e) {
      o->error = e.what();
    }
    o->ended = true;
  }(std::move(task), out, std::move(show));
  return out;
}

// For tasks that give no value. The text "done" marks a normal end, since a failure and a call
// still pending both leave `value` empty.
std::shared_ptr<Outcome> watch(QCoro::Task<void> task) {
  auto out = std::make_shared<Outcome>();
  [](QCoro::Task<void> t, std::shared_ptr<Outcome> o) -> QCoro::Task<void> {
    try {
      co_await std::move(t);
      o->value = "done";
    } catch (const std::exception& e) {
      o->error = e.what();
    }
    o->ended = true;
  }(std::move(task), out);
  return out;
}

std::string showBool(const bool& b) { return b ? "true" : "false"; }
std::string showInt(const int64_t& i) { return std::to_string(i); }
// An absent text becomes "none", so that it differs from a text that is present but empty.
std::string showOptText(const std::optional<std::string>& t) { return t ? *t : "none"; }
// Joins both parts into one comparable text: a refusal with the error "taken" gives "false taken",
// a success without an error gives "true none".
std::string showOkError(const ProcOkError& r) {
  return showBool(r.ok) + " " + showOptText(r.error);
}
std::string showBytes(const std::optional<vessa::Bytes>& b) {
  return b ? std::to_string(b->size()) + " bytes" : "none";
}
// A null pointer gives "none" and metadata without entries gives "0 items". The back-off test
// needs the two kept apart, because both count as empty there but reach the caller differently.
std::string showMeta(const std::shared_ptr<const MsgDataAttachments>& m) {
  return m ? std::to_string(m->items.size()) + " items" : "none";
}
template <class T>
std::function<std::string(const T&)> shown(std::string (*f)(const T&)) {
  return f;
}

// Builds the map form that a worker's reply carries. The entries differ only in their first field,
// f0, f1 and so on; a count of 0 gives metadata that is present but has no items.
vessa::Map metaWithItems(int count) {
  std::vector<AttachmentMeta> items;
  for (int i = 0; i < count; ++i)
    items.emplace_back("f" + std::to_string(i), "a.txt", "text/plain", 4);
  return MsgDataAttachments(items).toMap();
}

MsgDataUI textMessage(const std::string& text) {
  return MsgDataUI(MsgData(text, MsgType::text, "u-1"));
}

// Only the two aliases vary, so the setDisplayAlias rows show which of them is picked and when
// "uuid-3" takes their place.
SomebodyData member(std::optional<std::string> alias, std::optional<std::string> alias2) {
  return SomebodyData(3, "uuid-3", std::move(alias), std::move(alias2));
}

RelayData sampleRelay() {
  return RelayData::blank("tok", "relay.example", "R1", false, false, 443);
}

// Serves both as the argument of the pool methods and, as a shared pointer or a map, as the
// expected command and the reply. The name "Pool A" and the single mode also appear in an expected
// log line, so changing them here means changing that row.
RelayPoolData samplePool() {
  RelayPoolData pool(-1, "Pool A", RelayMode::single, std::string("pool-uuid"));
  pool.relayDbIdList = {4, 5};
  return pool;
}

OrchestratorData sampleOrch() {
  return OrchestratorData(6, "orch", std::nullopt, "orch.example", 7443, "orch-uuid", false,
                          std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                          true, vessa::DateTime{1000, true});
}

// Gives each test a fake launcher, a recorded log and a clock that moves only when the test
// advances it. A test calls create() before anything else, because `main` is null and worker() has
// no worker to return until then.
class ProcMainRequestsTest : public ::testing::Test {
 protected:
  ProcMainRequestsTest() {
    // The alerts are static state shared by all tests in the process. They are cleared before this
    // fixture's clock and page are put in, so nothing from an earlier test remains.
    GlobalUIAlert::resetForTests();
    GlobalUIAlert::setClock(clock);
    page = std::make_shared<vornel_test::FakePage>();
    GlobalUIAlert::registerPageContext(page);
    options.launcher = launcher;
    options.clock = &clock;
    // Reads the member at each call rather than copying it, so a test can set `initialized` after
    // ProcMain was created.
    options.hooks.isInitialized = [this] { return initialized; };
  }
  ~ProcMainRequestsTest() override {
    // ProcMain goes first, while the clock, log and launcher it was given still exist. Pumping
    // then runs what was still queued, and only after that is the alert state cleared, so that
    // late events cannot leave alerts behind for the next test.
    main.reset();
    pumpEvents();
    GlobalUIAlert::resetForTests();
  }

  void create(bool handshake = true) {
    launcher->autoHandshake = handshake;
    auto started = startTask(ProcMain::create(std::string("/data/dir"), options));
    // The fake worker's port is queued, not sent from within start(), so creation can finish only
    // once the event loop has been turned.
    pumpEvents();
    // No port will come here, so only the start-up limit can end the wait. The virtual clock jumps
    // over the whole of it, and the pumping that follows lets creation finish with a ProcMain that
    // is not connected.
    if (!handshake) clock.advance(ProcMain::kStartupLimit);
    pumpEvents();
    ASSERT_TRUE(started->value);
    main = std::move(*started->value);
  }
  FakeBgWorker& worker() { return launcher->current(); }

  // The last command sent, with its class checked.
  std::unique_ptr<IsoCmd> lastSent(const std::string& className) {
    EXPECT_FALSE(worker().sent.empty());
    // EXPECT only records the failure and goes on, so the empty list needs its own way out: back()
    // on an empty vector is undefined.
    if (worker().sent.empty()) return nullptr;
    auto cmd = isoFromMapByName(className, worker().sent.back());
    EXPECT_TRUE(cmd) << className;
    return cmd;
  }
  // Reads the id from the raw map, so it works for a command of any class. At least one message
  // must have been sent. A message without an id gives -99, which fails the checks for positive
  // and rising ids.
  int64_t lastId() {
    const vessa::Value* id = worker().sent.back().find(vessa::Value("id"));
    return id ? id->asInt() : -99;
  }

  // Members are destroyed in reverse order, so `main`, declared last, goes before the clock, the
  // log and the launcher. New members that ProcMain uses belong above it.
  VirtualClock clock;
  vornel_test::ProcLogRecorder log;
  std::shared_ptr<FakeBgLauncher> launcher = std::make_shared<FakeBgLauncher>();
  std::shared_ptr<vornel_test::FakePage> page;
  ProcMain::Options options;
  bool initialized = false;
  std::unique_ptr<ProcMain> main;
};

// One method: how it is called, the command it must send, a reply, and what that gives.
struct RequestRow {
  // Names the row in failure output. Several rows may test one method with different replies, so
  // the name adds what sets them apart.
  std::string name;
  // Must start the call without waiting for it: the tests look at the Outcome before, and without,
  // a reply.
  std::function<std::shared_ptr<Outcome>(ProcMain&)> call;
  // Receives the id that was really sent, because ProcMain chooses it. All other fields are fixed
  // by the row, so a wrong argument shows up as a difference between the two maps.
  std::function<std::unique_ptr<IsoCmd>(int64_t id)> command;
  std::function<std::unique_ptr<IsoCmd>(int64_t id)> reply;
  std::string value;
  // Compared together with `line`; it has no effect in a row whose `line` is empty.
  LogLevel level = LogLevel::info;
  std::string line;  // empty: the reply writes none
};

template <class C, class... A>
std::function<std::unique_ptr<IsoCmd>(int64_t)> cmdOf(A... args) {
  // The arguments are copied into the closure and used again at each call. Their types are deduced
  // exactly as written and passed on through make_unique, which is why the rows spell out int64_t,
  // std::string and std::optional instead of leaving a conversion to the command's constructor.
  return [=](int64_t id) { return std::make_unique<C>(id, args...); };
}

// A text that would not occur in a log line by chance, so finding it there means that the code
// itself was logged.
constexpr const char* kInvite = "INVITE-SECRET-7";

// The table behind three tests: one answers each call, one makes the calls without a port, and one
// leaves them pending until a restart or close. The closures hold copies of the sample data below,
// so the rows stay valid after this function returns.
std::vector<RequestRow> requestRows(const VirtualClock& clock) {
  // shareChannel puts the current time into its command, and its row has to predict that value.
  // The table must therefore be built at the same clock time as the calls are made. nowMs is
  // multiplied by 1000, so 5 becomes 5000.
  const vessa::DateTime now{clock.nowMs() * 1000, false};
  const auto channel = ChannelData::blank({.name = "Harbour"});
  // The expected payload of addChannel, and also the chat space that the worker hands back in the
  // getSharedChannel reply.
  const vessa::Map channelMap = channel->toMap();
  const RelayData relay = sampleRelay();
  const RelayPoolData pool = samplePool();
  // The pool commands take a shared pointer, whereas the methods are called with the pool itself;
  // both hold the same data.
  const auto poolPtr = std::make_shared<RelayPoolData>(pool);
  const OrchestratorData orch = sampleOrch();
  const ChatProfileData profile("p-1", "Work", 10, 20);
  const SendMsgData msg(8, MsgData("hey", MsgType::text, "u-1").toMap());
  const vessa::Map settings{{"theme", "dark"}};
  const std::string mb = "[MAIN] Background service ";
  using L = LogLevel;
  return {
      // ---- chat spaces and messages ----
      {"getRecentMessages",
       [](ProcMain& m) {
         // The call passes only 8, yet the command is expected to carry 20 as well: that second
         // value is the default ProcMain fills in when the caller gives none.
         return watch<std::shared_ptr<const GetRecentMessagesResult>>(
             m.getRecentMessages(8),
             [](const auto& r) { return std::to_string(r->msgListObjects().size()) + " msgs"; });
       },
       cmdOf<GetRecentMessagesCmd>(int64_t{8}, int64_t{20}),
       [](int64_t id) {
         return std::make_unique<GetRecentMessagesResult>(
             GetRecentMessagesResult::fromObjects({textMessage("a"), textMessage("b")}, id));
       },
       "2 msgs", L::info, ""},
      {"getPrevMsgs",
       [](ProcMain& m) {
         return watch<std::vector<MsgDataUI>>(m.getPrevMsgs(8, 30, 77), [](const auto& v) {
           // An empty list gives an empty text, so a lost message shows up as a wrong value and
           // not as a read past the end of the vector.
           return v.empty() ? "" : v[0].msgData.content();
         });
       },
       cmdOf<GetPrevMessagesCmd>(int64_t{8}, int64_t{30}, std::optional<int64_t>(77)),
       [](int64_t id) {
         return std::make_unique<GetPrevMessagesResult>(
             GetPrevMessagesResult::fromObjects({textMessage("older")}, id));
       },
       "older", L::info, ""},
      {"getSharedChannel",
       [](ProcMain& m) {
         return watch<ProcSharedChannel>(m.getSharedChannel(kInvite), [](const auto& r) {
           // Shows the result code and the rebuilt channel's name together. "Harbour" can only
           // appear if the map in the reply was turned back into a channel object.
           return std::string(sharePkgResultText(r.result)) + " " +
                  (r.channel ? r.channel->name : "none");
         });
       },
       cmdOf<GetSharedChannelCmd>(std::string(kInvite)),
       [channelMap](int64_t id) {
         // A result other than success still carries its channel to the caller. The error text
         // "dup" is not part of the shown value, so the log line is what checks it.
         return std::make_unique<GetSharedChannelResult>(id, SharePkgResult::someDuplicates, "dup",
                                                         channelMap);
       },
       "SharePkgResult.someDuplicates Harbour", L::info,
       mb + "getSharedChannel: result=SharePkgResult.someDuplicates, error=dup"},
      {"getSharedChannel without a chat space",
       [](ProcMain& m) {
         return watch<ProcSharedChannel>(m.getSharedChannel(kInvite), [](const auto& r) {
           return std::string(sharePkgResultText(r.result)) + " " +
                  (r.channel ? r.channel->name : "none");
         });
       },
       cmdOf<GetSharedChannelCmd>(std::string(kInvite)),
       [](int64_t id) {
         // Neither an error nor a channel: the caller sees "none" for the missing channel, while
         // the log writes a missing error as "null".
         return std::make_unique<GetSharedChannelResult>(id, SharePkgResult::error, std::nullopt,
                                                         std::nullopt);
       },
       "SharePkgResult.error none", L::info,
       mb + "getSharedChannel: result=SharePkgResult.error, error=null"},
      {"shareChannel",
       [](ProcMain& m) {
         // The command holds one value more than the call, the time `now`, between 60 and true.
         // ProcMain takes it from the clock it was given.
         return watch<ProcOkError>(m.shareChannel(8, kInvite, 2, 60, true), showOkError);
       },
       cmdOf<ShareChannelCmd>(int64_t{8}, std::string(kInvite), int64_t{2}, int64_t{60}, now, true),
       [](int64_t id) { return std::make_unique<ShareChannelResult>(id, false, "taken"); },
       "false taken", L::info, mb + "shareChannel: success=false, error=taken"},
      {"getChannelDetails",
       [](ProcMain& m) {
         return watch<std::shared_ptr<const GetChannelDetailsResult>>(
             m.getChannelDetails(8), [](const auto& r) {
               return showBool(r->success) + " " + std::to_string(r->shareInvites.size());
             });
       },
       cmdOf<GetChannelDetailsCmd>(int64_t{8}),
       [](int64_t id) {
         // One invite in the list gives the 1 in "true 1". The row's empty log line means that
         // this reply must not be reported as a "Background service" line.
         return std::make_unique<GetChannelDetailsResult>(
             id, true, std::vector<vessa::Map>{vessa::Map{{"code", "x"}}}, std::nullopt);
       },
       "true 1", L::info, ""},
      {"addChannel",
       [channel](ProcMain& m) { return watch<int64_t>(m.addChannel(*channel), showInt); },
       cmdOf<AddChannelCmd>(channelMap),
       [](int64_t id) { return std::make_unique<AddChannelResult>(id, 41); }, "41", L::info,
       mb + "addChannel: 41"},
      {"addChannel failing",
       [channel](ProcMain& m) { return watch<int64_t>(m.addChannel(*channel), showInt); },
       cmdOf<AddChannelCmd>(channelMap),
       [](int64_t id) { return std::make_unique<AddChannelResult>(id, -1); }, "-1", L::info,
       mb + "addChannel: -1"},
      {"updateChannel",
       [settings](ProcMain& m) { return watch<bool>(m.updateChannel(8, settings), showBool); },
       cmdOf<UpdateChannelCmd>(int64_t{8}, settings),
       [](int64_t id) { return std::make_unique<UpdateChannelResult>(id, true); }, "true", L::info,
       mb + "updateChannel: true"},
      {"deleteChannel",
       [](ProcMain& m) { return watch<bool>(m.deleteChannel(8, true, false), showBool); },
       cmdOf<RemoveChannelCmd>(int64_t{8}, true, false),
       [](int64_t id) { return std::make_unique<RemoveChannelResult>(id, false); }, "false",
       L::info, mb + "deleteChannel: false"},
      {"updateChannelLifecycle",
       [](ProcMain& m) {
         // The plain 7 passed here is expected as a filled optional in the command. The reply's 12
         // is checked twice, in the returned object and in the log line.
         return watch<std::shared_ptr<const UpdateChannelLifecycleResult>>(
             m.updateChannelLifecycle(8, 7),
             [](const auto& r) { return std::to_string(r->deletedCount); });
       },
       cmdOf<UpdateChannelLifecycleCmd>(int64_t{8}, std::optional<int64_t>(7)),
       [](int64_t id) { return std::make_unique<UpdateChannelLifecycleResult>(id, true, 12); },
       "12", L::info, mb + "updateChannelLifecycle: true, deleted: 12"},
      {"clearChannelMessages",
       [](ProcMain& m) {
         return watch<std::shared_ptr<const ClearChannelMessagesResult>>(
             m.clearChannelMessages(8, true),
             [](const auto& r) { return std::to_string(r->deletedMessages); });
       },
       cmdOf<ClearChannelMessagesCmd>(int64_t{8}, true),
       [](int64_t id) {
         // The seven counts all differ, so two fields swapped on the way to the log line would be
         // noticed. The caller's value shows only the first of them, 5.
         return std::make_unique<ClearChannelMessagesResult>(id, true, 5, 4, 3, 2, 1, 6, 7, true);
       },
       "5", L::info,
       mb + "clearChannelMessages: success=true, messages=5, reactions=4, attachmentMeta=3, "
            "attachmentFiles=2, ratchet=1, queuedOut=6, pendingIn=7, resetUnread=true"},
      {"reloadChannelMessages",
       [](ProcMain& m) { return watch<bool>(m.reloadChannelMessages(8), showBool); },
       cmdOf<ReloadChannelMessagesCmd>(int64_t{8}),
       [](int64_t id) { return std::make_unique<ReloadChannelMessagesResult>(id, true); }, "true",
       L::info, mb + "reloadChannelMessages: true"},
      {"sendReactionCmd",
       [](ProcMain& m) {
         // The caller's command comes with id 99, which must not go out as it is. The test loop
         // demands rising ids, so if 99 were sent, the next row's id would have to be above 99 to
         // pass.
         return watch<bool>(m.sendReactionCmd(SendReactionCmd(99, 8, 1234, "+1", "u-1")), showBool);
       },
       cmdOf<SendReactionCmd>(int64_t{8}, int64_t{1234}, std::string("+1"), std::string("u-1")),
       [](int64_t id) { return std::make_unique<SendReactionResult>(id, true); }, "true", L::trace,
       mb + "sendReactionCmd: true"},
      {"setDisplayAlias from alias2",
       [](ProcMain& m) {
         // Both aliases are set: the second one wins, and its surrounding blanks and line break
         // are trimmed, so "  Bo \n" is sent as "Bo".
         return watch<bool>(m.setDisplayAlias(8, member(" Al ", "  Bo \n")), showBool);
       },
       cmdOf<SetDisplayAliasCmd>(int64_t{8}, std::string("uuid-3"), std::string("Bo")),
       [](int64_t id) { return std::make_unique<SetDisplayAliasResult>(id, true); }, "true",
       L::info, ""},
      {"setDisplayAlias from alias",
       [](ProcMain& m) {
         // Without a second alias the first one is used, trimmed in the same way from " Al " to
         // "Al".
         return watch<bool>(m.setDisplayAlias(8, member(" Al ", std::nullopt)), showBool);
       },
       cmdOf<SetDisplayAliasCmd>(int64_t{8}, std::string("uuid-3"), std::string("Al")),
       [](int64_t id) { return std::make_unique<SetDisplayAliasResult>(id, false); }, "false",
       L::info, ""},
      {"setDisplayAlias from uuid",
       [](ProcMain& m) {
         // With neither alias present the uuid itself is sent as the alias, so "uuid-3" appears
         // twice in the command.
         return watch<bool>(m.setDisplayAlias(8, member(std::nullopt, std::nullopt)), showBool);
       },
       cmdOf<SetDisplayAliasCmd>(int64_t{8}, std::string("uuid-3"), std::string("uuid-3")),
       [](int64_t id) { return std::make_unique<SetDisplayAliasResult>(id, true); }, "true",
       L::info, ""},
      {"sendMessageWithAck",
       [msg](ProcMain& m) {
         // The reply carries 55 as its serial and the log line prints it, yet the ack given to the
         // caller is expected to have none, hence "no-serial".
         return watch<SendMsgAck>(m.sendMessageWithAck(msg), [](const SendMsgAck& a) {
           return showBool(a.success) + " " + (a.localSerial ? "serial" : "no-serial") + " " +
                  showOptText(a.reason) + " " + showBool(a.queued);
         });
       },
       cmdOf<SendMsgCmd>(msg),
       [](int64_t id) { return std::make_unique<SendMsgResult>(id, true, 55, std::nullopt, true); },
       "true no-serial none true", L::info,
       mb + "sendMessage: true, localSerial=55, queued=true, reason=null, id=ID"},
      {"sendMessage", [msg](ProcMain& m) { return watch<bool>(m.sendMessage(msg), showBool); },
       cmdOf<SendMsgCmd>(msg),
       [](int64_t id) {
         // The plain sendMessage sends the same command but gives its caller only the success
         // flag. The reason "x" can be seen in the log alone.
         return std::make_unique<SendMsgResult>(id, false, std::nullopt, "x", false);
       },
       "false", L::info,
       mb + "sendMessage: false, localSerial=null, queued=false, reason=x, id=ID"},
      // ---- relays, pools, orchestrators ----
      {"addRelayOnly",
       [relay](ProcMain& m) { return watch<int64_t>(m.addRelayOnly(relay), showInt); },
       cmdOf<AddRelayOnlyCmd>(relay.toMap()),
       [](int64_t id) { return std::make_unique<AddRelayOnlyResult>(id, -3); }, "-3", L::info,
       mb + "addRelayOnly: -3"},
      {"addRelayAddToPools",
       [relay](ProcMain& m) {
         // Sends the relay and the pool ids in a single command, so the loop's check for exactly
         // one new message also rules out one command per pool.
         return watch<int64_t>(m.addRelayAddToPools(relay, {1, 2}), showInt);
       },
       cmdOf<AddRelayAddPoolsCmd>(relay.toMap(), std::vector<int64_t>{1, 2}),
       [](int64_t id) { return std::make_unique<AddRelayAddPoolsResult>(id, 9); }, "9", L::info,
       mb + "addRelayAddToPools: 9"},
      {"addRelayToPool", [](ProcMain& m) { return watch<bool>(m.addRelayToPool(9, 2), showBool); },
       cmdOf<AddRelayToPoolCmd>(int64_t{9}, int64_t{2}),
       [](int64_t id) { return std::make_unique<AddRelayToPoolResult>(id, true); }, "true", L::info,
       mb + "addRelayToPool: true"},
      {"updateRelay", [relay](ProcMain& m) { return watch<bool>(m.updateRelay(relay), showBool); },
       cmdOf<UpdateRelayCmd>(relay.toMap()),
       [](int64_t id) { return std::make_unique<UpdateRelayResult>(id, true); }, "true", L::info,
       mb + "updateRelay: true"},
      {"removeRelay", [](ProcMain& m) { return watch<bool>(m.removeRelay(9), showBool); },
       cmdOf<RemoveRelayCmd>(int64_t{9}),
       [](int64_t id) { return std::make_unique<RemoveRelayResult>(id, false); }, "false", L::info,
       mb + "removeRelay: false"},
      {"connectRelay", [](ProcMain& m) { return watch<bool>(m.connectRelay(9), showBool); },
       cmdOf<ConnectRelayCmd>(int64_t{9}),
       [](int64_t id) { return std::make_unique<ConnectRelayResult>(id, true); }, "true", L::info,
       mb + "connectRelay: true"},
      {"disconnectRelay", [](ProcMain& m) { return watch<bool>(m.disconnectRelay(9), showBool); },
       cmdOf<DisconnectRelayCmd>(int64_t{9}),
       [](int64_t id) { return std::make_unique<DisconnectRelayResult>(id, true); }, "true",
       L::info, mb + "disconnectRelay: true"},
      {"setRelayActive",
       [](ProcMain& m) { return watch<bool>(m.setRelayActive(9, false), showBool); },
       cmdOf<SetRelayActiveCmd>(int64_t{9}, false),
       [](int64_t id) { return std::make_unique<SetRelayActiveResult>(id, true); }, "true", L::info,
       mb + "setRelayActive: true"},
      {"addRelayPool",
       [pool](ProcMain& m) {
         return watch<std::optional<ProcRelayPoolSnapshot>>(
             m.addRelayPool(pool), [](const auto& p) {
               // Reading the name out of the returned map shows that the caller gets the pool as
               // the worker stored it, not merely a success flag.
               return p ? p->find(vessa::Value("name"))->asText() : std::string("none");
             });
       },
       cmdOf<AddRelayPoolCmd>(poolPtr),
       [pool](int64_t id) { return std::make_unique<AddRelayPoolResult>(id, true, pool.toMap()); },
       "Pool A", L::info, mb + "addRelayPool: true"},
      {"addRelayPool without a map",
       [pool](ProcMain& m) {
         // A failure without a map gives the caller an empty optional. The log line is then an
         // error that names the pool and its mode, in place of the usual report.
         return watch<std::optional<ProcRelayPoolSnapshot>>(
             m.addRelayPool(pool), [](const auto& p) { return p ? "pool" : "none"; });
       },
       cmdOf<AddRelayPoolCmd>(poolPtr),
       [](int64_t id) { return std::make_unique<AddRelayPoolResult>(id, false, std::nullopt); },
       "none", L::error,
       "[MAIN] addRelayPool() completed with null result for name=Pool A, mode=RelayMode.single"},
      {"updateRelayPool",
       [pool](ProcMain& m) { return watch<bool>(m.updateRelayPool(pool), showBool); },
       cmdOf<UpdateRelayPoolCmd>(poolPtr),
       [](int64_t id) { return std::make_unique<UpdateRelayPoolResult>(id, true); }, "true",
       L::info, mb + "updateRelayPool: true"},
      {"removeRelayPool", [](ProcMain& m) { return watch<bool>(m.removeRelayPool(2), showBool); },
       cmdOf<RemoveRelayPoolCmd>(int64_t{2}),
       [](int64_t id) { return std::make_unique<RemoveRelayPoolResult>(id, true); }, "true",
       L::info, mb + "removeRelayPool: true"},
      {"addOrchestrator",
       [orch](ProcMain& m) { return watch<int64_t>(m.addOrchestrator(orch), showInt); },
       cmdOf<OrchAddCmd>(orch.toMap()),
       [](int64_t id) { return std::make_unique<OrchAddResult>(id, -1); }, "-1", L::info,
       mb + "addOrchestrator: dbid=-1"},
      {"updateOrchestrator",
       [orch](ProcMain& m) { return watch<bool>(m.updateOrchestrator(orch), showBool); },
       cmdOf<OrchUpdateCmd>(orch.toMap()),
       [](int64_t id) { return std::make_unique<OrchUpdateResult>(id, true); }, "true", L::info,
       mb + "updateOrchestrator: true"},
      {"deleteOrchestrator",
       [](ProcMain& m) { return watch<bool>(m.deleteOrchestrator(6), showBool); },
       cmdOf<OrchDeleteCmd>(int64_t{6}),
       [](int64_t id) { return std::make_unique<OrchDeleteResult>(id, true); }, "true", L::info,
       mb + "deleteOrchestrator: true"},
      {"pingOrchestrator",
       [](ProcMain& m) { return watch<ProcOkError>(m.pingOrchestrator(6), showOkError); },
       cmdOf<OrchPingCmd>(int64_t{6}),
       [](int64_t id) { return std::make_unique<OrchPingResult>(id, false, "refused"); },
       "false refused", L::info, mb + "pingOrchestrator: false"},
      {"provisionOrchRelay",
       [](ProcMain& m) {
         return watch<ProcProvisionedRelay>(
             m.provisionOrchRelay(6, "edge", "East"), [](const ProcProvisionedRelay& r) {
               // Both parts of the reply matter to the caller: the new id, and whether the relay's
               // map came along. The map's content is arbitrary here and is not looked at.
               return std::to_string(r.relayDbid) + " " + (r.relay ? "map" : "none");
             });
       },
       cmdOf<OrchProvisionRelayCmd>(int64_t{6}, std::string("edge"), std::string("East")),
       [](int64_t id) {
         return std::make_unique<OrchProvisionRelayResult>(id, 12, vessa::Map{{"a", 1}},
                                                           std::nullopt);
       },
       "12 map", L::info, mb + "provisionOrchRelay: dbid=12, error=null"},
      {"reconcileOrchUltraPool",
       [](ProcMain& m) { return watch<ProcOkError>(m.reconcileOrchUltraPool(2), showOkError); },
       cmdOf<OrchUltraReconcileCmd>(int64_t{2}),
       [](int64_t id) {
         return std::make_unique<OrchUltraReconcileResult>(id, true, std::nullopt);
       },
       "true none", L::info, mb + "reconcileOrchUltraPool: true"},
      // ---- attachments ----
      {"sendAttachments",
       [](ProcMain& m) {
         return watch<ProcSendAttachments>(
             m.sendAttachments(8, {"/a.png"}, 1700, 1, 2, "look", {"a.png"}, "pkg", true, "t-1"),
             [](const ProcSendAttachments& r) {
               return showBool(r.success) + " " +
                      (r.attachmentKey ? std::to_string(*r.attachmentKey) : "none") + " " +
                      showOptText(r.error);
             });
       },
       cmdOf<SendAttachmentsCmd>(int64_t{8}, std::vector<std::string>{"/a.png"},
                                 std::vector<std::string>{"a.png"},
                                 std::optional<std::string>("pkg"), std::string("look"),
                                 int64_t{1700}, std::string("t-1"), int64_t{1}, true, int64_t{2}),
       [](int64_t id) {
         return std::make_unique<SendAttachmentsResult>(id, true, 1700, std::nullopt);
       },
       "true 1700 none", L::info, mb + "sendAttachments: success=true, key=1700"},
      {"prepareAttachments",
       [](ProcMain& m) {
         return watch<ProcPreparedAttachments>(
             m.prepareAttachments(8, "pkg", {"/a", "/b"}, 1, 2, {"a", "b"}, true),
             [](const ProcPreparedAttachments& r) {
               return showBool(r.success) + " " + r.package + " " + std::to_string(r.items.size());
             });
       },
       cmdOf<PrepareAttachmentsCmd>(
           int64_t{8}, std::string("pkg"), std::vector<std::string>{"/a", "/b"},
           std::vector<std::string>{"a", "b"}, int64_t{1}, true, int64_t{2}),
       [](int64_t id) {
         // Two empty maps are enough, since only the number of items reaches the shown value and
         // the log line.
         return std::make_unique<PrepareAttachmentsResult>(
             id, true, "pkg", std::vector<vessa::Map>{{}, {}}, std::nullopt);
       },
       "true pkg 2", L::info, mb + "prepareAttachments: success=true, package=pkg, items=2"},
      {"removePreparedAttachment",
       [](ProcMain& m) {
         // This method returns an error text instead of a flag. The reply fails without giving a
         // reason, so ProcMain has to supply its own text; otherwise the caller could not tell the
         // failure from a success.
         return watch<std::optional<std::string>>(m.removePreparedAttachment(8, "pkg", "/a"),
                                                  showOptText);
       },
       cmdOf<RemovePreparedAttachmentCmd>(int64_t{8}, std::string("pkg"), std::string("/a")),
       [](int64_t id) {
         return std::make_unique<RemovePreparedAttachmentResult>(id, false, std::nullopt);
       },
       "Remove prepared attachment failed", L::info,
       mb + "removePreparedAttachment: success=false"},
      {"disposePreparedPackage",
       [](ProcMain& m) {
         // The same rule as for a single prepared attachment, with a fallback text that names the
         // whole package.
         return watch<std::optional<std::string>>(m.disposePreparedPackage(8, "pkg"), showOptText);
       },
       cmdOf<DisposePreparedPackageCmd>(int64_t{8}, std::string("pkg")),
       [](int64_t id) {
         return std::make_unique<DisposePreparedPackageResult>(id, false, std::nullopt);
       },
       "Dispose prepared package failed", L::info, mb + "disposePreparedPackage: success=false"},
      {"loadAttachmentThumbnail",
       [](ProcMain& m) {
         return watch<std::optional<vessa::Bytes>>(m.loadAttachmentThumbnail(8, "th"), showBytes);
       },
       cmdOf<LoadAttachmentThumbnailCmd>(int64_t{8}, std::string("th")),
       [](int64_t id) {
         // The log line gives the number of bytes and the request's id, which is why it contains
         // the ID mark that withId fills in.
         return std::make_unique<LoadAttachmentThumbnailResult>(id, true, vessa::Bytes{1, 2, 3});
       },
       "3 bytes", L::trace, mb + "loadAttachmentThumbnail: id=ID, success=true, bytes=3"},
      {"loadAttachmentFile",
       [](ProcMain& m) {
         return watch<std::optional<vessa::Bytes>>(m.loadAttachmentFile(8, "f"), showBytes);
       },
       cmdOf<LoadAttachmentFileCmd>(int64_t{8}, std::string("f")),
       [](int64_t id) {
         // A failed load gives the caller no bytes object at all, while the log counts the missing
         // bytes as 0.
         return std::make_unique<LoadAttachmentFileResult>(id, false, std::nullopt);
       },
       "none", L::trace, mb + "loadAttachmentFile: id=ID, success=false, bytes=0"},
      {"loadAttachmentsMetaFromBg",
       [](ProcMain& m) {
         // Asks the worker directly. This row and the next use the same 8 and 1700, and each must
         // send a command of its own.
         return watch<std::shared_ptr<const MsgDataAttachments>>(
             m.loadAttachmentsMetaFromBg(8, 1700), showMeta);
       },
       cmdOf<LoadAttachmentsMetaCmd>(int64_t{8}, int64_t{1700}),
       [](int64_t id) {
         return std::make_unique<LoadAttachmentsMetaResult>(id, true, metaWithItems(2));
       },
       "2 items", L::trace, mb + "loadAttachmentsMeta: id=ID, success=true"},
      {"loadAttachmentsMetaFromBg without a map",
       [](ProcMain& m) {
         return watch<std::shared_ptr<const MsgDataAttachments>>(
             m.loadAttachmentsMetaFromBg(8, 1700), showMeta);
       },
       cmdOf<LoadAttachmentsMetaCmd>(int64_t{8}, int64_t{1700}),
       [](int64_t id) {
         // The worker reports success but has no map: the caller gets a null pointer, shown as
         // "none", and the log still says success=true.
         return std::make_unique<LoadAttachmentsMetaResult>(id, true, std::nullopt);
       },
       "none", L::trace, mb + "loadAttachmentsMeta: id=ID, success=true"},
      {"exportAttachmentToTemp",
       [](ProcMain& m) {
         return watch<std::optional<std::string>>(m.exportAttachmentToTemp(8, "f", "a.txt"),
                                                  showOptText);
       },
       cmdOf<ExportAttachmentToTempCmd>(int64_t{8}, std::string("f"), std::string("a.txt")),
       [](int64_t id) {
         // On success the returned text is the path from the reply, which the log line repeats.
         return std::make_unique<ExportAttachmentToTempResult>(id, true, "/tmp/a");
       },
       "/tmp/a", L::trace, mb + "exportAttachmentToTemp: id=ID, success=true, path=/tmp/a"},
      {"cancelAttachmentTransfer",
       [](ProcMain& m) {
         return watch<std::optional<std::string>>(m.cancelAttachmentTransfer(8, "t-1"),
                                                  showOptText);
       },
       cmdOf<CancelAttachmentTransferCmd>(int64_t{8}, std::string("t-1")),
       [](int64_t id) {
         // A failure without a reason again gets a text from ProcMain, here "Cancel failed".
         return std::make_unique<CancelAttachmentTransferResult>(id, false, std::nullopt);
       },
       "Cancel failed", L::info, mb + "cancelAttachmentTransfer: success=false"},
      {"retryAttachmentTransfer",
       [](ProcMain& m) {
         return watch<ProcOkError>(m.retryAttachmentTransfer(8, 1700, "t-1"), showOkError);
       },
       cmdOf<RetryAttachmentTransferCmd>(int64_t{8}, int64_t{1700},
                                         std::optional<std::string>("t-1")),
       [](int64_t id) {
         return std::make_unique<RetryAttachmentTransferResult>(id, false, "gone");
       },
       "false gone", L::info, mb + "retryAttachmentTransfer: success=false"},
      {"deleteAttachmentMessage",
       [](ProcMain& m) {
         // The call gives 33 before "t-1", the command holds them the other way round, and both
         // travel as optionals.
         return watch<ProcOkError>(m.deleteAttachmentMessage(8, 1700, 33, "t-1"), showOkError);
       },
       cmdOf<DeleteAttachmentMessageCmd>(int64_t{8}, int64_t{1700},
                                         std::optional<std::string>("t-1"),
                                         std::optional<int64_t>(33)),
       [](int64_t id) {
         return std::make_unique<DeleteAttachmentMessageResult>(id, true, std::nullopt);
       },
       "true none", L::info, mb + "deleteAttachmentMessage: success=true"},
      // ---- profiles, settings, developer tools ----
      {"getUserChatProfiles",
       [](ProcMain& m) {
         return watch<std::vector<ChatProfileData>>(
             m.getUserChatProfiles(), [](const auto& v) { return v.empty() ? "" : v[0].name; });
       },
       cmdOf<GetChatProfilesCmd>(),
       [profile](int64_t id) {
         // The log line reports only how many profiles came, here 1; the name shows that the map
         // was rebuilt into a profile.
         return std::make_unique<GetChatProfilesResult>(id,
                                                        std::vector<vessa::Map>{profile.toMap()});
       },
       "Work", L::info, mb + "getChatProfiles: 1"},
      {"saveChatProfile",
       [profile](ProcMain& m) { return watch<bool>(m.saveChatProfile(profile), showBool); },
       cmdOf<SaveChatProfileCmd>(profile.toMap()),
       [](int64_t id) { return std::make_unique<SaveChatProfileResult>(id, true); }, "true",
       L::info, mb + "saveChatProfile: true"},
      {"deleteChatProfile",
       [](ProcMain& m) { return watch<bool>(m.deleteChatProfile("p-1"), showBool); },
       cmdOf<DeleteChatProfileCmd>(std::string("p-1")),
       [](int64_t id) { return std::make_unique<DeleteChatProfileResult>(id, true); }, "true",
       L::info, mb + "deleteChatProfile: true"},
      {"storeUserSettings",
       [settings](ProcMain& m) { return watch<bool>(m.storeUserSettings(settings), showBool); },
       cmdOf<StoreUserSettingsCmd>(settings),
       [](int64_t id) { return std::make_unique<StoreUserSettingsResult>(id, true); }, "true",
       L::info, mb + "storeUserSettings: true"},
      {"setDeveloperMode",
       [](ProcMain& m) { return watch<bool>(m.setDeveloperMode(true), showBool); },
       cmdOf<SetDeveloperModeCmd>(true),
       [](int64_t id) { return std::make_unique<SetDeveloperModeResult>(id, true); }, "true",
       L::info, mb + "setDeveloperMode: true"},
      {"runBenchmark",
       [settings](ProcMain& m) {
         return watch<std::optional<std::string>>(m.runBenchmark(settings), showOptText);
       },
       cmdOf<BenchmarkCmd>(settings),
       [](int64_t id) {
         // The benchmark's text is handed to the caller unchanged. It is not logged as a
         // "Background service" line, so the row leaves its log line empty.
         return std::make_unique<BenchmarkResultCmd>(id, true, "{\"ms\":3}", std::nullopt);
       },
       "{\"ms\":3}", L::info, ""},
      {"runBenchmark failing",
       [settings](ProcMain& m) {
         return watch<std::optional<std::string>>(m.runBenchmark(settings), showOptText);
       },
       cmdOf<BenchmarkCmd>(settings),
       [](int64_t id) {
         // The caller learns only that there is no result. The reason "no relay" goes to the log,
         // at error level.
         return std::make_unique<BenchmarkResultCmd>(id, false, std::nullopt, "no relay");
       },
       "none", L::error, "[MAIN] Benchmark failed: no relay"},
      {"debugCommands",
       [settings](ProcMain& m) { return watch<bool>(m.debugCommands(settings), showBool); },
       cmdOf<DebugCmd>(settings),
       [](int64_t id) { return std::make_unique<DebugResult>(id, true, "did it"); }, "true",
       L::info, "[MAIN] DebugCmd result: did it"},
      {"resetApp", [](ProcMain& m) { return watch<bool>(m.resetApp(), showBool); },
       cmdOf<ResetAppCmd>(), [](int64_t id) { return std::make_unique<ResetAppResult>(id, true); },
       "true", L::info, mb + "ResetAppResult: ID"},
  };
}

// Fills the request's id into an expected line, since rows are written before the id is known:
// with id 12, "id=ID, success=true" becomes "id=12, success=true". Only the first capital "ID" is
// replaced, so lowercase "id=" and "dbid=" stay, and a line without the mark comes back unchanged.
std::string withId(std::string line, int64_t id) {
  const auto at = line.find("ID");
  if (at != std::string::npos) line.replace(at, 2, std::to_string(id));
  return line;
}

// Runs the whole table against one ProcMain, one request at a time: call, compare the command,
// check that the caller still waits, answer, then compare the value and the log.
TEST_F(ProcMainRequestsTest, EveryMethodSendsItsCommandWithAFreshIdAndGivesItsReply) {
  create();
  // Starting at 0 makes the first comparison a check that ids are positive.
  int64_t previousId = 0;
  for (const RequestRow& row : requestRows(clock)) {
    SCOPED_TRACE(row.name);
    const size_t before = worker().sent.size();
    auto outcome = row.call(*main);
    pumpEvents();
    // Exactly one message per call. This also guarantees that lastId() below reads the id of this
    // row's command and not of an older one.
    ASSERT_EQ(worker().sent.size(), before + 1);
    const int64_t id = lastId();
    EXPECT_GT(id, previousId);
    previousId = id;
    // Built with the id just read, so the comparison of the maps covers every other field of the
    // command.
    const std::unique_ptr<IsoCmd> expected = row.command(id);
    const std::unique_ptr<IsoCmd> sent = lastSent(expected->className());
    ASSERT_TRUE(sent);
    EXPECT_EQ(sent->toMap(), expected->toMap()) << sent->toString();
    // The command has gone out, but without a reply the call must not have ended; an early end
    // would mean that the value was not the worker's.
    EXPECT_FALSE(outcome->ended);

    // Drops what earlier rows and the sending wrote, so that the check below sees only lines
    // caused by this reply.
    log.lines->clear();
    worker().reply(*row.reply(id));
    pumpEvents();
    ASSERT_TRUE(outcome->ended);
    EXPECT_EQ(outcome->error, "");
    EXPECT_EQ(outcome->value, row.value);
    // A row with a line needs an exact match of level and text. A row without one only rules out
    // the usual report, so other log lines are allowed; the text after << is evaluated only on
    // failure, when at least one line exists.
    if (!row.line.empty())
      EXPECT_TRUE(log.has(row.level, withId(row.line, id))) << withId(row.line, id);
    else
      EXPECT_FALSE(log.find("[MAIN] Background service")) << log.lines->front().message;
  }
  // A finished request must also leave the table of waits, or the table would grow with each call.
  EXPECT_EQ(main->replyWaits().size(), 0u);
}

TEST_F(ProcMainRequestsTest, InviteCodesNeverReachTheLog) {
  create();
  auto get = watch<ProcSharedChannel>(main->getSharedChannel(kInvite),
                                      [](const auto&) { return std::string("ok"); });
  auto share = watch<ProcOkError>(main->shareChannel(8, kInvite, 1, 5, false), showOkError);
  pumpEvents();
  // A copy of the messages. The two calls were sent in order, so the next to last entry is the
  // getSharedChannel command and the last one is shareChannel.
  const auto sent = worker().sent;
  worker().reply(MiscError(sent[sent.size() - 2].find(vessa::Value("id"))->asInt(), "bad"));
  // The first request had the id just below the second's, as the two calls were made back to back.
  // It gets both an error and a failing reply, so whatever either of them logs is covered by the
  // search at the end.
  worker().reply(GetSharedChannelResult(lastId() - 1, SharePkgResult::error, "no", std::nullopt));
  worker().reply(ShareChannelResult(lastId(), true, std::nullopt));
  pumpEvents();
  ASSERT_TRUE(get->ended && share->ended);
  // Searches lines of all levels, including trace, because the recorder keeps events before any
  // level is applied.
  for (const auto& line : *log.lines) EXPECT_EQ(line.message.find(kInvite), std::string::npos);
}

TEST_F(ProcMainRequestsTest, SharedChannelThatCannotBeRebuiltFailsTheCaller) {
  create();
  auto get = watch<ProcSharedChannel>(main->getSharedChannel("code"),
                                      [](const auto&) { return std::string("ok"); });
  pumpEvents();
  // The channel's name is a number where a text belongs, so the map arrives intact but cannot be
  // turned into a channel. The failure must reach the caller as an error instead of leaving the
  // call waiting.
  worker().reply(GetSharedChannelResult(lastId(), SharePkgResult::success, std::nullopt,
                                        vessa::Map{{"name", int64_t{5}}}));
  pumpEvents();
  ASSERT_TRUE(get->ended);
  EXPECT_NE(get->error, "");
  auto line = log.find("[MAIN] ERR processing GetSharedChannelResult: ");
  ASSERT_TRUE(line);
  EXPECT_EQ(line->level, LogLevel::error);
  // The wait is removed even though handling its reply failed.
  EXPECT_EQ(main->replyWaits().size(), 0u);
}

TEST_F(ProcMainRequestsTest, SharedChannelAcceptanceCompletesOnThePinnedPackageResult) {
  create();
  // This call ends on the package result, which is matched by kind and not by id. Only one such
  // call can therefore wait at a time.
  auto first = watch(main->setSharedChannelAccepted(true, "Harbour", std::nullopt, true));
  pumpEvents();
  const auto sent = isoFromMapByName("SetSharedChannelConfirmationCmd", worker().sent.back());
  EXPECT_EQ(sent->toMap(),
            SetSharedChannelConfirmationCmd(lastId(), true, "Harbour", std::nullopt, true).toMap());
  EXPECT_GT(lastId(), 0);
  // A second acceptance takes the place of the first, which fails at once with the superseded text
  // so that its caller is not left hanging.
  auto second = watch(main->setSharedChannelAccepted(false));
  pumpEvents();
  ASSERT_TRUE(first->ended);
  EXPECT_EQ(first->error, ProcMain::kSupersededText);
  EXPECT_FALSE(second->ended);
  // Carries no id of the request, and still completes the acceptance that is waiting now.
  worker().deliver(IsoSharePkgResult());
  pumpEvents();
  EXPECT_TRUE(second->ended);
  EXPECT_EQ(second->value, "done");
}

// Two requests of one kind in flight, answered in the other order: each caller its own.
TEST_F(ProcMainRequestsTest, OverlappingRequestsOfOneKindEachGetTheirOwnReply) {
  create();
  {
    auto a = watch<std::shared_ptr<const GetRecentMessagesResult>>(
        main->getRecentMessages(1),
        [](const auto& r) { return r->msgListObjects()[0].msgData.content(); });
    // The comma runs pumpEvents first, so that the command has certainly reached the worker, and
    // then reads its id. It has to be read before the next call, which would become the last
    // message.
    const int64_t idA = (pumpEvents(), lastId());
    auto b = watch<std::shared_ptr<const GetRecentMessagesResult>>(
        main->getRecentMessages(2),
        [](const auto& r) { return r->msgListObjects()[0].msgData.content(); });
    const int64_t idB = (pumpEvents(), lastId());
    // The later request is answered first. Matching replies by kind or by order of arrival would
    // give each caller the other's message.
    worker().reply(GetRecentMessagesResult::fromObjects({textMessage("for B")}, idB));
    worker().reply(GetRecentMessagesResult::fromObjects({textMessage("for A")}, idA));
    pumpEvents();
    EXPECT_EQ(a->value, "for A");
    EXPECT_EQ(b->value, "for B");
  }
  {
    // Both calls add the same channel, so the two commands differ in their ids alone. The values
    // 202 and 101 then show which reply went where.
    const auto channel = ChannelData::blank({.name = "One"});
    auto a = watch<int64_t>(main->addChannel(*channel), showInt);
    const int64_t idA = (pumpEvents(), lastId());
    auto b = watch<int64_t>(main->addChannel(*channel), showInt);
    const int64_t idB = (pumpEvents(), lastId());
    worker().reply(AddChannelResult(idB, 202));
    worker().reply(AddChannelResult(idA, 101));
    pumpEvents();
    EXPECT_EQ(a->value, "101");
    EXPECT_EQ(b->value, "202");
  }
  {
    // Reads the first message without checking for an empty list, which is fine as both replies
    // below hold one message.
    auto first = [](const std::vector<MsgDataUI>& v) { return v[0].msgData.content(); };
    auto a = watch<std::vector<MsgDataUI>>(main->getPrevMsgs(1, 10, std::nullopt), first);
    const int64_t idA = (pumpEvents(), lastId());
    auto b = watch<std::vector<MsgDataUI>>(main->getPrevMsgs(2, 10, 5), first);
    const int64_t idB = (pumpEvents(), lastId());
    worker().reply(GetPrevMessagesResult::fromObjects({textMessage("older B")}, idB));
    worker().reply(GetPrevMessagesResult::fromObjects({textMessage("older A")}, idA));
    pumpEvents();
    EXPECT_EQ(a->value, "older A");
    EXPECT_EQ(b->value, "older B");
  }
}

TEST_F(ProcMainRequestsTest, SendsAnsweredOutOfOrderReachTheirCallersAndStrayAcksWarn) {
  create();
  std::vector<std::shared_ptr<Outcome>> sends;
  std::vector<int64_t> ids;
  for (int i = 0; i < 3; ++i) {
    sends.push_back(watch<SendMsgAck>(
        main->sendMessageWithAck(SendMsgData(8, MsgData("m", MsgType::text, "u").toMap())),
        [](const SendMsgAck& a) { return showOptText(a.reason); }));
    pumpEvents();
    ids.push_back(lastId());
  }
  // An order that is neither the sending order nor its reverse. Each reason carries the index of
  // its send, so sends[0] must end with "r0" although it is answered second.
  for (int i : {2, 0, 1})
    worker().reply(SendMsgResult(ids[i], true, std::nullopt, "r" + std::to_string(i), false));
  pumpEvents();
  for (int i = 0; i < 3; ++i) EXPECT_EQ(sends[i]->value, "r" + std::to_string(i));

  worker().reply(SendMsgResult(ids[1], true, std::nullopt, std::nullopt, false));  // repeated
  worker().reply(SendMsgResult(999, true, std::nullopt, std::nullopt, false));     // unknown
  pumpEvents();
  // The second answer to ids[1] finds its wait already removed, and 999 was not given out in this
  // test. Both end in the same warning and must not disturb the finished calls.
  for (int64_t id : {ids[1], int64_t{999}})
    EXPECT_TRUE(
        log.has(LogLevel::warning, "[MAIN] SendMsgResult id=" + std::to_string(id) +
                                       ": no matching completer (already completed or missing)"));
}

TEST_F(ProcMainRequestsTest, WorkerErrorFailsOnlyRequestsWhoseFailureIsThatErrorAlone) {
  create();
  auto recent = watch<std::shared_ptr<const GetRecentMessagesResult>>(
      main->getRecentMessages(1), [](const auto&) { return std::string("reply"); });
  pumpEvents();
  // The error is the only answer this kind of request gets on failure, so it has to end the call,
  // with the worker's text unchanged.
  worker().reply(MiscError(lastId(), "[GetRecentMessagesCmd] store closed"));
  pumpEvents();
  ASSERT_TRUE(recent->ended);
  EXPECT_EQ(recent->error, "[GetRecentMessagesCmd] store closed");

  // A reply comes first, then its error: the reply's failure value, the error in the log.
  auto added = watch<int64_t>(main->addChannel(*ChannelData::blank({.name = "X"})), showInt);
  pumpEvents();
  const int64_t id = lastId();
  // The reply ends the call with -1 and removes its wait. The error that follows finds nobody
  // waiting and can only be logged.
  worker().reply(AddChannelResult(id, -1));
  worker().reply(MiscError(id, "[AddChannelCmd] duplicate"));
  pumpEvents();
  EXPECT_EQ(added->value, "-1");
  EXPECT_TRUE(log.has(LogLevel::error, "[MAIN] Error from isolate: [AddChannelCmd] duplicate"));

  // An error before the reply of a command whose failure sends both: the reply still decides.
  auto updated = watch<bool>(main->updateRelay(sampleRelay()), showBool);
  pumpEvents();
  worker().reply(MiscError(lastId(), "[UpdateRelayCmd] nope"));
  pumpEvents();
  // Ending the call on the error would turn the expected result false into an exception for the
  // caller, so it must still be waiting here.
  EXPECT_FALSE(updated->ended);
  // Nothing was sent in between, so lastId() is still the id of the updateRelay command.
  worker().reply(UpdateRelayResult(lastId(), false));
  pumpEvents();
  EXPECT_EQ(updated->value, "false");

  // None of these errors was taken for a start-up error.
  worker().deliver(IsoInitResult({}, vessa::Map{}, vessa::Map{}, false, true));
  // The fake worker sends no init result by itself, so until now ProcMain was still in the phase
  // in which an error could count as a failed start. Getting a value shows that none of the three
  // did.
  auto init = startTask(main->getIsoInitResult());
  pumpEvents();
  EXPECT_TRUE(init->value);
}

TEST_F(ProcMainRequestsTest, WithoutAPortRequestsFailAtOnceAndSendNothing) {
  // Creation runs into the start-up limit, so there is a worker to count messages on but no port
  // to send through.
  create(false);
  ASSERT_FALSE(main->connected());
  const size_t before = worker().sent.size();
  for (const RequestRow& row : requestRows(clock)) {
    SCOPED_TRACE(row.name);
    auto outcome = row.call(*main);
    // Checked without pumping events: the failure must be there when the call returns, not only
    // after the event loop has run.
    EXPECT_TRUE(outcome->ended);
    EXPECT_EQ(outcome->error, ProcMain::kNotConnectedText);
  }
  auto accept = watch(main->setSharedChannelAccepted(true));
  EXPECT_EQ(accept->error, ProcMain::kNotConnectedText);
  // The joined load has its own path before it sends anything, so it is checked apart from the
  // table.
  auto meta =
      watch<std::shared_ptr<const MsgDataAttachments>>(main->loadAttachments(8, 1), showMeta);
  EXPECT_EQ(meta->error, ProcMain::kNotConnectedText);

  // Commands without a reply to wait for report the missing port in three ways: these two return
  // false and log an error, storeAppSettings throws, and cleanupTempAttachments simply returns.
  EXPECT_FALSE(main->viewChannel(8));
  EXPECT_TRUE(
      log.has(LogLevel::error, "[MAIN] viewChannel() skipped - background isolate not ready"));
  EXPECT_FALSE(main->setActiveViewingChannels(vessa::IntSet{}));
  EXPECT_TRUE(log.has(LogLevel::error,
                      "[MAIN] setActiveViewingChannels() skipped - background isolate not ready"));
  EXPECT_THROW(main->storeAppSettings(vessa::Map{}), BgServiceError);
  main->cleanupTempAttachments();
  // Compared with the count taken at the start, so it covers the table and the separate calls
  // alike.
  EXPECT_EQ(worker().sent.size(), before);
  EXPECT_EQ(main->replyWaits().size(), 0u);
}

TEST_F(ProcMainRequestsTest, FireAndForgetCommandsGoOutAndTheirRepliesAreOnlyLogged) {
  create();
  vessa::IntSet viewing;
  viewing.insert(8);
  ASSERT_TRUE(main->viewChannel(8, vessa::DateTime{5000, true}));
  EXPECT_EQ(lastSent("ViewChannelCmd")->toMap(),
            ViewChannelCmd(lastId(), 8, vessa::DateTime{5000, true}).toMap());
  // Nobody waits for this reply. It is delivered all the same, because the log line checked at the
  // end is its only effect.
  worker().reply(ViewChannelResult(lastId(), true));
  ASSERT_TRUE(main->setActiveViewingChannels(viewing));
  EXPECT_EQ(lastSent("SetActiveViewingChannelsCmd")->toMap(),
            SetActiveViewingChannelsCmd(lastId(), viewing, true).toMap());
  // A false result is logged like a true one; the caller was already told that the command went
  // out.
  worker().reply(SetActiveViewingChannelsResult(lastId(), false));
  main->storeAppSettings(vessa::Map{{"k", 1}});
  EXPECT_EQ(lastSent("StoreSettingsCmd")->toMap(),
            StoreSettingsCmd(lastId(), vessa::Map{{"k", 1}}).toMap());
  worker().reply(StoreSettingsResult(lastId()));
  main->cleanupTempAttachments();
  EXPECT_TRUE(lastSent("CleanupTempAttachmentsCmd"));
  // This command gets no reply in the test, but it must still carry a real id like the others.
  EXPECT_GT(lastId(), 0);
  pumpEvents();
  EXPECT_TRUE(log.has(LogLevel::info, "[MAIN] Background service viewChannel: true"));
  EXPECT_TRUE(log.has(LogLevel::info, "[MAIN] Background service setActiveViewingChannels: false"));
  EXPECT_TRUE(
      log.has(LogLevel::info, "[MAIN] Background service storeSettings: success (default)"));
}

// Re-creation and close end every pending request, of every kind, with their own texts.
TEST_F(ProcMainRequestsTest, PendingRequestsOfEveryKindFailOnRestartAndOnClose) {
  // Both ways of ending run through the same set of requests. Each pass creates its own ProcMain
  // on the shared launcher, so worker() is the newest worker and its switches are back at their
  // defaults.
  for (const bool closing : {false, true}) {
    SCOPED_TRACE(closing ? "close" : "restart");
    create();
    initialized = true;
    std::vector<std::shared_ptr<Outcome>> pending;
    // All calls are started before any is answered, so the table of waits holds many kinds at
    // once, and several of the same kind.
    for (const RequestRow& row : requestRows(clock)) pending.push_back(row.call(*main));
    pending.push_back(watch(main->setSharedChannelAccepted(true)));
    pending.push_back(
        watch<std::shared_ptr<const MsgDataAttachments>>(main->loadAttachments(8, 1), showMeta));
    pending.push_back(watch<std::shared_ptr<const MsgDataAttachments>>(main->loadAttachments(8, 1),
                                                                       showMeta));  // joined
    pumpEvents();
    // Makes sure that the requests end through the restart or close below and did not fail earlier
    // for another reason.
    for (const auto& p : pending) ASSERT_FALSE(p->ended);
    if (closing) {
      auto done = startTask(main->close());
      pumpEvents();
    } else {
      // Leaves the probe that the resume sends without an answer. Once the virtual clock has
      // passed the probe's limit, ProcMain takes the worker for dead and replaces it, which is
      // what ends the requests.
      worker().answerKnocks = false;
      auto resume = startTask(main->appResumeDesktop());
      clock.advance(ProcMain::kAliveProbeLimit);
      pumpEvents();
    }
    const std::string text = closing ? ProcMain::kClosedText : ProcMain::kRestartedText;
    for (const auto& p : pending) {
      EXPECT_TRUE(p->ended);
      // The text tells callers why they failed, so a close must not report a restart or the other
      // way round. The two joined loads get it as well.
      EXPECT_EQ(p->error, text);
    }
    // The old ProcMain and its queued work must be gone before the next pass creates another one
    // on the same clock and alerts.
    main.reset();
    pumpEvents();
  }
}

// ---- attachment metadata ----

TEST_F(ProcMainRequestsTest, ConcurrentMetadataLoadsOfOneMessageShareOneCommand) {
  create();
  // These two loads name the same 8 and 1700, so the second joins the first. The third differs
  // only in its first number, which is enough to need a command of its own: three calls, two
  // commands.
  auto a =
      watch<std::shared_ptr<const MsgDataAttachments>>(main->loadAttachments(8, 1700), showMeta);
  auto b =
      watch<std::shared_ptr<const MsgDataAttachments>>(main->loadAttachments(8, 1700), showMeta);
  auto other =
      watch<std::shared_ptr<const MsgDataAttachments>>(main->loadAttachments(9, 1700), showMeta);
  pumpEvents();
  const auto cmds = worker().commandsOf("LoadAttachmentsMetaCmd");
  ASSERT_EQ(cmds.size(), 2u);
  // The first command belongs to the joined pair, because it was sent first; its id is needed
  // since lastId() would give the third call's.
  const auto first = LoadAttachmentsMetaCmd::fromMap(cmds[0]);
  EXPECT_EQ(first.channel, 8);
  EXPECT_EQ(first.key, 1700);
  worker().reply(LoadAttachmentsMetaResult(first.id, true, metaWithItems(2)));
  pumpEvents();
  EXPECT_EQ(a->value, "2 items");
  EXPECT_EQ(b->value, "2 items");
  // The reply for 8 must not end the load for 9, although both share the key 1700.
  EXPECT_FALSE(other->ended);
}

TEST_F(ProcMainRequestsTest, EmptyMetadataBacksOffDoublingToThreeSecondsUntilItArrives) {
  create();
  // Makes one load and plays the worker's part if there is one to play. Called while a back-off
  // holds, the load has already ended and no reply is sent, so `meta` goes unused. The success
  // flag follows from whether metadata is given.
  auto loadAnswering = [&](std::optional<vessa::Map> meta) {
    auto out =
        watch<std::shared_ptr<const MsgDataAttachments>>(main->loadAttachments(8, 1700), showMeta);
    pumpEvents();
    if (!out->ended) {
      worker().reply(LoadAttachmentsMetaResult(lastId(), meta.has_value(), meta));
      pumpEvents();
    }
    return out;
  };
  int sent = 0;
  // The wait expected after each empty answer: it doubles from 200 to 1600, and the next step,
  // 3200, is cut to 3000 and stays there.
  for (int64_t delay : {200, 400, 800, 1600, 3000, 3000}) {
    SCOPED_TRACE(delay);
    // No metadata yet, or metadata without items: both back off.
    const bool withoutItems = delay % 400 == 0;
    // The remainder test picks metadata without items for 400, 800 and 1600, and no metadata at
    // all for 200 and both 3000s. Mixing them in one run shows that they feed the same back-off.
    auto load = loadAnswering(withoutItems ? std::optional(metaWithItems(0)) : std::nullopt);
    EXPECT_EQ(load->value, withoutItems ? "0 items" : "none");
    EXPECT_EQ(worker().countOf("LoadAttachmentsMetaCmd"), ++sent);
    // Stops one millisecond before the wait is over, so the throttled call must report waitMs=1
    // and send nothing.
    clock.advance(std::chrono::milliseconds(delay - 1));
    log.lines->clear();
    auto throttled = loadAnswering(std::nullopt);
    EXPECT_TRUE(throttled->ended);
    // A throttled call gives null whatever the last answer was, even after one that showed "0
    // items".
    EXPECT_EQ(throttled->value, "none");
    EXPECT_TRUE(log.has(LogLevel::trace, "[MAIN] loadAttachments throttled key=8:1700 waitMs=1"));
    EXPECT_EQ(worker().countOf("LoadAttachmentsMetaCmd"), sent);
    // The last millisecond: the next round's load comes exactly at the end of the wait and must go
    // out. The throttled call in between has not lengthened it.
    clock.advance(1ms);
  }
  // Items at last: the back-off is gone, and a further call asks at once.
  auto found = loadAnswering(metaWithItems(1));
  EXPECT_EQ(found->value, "1 items");
  // The clock has not moved since the last load, so this command can go out only if the items
  // cleared the back-off.
  auto again = loadAnswering(metaWithItems(1));
  EXPECT_EQ(worker().countOf("LoadAttachmentsMetaCmd"), sent + 2);

  // The reset forgets a back-off, so the next call asks at once, and the delay starts over.
  auto empty = loadAnswering(std::nullopt);
  // The empty answer just before has started a new wait. Without the reset the following load
  // would be throttled and the count would stop at sent + 3.
  main->resetAttachmentMetaLoadBackoff(8, 1700);
  auto afterReset = loadAnswering(std::nullopt);
  EXPECT_EQ(worker().countOf("LoadAttachmentsMetaCmd"), sent + 4);
  // The load after the reset was empty too, so it set a wait of its own; at 199 ms the next call
  // must still be held back.
  clock.advance(199ms);
  EXPECT_TRUE(loadAnswering(std::nullopt)->ended);
  EXPECT_EQ(worker().countOf("LoadAttachmentsMetaCmd"), sent + 4);
}

TEST_F(ProcMainRequestsTest, ResetLeavesARunningMetadataLoadAloneAndItsFailureReachesAll) {
  create();
  auto a =
      watch<std::shared_ptr<const MsgDataAttachments>>(main->loadAttachments(8, 1700), showMeta);
  pumpEvents();
  // Called while the load is running: it may clear a back-off, but it must not forget the load
  // itself, or the next call would send a second command.
  main->resetAttachmentMetaLoadBackoff(8, 1700);
  auto b =
      watch<std::shared_ptr<const MsgDataAttachments>>(main->loadAttachments(8, 1700), showMeta);
  pumpEvents();
  EXPECT_EQ(worker().countOf("LoadAttachmentsMetaCmd"), 1);
  // The metadata map cannot be read: the load fails, for both callers.
  worker().reply(LoadAttachmentsMetaResult(lastId(), true, vessa::Map{{"items", int64_t{3}}}));
  pumpEvents();
  ASSERT_TRUE(a->ended && b->ended);
  EXPECT_NE(a->error, "");
  // Both callers waited on one load, so they must get the same text and not a follow-up error for
  // the one that joined.
  EXPECT_EQ(b->error, a->error);
  // The key is free again, and an error set no back-off.
  auto c =
      watch<std::shared_ptr<const MsgDataAttachments>>(main->loadAttachments(8, 1700), showMeta);
  // The clock has not moved since the failure, so the second command shows that neither a leftover
  // load nor a wait stood in the way.
  pumpEvents();
  EXPECT_EQ(worker().countOf("LoadAttachmentsMetaCmd"), 2);
  EXPECT_FALSE(c->ended);
}

}  // namespace
