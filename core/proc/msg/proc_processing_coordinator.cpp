/*
 * Tracks replayed inbound messages in two linked tables: `inboundItems_` holds the state of a
 * message, `activeKeys_` the window of messages that keep a run open. Relay sync changes move the
 * items of that relay along, and an item leaves both tables once an acknowledgement covers it.
 * `settleRun` reads the window, the relay barrier, the work count and the release tables to choose
 * between blocked, ingesting and idle, and going idle closes the run epoch. The acknowledgement
 * gate reads the same tables to find how far each relay may be acknowledged.
 */
#include "core/proc/msg/proc_processing_coordinator.h"

#include <algorithm>
#include <utility>

namespace {

using ItemState = InboundReplayItemState;

QString reasonSuffix(const std::optional<QString>& reason) {
  return reason ? QStringLiteral(" (%1)").arg(*reason) : QString();
}

QString qBoolText(bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); }

// A relay in one of these states is a barrier: `settleRun` stays at blocked and the run epoch
// stays open. Failed, released and idle relays hold nothing back.
bool isSyncingState(RelaySyncState state) {
  return state == RelaySyncState::replaying || state == RelaySyncState::draining ||
         state == RelaySyncState::ackPending;
}

// Committed counts as unfinished although the message is stored, because its relay has not moved
// on to ack-pending yet. A single such item in the window shuts `canAckPendingReplay`.
bool isUnfinishedState(ItemState state) {
  return state == ItemState::accepted || state == ItemState::processing ||
         state == ItemState::committed;
}

const QString kRelayOffline = QStringLiteral("relay offline during replay");

}  // namespace

ProcProcessingCoordinator::ProcProcessingCoordinator(ProcLogSink log) : log_(std::move(log)) {}

ProcLogSink ProcProcessingCoordinator::engineLogSink() {
  return qlogInfoSink(QStringLiteral("[PFSM] "));
}

void ProcProcessingCoordinator::log(const QString& line) const {
  if (log_) log_(line);
}

// ---------------------------------------------------------------------------------------------
// lifecycle

void ProcProcessingCoordinator::transitionLifecycle(ProcessingLifecycleState state,
                                                    std::optional<QString> reason) {
  const auto old = lifecycleState_;
  if (state == old) return;
  const QString move =
      enumText(old) + QStringLiteral(" -> ") + enumText(state) + reasonSuffix(reason);
  // The check only chooses whether a warning is logged; the move below happens either way.
  if (!isExpectedLifecycleTransition(old, state)) {
    log(QStringLiteral("lifecycle WARNING: invalid transition ") + move);
  }
  lifecycleState_ = state;
  log(QStringLiteral("lifecycle ") + move);
}

bool ProcProcessingCoordinator::isProcessingPaused() const {
  return lifecycleState_ == ProcessingLifecycleState::suspendPreparing ||
         lifecycleState_ == ProcessingLifecycleState::suspended ||
         lifecycleState_ == ProcessingLifecycleState::shuttingDown;
}

// ---------------------------------------------------------------------------------------------
// run state and epochs

void ProcProcessingCoordinator::setRunState(ProcessingRunState state) {
  if (state == runState_) return;
  const auto old = std::exchange(runState_, state);
  log(QStringLiteral("run %1 -> %2").arg(enumText(old), enumText(state)));
}

// Triggers that arrive while an epoch is open share its number. The first run gets 1, and 2 is
// handed out only after run 1 has completed.
void ProcProcessingCoordinator::ensureRunActive(const QString& reason) {
  if (activeRunEpoch_) return;
  activeRunEpoch_ = nextRunEpoch_++;
  log(QStringLiteral("runEpoch started #%1 (%2)").arg(*activeRunEpoch_).arg(reason));
}

// Tests only the window and the relay barrier. `settleRun` has already ruled out counted work and
// waiting releases when it calls this.
void ProcProcessingCoordinator::finishRunIfIdle() {
  if (!activeRunEpoch_ || !activeKeys_.empty() || hasActiveRelayBarrier()) return;
  const int64_t epoch = *activeRunEpoch_;
  activeRunEpoch_.reset();
  log(QStringLiteral("runEpoch completed #%1").arg(epoch));
}

void ProcProcessingCoordinator::beginInboundProcessing() {
  setRunState(ProcessingRunState::processingInbound);
}

