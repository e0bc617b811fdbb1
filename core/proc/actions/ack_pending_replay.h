// Acknowledging replayed relay messages once the inbound queue has gone idle: which (relay,
// sequence) pairs may be acknowledged now, and the acknowledgement itself. Both run on the
// background worker's thread.
#pragma once

#include <QCoro/QCoroTask>
#include <cstdint>
#include <functional>
#include <map>
#include <utility>
#include <vector>

class ConnState;
class ProcBgMsg;

using AckReplayPairs = std::vector<std::pair<int64_t, int64_t>>;  // (relay dbid, sequence)

// Nothing when `canAckPendingReplay` says no; else each relay acknowledged through its
// boundary (the end of its first contiguous run of ack-pending sequences, never past a gap),
// and the pairs that the relays accepted.
QCoro::Task<AckReplayPairs> resolveAckPendingReplayRanges(
    std::function<std::map<int64_t, int64_t>()> ackPendingReplayBoundaries,
    std::function<QCoro::Task<AckReplayPairs>(std::map<int64_t, int64_t>)>
        ackReplayThroughBoundaries,
    std::function<bool()> canAckPendingReplay);

// Acknowledges what may be acknowledged and releases the engine's seen marks through each
// accepted pair, in the returned order. The connection state must outlive the call; an engine
// that goes while the relays answer ends it with TaskScopeClosed, its seen marks untouched.
QCoro::Task<void> ackPendingReplayOnInboundIdle(ConnState& connState, ProcBgMsg& procMsg);
