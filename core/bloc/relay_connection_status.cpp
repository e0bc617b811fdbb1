/*
 * Turns connection statuses and connect outcomes into log text, and a received index back into a
 * status.
 */
#include "core/bloc/relay_connection_status.h"

#include <array>

namespace {
// Indexed by the enum's numeric value, so the order must match the enum: value 6 gives
// "error_connect". A new status needs its name at the same position.
constexpr std::array<const char*, 11> kNames = {
    "disconnected",  "reserved",         "connecting",
    "reconnecting",  "connected",        "disconnecting",
    "error_connect", "fatal_error_auth", "fatal_error_no_channels",
    "not_active",    "unknown"};
}

QString relayConnectionStatusName(RelayConnectionStatus status) {
  const auto i = static_cast<std::size_t>(status);
  // A negative value turns into a huge size_t, so this one test covers both ends of the range.
  return i < kNames.size() ? QString::fromLatin1(kNames[i]) : QStringLiteral("unknown");
}

std::optional<RelayConnectionStatus> relayConnectionStatusFromIndex(int index) {
  if (index < 0 || index >= static_cast<int>(kNames.size())) return std::nullopt;
  return static_cast<RelayConnectionStatus>(index);
}

std::string relayConnectionStatusText(RelayConnectionStatus status) {
  return "RelayConnectionStatus." + relayConnectionStatusName(status).toStdString();
}

std::string relayConnectResultText(RelayConnectResult result) {
  switch (result) {
    case RelayConnectResult::connected:
      return "RelayConnectResult.connected";
    case RelayConnectResult::disconnected:
      return "RelayConnectResult.disconnected";
    case RelayConnectResult::error:
      return "RelayConnectResult.error";
  }
  return "RelayConnectResult.unknown";
}