void ProcProcessingCoordinator::beginOutboundRetry() {
  setRunState(ProcessingRunState::retryingOutbound);
}

void ProcProcessingCoordinator::beginOutboundRelease() {
  setRunState(ProcessingRunState::releasingOutbound);
}

// Sets the run state only; the work itself is counted by `noteInboundWorkQueued`. A loop already
// processing inbound messages keeps its state, while an outbound stage or a syncing relay turns
// the run to blocked.
void ProcProcessingCoordinator::noteInboundQueued() {
  ensureRunActive(QStringLiteral("inbound queued"));
  if (runState_ == ProcessingRunState::processingInbound) return;
  if (runState_ == ProcessingRunState::releasingOutbound ||
      runState_ == ProcessingRunState::retryingOutbound || hasActiveRelayBarrier()) {
    setRunState(ProcessingRunState::blocked);
  } else {
    setRunState(ProcessingRunState::ingestingInbound);
  }
}

void ProcProcessingCoordinator::noteInboundWorkQueued(const QString& reason) {
  ensureRunActive(reason);
  ++pendingInboundWorkCount_;
  log(QStringLiteral("inboundWork queued count=%1").arg(pendingInboundWorkCount_));
}

// A completion without a matching queued call leaves the count at 0 instead of going negative.
// Reaching 0 does not change the run state; that takes a later `settleRun`.
void ProcProcessingCoordinator::noteInboundWorkCompleted(const QString& reason) {
  if (pendingInboundWorkCount_ > 0) --pendingInboundWorkCount_;
  log(QStringLiteral("inboundWork complete count=%1 (%2)")
          .arg(pendingInboundWorkCount_)
          .arg(reason));
}

// Example: relay 7 is released, its item 3 is still committed and the count is 1. The key is
// dropped, no unfinished item remains, the count goes to 0 and the result is true. The run state
// is not settled here.
bool ProcProcessingCoordinator::reconcileStalePendingInboundWork(const QString& reason) {
  // The body erases from the set being listed, so the loop depends on `values()` giving a separate
  // list.
  for (const Key& key : activeKeys_.values()) {
    const auto* item = inboundItems_.find(key);
    if (!item || !isRelayReleased(key.relayDbid)) continue;
    // Still being worked on: storing it later ends in `settleStoredItem`, which drops it for a
    // released relay.
    if (item->state == ItemState::accepted || item->state == ItemState::processing) continue;
    dropItem(key);
    log(QStringLiteral("inbound=%1 dropped from replay window after relay release")
            .arg(key.toText()));
  }
  if (pendingInboundWorkCount_ == 0) return false;
  // One unfinished item of any relay is enough to explain the count. A window key without an item
  // explains nothing.
  for (const Key& key : activeKeys_.values()) {
    if (isUnfinished(key)) return false;
  }
  log(QStringLiteral("WARNING: pendingInboundWorkCount=%1 with no unready replay items; "
                     "resetting to 0 (%2)")
          .arg(pendingInboundWorkCount_)
          .arg(reason));
  pendingInboundWorkCount_ = 0;
  return true;
}

// The order of the tests matters: whatever still holds the run is checked before `hasMoreWork`, so
// queued messages cannot lift a block, and idle is reached only when nothing is left.
void ProcProcessingCoordinator::settleRun(bool hasMoreWork) {
  if (hasActiveRelayBarrier() || !activeKeys_.empty()) {
    setRunState(ProcessingRunState::blocked);
    return;
  }
  if (pendingInboundWorkCount_ > 0) {
    // While an epoch is open the count is believed and the run stays blocked, even if no item
    // backs it; `reconcileStalePendingInboundWork` is what clears such a count. Without an epoch
    // and without more work it is a leftover and is reset below.
    if (hasMoreWork || activeRunEpoch_) {
      setRunState(ProcessingRunState::blocked);
      return;
    }
    log(QStringLiteral("WARNING: pendingInboundWorkCount=%1 but no active relay sync, inbound "
                       "keys, or run \u2014 resetting to 0")
            .arg(pendingInboundWorkCount_));
    pendingInboundWorkCount_ = 0;
  }
  if (!releaseReady_.empty() || !releaseActive_.empty()) {
    setRunState(ProcessingRunState::blocked);
    return;
  }
  // Processing is not turned back into ingesting, so calling this in the middle of a processing
  // pass leaves the state alone.
  if (hasMoreWork) {
    if (runState_ != ProcessingRunState::processingInbound) {
      setRunState(ProcessingRunState::ingestingInbound);
    }
    return;
  }
  // The window is empty and no relay syncs at this point, so an open epoch ends here. The next
  // work gets a new number.
  finishRunIfIdle();
  setRunState(ProcessingRunState::idle);
}

