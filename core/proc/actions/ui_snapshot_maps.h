// The map forms of the UI snapshots (channel, member, relay, relay pool) that the background
// worker builds from its records for the UI worker. Only the map forms are made here: the UI
// worker rebuilds the snapshot objects from them, so the keys are part of the worker protocol.
// The channel map carries no messages, share invites or view state.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/bloc/relay_connection_status.h"
#include "vessa/value.h"

class ChannelData;
class RelayData;
class RelayPoolData;
class SomebodyData;

class UISnapshotMaps {
 public:
  // The channel snapshot of a stored channel, with its message count and, when its pool is
  // live, the pool's snapshot.
  static vessa::Map channelStateUI(const ChannelData& channel, int64_t totalMsgCount,
                                   std::optional<vessa::Map> relayPoolUI);
  static vessa::Map somebodyStateUI(const SomebodyData& person);
  static vessa::Map relayStateUI(const RelayData& relay, RelayConnectionStatus status,
                                 const std::string& lastError);
  static vessa::Map relayPoolUI(const RelayPoolData& pool, bool isConnected);
};
