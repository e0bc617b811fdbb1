// The background actions over a real store on a temporary folder, with a readable fake
// message crypto and time on a virtual clock: the start-up and the instance, which message
// goes to the UI and how unread counts rise, the start-up channel list and relay picture,
// sending a message (queued, timed out with a later sent status, the owner going meanwhile),
// reactions, and connecting an unknown relay.
#include "core/proc/actions/app_actions_bg.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/bloc/conn_state.h"
#include "core/bloc/msg_data_ui.h"
#include "core/data/my_vessa_fixture.h"
#include "core/data/my_vessa_reactions.h"
#include "core/data/records/channel_data.h"
#include "core/data/records/ratchet_state.h"
#include "core/data/records/somebody_data.h"
#include "core/proc/actions/app_actions_bg_xtra.h"
#include "core/proc/engine/proc_bg_msg.h"
#include "core/proc/view/app_actions_bg_view.h"
#include "core/zaq/ratchet_state_manager.h"
#include "tests/core/proc/actions/app_actions_bg_fixture.h"
#include "tests/core/proc/fakes/slow_msg_crypto.h"
#include "tests/core/relay/relay_test_support.h"

namespace {

using namespace std::chrono_literals;
using vornel_test::runAdvancing;
using vornel_test::runTask;

// Encryption that takes `delay` of virtual time and records each message it was given.
using SlowCrypto = vornel_test::SlowMsgCrypto;

std::string classOf(const vessa::Map& m) { return m.find(vessa::Value("isoCmd"))->asText(); }

class AppActionsBGTest : public MyVessaTest {
 protected:
  AppActionsBGTest() {
    start();
    dropFirstRunSeed();  // no seed relays that would dial out
    harbour = store->addChannel(*newChannel("Harbour"))->dbid;
    quay = store->addChannel(*newChannel("Quay"))->dbid;
    stop();
  }
  ~AppActionsBGTest() override {
    actions.reset();
    // Let the encryptions the engine left running end while the crypto still exists.
    vornel_test::spinUntil([&] {
      clock.advance(1s);
      return crypto->inFlight == 0;
    });
  }

  void create() {
    const auto options = vornel_test::inProcessActionsOptions(keys, clock, crypto);
    actions = runTask(AppActionsBG::create(
        dir, [this](const IsoCmd& m) { sent.push_back(m.toMap()); }, options));
  }

  std::vector<vessa::Map> sentOf(const std::string& name) const {
    std::vector<vessa::Map> out;
    for (const auto& m : sent)
      if (classOf(m) == name) out.push_back(m);
    return out;
  }
  std::shared_ptr<ChannelData> record(int64_t dbid) {
    return actions->connState->channelState(dbid)->channelData;
  }
  std::string myUuid(int64_t dbid) { return record(dbid)->me->uuid; }
  // Destroys the actions while `running` waits, then moves time until it ends: it must end
  // with a failure (closed), not resume into what is gone.
  template <typename T>
  void expectClosedOnceActionsGo(const vornel_test::Running<T>& running) {
    actions.reset();
    vornel_test::spinUntil([&] {
      clock.advance(1s);
      return running.ended();
    });
    ASSERT_TRUE(running.ended());
    EXPECT_TRUE(running.failure);
  }