// ---------------------------------------------------------------------------------------------
// relay sync

std::optional<RelaySyncState> ProcProcessingCoordinator::relayState(int64_t relayDbid) const {
  const auto* snapshot = relayStates_.find(relayDbid);
  return snapshot ? std::optional(snapshot->state) : std::nullopt;
}

// Single place where a relay's snapshot is written. The first entry for a relay counts as a change
// even if it equals the default snapshot, while a repeated report with the same values writes no
// log line.
void ProcProcessingCoordinator::updateRelayState(int64_t relayDbid, RelaySyncState state,
                                                 bool inScope, int64_t count, bool clearReason,
                                                 std::optional<QString> lastReason) {
  const auto* old = relayStates_.find(relayDbid);
  RelaySyncSnapshot base;
  if (old) {
    base = *old;
  } else {
    base.relayDbid = relayDbid;
  }
  const RelaySyncSnapshot next =
      base.copyWith(state, inScope, count, std::move(lastReason), clearReason);
  // Compared before `put`, since `old` points into the map that is about to be overwritten.
  const bool changed = !old || !(*old == next);
  relayStates_.put(relayDbid, next);
  if (!changed) return;
  log(QStringLiteral("relay=%1 %2 -> %3 pending=%4 inScope=%5")
          .arg(relayDbid)
          .arg(enumText(base.state), enumText(state))
          .arg(count)
          .arg(qBoolText(inScope)) +
      reasonSuffix(next.lastReason));
}

// Raises the barrier before the relay has told how much it retained: the state is replaying with a
// pending count of 0. If the relay then reports 0, `updateRelayPendingCount` releases it as having
// nothing to replay.
void ProcProcessingCoordinator::preActivateRelaySync(int64_t relayDbid) {
  ensureRunActive(QStringLiteral("relay sync pre-activated"));
  const auto state = relayState(relayDbid);
  // Only a relay whose last sync is over is purged. Leftover released items would make
  // `canAcceptInboundReplayItem` refuse the same sequences, and locally failed ones would go on
  // holding acknowledgements. Items in other states are kept.
  if (state == RelaySyncState::failed || state == RelaySyncState::released) {
    int purged = 0;
    for (const auto& [key, item] : inboundItems_.entries()) {
      if (key.relayDbid != relayDbid) continue;
      if (item.state != ItemState::failed && item.state != ItemState::released) continue;
      dropItem(key);
      ++purged;
    }
    if (purged > 0) {
      log(QStringLiteral("relay=%1 purged %2 stale inbound items on re-activation")
              .arg(relayDbid)
              .arg(purged));
    }
  }
  relayScope_.insert(relayDbid);
  updateRelayState(relayDbid, RelaySyncState::replaying, true, 0);
  setRunState(ProcessingRunState::blocked);
}

// A zero means different things depending on the stored count. Reports of 5 and then 0 lead to
// draining and return true, because an announced replay ended. A zero with no earlier positive
// count releases the relay and returns false.
bool ProcProcessingCoordinator::updateRelayPendingCount(int64_t relayDbid, int64_t count) {
  if (count >= 1) {
    relayScope_.insert(relayDbid);
    updateRelayState(relayDbid, RelaySyncState::replaying, true, count, /*clearReason=*/true);
    setRunState(ProcessingRunState::blocked);
    return false;
  }
  // Draining stores a count of 0, so the stored count is what tells the end of an announced replay
  // from a relay that had none.
  const auto* snapshot = relayStates_.find(relayDbid);
  if (snapshot && snapshot->pendingCount > 0) {
    updateRelayState(relayDbid, RelaySyncState::draining, true, 0);
    setRunState(ProcessingRunState::blocked);
    return true;
  }
  relayScope_.erase(relayDbid);
  updateRelayState(relayDbid, RelaySyncState::released, false, 0, false,
                   QStringLiteral("no pending replay"));
  settleRun(false);
  return false;
}

