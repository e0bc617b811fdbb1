// The replay-sync state of one relay, as the coordinator last recorded it. Immutable: a change
// makes a new snapshot through `copyWith`.
#pragma once

#include <QtCore/QString>
#include <cstdint>
#include <optional>

#include "core/proc/msg/processing_states.h"

struct RelaySyncSnapshot {
  int64_t relayDbid = 0;
  RelaySyncState state = RelaySyncState::idle;
  // The replay count the relay announced; 0 when none was announced since its last
  // pre-activation, and after the relay left `replaying`.
  int64_t pendingCount = 0;
  bool inScope = false;  // the relay belongs to the relay scope of the run
  std::optional<QString> lastReason;

  // With `clearReason` the reason becomes none; otherwise a given reason replaces the old one
  // and an absent one keeps it.
  RelaySyncSnapshot copyWith(RelaySyncState newState, bool newInScope, int64_t newPendingCount,
                             std::optional<QString> newReason = std::nullopt,
                             bool clearReason = false) const;

  bool operator==(const RelaySyncSnapshot& other) const = default;
};
