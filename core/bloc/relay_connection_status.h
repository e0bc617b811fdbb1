// A relay's connection status. The order is fixed: other parts of the system compare values
// by position (and the UI receives them as their index), so new values go at the end only.
#pragma once

#include <QtCore/QString>
#include <optional>
#include <string>

enum class RelayConnectionStatus : int {
  disconnected = 0,
  reserved = 1,
  connecting = 2,
  reconnecting = 3,
  connected = 4,
  disconnecting = 5,
  error_connect = 6,
  fatal_error_auth = 7,
  fatal_error_no_channels = 8,
  not_active = 9,
  unknown = 10,
};

// The outcome of one connect attempt.
enum class RelayConnectResult : int { connected = 0, disconnected = 1, error = 2 };

// The status's name as written in logs and maps ("error_connect").
QString relayConnectionStatusName(RelayConnectionStatus status);
// "RelayConnectionStatus.<name>" and "RelayConnectResult.<name>", as log lines print them.
std::string relayConnectionStatusText(RelayConnectionStatus status);
std::string relayConnectResultText(RelayConnectResult result);
// By position; a number outside the list gives none.
std::optional<RelayConnectionStatus> relayConnectionStatusFromIndex(int index);
