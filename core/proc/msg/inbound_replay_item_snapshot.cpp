/*
 * Derives an item's next snapshot from a copy: the key carries over, and every other field takes
 * its argument, empty optionals included.
 */
#include "core/proc/msg/inbound_replay_item_snapshot.h"

InboundReplayItemSnapshot InboundReplayItemSnapshot::copyWith(
    InboundReplayItemState newState, int64_t newChannelDbid, std::optional<QString> newReason,
    std::optional<InboundReplayFailureKind> newFailureKind) const {
  InboundReplayItemSnapshot next = *this;
  next.state = newState;
  next.channelDbid = newChannelDbid;
  next.lastReason = std::move(newReason);
  next.failureKind = newFailureKind;
  return next;
}
