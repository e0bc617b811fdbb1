// A member's clear for everyone between two engines through test relays, the receiver's clear
// being the real one over its store: it is applied once however often it comes (through the
// second relay of a mirror pool, or replayed by a relay after a restart), and a message sent
// after it survives its copies.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/proc/clear/app_actions_bg_clear.h"
#include "core/zaq/ratchet_state_manager.h"
#include "tests/core/proc/engine/relay_pair_fixture.h"
#include "tests/relay/relay_fault_script.h"

namespace vornel_test {
namespace {

// The recording actions whose clear is the worker's: the local clear with its cut-off, then
// the engine's duplicate checks read the store again.
class ClearingActions : public SyncingActions {
 public:
  ClearingActions(RelayPeer& peer, VirtualClock& clock)
      : SyncingActions(*peer.store),
        peer_(peer),
        clear_(
            *peer.store, [&peer](int64_t dbid) { return peer.conn->channelState(dbid); },
            [this](const IsoCmd& m) {
              if (auto notice = dynamic_cast<const UIClearChannelMessagesCmd*>(&m))
                notices.push_back(*notice);
            },
            nullptr, nullptr, clock,
            [&peer](int64_t dbid, std::shared_ptr<MsgDataEnc> m) {
              return peer.engine->extractSentStamp(dbid, std::move(m));
            }) {}

  QCoro::Task<void> clearChannelMessages(int64_t channelDbid, ClearMark clear) override {
    co_await RecordingAppActionsBGXtra::clearChannelMessages(channelDbid, clear);
    std::string clearer = clear.clearer;
    const auto cleared =
        co_await clear_.clearChannelMessages(channelDbid, std::move(clearer), true, clear);
    if (cleared.success) peer_.engine->forgetStoredInbound(channelDbid);
  }

  AppActionsBGClear& clear() { return clear_; }
  std::vector<UIClearChannelMessagesCmd> notices;

 private:
  RelayPeer& peer_;
  AppActionsBGClear clear_;
};

class RelayClearTest : public RelayPairTest {
 public:
  // No asymmetric step within these few messages: the clearer's restarted chain gives the
  // old counters the old keys, as a replayed copy of the old chain meets it.
  static constexpr int64_t kNoKeyStep = 1000;

