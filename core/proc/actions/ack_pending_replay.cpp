#include "core/proc/actions/ack_pending_replay.h"

#include "core/bloc/conn_state.h"
#include "core/proc/engine/proc_bg_msg.h"

QCoro::Task<AckReplayPairs> resolveAckPendingReplayRanges(
    std::function<std::map<int64_t, int64_t>()> ackPendingReplayBoundaries,
    std::function<QCoro::Task<AckReplayPairs>(std::map<int64_t, int64_t>)>
        ackReplayThroughBoundaries,
    std::function<bool()> canAckPendingReplay) {
  if (!canAckPendingReplay()) co_return AckReplayPairs{};
  auto boundaries = ackPendingReplayBoundaries();
  if (boundaries.empty()) co_return AckReplayPairs{};
  co_return co_await ackReplayThroughBoundaries(std::move(boundaries));
}

QCoro::Task<void> ackPendingReplayOnInboundIdle(ConnState& connState, ProcBgMsg& procMsg) {
  // Started detached: the engine can go while the relays answer.
  auto guard = procMsg.enterScope();
  ProcBgMsg* engine = &procMsg;
  ConnState* conn = &connState;
  const AckReplayPairs pairs = co_await resolveAckPendingReplayRanges(
      [engine] { return engine->ackPendingReplayBoundaries(); },
      [conn](std::map<int64_t, int64_t> boundaries) {
        return conn->ackReplayThroughBoundaries(std::move(boundaries));
      },
      [engine] { return engine->canAckPendingReplay(); });
  guard.check();
  for (const auto& [relayDbid, sequence] : pairs)
    engine->releaseInboundSeenThrough(relayDbid, sequence);
}