// Failed items are not in the list, so a local failure goes on holding acknowledgements. Messages
// stored after this call join directly as ack-pending through `settleStoredItem`.
void ProcProcessingCoordinator::markRelayAckPending(int64_t relayDbid) {
  markInboundReplayItemsForRelay(relayDbid,
                                 {ItemState::accepted, ItemState::processing, ItemState::committed},
                                 ItemState::ackPending);
  updateRelayState(relayDbid, RelaySyncState::ackPending, true, 0);
  setRunState(ProcessingRunState::blocked);
}

// Items in progress become failed, leave the window and may be accepted again when the relay
// replays them. An item that had already failed locally is not matched and keeps its hold until
// the relay is re-activated or reset.
void ProcProcessingCoordinator::markRelayFailed(int64_t relayDbid) {
  markInboundReplayItemsForRelay(
      relayDbid,
      {ItemState::accepted, ItemState::processing, ItemState::committed, ItemState::ackPending},
      ItemState::failed, kRelayOffline);
  relayScope_.erase(relayDbid);
  updateRelayState(relayDbid, RelaySyncState::failed, false, 0, false, kRelayOffline);
  settleRun(false);
}

// Leaves the relay's items alone, so keys still in the window keep the run blocked. They go when
// their message is stored, or through `reconcileStalePendingInboundWork`.
void ProcProcessingCoordinator::markRelayReleased(int64_t relayDbid, const QString& reason) {
  relayScope_.erase(relayDbid);
  updateRelayState(relayDbid, RelaySyncState::released, false, 0, false, reason);
  settleRun(false);
}

bool ProcProcessingCoordinator::isRelaySyncActive(int64_t relayDbid) const {
  const auto state = relayState(relayDbid);
  return state && isSyncingState(*state);
}

bool ProcProcessingCoordinator::isRelayReleased(int64_t relayDbid) const {
  return relayState(relayDbid) == RelaySyncState::released;
}

std::vector<int64_t> ProcProcessingCoordinator::syncingRelayDbids() const {
  std::vector<int64_t> out;
  relayStates_.forEach([&](int64_t relayDbid, const RelaySyncSnapshot& snapshot) {
    if (isSyncingState(snapshot.state)) out.push_back(relayDbid);
  });
  return out;
}

void ProcProcessingCoordinator::resetRelaySyncState() {
  // The relays stay in the table and are set to idle below; only items, window and release work
  // are discarded.
  const std::vector<int64_t> relays = relayStates_.keys();
  relayScope_.clear();
  releaseReady_.clear();
  releaseActive_.clear();
  releaseStagePending_.clear();
  blockedChannels_.clear();
  activeKeys_.clear();
  inboundItems_.clear();
  pendingInboundWorkCount_ = 0;
  for (int64_t relayDbid : relays) {
    updateRelayState(relayDbid, RelaySyncState::idle, false, 0, false,
                     QStringLiteral("suspend drain"));
  }
  // With every table emptied and no relay syncing, this closes an open epoch and sets the run to
  // idle. The count had to be zeroed first, or it would keep the run blocked.
  settleRun(false);
}

// ---------------------------------------------------------------------------------------------
// replay items

std::optional<InboundReplayItemKey> ProcProcessingCoordinator::buildInboundReplayItemKey(
    std::optional<int64_t> relayDbid, std::optional<int64_t> relaySequence) {
  // Sequences start at 1. A message without a relay, without a sequence or with 0 gets no key and
  // so is not tracked as a replay item.
  if (!relayDbid || !relaySequence || *relaySequence < 1) return std::nullopt;
  return Key{*relayDbid, *relaySequence};
}

// Writes an item's state but never touches the window: callers add or remove the key in
// `activeKeys_` themselves, and forgetting that leaves the two tables out of step.
void ProcProcessingCoordinator::updateInboundReplayItem(
    const Key& key, InboundReplayItemState state, int64_t channelDbid,
    std::optional<QString> reason, std::optional<InboundReplayFailureKind> failureKind) {
  const auto* old = inboundItems_.find(key);
  InboundReplayItemSnapshot base;
  if (old) {
    base = *old;
  } else {
    base.key = key;
    base.channelDbid = channelDbid;
  }
  const InboundReplayItemSnapshot next =
      base.copyWith(state, channelDbid, std::move(reason), failureKind);
  const bool changed = !old || !(*old == next);
  inboundItems_.put(key, next);
  if (!changed) return;
  log(QStringLiteral("inbound=%1 %2 -> %3 channel=%4")
          .arg(key.toText(), enumText(base.state), enumText(state))
          .arg(channelDbid) +
      reasonSuffix(next.lastReason));
}

