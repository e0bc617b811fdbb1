// The coordinator's state machines as tables: a row brings the coordinator into a state, runs
// one step, and states the resulting state and the exact log lines of that step.
#include "core/proc/msg/proc_processing_coordinator.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/core/proc/msg/coordinator_ops.h"

namespace {

using namespace coordinator_ops;
using Kind = InboundReplayFailureKind;
using Lines = std::vector<std::string>;
using IS = InboundReplayItemState;
using RS = RelaySyncState;
using Run = ProcessingRunState;

// Expected reason for a cryptographic failure. The coordinator produces the text itself, so a
// change of wording there has to be repeated here.
const char* kCrypto = "processing failed before commit";
// A local failure starts with the same words but adds the hold: until the message is parked, it
// keeps its relay from being acknowledged past it.
const char* kLocal =
    "processing failed before commit; local failure, acknowledgement held until parked";

// ---- relay sync ------------------------------------------------------------------------------

struct RelayRow {
  const char* name;
  std::vector<Op> given;
  // The one step under test; the state and the lines below describe what follows it, while given
  // merely prepares the ground.
  Op when;
  RS state;
  int64_t pending;
  bool inScope;
  // No value means that no reason is stored, which also leaves the bracketed part out of the log
  // line.
  std::optional<QString> reason;
  Run run;
  Lines lines;
};

TEST(ProcProcessingCoordinator, RelaySyncTransitions) {
  // An announced count of 0 has two meanings. On a relay that has announced nothing, even a
  // pre-activated one, it means there is nothing to replay and the relay is released. After
  // announce(3, 5) it means the replay has been delivered, so the relay drains and stays in scope.
  // The epoch lines differ too: pre-activation starts a run epoch, but an announcement alone does
  // not, so the row for a relay going offline after announce(3, 5) ends without "runEpoch
  // completed".
  const std::vector<RelayRow> rows = {
      {"unseen relay announces no replay",
       {},
       announce(3, 0),
       RS::released,
       0,
       false,
       "no pending replay",
       Run::idle,
       {"relay=3 RelaySyncState.idle -> RelaySyncState.released pending=0 inScope=false "
        "(no pending replay)"}},
      {"pre-activated relay announces no replay: released, run ends",
       {preActivate(3)},
       announce(3, 0),
       RS::released,
       0,
       false,
       "no pending replay",
       Run::idle,
       {"relay=3 RelaySyncState.replaying -> RelaySyncState.released pending=0 inScope=false "
        "(no pending replay)",
        "runEpoch completed #1", "run ProcessingRunState.blocked -> ProcessingRunState.idle"}},
      {"pre-activation starts a run and blocks",
       {},
       preActivate(3),
       RS::replaying,
       0,
       true,
       std::nullopt,
       Run::blocked,
       {"runEpoch started #1 (relay sync pre-activated)",
        "relay=3 RelaySyncState.idle -> RelaySyncState.replaying pending=0 inScope=true",
        "run ProcessingRunState.idle -> ProcessingRunState.blocked"}},
      {"announced count clears the reason that pre-activation kept",
       {preActivate(3), relayFailed(3), preActivate(3)},
       announce(3, 5),
       RS::replaying,
       5,
       true,
       std::nullopt,
       Run::blocked,
       {"relay=3 RelaySyncState.replaying -> RelaySyncState.replaying pending=5 inScope=true"}},
      {"end of an announced replay drains",
       {announce(3, 5)},
       announce(3, 0),
       RS::draining,
       0,
       true,
       std::nullopt,
       Run::blocked,
       {"relay=3 RelaySyncState.replaying -> RelaySyncState.draining pending=0 inScope=true"}},
      {"ack-pending keeps the reason",
       {preActivate(3), relayFailed(3), preActivate(3)},
       relayAckPending(3),
       RS::ackPending,
       0,
       true,
       "relay offline during replay",
       Run::blocked,
       {"relay=3 RelaySyncState.replaying -> RelaySyncState.ackPending pending=0 inScope=true "
        "(relay offline during replay)"}},
      {"relay offline during its replay",
       {announce(3, 5)},
       relayFailed(3),
       RS::failed,
       0,
       false,
       "relay offline during replay",
       Run::idle,
       {"relay=3 RelaySyncState.replaying -> RelaySyncState.failed pending=0 inScope=false "
        "(relay offline during replay)",
        "run ProcessingRunState.blocked -> ProcessingRunState.idle"}},
      {"released after an acknowledgement",
       {preActivate(3)},
       relayReleased(3, "ack through seq=9"),
       RS::released,
       0,
       false,
       "ack through seq=9",
       Run::idle,
       {"relay=3 RelaySyncState.replaying -> RelaySyncState.released pending=0 inScope=false "
        "(ack through seq=9)",
        "runEpoch completed #1", "run ProcessingRunState.blocked -> ProcessingRunState.idle"}},
      {"suspend reset",
       {announce(3, 5), accept(3, 1)},
       reset(),
       RS::idle,
       0,
       false,
       "suspend drain",
       Run::idle,
       {"relay=3 RelaySyncState.replaying -> RelaySyncState.idle pending=0 inScope=false "
        "(suspend drain)",
        "runEpoch completed #1", "run ProcessingRunState.blocked -> ProcessingRunState.idle"}},
      {"an equal update is stored but not logged",
       {announce(3, 5)},
       announce(3, 5),
       RS::replaying,
       5,
       true,
       std::nullopt,
       Run::blocked,
       {}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    checkRow(row.given, row.when, row.lines, [&](C& c) {
      const auto snap = c.snapshot();
      // The rows touch relay 3 alone, so a second entry would be an error, and front() below needs
      // at least one.
      ASSERT_EQ(snap.relayStates.size(), 1u);
      const RelaySyncSnapshot& relay = snap.relayStates.front().second;
      EXPECT_EQ(relay.state, row.state);
      EXPECT_EQ(relay.pendingCount, row.pending);
      EXPECT_EQ(relay.inScope, row.inScope);
      EXPECT_EQ(relay.lastReason, row.reason);
      // With a single relay, the scope is non-empty exactly when that relay is in it, so the
      // relay's own flag and the scope list must agree.
      const bool scoped = !snap.relayScope.empty();
      EXPECT_EQ(scoped, row.inScope);
      EXPECT_EQ(c.runState(), row.run);
    });
  }
}

TEST(ProcProcessingCoordinator, PendingCountAnswersWhetherTheRelayDrains) {
  Logged t;
  // The answer is true only when a replay that was announced comes to its end. A first count of 0
  // has no replay behind it and gives false.
  EXPECT_FALSE(t.coordinator.updateRelayPendingCount(3, 0));  // never announced
  EXPECT_FALSE(t.coordinator.updateRelayPendingCount(3, 5));
  EXPECT_TRUE(t.coordinator.isRelaySyncActive(3));
  // The count goes from 5 to 0, so the relay begins to drain.
  EXPECT_TRUE(t.coordinator.updateRelayPendingCount(3, 0));
  // Draining still counts as syncing; the relay becomes inactive later, through its release.
  EXPECT_TRUE(t.coordinator.isRelaySyncActive(3));
  t.run({relayReleased(3, "done"), preActivate(4)});
  EXPECT_TRUE(t.coordinator.isRelayReleased(3));
  // A relay that was never seen is neither released nor active, so a caller cannot read "not
  // active" as "released".
  EXPECT_FALSE(t.coordinator.isRelayReleased(99));
  EXPECT_FALSE(t.coordinator.isRelaySyncActive(99));
  // Relay 3 left the list with its release, and relay 4 joined it by pre-activation without any
  // announced count.
  EXPECT_EQ(t.coordinator.syncingRelayDbids(), std::vector<int64_t>{4});
}

// ---- replay items ----------------------------------------------------------------------------

struct ItemRow {
  const char* name;
  std::vector<Op> given;
  Op when;
  std::optional<IS> state;  // none: the item is gone
  // Compared after the step: a retry replaces the reason, and moving on to ackPending with its
  // relay clears it.
  std::optional<QString> reason;
  // Parking keeps the kind, so a parked item still shows local, while a retry and a relay going
  // offline both clear it.
  std::optional<Kind> failureKind;
  bool active;  // the key is in the window
  Lines lines;
};

TEST(ProcProcessingCoordinator, ReplayItemTransitions) {
  // Where a commit ends depends on the relay. While it replays, the item stays committed; once the
  // relay is ack-pending, the item goes straight to ackPending; after the relay's release the item
  // is dropped, and with the last key gone the run ends too. A failed item leaves the window but
  // keeps its record. Pre-activating a relay that had failed purges such records, whereas
  // pre-activating one that is still replaying keeps them.
  const std::vector<ItemRow> rows = {
      {"first sight is accepted and starts a run",
       {},
       accept(3, 10),
       IS::accepted,
       std::nullopt,
       std::nullopt,
       true,
       {"runEpoch started #1 (inbound replay accepted)",
        "inbound=(3,10) InboundReplayItemState.accepted -> InboundReplayItemState.accepted "
        "channel=7"}},
      {"processing",
       {accept(3, 10)},
       processing(3, 10),
       IS::processing,
       std::nullopt,
       std::nullopt,
       true,
       {"inbound=(3,10) InboundReplayItemState.accepted -> InboundReplayItemState.processing "
        "channel=7"}},
      {"committed while its relay replays",
       {preActivate(3), accept(3, 10), processing(3, 10)},
       commit(3, 10),
       IS::committed,
       std::nullopt,
       std::nullopt,
       true,
       {"inbound=(3,10) InboundReplayItemState.processing -> InboundReplayItemState.committed "
        "channel=7"}},
      {"committed while its relay is ack-pending",
       {preActivate(3), accept(3, 10), relayAckPending(3), processing(3, 10)},
       commit(3, 10),
       IS::ackPending,
       std::nullopt,
       std::nullopt,
       true,
       {"inbound=(3,10) InboundReplayItemState.processing -> InboundReplayItemState.ackPending "
        "channel=7"}},
      {"relay ack-pending moves accepted items on and clears their reason",
       {preActivate(3), accept(3, 10), retry(3, 10, "live/cache inbound failed retry=1")},
       relayAckPending(3),
       IS::ackPending,
       std::nullopt,
       std::nullopt,
       true,
       {"inbound=(3,10) InboundReplayItemState.accepted -> InboundReplayItemState.ackPending "
        "channel=7",
        "relay=3 RelaySyncState.replaying -> RelaySyncState.ackPending pending=0 inScope=true"}},
      {"committed after its relay was released: dropped",
       {preActivate(3), accept(3, 10), relayReleased(3, "ack through seq=9")},
       commit(3, 10),
       std::nullopt,
       std::nullopt,
       std::nullopt,
       false,
       {"inbound=(3,10) committed after relay release; dropped from replay window",
        "runEpoch completed #1", "run ProcessingRunState.blocked -> ProcessingRunState.idle"}},
      {"cryptographic failure",
       {preActivate(3), accept(3, 10), processing(3, 10)},
       fail(3, 10, Kind::cryptographic),
       IS::failed,
       kCrypto,
       Kind::cryptographic,
       false,
       {std::string("inbound=(3,10) InboundReplayItemState.processing -> "
                    "InboundReplayItemState.failed channel=7 (") +
        kCrypto + ")"}},
      {"local failure",
       {preActivate(3), accept(3, 10), processing(3, 10)},
       fail(3, 10, Kind::local),
       IS::failed,
       kLocal,
       Kind::local,
       false,
       {std::string("inbound=(3,10) InboundReplayItemState.processing -> "
                    "InboundReplayItemState.failed channel=7 (") +
        kLocal + ")"}},
      {"local failure parked while its relay is ack-pending",
       {preActivate(3), accept(3, 10), relayAckPending(3), fail(3, 10, Kind::local)},
       parked(3, 10),
       IS::ackPending,
       "parked in pending box",
       Kind::local,
       true,
       {"inbound=(3,10) InboundReplayItemState.failed -> InboundReplayItemState.ackPending "
        "channel=7 (parked in pending box)"}},
      {"a park report for an item that does not hold changes nothing",
       {preActivate(3), accept(3, 10), fail(3, 10, Kind::cryptographic)},
       parked(3, 10),
       IS::failed,
       kCrypto,
       Kind::cryptographic,
       false,
       {}},
      {"relay offline fails ack-pending items, parked ones too: the relay keeps them",
       {preActivate(3), accept(3, 10), relayAckPending(3), fail(3, 10, Kind::local), parked(3, 10)},
       relayFailed(3),
       IS::failed,
       "relay offline during replay",
       std::nullopt,
       false,
       {"inbound=(3,10) InboundReplayItemState.ackPending -> InboundReplayItemState.failed "
        "channel=7 (relay offline during replay)",
        "relay=3 RelaySyncState.ackPending -> RelaySyncState.failed pending=0 inScope=false "
        "(relay offline during replay)",
        "runEpoch completed #1", "run ProcessingRunState.blocked -> ProcessingRunState.idle"}},
      {"retry puts a failed item back into the window",
       {preActivate(3), accept(3, 10), fail(3, 10, Kind::local)},
       retry(3, 10, "live/cache inbound failed retry=2"),
       IS::accepted,
       "live/cache inbound failed retry=2",
       std::nullopt,
       true,
       {"inbound=(3,10) InboundReplayItemState.failed -> InboundReplayItemState.accepted "
        "channel=7 (live/cache inbound failed retry=2)"}},
      {"released through an acknowledgement",
       {preActivate(3), accept(3, 10), relayAckPending(3)},
       releaseThrough(3, 10),
       std::nullopt,
       std::nullopt,
       std::nullopt,
       false,
       {"inbound=(3,10) InboundReplayItemState.ackPending -> InboundReplayItemState.released "
        "channel=7 (ack through seq=10)",
        "inbound=(3,10) released and dropped from dedup window"}},
      {"re-activation of a failed relay purges its failed items",
       {preActivate(3), accept(3, 10), relayFailed(3)},
       preActivate(3),
       std::nullopt,
       std::nullopt,
       std::nullopt,
       false,
       {"runEpoch started #2 (relay sync pre-activated)",
        "relay=3 purged 1 stale inbound items on re-activation",
        "relay=3 RelaySyncState.failed -> RelaySyncState.replaying pending=0 inScope=true "
        "(relay offline during replay)",
        "run ProcessingRunState.idle -> ProcessingRunState.blocked"}},
      {"re-activation of a replaying relay keeps its failed items",
       {preActivate(3), accept(3, 10), fail(3, 10, Kind::cryptographic)},
       preActivate(3),
       IS::failed,
       kCrypto,
       Kind::cryptographic,
       false,
       {}},
  };
  // The rows all follow this single item, relay 3 and sequence 10.
  const Key key{3, 10};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    checkRow(row.given, row.when, row.lines, [&](C& c) {
      const auto item = c.inboundReplayItem(key);
      // An assertion, so that the check stops when just one side has a value; the dereferences
      // below rely on both being present.
      ASSERT_EQ(item.has_value(), row.state.has_value());
      if (item) {
        EXPECT_EQ(item->state, *row.state);
        EXPECT_EQ(item->lastReason, row.reason);
        EXPECT_EQ(item->failureKind, row.failureKind);
        // Of the recorded states, failed alone lets the same key in again. In the others the
        // message is still on its way, and a second copy has to be turned away as a duplicate.
        EXPECT_EQ(c.canAcceptInboundReplayItem(key), item->state == IS::failed);
      } else {
        // A key without a record counts as new, whether it was never seen or was released and
        // dropped.
        EXPECT_TRUE(c.canAcceptInboundReplayItem(key));
      }
      const auto active = c.snapshot().activeKeys;
      EXPECT_EQ(std::find(active.begin(), active.end(), key) != active.end(), row.active);
    });
  }
}

TEST(ProcProcessingCoordinator, KeysPurgesAndReleasesTouchOnlyTheirRelay) {
  // A key needs a relay and a sequence number, and 0 does not count as a number: 1 is accepted
  // below while 0 yields no key.
  EXPECT_FALSE(C::buildInboundReplayItemKey(3, 0));
  EXPECT_FALSE(C::buildInboundReplayItemKey(std::nullopt, 5));
  EXPECT_FALSE(C::buildInboundReplayItemKey(3, std::nullopt));
  EXPECT_EQ(C::buildInboundReplayItemKey(3, 1), (Key{3, 1}));
  EXPECT_EQ((Key{3, 1042}).toText(), QStringLiteral("(3,1042)"));

  Logged t;
  t.run({preActivate(3), preActivate(4)});
  // Eleven items, one more than the release below reaches, so that its upper end is tested as
  // well.
  for (int64_t seq = 1; seq <= 11; ++seq) t.run({accept(3, seq)});
  // This spreads states over the range: 2 has failed, 5 is processing, 6 is committed and the
  // others stay accepted. Relay 4 gets sequence 2 as well, so a release that looked at the number
  // without the relay would remove it.
  t.run({accept(4, 2), fail(3, 2, Kind::cryptographic), processing(3, 5), commit(3, 6)});
  // The bound is inclusive and the state does not matter: 1 to 10 of relay 3 go, the failed and
  // the processing item among them.
  t.run({releaseThrough(3, 10)});
  const auto snap = t.coordinator.snapshot();
  std::vector<Key> left;
  for (const auto& [key, item] : snap.inboundItems) left.push_back(key);
  // Item 11 lies above the bound and (4,2) belongs to another relay. The expected order is by
  // relay and then by sequence.
  EXPECT_EQ(left, (std::vector<Key>{{3, 11}, {4, 2}}));
  EXPECT_EQ(snap.activeKeys, (std::vector<Key>{{3, 11}, {4, 2}}));
  EXPECT_TRUE(t.coordinator.hasActiveInboundReplayForRelay(4));

  // A released relay that comes back loses its failed items only.
  t.run({fail(4, 2, Kind::cryptographic), accept(4, 3), relayReleased(4, "x")});
  // Coming back after a release purges the failed (4,2), so that it can be delivered anew, but
  // spares the accepted (4,3), whose work is still open.
  t.run({preActivate(4)});
  EXPECT_FALSE(t.coordinator.inboundReplayItemState(Key{4, 2}));
  EXPECT_EQ(t.coordinator.inboundReplayItemState(Key{4, 3}), IS::accepted);
  // The purge is limited to the relay that was activated, so relay 3 keeps its item.
  EXPECT_EQ(t.coordinator.inboundReplayItemState(Key{3, 11}), IS::accepted);
}

// ---- acknowledgement gate --------------------------------------------------------------------

struct GateRow {
  const char* name;
  std::vector<Op> given;
  // Separate from the boundaries: a boundary can exist while the gate is shut, but no row opens
  // the gate without one.
  bool canAck;
  // Maps a relay to the highest sequence that may be acknowledged for it; a relay without such a
  // sequence has no entry.
  std::map<int64_t, int64_t> boundaries;
};

// Relay 3 replayed and its messages wait for the acknowledgement.
std::vector<Op> ackPendingRelay3(std::vector<int64_t> seqs, std::vector<Op> before = {}) {
  // The order matters. Items are stored while the relay still replays, the extra steps follow, and
  // the relay turns ack-pending last, which moves the finished items to ackPending. Steps that
  // have to come after that point are appended with plus.
  std::vector<Op> ops = {preActivate(3)};
  for (int64_t seq : seqs) ops.push_back(stored(3, seq));
  ops.insert(ops.end(), before.begin(), before.end());
  ops.push_back(relayAckPending(3));
  return ops;
}

// The first list is taken by value and extended, so the caller's list is unchanged. The steps of b
// run after those of a.
std::vector<Op> plus(std::vector<Op> a, const std::vector<Op>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(ProcProcessingCoordinator, AcknowledgementGateAndBoundaries) {
  // Shared by several rows: sequence 5 fails locally, either between stored neighbours 4 and 6 or,
  // in the row with two relays, below a stored 6.
  const auto localAt5 = std::vector<Op>{accept(3, 5), fail(3, 5, Kind::local)};
  // A boundary starts at the relay's lowest ack-pending item and climbs while the numbers follow
  // on: {2, 4} stops at 2, and 4, 5, 6, 9 stops at 6. A cryptographic failure at 5 between 4 and 6
  // is such a gap for one round; once 4 is released, the next round starts at 6 and passes it. A
  // local failure at 5 keeps holding, so after 4 is released there is no boundary at all until the
  // item is parked or processed again.
  const std::vector<GateRow> rows = {
      {"empty window", {}, false, {}},
      {"contiguous run 1, 2, 3", ackPendingRelay3({1, 2, 3}), true, {{3, 3}}},
      {"gap after 2", ackPendingRelay3({2, 4}), true, {{3, 2}}},
      {"4, 5, 6, 9 with 7 still processing: boundary 6 but the gate is shut",
       plus(ackPendingRelay3({4, 5, 6, 9}), {accept(3, 7), processing(3, 7)}),
       false,
       {{3, 6}}},
      {"only a committed item: no boundary", {preActivate(3), stored(3, 1)}, false, {}},
      {"pending inbound work", plus(ackPendingRelay3({1}), {workQueued()}), false, {{3, 1}}},
      {"a release request waits",
       plus(ackPendingRelay3({1}), {queueRelease(3, false)}),
       false,
       {{3, 1}}},
      {"a release stage runs",
       plus(ackPendingRelay3({1}), {queueRelease(3, false), beginStage()}),
       false,
       {{3, 1}}},
      {"loop processes inbound messages",
       plus(ackPendingRelay3({1}), {[](C& c) { c.beginInboundProcessing(); }}),
       false,
       {{3, 1}}},
      {"ack-pending and cryptographically failed items, run idle",
       plus(ackPendingRelay3({1, 2}, {accept(3, 3), fail(3, 3, Kind::cryptographic)}),
            {settle(false)}),
       true,
       {{3, 2}}},
      {"cryptographic failure: a gap for one round, then passed",
       plus(ackPendingRelay3({4, 6}, {accept(3, 5), fail(3, 5, Kind::cryptographic)}),
            {releaseThrough(3, 4), relayAckPending(3)}),
       true,
       {{3, 6}}},
      {"local failure not parked: boundary stops below it",
       ackPendingRelay3({4, 6}, localAt5),
       true,
       {{3, 4}}},
      {"local failure not parked: nothing above it is acknowledged",
       plus(ackPendingRelay3({4, 6}, localAt5), {releaseThrough(3, 4), relayAckPending(3)}),
       false,
       {}},
      {"lowest item failed locally: the gate stays shut",
       ackPendingRelay3({5, 6}, {accept(3, 4), fail(3, 4, Kind::local)}),
       false,
       {}},
      {"local failure parked: acknowledged like a stored one",
       plus(ackPendingRelay3({4, 6}, localAt5), {parked(3, 5)}),
       true,
       {{3, 6}}},
      {"local failure processed again: hold ends",
       plus(ackPendingRelay3({4, 6}, localAt5),
            {retry(3, 5, "again"), processing(3, 5), commit(3, 5)}),
       true,
       {{3, 6}}},
      {"a hold on one relay leaves other relays acknowledgeable",
       plus(ackPendingRelay3({6}, localAt5), {preActivate(4), stored(4, 1), relayAckPending(4)}),
       true,
       {{4, 1}}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Logged t;
    t.run(row.given);
    // Five things shut the gate in these rows although a boundary exists: an item still
    // processing, counted inbound work, a waiting release request, a running release stage, and
    // inbound processing in the loop.
    EXPECT_EQ(t.coordinator.canAckPendingReplay(), row.canAck);
    // Compared with the gate shut as well. In the row with 7 still processing, the boundary of 6
    // is known before it may be used.
    EXPECT_EQ(t.coordinator.ackPendingReplayBoundaries(), row.boundaries);
  }
}

TEST(ProcProcessingCoordinator, HeldItemsHoldTheirRelaysPendingAcknowledgement) {
  Logged t;
  // Item 5 fails locally between the stored 4 and 6, so 4 can be acknowledged but 6 cannot.
  t.run(ackPendingRelay3({4, 6}, {accept(3, 5), fail(3, 5, Kind::local)}));
  EXPECT_TRUE(t.coordinator.isRelayAckHeld(3));
  EXPECT_TRUE(t.coordinator.isInboundReplayItemHeld(Key{3, 5}));
  // The hold belongs to the relay of the failed item, and another relay is not affected.
  EXPECT_FALSE(t.coordinator.isRelayAckHeld(4));
  // Relay 3 keeps the run open while the held item keeps later messages in the window.
  t.run({releaseThrough(3, 4), relayAckPending(3), settle(false)});
  // Item 4 is gone and 6 waits behind the held 5. If the run went idle here, the remaining
  // messages would lose the run that is to acknowledge them.
  EXPECT_EQ(t.coordinator.runState(), Run::blocked);
  EXPECT_TRUE(t.coordinator.activeRunEpoch());
  // Parked: the rest goes through and the run settles.
  t.run({parked(3, 5)});
  // Parking ends the hold by moving 5 to ackPending, so 5 and 6 now follow on and the boundary
  // rises to 6.
  EXPECT_FALSE(t.coordinator.isRelayAckHeld(3));
  ASSERT_TRUE(t.coordinator.canAckPendingReplay());
  EXPECT_EQ(t.coordinator.ackPendingReplayBoundaries(), (std::map<int64_t, int64_t>{{3, 6}}));
  // The item stays recognisable as parked although its state is the same as that of a stored one.
  EXPECT_TRUE(t.coordinator.inboundReplayItem(Key{3, 5})->isParked());
  // The first step empties the window and the second takes the relay out of the scope. Together
  // they end the run and its epoch with no further settle call.
  t.run({releaseThrough(3, 6), relayReleased(3, "ack through seq=6")});
  EXPECT_EQ(t.coordinator.runState(), Run::idle);
  EXPECT_FALSE(t.coordinator.activeRunEpoch());
}

// ---- run state and epochs --------------------------------------------------------------------

struct RunRow {
  const char* name;
  std::vector<Op> given;
  Op when;
  // Not tied to the epoch: the run may be idle with an epoch open, as after workQueued, or blocked
  // without one, as with a lone release request.
  Run run;
  std::optional<int64_t> epoch;
  // Raised by workQueued but not by inboundQueued, which starts a run without adding to the count.
  int64_t pendingWork;
  Lines lines;
};

TEST(ProcProcessingCoordinator, RunStatesAndEpochs) {
  // Wrapped as steps so that rows can list them in given. They put the run into processingInbound
  // and retryingOutbound, the two states in which newly queued inbound work is treated
  // differently.
  const auto beginInbound = [](C& c) { c.beginInboundProcessing(); };
  const auto beginRetry = [](C& c) { c.beginOutboundRetry(); };
  // Queued inbound work moves an idle run to ingestingInbound, leaves one that is processing
  // alone, and blocks when a relay replays or an outbound retry is under way. settle(true) stands
  // for more work to do and settle(false) for empty queues. With empty queues the run still ends
  // only if nothing else holds it: a counted message or a key left in the window keeps epoch 1
  // open and the run blocked. A reset ends epoch 1 without restarting the numbering, so the next
  // run is #2.
  const std::vector<RunRow> rows = {
      {"queued inbound starts a run and ingests",
       {},
       inboundQueued(),
       Run::ingestingInbound,
       1,
       0,
       {"runEpoch started #1 (inbound queued)",
        "run ProcessingRunState.idle -> ProcessingRunState.ingestingInbound"}},
      {"queued inbound during a relay barrier is blocked",
       {announce(3, 2)},
       inboundQueued(),
       Run::blocked,
       1,
       0,
       {"runEpoch started #1 (inbound queued)"}},
      {"queued inbound leaves processing in place",
       {inboundQueued(), beginInbound},
       inboundQueued(),
       Run::processingInbound,
       1,
       0,
       {}},
      {"queued inbound during an outbound retry is blocked",
       {inboundQueued(), beginRetry},
       inboundQueued(),
       Run::blocked,
       1,
       0,
       {"run ProcessingRunState.retryingOutbound -> ProcessingRunState.blocked"}},
      {"queued inbound work counts",
       {},
       workQueued(),
       Run::idle,
       1,
       1,
       {"runEpoch started #1 (inbound queued)", "inboundWork queued count=1"}},
      {"more work with nothing blocking keeps processing",
       {inboundQueued(), beginInbound},
       settle(true),
       Run::processingInbound,
       1,
       0,
       {}},
      {"more work from idle ingests",
       {},
       settle(true),
       Run::ingestingInbound,
       std::nullopt,
       0,
       {"run ProcessingRunState.idle -> ProcessingRunState.ingestingInbound"}},
      {"settling ends the run when nothing is left",
       {inboundQueued()},
       settle(false),
       Run::idle,
       std::nullopt,
       0,
       {"runEpoch completed #1",
        "run ProcessingRunState.ingestingInbound -> ProcessingRunState.idle"}},
      {"a counted message keeps an active run blocked",
       {workQueued()},
       settle(false),
       Run::blocked,
       1,
       1,
       {"run ProcessingRunState.idle -> ProcessingRunState.blocked"}},
      {"window keys keep the run open although every queue is empty",
       {preActivate(3), stored(3, 1), relayReleased(3, "x")},
       settle(false),
       Run::blocked,
       1,
       0,
       {}},
      {"a waiting release request blocks",
       {queueRelease(3, false)},
       settle(false),
       Run::blocked,
       std::nullopt,
       0,
       {}},
      {"after a reset the next run takes the next number",
       {accept(3, 1), reset()},
       accept(3, 2),
       Run::idle,
       2,
       0,
       {"runEpoch started #2 (inbound replay accepted)",
        "inbound=(3,2) InboundReplayItemState.accepted -> InboundReplayItemState.accepted "
        "channel=7"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    checkRow(row.given, row.when, row.lines, [&](C& c) {
      EXPECT_EQ(c.runState(), row.run);
      // Both sides are optional, so a row without a number demands that no epoch is open.
      EXPECT_EQ(c.activeRunEpoch(), row.epoch);
      EXPECT_EQ(c.pendingInboundWorkCount(), row.pendingWork);
    });
  }
}

TEST(ProcProcessingCoordinator, LostWorkCountsAreRepaired) {
  // A counted message keeps an active run blocked rather than being reset.
  Logged t;
  // Settling with empty queues takes the run from retryingOutbound to blocked and leaves the count
  // of 1 alone, because the message it stands for may still arrive.
  t.run({workQueued(), [](C& c) { c.beginOutboundRetry(); }, settle(false)});
  EXPECT_EQ(t.coordinator.pendingInboundWorkCount(), 1);  // the run was active
  EXPECT_EQ(t.coordinator.runState(), Run::blocked);
  // reconcile: released relay's stored items leave the window, then the count goes.
  t.run({preActivate(3), stored(3, 1), relayReleased(3, "ack through seq=0")});
  // The call has two effects, checked in order: the committed item of the released relay leaves
  // the window, and with no unfinished item left to explain the count of 1, the count is reset
  // with a warning. The inner expectation covers the return value, which is true when a reset took
  // place.
  EXPECT_EQ(t.linesOf([](C& c) {
    EXPECT_TRUE(c.reconcileStalePendingInboundWork(QStringLiteral("status callback")));
  }),
            (Lines{"inbound=(3,1) dropped from replay window after relay release",
                   "WARNING: pendingInboundWorkCount=1 with no unready replay items; resetting "
                   "to 0 (status callback)"}));
  EXPECT_EQ(t.coordinator.pendingInboundWorkCount(), 0);
  // The count is already 0, so there is nothing to repair and the answer is false.
  EXPECT_FALSE(t.coordinator.reconcileStalePendingInboundWork(QStringLiteral("again")));

  // An unfinished item explains the count: nothing is reset.
  Logged u;
  // The accepted item has not finished processing and so accounts for the counted message.
  // Resetting here would let the run end with work still open.
  u.run({workQueued(), accept(3, 1)});
  EXPECT_FALSE(u.coordinator.reconcileStalePendingInboundWork(QStringLiteral("x")));
  EXPECT_EQ(u.coordinator.pendingInboundWorkCount(), 1);
}

}  // namespace
