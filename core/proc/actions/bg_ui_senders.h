// The notifications the background worker pushes to the UI worker unasked (id 0): one sender
// per notification, each building its message, writing its log line and handing it to the
// port. Senders do not guard their sends: the port's own send reports a closed port.
#pragma once

#include <QtCore/QString>
#include <QtCore/QStringList>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "core/bloc/relay_connection_status.h"
#include "core/proc/cmd/iso_cmd.h"
#include "core/proc/cmd/iso_cmds.h"
#include "vessa/value.h"

class BgUISenders {
 public:
  // Hands one message to the port towards the UI worker.
  using Send = std::function<void(const IsoCmd& message)>;

  explicit BgUISenders(Send send) : send_(std::move(send)) {}

  void sendUIMsg(UISendMsgData data) const;
  void sendUINewMsgCount(int64_t channelDbid, int64_t count) const;
  void sendUISentStatus(int64_t channelDbid, int64_t ts, bool success,
                        std::optional<int64_t> localSerial) const;
  // `IsoRelayState` or `IsoSharePkgResult`.
  void sendRelayStateResult(const IsoCmd& message) const;
  void sendRelayConnectionState(int64_t relayDbid, RelayConnectionStatus status,
                                std::map<int64_t, bool> poolConnected,
                                std::optional<vessa::DateTime> lastConnected) const;
  void sendRelayConnectionError(int64_t relayDbid, RelayConnectionStatus status) const;
  void sendUIBgActivity(bool busy, bool visible, const QString& summary, const QStringList& details,
                        const QString& totals) const;
  void sendUITotalMsgCount(int64_t relayDbid, int64_t total) const;
  void sendUIRelaySyncStart(int64_t relayDbid, int64_t total) const;
  void sendUIRelaySyncDone(int64_t relayDbid) const;
  void sendUIForceRefreshFcmToken(int64_t relayDbid) const;
  void sendUIReactionCmd(const UIChannelReactionCmd& message) const;
  // The old alias is only logged.
  void sendUISomebodyAliasUpdateCmd(int64_t channelDbid, const std::string& uuid,
                                    const std::string& newAlias, const std::string& oldAlias,
                                    bool aliasResponse) const;
  void sendUIChannelReadOnlyCmd(int64_t channelDbid) const;
  void sendUIClearChannelMessagesCmd(const UIClearChannelMessagesCmd& message) const;
  void sendUIAttachmentProgressCmd(const UIAttachmentProgressCmd& message) const;
  void sendUIAttachmentReceivedCmd(const UIAttachmentReceivedCmd& message) const;

  const Send& send() const { return send_; }

 private:
  Send send_;
};
