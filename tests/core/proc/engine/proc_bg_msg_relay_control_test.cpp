// Control messages from a second engine through the test relay: what the receiving member's
// handler did in its store and what it asked of the background actions (a recording fake) for
// each kind; and a message lost at a key-step boundary, recovered through the ratchet key
// request and answer between the two engines.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <set>

#include "core/async/task_scope.h"
#include "core/data/my_vessa_reactions.h"
#include "core/data/records/ratchet_state.h"
#include "core/data/records/somebody_data.h"
#include "core/proc/actions/ack_pending_replay.h"
#include "core/zaq/ratchet_state_manager.h"
#include "tests/core/proc/engine/relay_pair_fixture.h"

namespace vornel_test {
namespace {

constexpr int64_t kTarget = 1'760'000'000'999;  // the reacted-to message's key (ms)

struct ControlCase {
  std::string name;
  std::function<void(RelayPairTest&)> send;  // from a to b
  // Prefixes of the handler's calls in order: "$" the receiver's channel, "@" the sender's
  // uuid, "%" the sender's relay id, "&" the receiver's own uuid.
  std::vector<std::string> calls;
  bool kept;                                  // the stored copy stays
  bool shown;                                 // the UI gets it
  std::function<void(RelayPairTest&)> check;  // the store's state after, when it tells more
};

class RelayControlTest : public RelayPairTest {
 public:
  std::string expand(std::string line) {
    const std::pair<char, std::string> with[] = {{'$', std::to_string(b.channel)},
                                                 {'@', a.me()},
                                                 {'%', std::to_string(a.relayUserId())},
                                                 {'&', b.me()}};
    for (const auto& [mark, text] : with)
      for (size_t at; (at = line.find(mark)) != std::string::npos;) line.replace(at, 1, text);
    return line;
  }
  int reactionsShownAtB() {
    int n = 0;
    for (const auto& call : b.actions->calls) n += call.rfind("ui reaction ", 0) == 0;
    return n;
  }
  ReactionMap reactionsAtB() {
    auto channel = b.channelData();
    auto record =
        b.store->reactionsStore().loadReactions(channel->dbid, channel->reactionsBoxCuid, kTarget);
    return record ? record->userReactions : ReactionMap{};
  }
};

TEST_F(RelayControlTest, EachControlKindFromTheOtherEngine) {
  startBoth(5);
  auto channel = b.channelData();
  channel->me = std::make_shared<SomebodyData>(1, b.me(), std::string("Bea"));
  b.store->storeChannel(*channel);
  for (int i = 1; i <= 3; ++i) relay(a, b, "m" + std::to_string(i));  // a key step to share
  const std::vector<ControlCase> cases = {
      {"alias announced",
       [](RelayPairTest& t) {
         t.post(t.a, "Alice", MsgType::alias, MsgDataOptions{.content2 = "Al"});
       },
       {"addUpdateSomebody $ @ Alice", "ui alias $ @ Alice old=Al response=false",
        "sendRatchetSync $ to=%", "sendMessage $ alias_response 'Bea' "},
       true,
       true,
       nullptr},
      {"alias answer",
       [](RelayPairTest& t) {
         t.post(t.a, "Alice", MsgType::alias_response, MsgDataOptions{.content2 = "4200"});
       },
       {"addUpdateSomebody $ @ Alice", "ui alias $ @ Alice old=4200 response=true"},
       false,
       false,
       [](RelayPairTest& t) { EXPECT_EQ(t.b.channelData()->maxSeenClock, 4200); }},
      {"test burst",
       [](RelayPairTest& t) { t.post(t.a, "TEST_SEQ_5", MsgType::testBurstMsg); },
       {"sendMessage $ testBurstMsg 'ACK_5' '' from=& to=-1 options=0"},
       false,
       false,
       nullptr},
      // In the same millisecond as the key push before it: not taken for a copy of that.
      {"ratchet key request",
       [](RelayPairTest& t) {
         EXPECT_TRUE(runTask(t.a.engine->sendRatchetSyncRequest(t.a.channel, t.b.relayUserId())));
       },
       {"sendRatchetSync $ to=%"},
       false,
       false,
       nullptr},
      {"ratchet key answer",
       [](RelayPairTest& t) {
         EXPECT_TRUE(runTask(t.a.engine->sendRatchetSync(t.a.channel, t.b.relayUserId())));
       },
       {},
       false,
       false,
       [](RelayPairTest& t) {
         const auto mine = t.a.store->ratchetStateManager().load(kRelayPairChannelUuid, t.a.me());
         const auto known = t.b.store->ratchetStateManager().load(kRelayPairChannelUuid, t.a.me());
         ASSERT_TRUE(mine && known);
         ASSERT_FALSE(mine->asymmetricRatchetPublicKeys.empty());
         for (const auto& [counter, key] : mine->asymmetricRatchetPublicKeys)
           EXPECT_EQ(known->asymmetricRatchetPublicKeys.at(counter), key) << counter;
       }},
      {"reaction",
       [](RelayPairTest& t) {
         t.post(t.a, "👍", MsgType::reaction, MsgDataOptions{.content2 = std::to_string(kTarget)});
       },
       {"ui reaction $ " + std::to_string(kTarget) + " 👍 @ added=true"},
       false,
       true,
       [](RelayPairTest& t) {
         auto channel = t.b.channelData();
         EXPECT_EQ(
             t.b.store->reactionsStore().getEntryCount(channel->dbid, channel->reactionsBoxCuid),
             1);
       }},
      {"history cleared",
       [](RelayPairTest& t) { t.post(t.a, "", MsgType::clear_messages); },
       {"clear $ by=@"},
       false,
       false,
       nullptr},
      {"channel deleted",
       [](RelayPairTest& t) { t.post(t.a, "", MsgType::deleted); },
       {"ui readOnly $"},
       true,
       true,
       [](RelayPairTest& t) { EXPECT_TRUE(t.b.channelData()->isReadOnly); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    b.actions->calls.clear();
    const int64_t stored = b.storedCount();
    const size_t shown = b.ui.shown.size();
    const int before = a.net.sent;
    c.send(*this);
    caughtUp(a, b, before);
    std::vector<std::string> calls = b.actions->calls;
    std::string seen;
    for (const auto& call : calls) seen += "\n  " + call;
    SCOPED_TRACE("calls:" + seen);
    ASSERT_GE(calls.size(), c.calls.size());
    for (size_t i = 0; i < c.calls.size(); ++i)
      EXPECT_EQ(calls[i].rfind(expand(c.calls[i]), 0), 0u) << calls[i];
    EXPECT_EQ(calls.size(), c.calls.size());
    EXPECT_EQ(b.storedCount(), stored + (c.kept ? 1 : 0));
    EXPECT_EQ(b.ui.shown.size(), shown + (c.shown ? 1 : 0));
    if (c.check) c.check(*this);
  }
}

TEST_F(RelayControlTest, AMessageLostAtAKeyStepIsRecoveredThroughTheKeyRequestAndAnswer) {
  startBoth(5);
  relay(a, b, "m1");
  relay(a, b, "m2");
  // The key step's message (its published key) and the key push that follows it never reach b.
  b.handle.lose = [&](const InMsgData& m) {
    return m.senderUuid == a.me() && (m.senderCounter == 3 || m.senderCounter == 0);
  };
  relay(a, b, "m3");
  ASSERT_TRUE(waitFor([&] { return b.handle.lost.size() >= 2; }));
  settle();
  b.handle.lose = nullptr;

  // m4 needs the key of counter 3: b fails, asks a, a answers, and b's retry reads it.
  relay(a, b, "m4");
  ASSERT_TRUE(waitFor([&] {
    clock.advance(std::chrono::milliseconds(100));
    const auto texts = b.shownTexts();
    return !texts.empty() && texts.back() == "m4";
  }));
  settle();
  EXPECT_TRUE(logged("sendRatchetSyncRequest: sent=true"));
  EXPECT_TRUE(logged("sendRatchetSync: sent=true"));
  const auto texts = b.shownTexts();
  EXPECT_EQ(std::count(texts.begin(), texts.end(), "m4"), 1);
  // The chain goes on from there.
  relay(a, b, "m5");
  EXPECT_EQ(b.shownTexts().back(), "m5");
  EXPECT_EQ(b.storedTexts().front(), "m5");
}

// A reaction toggles: the copy the relay hands over again to a receiver started anew on its
// folder (before the relay learnt it was received) is recognised and not applied a second time,
// while the sender's next toggle still withdraws it.
TEST_F(RelayControlTest, AReactionReplayedAfterTheReceiverRestartsIsAppliedOnce) {
  startBoth(5);
  relay(a, b, "m1");
  b.actions->calls.clear();
  const std::string toggled = "ui reaction $ " + std::to_string(kTarget) + " 👍 @ added=";
  // Relay sequences that reached b (shared: the handle outlives a failed check).
  auto arrived = std::make_shared<std::multiset<int64_t>>();
  b.handle.lose = [arrived](const InMsgData& m) {
    arrived->insert(m.relaySequence);
    return false;
  };
  post(a, "👍", MsgType::reaction, MsgDataOptions{.content2 = std::to_string(kTarget)});
  ASSERT_TRUE(waitFor([&] { return reactionsShownAtB() >= 1; }));
  settle();
  ASSERT_EQ(reactionsShownAtB(), 1);
  EXPECT_EQ(b.actions->calls.front(), expand(toggled + "true"));
  const std::set<int64_t> reactionStep(arrived->begin(), arrived->end());
  const int64_t kept = b.storedCount();

  restart(b);
  settle();
  relay(a, b, "m2");
  for (int64_t seq : reactionStep)
    EXPECT_GE(arrived->count(seq), 2u) << "not handed over again: seq " << seq;
  // The new run's handler (its calls start empty) was not asked to toggle it again.
  EXPECT_EQ(reactionsShownAtB(), 0);
  EXPECT_EQ(reactionsAtB(), (ReactionMap{{"👍", std::vector<std::string>{a.me()}}}));
  EXPECT_EQ(b.storedCount(), kept + 1);

  b.actions->calls.clear();
  post(a, "👍", MsgType::reaction, MsgDataOptions{.content2 = std::to_string(kTarget)});
  ASSERT_TRUE(waitFor([&] { return reactionsShownAtB() >= 1; }));
  settle();
  b.handle.lose = nullptr;
  EXPECT_EQ(b.actions->calls, std::vector<std::string>{expand(toggled + "false")});
  EXPECT_EQ(reactionsAtB(), ReactionMap{});
}

// The acknowledgement the background actions start when the inbound queue goes idle runs
// detached: the engine can go while the relay answers, and the answer must then end it without
// touching the engine's seen marks.
TEST_F(RelayControlTest, AnAcknowledgementAnsweredAfterTheEngineWentEndsWithoutTouchingIt) {
  startBoth(5);
  relay(a, b, "m1");
  settle();
  auto& service = relays[0]->service();
  const int64_t kept = b.storedCount();
  b.down();
  const int sentBefore = a.net.sent;
  post(a, "m2");  // kept by the relay for b
  ASSERT_TRUE(waitFor([&] { return a.net.sent > sentBefore; }));
  service.script().hold(RelayMethod::AckMessages);
  const int acksBefore = service.callCount(RelayMethod::AckMessages);
  b.up();
  ASSERT_TRUE(waitFor([&] { return b.storedCount() == kept + 1; }));
  // The test's own handler acknowledged first; the background actions' acknowledgement is
  // held at the relay in its turn.
  ASSERT_TRUE(
      waitFor([&] { return service.callCount(RelayMethod::AckMessages) >= acksBefore + 1; }));
  auto acking = startTask(ackPendingReplayOnInboundIdle(*b.conn, *b.engine));
  ASSERT_TRUE(
      waitFor([&] { return service.callCount(RelayMethod::AckMessages) >= acksBefore + 2; }));
  ASSERT_FALSE(acking->ended());

  b.dropEngine();
  service.script().release(RelayMethod::AckMessages);
  ASSERT_TRUE(waitFor([&] { return acking->ended(); }));
  ASSERT_TRUE(acking->failure);
  EXPECT_THROW(std::rethrow_exception(acking->failure), TaskScopeClosed);
}

// A reaction that cannot go out when it is queued (no relay up, or the relay refuses it)
// waits in the sender's durable outgoing queue, never in its message box, and reaches the
// other member once when the relay is back, also when the sender was started again on its
// folder meanwhile.
enum class Hold { relayDown, relayDownSenderRestarted, relayRefuses };

class QueuedReactionTest : public RelayControlTest, public ::testing::WithParamInterface<Hold> {
 public:
  bool offline(RelayPeer& p) { return p.conn->onlineRelayDbids().empty(); }
  // The reconnect loop's next pass for `p`.
  void reconnect(RelayPeer& p) {
    auto reconnecting = startTask(p.loop.reconnectQueued(*p.conn));
    ASSERT_TRUE(waitFor([&] { return reconnecting->ended(); }));
    ASSERT_TRUE(waitFor([&] {
      if (!p.ready() && p.acksInFlight == 0 && p.engine->canAckPendingReplay())
        clock.advance(ProcBgMsg::kAckRetryPoll);
      return p.ready();
    }));
  }
};

TEST_P(QueuedReactionTest, ArrivesOnceWhenTheRelayIsBack) {
  const Hold hold = GetParam();
  startBoth(5);
  relay(a, b, "m1");
  const int64_t keptAtA = a.storedCount(), keptAtB = b.storedCount();
  if (hold == Hold::relayRefuses) {
    relays[0]->service().script().set(RelayMethod::SendMessage, refusalScript("relay is full", 1));
  } else {
    relays[0]->stop();
    ASSERT_TRUE(waitFor([&] { return offline(a) && offline(b); }));
  }
  b.actions->calls.clear();
  post(a, "👍", MsgType::reaction, MsgDataOptions{.content2 = std::to_string(kTarget)});
  ASSERT_TRUE(waitFor([&] { return a.outgoingCount() == 1; }));
  settle();
  EXPECT_EQ(a.storedCount(), keptAtA);
  EXPECT_EQ(reactionsShownAtB(), 0);

  if (hold == Hold::relayRefuses) {
    relays[0]->service().endStreams();
    ASSERT_TRUE(waitFor([&] { return offline(a) && offline(b); }));
  } else {
    relays[0]->restart();
  }
  if (hold == Hold::relayDownSenderRestarted) {
    restart(a);
  } else {
    reconnect(a);
  }
  reconnect(b);
  ASSERT_TRUE(waitFor([&] { return reactionsShownAtB() >= 1 && a.outgoingCount() == 0; }));
  settle();
  // A later copy would toggle it away: one copy only, and nothing left to resend.
  relay(a, b, "m2");
  EXPECT_EQ(b.actions->calls.front(),
            expand("ui reaction $ " + std::to_string(kTarget) + " 👍 @ added=true"));
  EXPECT_EQ(reactionsShownAtB(), 1);
  EXPECT_EQ(reactionsAtB(), (ReactionMap{{"👍", std::vector<std::string>{a.me()}}}));
  EXPECT_EQ(a.outgoingCount(), 0u);
  // Only the texts are kept on either side.
  EXPECT_EQ(a.storedCount(), keptAtA + 1);
  EXPECT_EQ(b.storedCount(), keptAtB + 1);
}

INSTANTIATE_TEST_SUITE_P(Holds, QueuedReactionTest,
                         ::testing::Values(Hold::relayDown, Hold::relayDownSenderRestarted,
                                           Hold::relayRefuses),
                         [](const auto& info) {
                           switch (info.param) {
                             case Hold::relayDown:
                               return "relayDown";
                             case Hold::relayDownSenderRestarted:
                               return "relayDownSenderRestarted";
                             default:
                               return "relayRefuses";
                           }
                         });

}  // namespace
}  // namespace vornel_test
