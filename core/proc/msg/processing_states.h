// The vocabulary of message processing: the lifecycle of the engine, the run state of its
// loop, each relay's replay sync, each replayed inbound message, why a channel's outbound is
// held, how a released outbound message ended, and the steps of suspend and resume.
//
// Nothing here is persisted or sent, and no rule compares values by position. Every value is
// written in logs as its type's name, a dot and its own name ("RelaySyncState.ackPending").
#pragma once

#include <QtCore/QString>

enum class ProcessingLifecycleState {
  starting,
  online,
  suspendPreparing,
  suspended,
  resumeReplaying,
  shuttingDown,
  error,
};

enum class ProcessingRunState {
  idle,
  ingestingInbound,
  processingInbound,
  releasingOutbound,
  retryingOutbound,
  blocked,
};

enum class RelaySyncState { idle, replaying, draining, ackPending, released, failed };

enum class InboundReplayItemState { accepted, processing, committed, ackPending, released, failed };

// Why an inbound message failed for good. A cryptographic failure means the message can never
// be read, so acknowledging past it loses nothing; a local failure (a store write, a crypto job
// that ran out of time) must first be parked durably.
enum class InboundReplayFailureKind { cryptographic, local };

enum class ChannelBlockReason { relaySyncing, releaseStageDraining, retryReblocked };

enum class DeferredOutboundReleaseResultSignal { sent, queuedForRetry, reblocked, failed };

enum class ProcLifecycleFlow { suspend, resume };

enum class ProcLifecycleStep {
  beginSuspendPreparation,
  cancelReconnects,
  pauseProcessing,
  closeRelays,
  drainDurableWork,
  ackPendingReplay,
  closeStorage,
  markSuspended,
  beginResumeReplay,
  reopenStorage,
  processPendingMessages,
  reconnectRelays,
  resumeProcessing,
  markLifecycleOnline,
};

enum class ProcLifecycleOperation { suspend, resume };

// "<TypeName>.<valueName>".
QString enumText(ProcessingLifecycleState value);
QString enumText(ProcessingRunState value);
QString enumText(RelaySyncState value);
QString enumText(InboundReplayItemState value);
QString enumText(InboundReplayFailureKind value);
QString enumText(ChannelBlockReason value);
QString enumText(DeferredOutboundReleaseResultSignal value);
QString enumText(ProcLifecycleFlow value);
QString enumText(ProcLifecycleStep value);
QString enumText(ProcLifecycleOperation value);

// Whether `to` is an expected next state of `from`. A move into `error` is always expected;
// nothing is expected from `shuttingDown` or `error`. Unexpected moves are still carried out
// (with a warning) by the coordinator.
bool isExpectedLifecycleTransition(ProcessingLifecycleState from, ProcessingLifecycleState to);
