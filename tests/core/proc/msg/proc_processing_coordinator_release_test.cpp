// Route blocking and the deferred outbound release stage, as tables.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/proc/msg/proc_processing_coordinator.h"
#include "tests/core/proc/msg/coordinator_ops.h"

namespace {

using namespace coordinator_ops;
using Lines = std::vector<std::string>;
using Signal = DeferredOutboundReleaseResultSignal;
using Run = ProcessingRunState;

constexpr int64_t A = 1;
constexpr int64_t B = 2;
// No row activates this relay, so it lies outside the sync scope whenever it appears in a route.
constexpr int64_t Outside = 9;

struct RouteRow {
  const char* name;
  // Steps applied in order to a new coordinator before the route is asked about.
  std::vector<Op> given;
  std::vector<int64_t> route;
  bool blocked;
};

TEST(ProcProcessingCoordinatorRelease, RouteBlocking) {
  const std::vector<Op> bothSyncing = {preActivate(A), preActivate(B)};
  // The rows fit one rule. An empty route, or one with a relay outside the scope, is open, because
  // the run does not hold that relay. Otherwise one relay that still replays or drains, and is not
  // in a running release stage, is enough to block: with A ack-pending and B replaying the route
  // stays shut, and it opens once both are ack-pending.
  const std::vector<RouteRow> rows = {
      {"no run", {}, {A, B}, false},
      {"both relays replay", bothSyncing, {A, B}, true},
      {"empty route", bothSyncing, {}, false},
      {"route relays all outside the scope during a run", bothSyncing, {Outside}, false},
      {"one relay outside the scope", bothSyncing, {A, Outside}, false},
      {"A ack-pending, B replaying",
       {preActivate(A), preActivate(B), relayAckPending(A)},
       {A, B},
       true},
      {"both ack-pending",
       {preActivate(A), preActivate(B), relayAckPending(A), relayAckPending(B)},
       {A, B},
       false},
      {"B replaying but both in a running release stage",
       {preActivate(A), preActivate(B), queueRelease(A, false), queueRelease(B, false),
        beginStage()},
       {A, B},
       false},
      {"only A in a running release stage",
       {preActivate(A), preActivate(B), queueRelease(A, false), beginStage()},
       {A, B},
       true},
      {"A released (out of the scope), B replaying",
       {preActivate(A), preActivate(B), relayReleased(A, "ack through seq=3")},
       {A, B},
       false},
      {"draining relay", {preActivate(A), announce(A, 4), announce(A, 0)}, {A}, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // The coordinator is new for each row, so scope and stages do not carry over.
    Logged t;
    t.run(row.given);
    EXPECT_EQ(t.coordinator.shouldBlockOutboundForRoute(row.route), row.blocked);
  }
}

struct StageRow {
  const char* name;
  std::vector<Op> given;
  Op when;
  int waiting;  // release requests
  int active;   // relays in a running stage
  Run run;
  // The lines of the step in when, not those logged while the given steps ran; an empty list
  // demands silence.
  Lines lines;
};

TEST(ProcProcessingCoordinatorRelease, ReleaseStages) {
  // Queueing makes a relay wait, and starting a stage moves the waiting relays into it in the
  // order they were queued, hence relays=[2, 1]. Loaded counts add up, 2 + 1 giving 3, and a
  // result takes one off whatever its signal: after loading 3, sent and reblocked leave 1, so
  // completing does nothing until failed brings it to 0. Completing a stage leaves the run state
  // at releasingOutbound.
  const std::vector<StageRow> rows = {
      {"queueing a relay blocks the run",
       {},
       queueRelease(A, true, "replay drained, waiting to release deferred outbound"),
       1,
       0,
       Run::blocked,
       {"relay=1 queued for outbound release requiresAck=true (replay drained, waiting to "
        "release deferred outbound)",
        "run ProcessingRunState.idle -> ProcessingRunState.blocked"}},
      {"stage start",
       {queueRelease(B, false), queueRelease(A, false)},
       beginStage(),
       0,
       2,
       Run::releasingOutbound,
       {"outbound release stage start relays=[2, 1]",
        "run ProcessingRunState.blocked -> ProcessingRunState.releasingOutbound"}},
      {"a stage with no requests does nothing", {}, beginStage(), 0, 0, Run::idle, {}},
      {"loaded messages are counted",
       {queueRelease(A, false), beginStage(), loaded(A, 2)},
       loaded(A, 1),
       0,
       1,
       Run::releasingOutbound,
       {"outbound release stage relay=1 loaded=1 pending=3"}},
      {"a stage that loaded nothing completes in the same pass",
       {queueRelease(A, false), beginStage(), loaded(A, 0)},
       completeStage(),
       0,
       0,
       Run::releasingOutbound,
       {"outbound release stage complete relays=[1]"}},
      {"outstanding results keep the stage active",
       {queueRelease(A, false), beginStage(), loaded(A, 3), result(A, Signal::sent),
        result(A, Signal::reblocked)},
       completeStage(),
       0,
       1,
       Run::releasingOutbound,
       {}},
      {"the last result lets the stage complete",
       {queueRelease(A, false), beginStage(), loaded(A, 3), result(A, Signal::sent),
        result(A, Signal::reblocked), completeStage(), result(A, Signal::failed)},
       completeStage(),
       0,
       0,
       Run::releasingOutbound,
       {"outbound release stage complete relays=[1]"}},
      {"a result at 0 stays 0 and is still logged",
       {queueRelease(A, false), beginStage()},
       result(A, Signal::queuedForRetry),
       0,
       1,
       Run::releasingOutbound,
       {"outbound release stage relay=1 result=DeferredOutboundReleaseResultSignal."
        "queuedForRetry remaining=0 (done)"}},
      {"reports for a relay outside any stage are ignored",
       {queueRelease(A, false), beginStage(), completeStage()},
       [](C& c) {
         // Two reports form a single step here. The stage of A has already completed, so neither
         // may log a line or make the relay active again.
         loaded(A, 2)(c);
         result(A, Signal::sent)(c);
       },
       0,
       0,
       Run::releasingOutbound,
       {}},
      {"reset drops requests and stages",
       {queueRelease(A, false), beginStage(), loaded(A, 1), queueRelease(B, true)},
       reset(),
       0,
       0,
       Run::idle,
       {"run ProcessingRunState.blocked -> ProcessingRunState.idle"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    checkRow(row.given, row.when, row.lines, [&](C& c) {
      EXPECT_EQ(c.pendingOutboundReleaseRelayCount(), row.waiting);
      EXPECT_EQ(c.activeOutboundReleaseRelayCount(), row.active);
      EXPECT_EQ(c.runState(), row.run);
    });
  }
}

TEST(ProcProcessingCoordinatorRelease, LaterRequestForARelayReplacesTheEarlierOne) {
  Logged t;
  // The second request for A changes its requiresAck flag but keeps its place ahead of B, so the
  // result is A, B and not B, A.
  t.run({queueRelease(A, true), queueRelease(B, false), queueRelease(A, false)});
  const auto requests = t.coordinator.consumeRelaysReadyForOutboundRelease();
  EXPECT_EQ(requests, (std::vector<DeferredOutboundReleaseRequest>{{A, false}, {B, false}}));
  // Consuming hands the requests over and empties the queue, so a second call finds nothing.
  EXPECT_TRUE(t.coordinator.consumeRelaysReadyForOutboundRelease().empty());
}

TEST(ProcProcessingCoordinatorRelease, ActiveStageHoldsTheGateUntilItsLastResult) {
  Logged t;
  // Three messages are loaded and two results arrive, which leaves one outstanding. Completing the
  // stage therefore has no effect, and settling keeps the run blocked although relay A itself is
  // already ack-pending.
  t.run({preActivate(A), stored(A, 1), relayAckPending(A), queueRelease(A, false), beginStage(),
         loaded(A, 3), result(A, Signal::sent), result(A, Signal::sent), completeStage(),
         settle(false)});
  EXPECT_FALSE(t.coordinator.canAckPendingReplay());
  EXPECT_EQ(t.coordinator.runState(), Run::blocked);
  // The third result brings the count to 0, so the stage can now complete and the gate opens.
  t.run({result(A, Signal::sent), completeStage(), settle(false)});
  EXPECT_TRUE(t.coordinator.canAckPendingReplay());
}

TEST(ProcProcessingCoordinatorRelease, ChannelBlocksAreReportedAndClearedByReset) {
  Logged t;
  t.coordinator.noteChannelBlocked(5, ChannelBlockReason::relaySyncing);
  t.coordinator.noteChannelBlocked(6, ChannelBlockReason::retryReblocked);
  // A second note for channel 5 replaces its reason instead of adding an entry. With channel 6
  // cleared, one entry remains, holding the later reason.
  t.coordinator.noteChannelBlocked(5, ChannelBlockReason::releaseStageDraining);
  t.coordinator.clearChannelBlock(6);
  const auto snap = t.coordinator.snapshot();
  ASSERT_EQ(snap.blockedChannels.size(), 1u);
  EXPECT_EQ(snap.blockedChannels.front(),
            (std::pair<int64_t, ChannelBlockReason>{5, ChannelBlockReason::releaseStageDraining}));
  t.run({reset()});
  EXPECT_TRUE(t.coordinator.snapshot().blockedChannels.empty());
  // The snapshot taken before is a copy.
  EXPECT_EQ(snap.blockedChannels.size(), 1u);
}

}  // namespace
