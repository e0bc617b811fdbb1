// The message engine's bookkeeping of processing runs: which relays replay the messages they
// retained (relay sync), where each replayed inbound message stands between its arrival and
// the relay's acknowledgement, whether acknowledgements may be sent now, the run state and
// run epoch of the loop, the lifecycle state, and the deferred release of outbound messages
// that were held back while their relays synced.
//
// A synchronous state machine: no input or output, no waiting, no exceptions. Every change is
// written as one line to the log sink (the engine's prefixes "[PFSM] "). Nothing is persisted:
// after a restart every relay starts without a sync state. Used on the background worker's
// thread only.
//
// Acknowledgement and local failures: an inbound message that failed for good is passed by
// the acknowledgement only when the failure was cryptographic. A local failure holds every
// acknowledgement of its relay at or above its sequence until the message is parked in the
// pending box (`noteInboundReplayParked`, after which it is acknowledged like a stored one),
// processed again, or dropped with its relay's sync (re-activation, reset).
#pragma once

#include <QtCore/QString>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <optional>
#include <vector>

#include "core/proc/msg/deferred_outbound_release_request.h"
#include "core/proc/msg/inbound_replay_item_key.h"
#include "core/proc/msg/inbound_replay_item_snapshot.h"
#include "core/proc/msg/insertion_ordered_map.h"
#include "core/proc/msg/proc_log_sink.h"
#include "core/proc/msg/proc_processing_coordinator_snapshot.h"
#include "core/proc/msg/processing_states.h"
#include "core/proc/msg/relay_sync_snapshot.h"

class ProcProcessingCoordinator {
 public:
  using Key = InboundReplayItemKey;

  explicit ProcProcessingCoordinator(ProcLogSink log);
  // The sink the engine gives: "[PFSM] " and the line at info level.
  static ProcLogSink engineLogSink();

  // ---- lifecycle
  ProcessingLifecycleState lifecycleState() const { return lifecycleState_; }
  // Unexpected moves are logged as a warning and still carried out; a move to the current
  // state does nothing.
  void transitionLifecycle(ProcessingLifecycleState state,
                           std::optional<QString> reason = std::nullopt);
  // suspendPreparing, suspended, shuttingDown: the loop neither starts nor runs.
  bool isProcessingPaused() const;

  // ---- run state and epochs
  ProcessingRunState runState() const { return runState_; }
  std::optional<int64_t> activeRunEpoch() const { return activeRunEpoch_; }
  int64_t pendingInboundWorkCount() const { return pendingInboundWorkCount_; }
  void beginInboundProcessing();
  void beginOutboundRetry();
  void beginOutboundRelease();
  void noteInboundQueued();
  void noteInboundWorkQueued(const QString& reason = QStringLiteral("inbound queued"));
  void noteInboundWorkCompleted(const QString& reason);
  // Drops window keys of released relays that wait for nothing, and resets a pending work
  // count that no unfinished item explains. True when the count was reset.
  bool reconcileStalePendingInboundWork(const QString& reason);
  // `hasMoreWork`: the loop still has queued messages, pending stores or ready release
  // requests; every other caller passes false.
  void settleRun(bool hasMoreWork);

  // ---- relay sync
  void preActivateRelaySync(int64_t relayDbid);
  // True when the relay went to `draining` (an announced replay ended).
  bool updateRelayPendingCount(int64_t relayDbid, int64_t count);
  void markRelayAckPending(int64_t relayDbid);
  void markRelayFailed(int64_t relayDbid);
  void markRelayReleased(int64_t relayDbid, const QString& reason);
  bool isRelaySyncActive(int64_t relayDbid) const;
  bool isRelayReleased(int64_t relayDbid) const;
  // Relays in replaying, draining or ackPending, in the order they were first seen.
  std::vector<int64_t> syncingRelayDbids() const;
  bool hasActiveRelayBarrier() const { return !syncingRelayDbids().empty(); }
  // The suspend drain's reset: every relay idle, no item, no window, no release work.
  void resetRelaySyncState();

  // ---- replay items
  static std::optional<Key> buildInboundReplayItemKey(std::optional<int64_t> relayDbid,
                                                      std::optional<int64_t> relaySequence);
  // No item yet, or a failed one.
  bool canAcceptInboundReplayItem(const Key& key) const;
  void noteInboundReplayAccepted(const Key& key, int64_t channelDbid);
  void noteInboundReplayProcessing(const Key& key, int64_t channelDbid);
  void noteInboundReplayCommitted(const Key& key, int64_t channelDbid);
  void noteInboundReplayFailed(const Key& key, int64_t channelDbid, InboundReplayFailureKind kind);
  // The message of an item that failed locally now waits in the pending box: it is
  // acknowledged like a stored one from here on. Ignored unless the item holds.
  void noteInboundReplayParked(const Key& key, int64_t channelDbid);
  void noteInboundReplayRetryScheduled(const Key& key, int64_t channelDbid, const QString& reason);
  std::optional<InboundReplayItemState> inboundReplayItemState(const Key& key) const;
  std::optional<InboundReplayItemSnapshot> inboundReplayItem(const Key& key) const;
  // Failed locally and not parked yet.
  bool isInboundReplayItemHeld(const Key& key) const;
  // An item of the relay failed locally and is not parked: nothing of the relay may be
  // acknowledged at or above it, including the relay's own pending replay acknowledgement.
  bool isRelayAckHeld(int64_t relayDbid) const;
  bool hasActiveInboundReplayForRelay(int64_t relayDbid) const;
  void releaseInboundReplayItemsThrough(int64_t relayDbid, int64_t sequence);
  // The relay numbers its messages anew: its items (every state) name messages of the old
  // numbering, which neither hold back nor acknowledge a message of the new one. The count.
  int forgetInboundReplayItemsOfRelay(int64_t relayDbid);

