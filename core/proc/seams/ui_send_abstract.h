// The background worker's bridge to the UI worker, as the message engine and the connection
// state see it. Implemented by the background actions.
#pragma once

#include <QCoro/QCoroTask>
#include <cstdint>
#include <optional>
#include <string>

#include "core/bloc/relay_connection_status.h"
#include "vessa/value.h"

class MsgDataUI;

class UISendAbstract {
 public:
  virtual ~UISendAbstract() = default;

  // A displayable message (or a decryption error) of a channel; not awaited by the engine.
  virtual QCoro::Task<void> sendUI(int64_t channelDbid, const MsgDataUI& msg) = 0;
  // A relay's connection changed.
  virtual QCoro::Task<void> relayConnectionStateUI(
      int64_t relayDbid, RelayConnectionStatus status,
      std::optional<vessa::DateTime> lastConnected) = 0;
  // The sent status of one outgoing message, which the UI finds by its timestamp.
  virtual void sendUISentStatus(int64_t channelDbid, int64_t timestampMs, bool success,
                                std::optional<int64_t> localSerial) = 0;
  // A relay's replay of retained messages: its start with the count, its end, and how many
  // messages a relay will deliver (relay -1 and 0 after a sync ends).
  virtual void sendUIRelaySyncStart(int64_t relayDbid, int64_t count) = 0;
  virtual void sendUIRelaySyncDone(int64_t relayDbid) = 0;
  virtual void sendUITotalMsgCount(int64_t relayDbid, int64_t count) = 0;
  // A relay's connect attempt failed for good (credentials refused, nothing to register).
  virtual void sendRelayConnectionError(int64_t relayDbid, RelayConnectionStatus status) = 0;
  // A relay reported this installation's push token as bad: ask the UI worker for a fresh one.
  virtual void sendUIForceRefreshFcmToken(int64_t relayDbid) = 0;
  // The background activity shown to the user.
  virtual void beginBackgroundActivity(const std::string& id, const std::string& detail,
                                       const std::string& label) = 0;
  virtual void updateBackgroundActivity(const std::string& id, const std::string& detail) = 0;
  virtual void endBackgroundActivity(const std::string& id,
                                     std::optional<std::string> lingerDetail = std::nullopt) = 0;
  virtual bool isBgActivityIdle() const = 0;
};
