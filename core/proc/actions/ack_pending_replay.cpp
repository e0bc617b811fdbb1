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
  // The functions and the task named, not temporaries of the await: GCC 12 destroys those
  // twice (harmless only while each holds nothing but a pointer).
  std::function<std::map<int64_t, int64_t>()> boundaries = [engine] {
    return engine->ackPendingReplayBoundaries();
  };
  std::function<QCoro::Task<AckReplayPairs>(std::map<int64_t, int64_t>)> acknowledge =
      [conn](std::map<int64_t, int64_t> through) {
        return conn->ackReplayThroughBoundaries(std::move(through));
      };
  std::function<bool()> allowed = [engine] { return engine->canAckPendingReplay(); };
  auto resolving = resolveAckPendingReplayRanges(std::move(boundaries), std::move(acknowledge),
                                                 std::move(allowed));
  const AckReplayPairs pairs = co_await std::move(resolving);
  guard.check();
  for (const auto& [relayDbid, sequence] : pairs)
    engine->releaseInboundSeenThrough(relayDbid, sequence);
}