void ProcProcessingCoordinator::markInboundReplayItemsForRelay(
    int64_t relayDbid, std::initializer_list<InboundReplayItemState> from,
    InboundReplayItemState to, std::optional<QString> reason) {
  // Collected first, because updating an item writes to the map that is being walked.
  std::vector<InboundReplayItemSnapshot> matching;
  inboundItems_.forEach([&](const Key& key, const InboundReplayItemSnapshot& item) {
    if (key.relayDbid != relayDbid) return;
    if (std::find(from.begin(), from.end(), item.state) != from.end()) matching.push_back(item);
  });
  for (const auto& item : matching) {
    if (to == ItemState::failed || to == ItemState::released) activeKeys_.erase(item.key);
    // A relay that went offline keeps its unacknowledged messages, so nothing is held for
    // them; a parked item that becomes ack-pending stays marked as parked.
    const auto kind = to == ItemState::failed ? std::nullopt : item.failureKind;
    updateInboundReplayItem(item.key, to, item.channelDbid, reason, kind);
  }
}

// An item in any other state marks the message as a duplicate delivery. Acknowledged items are
// erased, so a later copy of the same sequence counts as new again.
bool ProcProcessingCoordinator::canAcceptInboundReplayItem(const Key& key) const {
  const auto* item = inboundItems_.find(key);
  return !item || item->state == ItemState::failed;
}

// Accepting puts the key into the window, and from then on the item blocks the run until it fails,
// is dropped or is acknowledged. `noteInboundReplayProcessing` only changes the state.
void ProcProcessingCoordinator::noteInboundReplayAccepted(const Key& key, int64_t channelDbid) {
  ensureRunActive(QStringLiteral("inbound replay accepted"));
  activeKeys_.insert(key);
  updateInboundReplayItem(key, ItemState::accepted, channelDbid);
}

void ProcProcessingCoordinator::noteInboundReplayProcessing(const Key& key, int64_t channelDbid) {
  updateInboundReplayItem(key, ItemState::processing, channelDbid);
}

void ProcProcessingCoordinator::settleStoredItem(
    const Key& key, int64_t channelDbid, std::optional<QString> reason,
    std::optional<InboundReplayFailureKind> failureKind) {
  // Nothing is left to acknowledge on a released relay. The dropped key may have been the last one
  // holding the run, so the run is settled again.
  if (isRelayReleased(key.relayDbid)) {
    dropItem(key);
    log(QStringLiteral("inbound=%1 committed after relay release; dropped from replay window")
            .arg(key.toText()));
    settleRun(false);
    return;
  }
  // Normally the item waits as committed until `markRelayAckPending` moves it. If the relay is
  // already past that point, the item must join at once, because no later call would pick it up.
  const auto state = relayState(key.relayDbid) == RelaySyncState::ackPending ? ItemState::ackPending
                                                                             : ItemState::committed;
  updateInboundReplayItem(key, state, channelDbid, std::move(reason), failureKind);
}

void ProcProcessingCoordinator::noteInboundReplayCommitted(const Key& key, int64_t channelDbid) {
  settleStoredItem(key, channelDbid, std::nullopt, std::nullopt);
}

// The key leaves the window, so the run can go on, but the item stays in the table. There it
// allows a new attempt and, for a local failure, holds the relay's acknowledgements.
void ProcProcessingCoordinator::noteInboundReplayFailed(const Key& key, int64_t channelDbid,
                                                        InboundReplayFailureKind kind) {
  activeKeys_.erase(key);
  const QString reason = kind == InboundReplayFailureKind::local
                             ? QStringLiteral(
                                   "processing failed before commit; local failure, "
                                   "acknowledgement held until parked")
                             : QStringLiteral("processing failed before commit");
  updateInboundReplayItem(key, ItemState::failed, channelDbid, reason, kind);
}

