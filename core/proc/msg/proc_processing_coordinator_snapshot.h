// A copy of the coordinator's state for readers (the developer summary, tests). Taken at the
// call; later changes to the coordinator do not show in it.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "core/proc/msg/inbound_replay_item_key.h"
#include "core/proc/msg/inbound_replay_item_snapshot.h"
#include "core/proc/msg/processing_states.h"
#include "core/proc/msg/relay_sync_snapshot.h"

struct ProcProcessingCoordinatorSnapshot {
  ProcessingLifecycleState lifecycleState = ProcessingLifecycleState::starting;
  ProcessingRunState runState = ProcessingRunState::idle;
  std::optional<int64_t> activeRunEpoch;
  int64_t pendingInboundWorkCount = 0;
  // All in the coordinator's insertion order.
  std::vector<std::pair<int64_t, RelaySyncSnapshot>> relayStates;
  std::vector<std::pair<InboundReplayItemKey, InboundReplayItemSnapshot>> inboundItems;
  std::vector<InboundReplayItemKey> activeKeys;
  std::vector<std::pair<int64_t, ChannelBlockReason>> blockedChannels;
  std::vector<int64_t> relayScope;
};
