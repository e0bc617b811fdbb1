// The stage of one replayed inbound message between its arrival and the relay's
// acknowledgement. Immutable: a change makes a new snapshot through `copyWith`.
//
// `failureKind` is set while the item is failed, and stays `local` on an item that failed
// locally and was then parked in the pending box (its state is then that of a stored message).
// A failed item with a local failure is not parked yet and holds the acknowledgement below it.
#pragma once

#include <QtCore/QString>
#include <cstdint>
#include <optional>

#include "core/proc/msg/inbound_replay_item_key.h"
#include "core/proc/msg/processing_states.h"

struct InboundReplayItemSnapshot {
  InboundReplayItemKey key;
  InboundReplayItemState state = InboundReplayItemState::accepted;
  int64_t channelDbid = 0;
  std::optional<QString> lastReason;
  std::optional<InboundReplayFailureKind> failureKind;

  // The reason becomes the given one, or none: an item never keeps an older reason.
  InboundReplayItemSnapshot copyWith(InboundReplayItemState newState, int64_t newChannelDbid,
                                     std::optional<QString> newReason,
                                     std::optional<InboundReplayFailureKind> newFailureKind) const;

  // Failed locally and not parked yet.
  bool holdsAcknowledgement() const {
    return state == InboundReplayItemState::failed &&
           failureKind == InboundReplayFailureKind::local;
  }
  // Failed locally and parked: its message waits in the pending box.
  bool isParked() const {
    return state != InboundReplayItemState::failed &&
           failureKind == InboundReplayFailureKind::local;
  }

  bool operator==(const InboundReplayItemSnapshot& other) const = default;
};
