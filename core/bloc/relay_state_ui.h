// The UI worker's snapshots of a relay (with its connection status) and of a relay pool.
// The background worker makes their map forms (UISnapshotMaps); the UI worker rebuilds them
// with `fromMap` and updates them in place as connection notifications arrive.
//
// Relay map: "relayData" (required), "connState" (the status's position in
// RelayConnectionStatus; missing -> disconnected), "lastError" (missing -> ""). Pool map:
// "relayPoolData" (required), "isConnected" (missing -> false). A key of the wrong kind, or a
// position that names no status, is a RecordTypeError.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/bloc/relay_connection_status.h"
#include "core/data/records/relay_data.h"
#include "core/data/records/relay_pool_data.h"
#include "vessa/value.h"

class ChannelStateUI;
class RelayState;

class RelayStateUI {
 public:
  RelayStateUI(std::shared_ptr<RelayData> relayData, RelayConnectionStatus connState,
               std::string lastError = "");

  // One snapshot per background relay state, in list order, each with a copy of its record.
  static std::vector<std::shared_ptr<RelayStateUI>> fromRelayStateList(
      const std::vector<std::shared_ptr<RelayState>>& states);

  static std::shared_ptr<RelayStateUI> fromMap(const vessa::Map& map);
  // The in-place form of fromMap: replaces relayData, connState and lastError, keeps
  // `channels`. Nothing changes when the map is refused.
  void updateFromMap(const vessa::Map& map);
  vessa::Map toMap() const;

  bool isConnected() const { return connState == RelayConnectionStatus::connected; }
  // "|<connected>  RelayConnectionStatus.<status>  <record>|".
  std::string toString() const;

  std::shared_ptr<RelayData> relayData;
  RelayConnectionStatus connState;
  std::string lastError;
  // The chat spaces that use the relay; kept on the UI side only.
  std::vector<std::shared_ptr<ChannelStateUI>> channels;
};

class RelayPoolUI {
 public:
  RelayPoolUI(std::shared_ptr<RelayPoolData> relayPoolData, bool isConnected);

  static std::shared_ptr<RelayPoolUI> fromMap(const vessa::Map& map);
  // The in-place form of fromMap: replaces relayPoolData and isConnected.
  void updateFromMap(const vessa::Map& map);
  vessa::Map toMap() const;

  // "RelayPoolUI{<isConnected>, relayPoolData: <record>}".
  std::string toString() const;

  std::shared_ptr<RelayPoolData> relayPoolData;
  bool isConnected;
};