  // ---- acknowledgement gate
  // Per relay, the end of the first contiguous run of ack-pending sequences in the window,
  // below the relay's lowest held sequence.
  std::map<int64_t, int64_t> ackPendingReplayBoundaries() const;
  // True only when some boundary exists, no window item is unfinished, no inbound work is
  // counted, no release work waits or runs and the loop is not taking in inbound messages.
  bool canAckPendingReplay() const;

  // ---- deferred outbound release and route blocking
  // `route`: the relays the channel would send through now.
  bool shouldBlockOutboundForRoute(const std::vector<int64_t>& route) const;
  void queueRelayForOutboundRelease(int64_t relayDbid, const QString& reason, bool requiresAck);
  std::vector<DeferredOutboundReleaseRequest> consumeRelaysReadyForOutboundRelease();
  void beginDeferredOutboundReleaseStage(
      const std::vector<DeferredOutboundReleaseRequest>& requests);
  void noteDeferredOutboundReleaseItemsLoaded(int64_t relayDbid, int64_t count);
  void noteDeferredOutboundReleaseResult(int64_t relayDbid,
                                         DeferredOutboundReleaseResultSignal signal,
                                         const QString& reason);
  void completeDeferredOutboundReleaseStage();
  int pendingOutboundReleaseRelayCount() const { return static_cast<int>(releaseReady_.size()); }
  int activeOutboundReleaseRelayCount() const { return static_cast<int>(releaseActive_.size()); }

  // ---- channel blocks (reported only; no decision reads them)
  void noteChannelBlocked(int64_t channelDbid, ChannelBlockReason reason);
  void clearChannelBlock(int64_t channelDbid);

  ProcProcessingCoordinatorSnapshot snapshot() const;

 private:
  void setRunState(ProcessingRunState state);
  void ensureRunActive(const QString& reason);
  void finishRunIfIdle();
  void updateRelayState(int64_t relayDbid, RelaySyncState state, bool inScope, int64_t count,
                        bool clearReason = false, std::optional<QString> lastReason = std::nullopt);
  void updateInboundReplayItem(const Key& key, InboundReplayItemState state, int64_t channelDbid,
                               std::optional<QString> reason = std::nullopt,
                               std::optional<InboundReplayFailureKind> failureKind = std::nullopt);
  void markInboundReplayItemsForRelay(int64_t relayDbid,
                                      std::initializer_list<InboundReplayItemState> from,
                                      InboundReplayItemState to,
                                      std::optional<QString> reason = std::nullopt);
  // Item state as a stored message of the relay gets it; dropped when the relay is released.
  void settleStoredItem(const Key& key, int64_t channelDbid, std::optional<QString> reason,
                        std::optional<InboundReplayFailureKind> failureKind);
  std::optional<RelaySyncState> relayState(int64_t relayDbid) const;
  std::optional<int64_t> lowestHeldSequence(int64_t relayDbid) const;
  bool isUnfinished(const Key& key) const;  // accepted, processing or committed
  void dropItem(const Key& key);
  void log(const QString& line) const;

  ProcLogSink log_;
  ProcessingLifecycleState lifecycleState_ = ProcessingLifecycleState::starting;
  ProcessingRunState runState_ = ProcessingRunState::idle;
  std::optional<int64_t> activeRunEpoch_;
  int64_t nextRunEpoch_ = 1;
  int64_t pendingInboundWorkCount_ = 0;
  InsertionOrderedMap<int64_t, RelaySyncSnapshot> relayStates_;
  InsertionOrderedMap<Key, InboundReplayItemSnapshot> inboundItems_;
  InsertionOrderedSet<Key> activeKeys_;
  InsertionOrderedMap<int64_t, DeferredOutboundReleaseRequest> releaseReady_;
  InsertionOrderedSet<int64_t> releaseActive_;
  InsertionOrderedMap<int64_t, int64_t> releaseStagePending_;
  InsertionOrderedMap<int64_t, ChannelBlockReason> blockedChannels_;
  InsertionOrderedSet<int64_t> relayScope_;
};