void ProcProcessingCoordinator::noteInboundReplayParked(const Key& key, int64_t channelDbid) {
  if (!isInboundReplayItemHeld(key)) return;
  // Back in the window so that it counts in its relay's contiguous run like a stored message.
  if (isRelaySyncActive(key.relayDbid)) activeKeys_.insert(key);
  // The kind stays local to show that the message was parked; the hold ends because the state is
  // no longer failed. For a failed or idle relay the key was not put back, so the item does not
  // block the run.
  settleStoredItem(key, channelDbid, QStringLiteral("parked in pending box"),
                   InboundReplayFailureKind::local);
}

// Returning to the window as accepted makes the item unfinished again, so the acknowledgement gate
// waits for the outcome of the retry.
void ProcProcessingCoordinator::noteInboundReplayRetryScheduled(const Key& key, int64_t channelDbid,
                                                                const QString& reason) {
  activeKeys_.insert(key);
  updateInboundReplayItem(key, ItemState::accepted, channelDbid, reason);
}

std::optional<InboundReplayItemState> ProcProcessingCoordinator::inboundReplayItemState(
    const Key& key) const {
  const auto* item = inboundItems_.find(key);
  return item ? std::optional(item->state) : std::nullopt;
}

std::optional<InboundReplayItemSnapshot> ProcProcessingCoordinator::inboundReplayItem(
    const Key& key) const {
  const auto* item = inboundItems_.find(key);
  return item ? std::optional(*item) : std::nullopt;
}

bool ProcProcessingCoordinator::isInboundReplayItemHeld(const Key& key) const {
  const auto* item = inboundItems_.find(key);
  return item && item->holdsAcknowledgement();
}

bool ProcProcessingCoordinator::isRelayAckHeld(int64_t relayDbid) const {
  return lowestHeldSequence(relayDbid).has_value();
}

// Searches the item table and not the window, because `noteInboundReplayFailed` has taken failed
// keys out of the window.
std::optional<int64_t> ProcProcessingCoordinator::lowestHeldSequence(int64_t relayDbid) const {
  std::optional<int64_t> lowest;
  inboundItems_.forEach([&](const Key& key, const InboundReplayItemSnapshot& item) {
    if (key.relayDbid != relayDbid || !item.holdsAcknowledgement()) return;
    if (!lowest || key.relaySequence < *lowest) lowest = key.relaySequence;
  });
  return lowest;
}

bool ProcProcessingCoordinator::isUnfinished(const Key& key) const {
  const auto* item = inboundItems_.find(key);
  return item && isUnfinishedState(item->state);
}

bool ProcProcessingCoordinator::hasActiveInboundReplayForRelay(int64_t relayDbid) const {
  for (const Key& key : activeKeys_.values()) {
    if (key.relayDbid == relayDbid) return true;
  }
  return false;
}

// Both tables must lose the key: one left alone in the window would keep `settleRun` at blocked
// with no item to explain it.
void ProcProcessingCoordinator::dropItem(const Key& key) {
  activeKeys_.erase(key);
  inboundItems_.erase(key);
}

// The bound is inclusive and the item's state does not matter. Through sequence 5, items 3 and 5
// go while 6 stays. The run is not settled here, so a caller that empties the window has to do
// that.
void ProcProcessingCoordinator::releaseInboundReplayItemsThrough(int64_t relayDbid,
                                                                 int64_t sequence) {
  const auto covered = [&](const Key& key) {
    return key.relayDbid == relayDbid && key.relaySequence <= sequence;
  };
  // Keys without an item would be missed by the loop over the items below.
  for (const Key& key : activeKeys_.values()) {
    if (covered(key) && !inboundItems_.contains(key)) activeKeys_.erase(key);
  }
  const QString reason = QStringLiteral("ack through seq=%1").arg(sequence);
  for (const auto& [key, item] : inboundItems_.entries()) {
    if (!covered(key)) continue;
    activeKeys_.erase(key);
    // The released state lasts only until the erase below; it is set so that the log shows the
    // item's last transition.
    updateInboundReplayItem(key, ItemState::released, item.channelDbid, reason, item.failureKind);
    inboundItems_.erase(key);
    log(QStringLiteral("inbound=%1 released and dropped from dedup window").arg(key.toText()));
  }
}

