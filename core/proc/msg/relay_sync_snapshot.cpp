/*
 * Makes changed copies of a relay's sync snapshot, leaving the original as it was.
 */
#include "core/proc/msg/relay_sync_snapshot.h"

RelaySyncSnapshot RelaySyncSnapshot::copyWith(RelaySyncState newState, bool newInScope,
                                              int64_t newPendingCount,
                                              std::optional<QString> newReason,
                                              bool clearReason) const {
  RelaySyncSnapshot next = *this;
  next.state = newState;
  next.inScope = newInScope;
  next.pendingCount = newPendingCount;
  // Clearing wins over a new reason when both are given. With neither, the reason copied from the
  // old snapshot stays.
  if (clearReason) {
    next.lastReason.reset();
  } else if (newReason) {
    next.lastReason = std::move(newReason);
  }
  return next;
}
