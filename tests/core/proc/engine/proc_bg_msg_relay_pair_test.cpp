// Two engines in two folders exchanging messages through test relays and their connection
// states: interleaved sends on both sides across ratchet steps (each cipher kind), read live
// and again at a later start, with a stale checkpoint recovered from counter 0; and a message
// that reaches a member through both relays of a mirror pool, stored and shown once, also when
// the second copy comes after a restart.
#include <gtest/gtest.h>

#include <algorithm>

#include "core/data/records/ratchet_state.h"
#include "core/zaq/ratchet_state_manager.h"
#include "tests/core/proc/engine/relay_pair_fixture.h"
#include "tests/core/relay/relay_test_support.h"

namespace vornel_test {
namespace {

std::vector<std::string> sorted(std::vector<std::string> texts) {
  std::sort(texts.begin(), texts.end());
  return texts;
}

class RelayExchangeTest : public RelayPairTest, public ::testing::WithParamInterface<int64_t> {};

// Whether the relay takes a send it held until its release (else it fails it).
class RelayAnswerTest : public RelayPairTest, public ::testing::WithParamInterface<bool> {
 public:
  bool relayTakesIt() const { return GetParam(); }
  // `send` queues a message of a; true once the relay holds that send.
  bool holdTheSend(const std::function<void()>& send) {
    auto& service = relays[0]->service();
    const int callsBefore = service.callCount(RelayMethod::SendMessage);
    if (!relayTakesIt()) {
      service.script().set(RelayMethod::SendMessage,
                           statusScript(grpc::StatusCode::UNAVAILABLE, "lost on the way", 1));
    }
    service.script().hold(RelayMethod::SendMessage);
    send();
    return waitFor([&] { return service.callCount(RelayMethod::SendMessage) == callsBefore + 1; });
  }
  void releaseTheSend() { relays[0]->service().script().release(RelayMethod::SendMessage); }
};

// A suspend drains the engine's queues while a message's send still waits for the relay's
// answer. Its local copy waits for that answer: a send that fails after all leaves the message
// in the durable outgoing queue for its resend and nothing of it stored; a send that succeeds
// stores the copy once and empties the queue.
TEST_P(RelayAnswerTest, ADrainWhileTheSendWaitsLeavesTheLocalCopyToTheSendsAnswer) {
  startBoth(5);
  settle();
  const int64_t storedBefore = a.storedCount();
  ASSERT_TRUE(holdTheSend([&] { post(a, "overtaken by a drain"); }));

  auto draining = startTask(a.engine->drainMessageQueuesToVessa());
  ASSERT_TRUE(waitFor([&] {
    clock.advance(std::chrono::milliseconds(50));
    return draining->ended();
  }));
  ASSERT_FALSE(draining->failure);
  EXPECT_EQ(a.storedCount(), storedBefore);

  releaseTheSend();
  ASSERT_TRUE(waitFor([&] { return !a.engine->loopRunning(); }));
  EXPECT_EQ(a.engine->pendingStoreCount(), 0u);
  if (relayTakesIt()) {
    EXPECT_EQ(a.outgoingCount(), 0u);
    EXPECT_EQ(a.storedCount(), storedBefore + 1);
    ASSERT_TRUE(waitFor([&] { return b.shownTexts().size() == 1; }));
    EXPECT_EQ(b.shownTexts(), std::vector<std::string>{"overtaken by a drain"});
  } else {
    EXPECT_EQ(a.outgoingCount(), 1u);
    EXPECT_EQ(a.storedCount(), storedBefore);
  }
}

// A reaction is answered as queued when it enters the queue. When its worker closes while the
// send waits for the relay (a suspend's drain does not see the loop's own batch), the next
// start sends it again: the other member holds it once, whether the first send got through or
// not.
TEST_P(RelayAnswerTest, AReactionWhoseSendOutlivedItsWorkerArrivesOnce) {
  startBoth(5);
  relay(a, b, "liked");
  const int64_t target = micros / 1000;
  auto reactorsAtB = [&] {
    std::vector<std::string> users;
    auto record = b.store->reactionsStore().loadReactions(
        b.channel, b.channelData()->reactionsBoxCuid, target);
    if (!record) return users;
    for (const auto& [emoji, who] : record->userReactions)
      if (emoji == "+1") users.insert(users.end(), who.begin(), who.end());
    return users;
  };
  MsgDataOptions options;
  options.content2 = std::to_string(target);
  options.reactionKey = target;
  ASSERT_TRUE(holdTheSend([&] { post(a, "+1", MsgType::reaction, options); }));
  const std::string reactor = a.me();

  a.dropEngine();
  releaseTheSend();
  if (relayTakesIt()) {
    ASSERT_TRUE(waitFor([&] { return reactorsAtB().size() == 1; }));
  }
  restart(a);
  ASSERT_TRUE(waitFor([&] { return !reactorsAtB().empty(); }));
  settle();
  EXPECT_EQ(reactorsAtB(), std::vector<std::string>{reactor});
  EXPECT_EQ(a.outgoingCount(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Relay, RelayAnswerTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Takes" : "Fails"; });

TEST_P(RelayExchangeTest, InterleavedSendsDecryptLiveAndAtALaterStart) {
  const int64_t combo = GetParam();
  startBoth(combo);
  // Both sides queue at once: asymmetric steps every 3 messages on both chains, and the keys
  // they push to the channel cross the other side's messages at the relay.
  const std::vector<std::pair<char, std::string>> script = {
      {'a', "a1"}, {'a', "a2"}, {'a', "a3"}, {'a', "a4"}, {'b', "b1"}, {'a', "a5"},
      {'b', "b2"}, {'b', "b3"}, {'a', "a6"}, {'a', "a7"}, {'b', "b4"}};
  std::vector<std::string> fromA, fromB;
  for (const auto& [who, text] : script) {
    post(who == 'a' ? a : b, text);
    (who == 'a' ? fromA : fromB).push_back(text);
  }
  ASSERT_TRUE(waitFor([&] {
    return b.shownTexts().size() >= fromA.size() && a.shownTexts().size() >= fromB.size();
  }));
  settle();
  EXPECT_EQ(b.shownTexts(), fromA);
  EXPECT_EQ(a.shownTexts(), fromB);
  EXPECT_EQ(b.storedCount(), 11);
  EXPECT_EQ(a.storedCount(), 11);

  // A later run: what the relay hands again is recognised, the store alone reads the page.
  restart(b);
  settle();
  EXPECT_EQ(b.storedCount(), 11);
  // Its own messages were stored as they left, the others' as they came: the same set.
  std::vector<std::string> all;
  for (const auto& [who, text] : script) all.push_back(text);
  EXPECT_EQ(sorted(b.storedTexts()), sorted(all));
  if (combo == 0) return;

  // A checkpoint of A's chain that no longer matches it: the replay from counter 0 reads on.
  auto& ratchets = b.store->ratchetStateManager();
  auto state = ratchets.load(kRelayPairChannelUuid, a.me());
  ASSERT_TRUE(state);
  ASSERT_GT(state->checkpoints.rbegin()->first, 0);
  state->checkpoints.rbegin()->second.assign(32, 0x13);
  ratchets.save(state);
  EXPECT_EQ(sorted(b.storedTexts()), sorted(all));
  EXPECT_TRUE(logged("GENESIS FALLBACK serial="));
  EXPECT_TRUE(logged(": SUCCESS"));
}

INSTANTIATE_TEST_SUITE_P(Combos, RelayExchangeTest, ::testing::Values(0, 1, 5, 9));

class MirrorPoolTest : public RelayPairTest, public ::testing::WithParamInterface<int64_t> {};

TEST_P(MirrorPoolTest, AMessageThroughBothRelaysIsStoredAndShownOnceAlsoAcrossARestart) {
  startBoth(GetParam(), RelayMode::mirror, 2);
  ASSERT_EQ(b.relayDbids.size(), 2u);
  const int64_t first = b.relayDbids[0], second = b.relayDbids[1];
  relay(a, b, "one");
  ASSERT_TRUE(waitFor([&] { return b.handle.reached[second] >= 1; }));
  settle();
  EXPECT_EQ(b.handle.reached[first], 1);
  EXPECT_EQ(b.storedCount(), 1);
  EXPECT_EQ(b.shownTexts(), std::vector<std::string>{"one"});
  EXPECT_EQ(b.engine->inbound()->mirrorDuplicatesDropped(), 1);

  // The second relay's copy of the next message is lost on the way during this run; the
  // relay keeps it and hands it over in the next one, where only the box knows the first.
  b.handle.lose = [&](const InMsgData& m) { return m.relayDbid == second; };
  relay(a, b, "two");
  ASSERT_TRUE(waitFor([&] { return b.handle.lost.size() == 1; }));
  settle();
  EXPECT_EQ(b.shownTexts(), (std::vector<std::string>{"one", "two"}));
  b.handle.lose = nullptr;
  const int reachedBefore = b.handle.reached[second];
  b.ui.shown.clear();
  restart(b);
  ASSERT_TRUE(waitFor([&] { return b.handle.reached[second] > reachedBefore; }));
  settle();
  EXPECT_EQ(b.storedCount(), 2);
  EXPECT_TRUE(b.ui.shown.empty());
  EXPECT_EQ(b.storedTexts(), (std::vector<std::string>{"two", "one"}));
  EXPECT_GE(b.engine->inbound()->mirrorDuplicatesDropped(), 1);
}

INSTANTIATE_TEST_SUITE_P(Combos, MirrorPoolTest, ::testing::Values(0, 5));

}  // namespace
}  // namespace vornel_test