// Unlike `releaseInboundReplayItemsThrough` this needs no sequence bound, since old and new
// numbers cannot be compared. Window keys without an item are removed too but are not part of the
// returned count.
int ProcProcessingCoordinator::forgetInboundReplayItemsOfRelay(int64_t relayDbid) {
  int dropped = 0;
  for (const Key& key : activeKeys_.values()) {
    if (key.relayDbid == relayDbid && !inboundItems_.contains(key)) activeKeys_.erase(key);
  }
  for (const auto& [key, item] : inboundItems_.entries()) {
    if (key.relayDbid != relayDbid) continue;
    dropItem(key);
    ++dropped;
  }
  if (dropped > 0) {
    log(QStringLiteral("relay=%1 numbers anew; dropped %2 inbound items of its old numbering")
            .arg(relayDbid)
            .arg(dropped));
  }
  return dropped;
}

// ---------------------------------------------------------------------------------------------
// acknowledgement gate

std::map<int64_t, int64_t> ProcProcessingCoordinator::ackPendingReplayBoundaries() const {
  // Example: a relay has 4, 5 and 7 ack-pending. The run 4, 5 ends at the gap, so the boundary is
  // 5. If 5 had failed locally and was held, only 4 would remain and the boundary would be 4.
  std::map<int64_t, std::vector<int64_t>> sequences;
  std::map<int64_t, std::optional<int64_t>> floors;
  for (const Key& key : activeKeys_.values()) {
    const auto* item = inboundItems_.find(key);
    if (!item || item->state != ItemState::ackPending) continue;
    // The floor is looked up once per relay, as finding it scans the whole item table. An empty
    // floor is stored as well and means that nothing is held.
    auto floor = floors.find(key.relayDbid);
    if (floor == floors.end()) {
      floor = floors.emplace(key.relayDbid, lowestHeldSequence(key.relayDbid)).first;
    }
    // Nothing at or above a message that failed locally and is not parked yet.
    if (floor->second && key.relaySequence >= *floor->second) continue;
    sequences[key.relayDbid].push_back(key.relaySequence);
  }
  std::map<int64_t, int64_t> boundaries;
  for (auto& [relayDbid, seqs] : sequences) {
    // The window is in order of insertion, and a retried or parked message can enter behind higher
    // sequences.
    std::sort(seqs.begin(), seqs.end());
    int64_t boundary = seqs.front();
    for (int64_t seq : seqs) {
      // The first sequence equals the boundary it started, hence the equality test. The run begins
      // at the lowest ack-pending sequence in the window, whatever its number.
      if (seq != boundary && seq != boundary + 1) break;
      boundary = seq;
    }
    boundaries.emplace(relayDbid, boundary);
  }
  return boundaries;
}

// One gate for all relays: an unfinished item of one relay also keeps the others from being
// acknowledged.
bool ProcProcessingCoordinator::canAckPendingReplay() const {
  for (const Key& key : activeKeys_.values()) {
    if (isUnfinished(key)) return false;
  }
  // Counted work may not have an item in the window yet, so the loop above alone would not see it.
  if (pendingInboundWorkCount_ != 0 || !releaseReady_.empty() || !releaseActive_.empty()) {
    return false;
  }
  if (runState_ == ProcessingRunState::ingestingInbound ||
      runState_ == ProcessingRunState::processingInbound) {
    return false;
  }
  // With nothing acknowledgeable below a held message, the gate stays shut: otherwise the
  // engine would fall back to each relay's whole pending acknowledgement.
  return !ackPendingReplayBoundaries().empty();
}

// ---------------------------------------------------------------------------------------------
// channel blocks and snapshot

void ProcProcessingCoordinator::noteChannelBlocked(int64_t channelDbid, ChannelBlockReason reason) {
  // One reason is kept per channel; a later block replaces the earlier one.
  blockedChannels_.put(channelDbid, reason);
}

void ProcProcessingCoordinator::clearChannelBlock(int64_t channelDbid) {
  blockedChannels_.erase(channelDbid);
}

// The deferred release tables are not included, so a run can show as blocked here with nothing in
// the snapshot to explain it.
ProcProcessingCoordinatorSnapshot ProcProcessingCoordinator::snapshot() const {
  ProcProcessingCoordinatorSnapshot out;
  out.lifecycleState = lifecycleState_;
  out.runState = runState_;
  out.activeRunEpoch = activeRunEpoch_;
  out.pendingInboundWorkCount = pendingInboundWorkCount_;
  out.relayStates = relayStates_.entries();
  out.inboundItems = inboundItems_.entries();
  out.activeKeys = activeKeys_.values();
  out.blockedChannels = blockedChannels_.entries();
  out.relayScope = relayScope_.values();
  return out;
}