  VirtualClock clock;
  std::shared_ptr<SlowCrypto> crypto = std::make_shared<SlowCrypto>(clock);
  int64_t harbour = -1;
  int64_t quay = -1;
  std::unique_ptr<AppActionsBG> actions;
  std::vector<vessa::Map> sent;
};

TEST_F(AppActionsBGTest, InstanceExistsOnlyOnceCreatedAndInitialisesOnce) {
  try {
    AppActionsBG::instance();
    FAIL() << "instance before create";
  } catch (const std::logic_error& e) {
    EXPECT_STREQ(e.what(), "AppActionsBG not initialized. Call AppActionsBG.create() first.");
  }
  create();
  EXPECT_EQ(&AppActionsBG::instance(), actions.get());
  EXPECT_TRUE(actions->initialized);
  ConnState* conn = actions->connState.get();
  runTask(actions->initialize(dir));  // a second time: a warning, nothing replaced
  EXPECT_EQ(actions->connState.get(), conn);
  EXPECT_TRUE(logged("[AABG] _initialize() already initialized"));
  EXPECT_TRUE(logged("[AABG] _initialize() DONE"));

  const auto snapshot = actions->startupSnapshot();
  ASSERT_EQ(snapshot.firstChannel.size(), 2u);
  EXPECT_EQ(snapshot.firstChannel[0].find(vessa::Value("name"))->asText(), "Harbour");
  EXPECT_EQ(snapshot.firstChannel[1].find(vessa::Value("name"))->asText(), "Quay");
  EXPECT_TRUE(snapshot.firstChannel[0].find(vessa::Value("relayPoolUI"))->isNull());

  actions.reset();
  EXPECT_THROW(AppActionsBG::instance(), std::logic_error);
}

TEST_F(AppActionsBGTest, SendUIForwardsViewedOrActiveChannelsAndCountsWhatIsNotOnScreen) {
  create();
  // The view commands' viewing state, as the worker keeps it.
  auto makeView = [&] {
    return std::make_unique<AppActionsBGView>(
        *actions->myVessa, [&](int64_t d) { return actions->connState->channelState(d); },
        [&] { return actions->connState->channels(); }, [](const IsoCmd&) {},
        [](int64_t, MsgEncList) -> QCoro::Task<std::vector<MsgData>> { co_return {}; },
        [](int64_t, std::shared_ptr<MsgDataEnc>) -> QCoro::Task<std::optional<vessa::DateTime>> {
          co_return std::nullopt;
        },
        clock);
  };
  struct Row {
    const char* name;
    std::function<void(AppActionsBGView&)> view;
    MsgType type;
    bool forwarded;
    bool counted;
  };
  const Row rows[] = {
      {"neither", [](AppActionsBGView&) {}, MsgType::text, false, true},
      {"viewed earlier, not on screen",
       [&](AppActionsBGView& v) {
         v.viewChannel(harbour, std::nullopt);
         v.viewChannel(-1, std::nullopt);
       },
       MsgType::text, true, true},
      {"on screen", [&](AppActionsBGView& v) { v.setActiveViewingChannels({harbour}); },
       MsgType::text, true, false},
      {"another channel on screen",
       [&](AppActionsBGView& v) { v.setActiveViewingChannels({quay}); }, MsgType::text, false,
       true},
      {"decryption error, never viewed", [](AppActionsBGView&) {}, MsgType::decrypt_error, true,
       true},
  };
  for (const Row& row : rows) {
    auto view = makeView();
    row.view(*view);
    actions->viewing = view.get();
    const int64_t before = record(harbour)->newMsgCount;
    sent.clear();
    runTask(actions->sendUI(harbour, MsgDataUI(MsgData("hi", row.type, "peer"))));

    const auto messages = sentOf("UISendMsgCmd");
    EXPECT_EQ(messages.size(), row.forwarded ? 1u : 0u) << row.name;
    if (!messages.empty()) {
      const auto cmd = UISendMsgCmd::fromMap(messages[0]);
      EXPECT_EQ(cmd.data.channelDbid, harbour);
      EXPECT_EQ(cmd.data.msg().msgData.type(), row.type) << row.name;
    }
    const auto counts = sentOf("UINewMsgCountCmd");
    ASSERT_EQ(counts.size(), row.counted ? 1u : 0u) << row.name;
    EXPECT_EQ(record(harbour)->newMsgCount, before + (row.counted ? 1 : 0)) << row.name;
    if (row.counted) {
      EXPECT_EQ(UINewMsgCountCmd::fromMap(counts[0]).newMsgCount, before + 1) << row.name;
    }
    actions->viewing = nullptr;
  }
  // Without any viewing state the message only counts.
  sent.clear();
  runTask(actions->sendUI(harbour, MsgDataUI(MsgData("hi", MsgType::text, "peer"))));
  EXPECT_TRUE(sentOf("UISendMsgCmd").empty());
  EXPECT_EQ(sentOf("UINewMsgCountCmd").size(), 1u);
  // The raised count was stored: a restart reads it back.
  const int64_t count = record(harbour)->newMsgCount;
  actions.reset();
  vessa::Vessa().close();
  create();
  EXPECT_EQ(record(harbour)->newMsgCount, count);

  // A channel that is not live: logged, the notification carries 0.
  sent.clear();
  runTask(actions->sendUI(4242, MsgDataUI(MsgData("hi", MsgType::text, "peer"))));
  ASSERT_EQ(sentOf("UINewMsgCountCmd").size(), 1u);
  EXPECT_EQ(UINewMsgCountCmd::fromMap(sentOf("UINewMsgCountCmd")[0]).newMsgCount, 0);
  EXPECT_TRUE(logged("[AABG] incNewMsgCount() channel not found: 4242"));
}

TEST_F(AppActionsBGTest, ChannelListIsEmptyWhenAnyChannelCannotBeConverted) {
  create();
  EXPECT_EQ(actions->getAllChannels().size(), 2u);
  record(quay)->me = nullptr;
  EXPECT_TRUE(actions->getAllChannels().empty());
  EXPECT_TRUE(logged("[AABG] getAllChannels() error:"));
}

TEST_F(AppActionsBGTest, RelayPictureShowsAChannelWithoutPoolAsNotConnected) {
  create();
  const auto state = actions->relayState();
  EXPECT_TRUE(state.relays.empty());
  EXPECT_TRUE(state.relayPools.empty());
  EXPECT_EQ(state.channelPoolConnected, (std::map<int64_t, bool>{{harbour, false}, {quay, false}}));
  actions->sendRelayDataToUI();
  EXPECT_EQ(sentOf("IsoRelayState").size(), 1u);
  EXPECT_FALSE(runTask(actions->connectRelay(777)));
  EXPECT_TRUE(logged("[AABG] connectRelay() relay not found: 777"));
}

TEST_F(AppActionsBGTest, MessageWithoutRouteIsQueuedAndAnsweredSoWithoutSerial) {
  create();
  MsgData msg("hello", MsgType::text, myUuid(harbour));
  std::vector<vessa::Map> replies;
  runAdvancing(actions->procSendMsgCmd(SendMsgCmd(5, SendMsgData(harbour, msg.toMap())),
                                       [&](const IsoCmd& m) { replies.push_back(m.toMap()); }),
               clock);
  ASSERT_EQ(replies.size(), 1u);
  const auto result = SendMsgResult::fromMap(replies[0]);
  EXPECT_EQ(result.id, 5);
  EXPECT_TRUE(result.success);
  EXPECT_TRUE(result.queued);
  EXPECT_FALSE(result.localSerial.has_value());
  ASSERT_EQ(crypto->messages.size(), 1u);
  EXPECT_EQ(crypto->messages[0].find(vessa::Value("content"))->asText(), "hello");
}

TEST_F(AppActionsBGTest, SlowEngineTimesOutAfterThirtySecondsAndItsSentStatusStillArrives) {
  create();
  crypto->delay = 40s;
  MsgData msg("slow", MsgType::text, myUuid(harbour));
  std::vector<vessa::Map> replies;
  auto running = vornel_test::startTask(
      actions->procSendMsgCmd(SendMsgCmd(6, SendMsgData(harbour, msg.toMap())),
                              [&](const IsoCmd& m) { replies.push_back(m.toMap()); }));
  clock.advance(29s);
  EXPECT_TRUE(replies.empty());
  clock.advance(1s);
  ASSERT_TRUE(running->ended());
  ASSERT_EQ(replies.size(), 1u);
  const auto result = SendMsgResult::fromMap(replies[0]);
  EXPECT_FALSE(result.success);
  EXPECT_EQ(result.reason, "sendMessageFromUI timeout");
  EXPECT_FALSE(result.queued);
  EXPECT_TRUE(sentOf("UISentStatusCmd").empty());
  // The engine went on: its status for the same message arrives later.
  vornel_test::spinUntil([&] {
    clock.advance(1s);
    return !sentOf("UISentStatusCmd").empty();
  });
  ASSERT_FALSE(sentOf("UISentStatusCmd").empty());
  EXPECT_EQ(UISentStatusCmd::fromMap(sentOf("UISentStatusCmd")[0]).ts, msg.timestampMillis());
}

TEST_F(AppActionsBGTest, ActionsGoingWhileASendWaitsEndTheWaitClosed) {
  create();
  crypto->delay = 20s;
  MsgData msg("late", MsgType::text, myUuid(harbour));
  auto running = vornel_test::startTask(
      actions->sendMessageFromUI(SendMsgCmd(7, SendMsgData(harbour, msg.toMap()))));
  expectClosedOnceActionsGo(*running);
}

TEST_F(AppActionsBGTest, ActionsGoingWhileAControlMessageWaitsOnTheEngineEndItsRequestClosed) {
  create();
  crypto->delay = 20s;
  // An own chain with one published key, which the control handler sends to every member
  // (the engine seals it slowly).
  auto state =
      std::make_shared<RatchetState>(vessa::Bytes(32, 1), vessa::Bytes(32, 2),
                                     record(harbour)->uuid, actions->procMsg->myIdentifier());
  state->asymmetricRatchetPublicKeys[1] = vessa::Bytes(32, 3);
  actions->myVessa->ratchetStateManager().save(state);
  auto running = vornel_test::startTask(actions->xtraActions->sendRatchetSync(harbour, -1));
  ASSERT_FALSE(running->ended());
  expectClosedOnceActionsGo(*running);
}

TEST_F(AppActionsBGTest, ReactionChangesTheLocalStoreThenIsQueuedDurablyOnlyForAKnownChannel) {
  create();
  const std::string box = record(harbour)->reactionsBoxCuid;
  const std::string me = myUuid(harbour);
  EXPECT_FALSE(
      runTask(actions->sendReactionMessageFromUI(SendReactionCmd(1, 4242, 1000, "+1", me))));
  EXPECT_EQ(actions->myVessa->reactionsStore().getEntryCount(harbour, box), 0);

  // Answered only once the reaction waits where a worker that dies and starts again finds it
  // (no relay here: in the durable outgoing queue), not while it is in memory alone.
  std::vector<vessa::Map> replies;
  size_t queuedAtTheAnswer = 0;
  runAdvancing(actions->procSendReactionCmd(SendReactionCmd(2, harbour, 1000, "+1", me),
                                            [&](const IsoCmd& m) {
                                              replies.push_back(m.toMap());
                                              const auto& out = actions->myVessa->msgDataOutMap();
                                              if (auto it = out.find(harbour); it != out.end())
                                                queuedAtTheAnswer = it->second.size();
                                            }),
               clock);
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_TRUE(SendReactionResult::fromMap(replies[0]).success);
  EXPECT_EQ(queuedAtTheAnswer, 1u);
  EXPECT_EQ(actions->myVessa->reactionsStore().getEntryCount(harbour, box), 1);
  vornel_test::spinUntil([&] {
    clock.advance(100ms);
    return !crypto->messages.empty();
  });
  ASSERT_EQ(crypto->messages.size(), 1u);  // only the known channel's reaction went out
  const auto reaction = MsgData::fromMap(crypto->messages[0]);
  EXPECT_EQ(reaction.type(), MsgType::reaction);
  EXPECT_EQ(reaction.content(), "+1");
  EXPECT_EQ(reaction.content2(), "1000");
}

// The actions go while a reaction waits for the engine (its encryption takes a while): the
// wait ends closed, not resumed into what is gone.
TEST_F(AppActionsBGTest, AReactionWaitingForTheEngineEndsClosedWhenTheActionsGo) {
  create();
  crypto->delay = std::chrono::seconds(5);
  auto running = vornel_test::startTask(actions->sendReactionMessageFromUI(
      SendReactionCmd(1, harbour, 1000, "+1", myUuid(harbour))));
  ASSERT_FALSE(running->ended());
  expectClosedOnceActionsGo(*running);
}

}  // namespace