  RelayClearTest() {
    b.makeActions = [this](RelayPeer& peer) {
      return std::make_unique<ClearingActions>(peer, clock);
    };
  }
  ClearingActions& clearingAtB() { return static_cast<ClearingActions&>(*b.actions); }
  int clearsAppliedAtB() {
    int n = 0;
    for (const auto& call : b.actions->calls) n += call.rfind("clear ", 0) == 0;
    return n;
  }
  // A's clear for everyone: the notice goes out, then A restarts its own sending chain, as
  // its clear does once the notice left.
  void clearFromA() {
    const int before = a.net.sent;
    post(a, "", MsgType::clear_messages);
    ASSERT_TRUE(waitFor([&] { return a.net.sent > before; }));
    settle();
    a.store->ratchetStateManager().deleteState(kRelayPairChannelUuid, a.me());
  }
};

TEST_F(RelayClearTest, AClearThroughBothRelaysOfAMirrorPoolIsAppliedOnceAndSparesALaterMessage) {
  startBoth(5, RelayMode::mirror, 2, kNoKeyStep);
  const int64_t second = b.relayDbids[1];
  for (const char* text : {"m1", "m2", "m3"}) relay(a, b, text);
  ASSERT_TRUE(waitFor([&] { return b.handle.reached[second] >= 3; }));
  settle();
  ASSERT_EQ(b.storedCount(), 3);

  // The second relay's copies come late: after the first copy of the clear and a message
  // sent after it.
  b.handle.lose = [&](const InMsgData& m) { return m.relayDbid == second; };
  clearFromA();
  ASSERT_TRUE(waitFor([&] { return clearsAppliedAtB() == 1; }));
  relay(a, b, "after");
  ASSERT_TRUE(waitFor([&] { return b.handle.lost.size() == 2; }));
  b.handle.lose = nullptr;
  for (auto& copy : b.handle.lost) b.engine->procMsgIn(copy);
  settle();

  EXPECT_EQ(b.storedTexts(), std::vector<std::string>{"after"});
  EXPECT_EQ(clearsAppliedAtB(), 1);
  ASSERT_EQ(clearingAtB().notices.size(), 1u);
  EXPECT_EQ(clearingAtB().notices[0].deletedMessages, 3) << "the three shown, not the notice";
  EXPECT_EQ(clearingAtB().notices[0].clearedByUuid, std::optional<std::string>(a.me()));
  EXPECT_EQ(b.engine->inbound()->clearedCopiesDropped(), 1);
  EXPECT_FALSE(logged("failed to delete from DB"));
  EXPECT_EQ(b.channelData()->appliedClears.size(), 1u);
}

TEST_F(RelayClearTest, AClearReplayedAfterARestartWithANewerMessageStoredIsNotAppliedAgain) {
  startBoth(5, RelayMode::single, 1, kNoKeyStep);
  // The relay never takes an acknowledgement: a later run gets everything again.
  RelayFaultRates keepAll;
  keepAll[RelayFault::dropAck] = 1.0;
  relays[0]->service().setFaults(std::make_shared<RelayFaultScript>(1, keepAll));
  for (const char* text : {"m1", "m2"}) relay(a, b, text);
  clearFromA();
  ASSERT_TRUE(waitFor([&] { return clearsAppliedAtB() == 1; }));
  relay(a, b, "after");
  ASSERT_EQ(b.storedTexts(), std::vector<std::string>{"after"});
  ASSERT_EQ(clearingAtB().notices.at(0).deletedMessages, 2);

  // The worker goes (killed before acknowledging) and a new one starts on the folder.
  const int reached = b.handle.reached[b.relayDbids[0]];
  restart(b);
  ASSERT_TRUE(waitFor([&] { return b.handle.reached[b.relayDbids[0]] >= reached + 4; }));
  settle();

  EXPECT_EQ(b.storedTexts(), std::vector<std::string>{"after"})
      << "the newer message survives, the cleared ones stay gone";
  EXPECT_EQ(clearsAppliedAtB(), 0) << "the replayed clear was not applied again";
  EXPECT_GE(b.engine->inbound()->clearedCopiesDropped(), 1);
}

// B clears for everyone while the second relay's copy of A's message is still on its way:
// the copy that comes after the clear does not bring the message back.
TEST_F(RelayClearTest, ACopyOfAnotherMembersClearedMessageDoesNotComeBack) {
  startBoth(5, RelayMode::mirror, 2, kNoKeyStep);
  const int64_t second = b.relayDbids[1];
  b.handle.lose = [&](const InMsgData& m) { return m.relayDbid == second; };
  relay(a, b, "before");
  ASSERT_TRUE(waitFor([&] { return b.handle.lost.size() == 1; }));
  b.handle.lose = nullptr;
  ASSERT_EQ(b.storedTexts(), std::vector<std::string>{"before"});

  // B's own clear for everyone, once its notice went: its cut-off is now, on B's clock.
  const auto cleared = runTask(clearingAtB().clear().clearChannelMessages(
      b.channel, b.me(), false, ClearMark{b.me(), clock.nowMs(), std::nullopt}));
  ASSERT_EQ(cleared.deletedMessages, 1);
  b.engine->forgetStoredInbound(b.channel);
  b.engine->procMsgIn(b.handle.lost[0]);
  settle();
  relay(a, b, "later");

  EXPECT_EQ(b.storedTexts(), std::vector<std::string>{"later"});
  EXPECT_EQ(b.shownTexts(), (std::vector<std::string>{"before", "later"}));
}

}  // namespace
}  // namespace vornel_test
