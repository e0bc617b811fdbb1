/*
 * Turns plain arguments into command objects and passes them to the one callback the class holds.
 * Where a sender logs, it does so before the send, so a log line shows that a message was about to
 * go out, not that it arrived. UI messages, new-message counts and relay state results go out
 * without a log line. There is no other state, so the senders depend on no order among themselves;
 * an order such as sync start before sync done is the caller's to keep. Whatever the callback
 * throws reaches the caller.
 */
#include "core/proc/actions/bg_ui_senders.h"

#include <QtCore/QDateTime>
#include <cstdio>

#include "core/utilz/log_text.h"
#include "core/utilz/qlog.h"
#include "core/utilz/user_text.h"

namespace {

// Log text in ascending key order, as std::map iterates: {3: true, 7: false}. An empty map gives
// {}.
std::string mapText(const std::map<int64_t, bool>& map) {
  std::string out = "{";
  for (auto it = map.begin(); it != map.end(); ++it)
    out +=
        (it == map.begin() ? "" : ", ") + std::to_string(it->first) + ": " + boolText(it->second);
  return out + "}";
}

}  // namespace

void BgUISenders::sendUIMsg(UISendMsgData data) const { send_(UISendMsgCmd(std::move(data))); }

void BgUISenders::sendUINewMsgCount(int64_t channelDbid, int64_t count) const {
  send_(UINewMsgCountCmd(channelDbid, count));
}

// The timestamp doubles as the message's id in the log line. A missing local serial is logged as
// null and sent as an empty optional.
void BgUISenders::sendUISentStatus(int64_t channelDbid, int64_t ts, bool success,
                                   std::optional<int64_t> localSerial) const {
  Qlog::log().info(
      "[PBGi] sendUISentStatus: messageId=" + std::to_string(ts) + " success=" + boolText(success) +
      " localSerial=" + (localSerial ? std::to_string(*localSerial) : std::string("null")));
  send_(UISentStatusCmd(channelDbid, ts, success, localSerial));
}

// Taken and passed on by reference to the base type, so the concrete command arrives whole; a copy
// into an IsoCmd would cut it down to the base.
void BgUISenders::sendRelayStateResult(const IsoCmd& message) const { send_(message); }

void BgUISenders::sendRelayConnectionState(int64_t relayDbid, RelayConnectionStatus status,
                                           std::map<int64_t, bool> poolConnected,
                                           std::optional<vessa::DateTime> lastConnected) const {
  std::string when = "null";
  // This text is for the log alone; a relay without a last connection shows null.
  if (lastConnected) {
    // Microseconds become milliseconds, so 1500999 turns into 1500 and the rest is lost in the log
    // only. The flag picks the zone in which the same instant is written: UTC or the local one.
    const QDateTime t = QDateTime::fromMSecsSinceEpoch(
        lastConnected->micros / 1000, lastConnected->utc ? Qt::UTC : Qt::LocalTime);
    when = t.toString(Qt::ISODateWithMs).toStdString();
  }
  Qlog::log().info("[PBGi] sendRelayConnectionState: " + std::to_string(relayDbid) + "  " +
                   relayConnectionStatusText(status) + "  " + mapText(poolConnected) +
                   "  lastConnected: " + when);
  // The map is moved only here, after the log line above has read it.
  send_(RelayConnectionStateResult(relayDbid, status, std::move(poolConnected), lastConnected));
}

// Carries just the relay and its status; the error text is not part of this notice.
void BgUISenders::sendRelayConnectionError(int64_t relayDbid, RelayConnectionStatus status) const {
  Qlog::log().info("[PBGi] sendRelayConnectionError: " + std::to_string(relayDbid) + "  " +
                   relayConnectionStatusText(status));
  send_(RelayConnectionErrorResult(relayDbid, status));
}

void BgUISenders::sendUIBgActivity(bool busy, bool visible, const QString& summary,
                                   const QStringList& details, const QString& totals) const {
  // Only the number of detail lines is logged, not their text.
  Qlog::log().trace("[PBGi] sendUIBgActivity: busy=" + std::string(boolText(busy)) +
                    " visible=" + boolText(visible) + " summary=" + summary.toStdString() +
                    " details=" + std::to_string(details.size()) +
                    " totals=" + totals.toStdString());
  // The command takes standard strings, so the Qt list is converted line by line, keeping its
  // order.
  std::vector<std::string> lines;
  for (const QString& d : details) lines.push_back(d.toStdString());
  send_(UIBgActivityCmd(busy, visible, summary.toStdString(), std::move(lines),
                        totals.toStdString()));
}

void BgUISenders::sendUITotalMsgCount(int64_t relayDbid, int64_t total) const {
  Qlog::log().info("[PBGi] sendUITotalMsgCount: relayDbid=" + std::to_string(relayDbid) +
                   " totalMsgCount=" + std::to_string(total));
  send_(UITotalMsgCountCmd(relayDbid, total));
}

void BgUISenders::sendUIRelaySyncStart(int64_t relayDbid, int64_t total) const {
  Qlog::log().info("[PBGi] sendUIRelaySyncStart: relayDbid=" + std::to_string(relayDbid) +
                   " totalMsgCount=" + std::to_string(total));
  send_(UIRelaySyncStartCmd(relayDbid, total));
}

void BgUISenders::sendUIRelaySyncDone(int64_t relayDbid) const {
  Qlog::log().info("[PBGi] sendUIRelaySyncDone: relayDbid=" + std::to_string(relayDbid));
  send_(UIRelaySyncDoneCmd(relayDbid));
}

void BgUISenders::sendUIForceRefreshFcmToken(int64_t relayDbid) const {
  Qlog::log().info("[PBGi] sendUIForceRefreshFcmToken: relayDbid=" + std::to_string(relayDbid));
  send_(UIForceRefreshFCMTokenCmd(relayDbid));
}

// The log names the target and the direction only; the emoji and the user travel in the message
// but not in the line.
void BgUISenders::sendUIReactionCmd(const UIChannelReactionCmd& message) const {
  Qlog::log().trace("[PBGi] sendUIReactionCmd: target=" + std::to_string(message.target) +
                    ", added=" + boolText(message.added));
  send_(message);
}

void BgUISenders::sendUISomebodyAliasUpdateCmd(int64_t channelDbid, const std::string& uuid,
                                               const std::string& newAlias,
                                               const std::string& oldAlias,
                                               bool aliasResponse) const {
  // Both aliases enter the log wrapped in UserText, while the command carries the new alias as
  // given.
  Qlog::log().trace(
      "[PBGi] sendUISomebodyAliasUpdateCmd: channelDbid=" + std::to_string(channelDbid) +
      " uuid=" + uuid + " newAlias=" + UserText(newAlias) + " oldAlias=" + UserText(oldAlias) +
      ", aliasResponse=" + boolText(aliasResponse));
  send_(UISomebodyAliasUpdateCmd(channelDbid, uuid, newAlias, aliasResponse));
}

void BgUISenders::sendUIChannelReadOnlyCmd(int64_t channelDbid) const {
  Qlog::log().info("[PBGi] sendUIChannelReadOnlyCmd: channelDbid=" + std::to_string(channelDbid) +
                   " isReadOnly=true");
  // The flag is fixed to true: this sender can announce that a channel became read-only, but not
  // the way back.
  send_(UIChannelReadOnlyCmd(channelDbid, true));
}

void BgUISenders::sendUIClearChannelMessagesCmd(const UIClearChannelMessagesCmd& message) const {
  Qlog::log().info(
      "[PBGi] sendUIClearChannelMessagesCmd: channelDbid=" + std::to_string(message.channelDbid) +
      " clearedByUuid=" + message.clearedByUuid.value_or("null"));
  send_(message);
}

void BgUISenders::sendUIAttachmentProgressCmd(const UIAttachmentProgressCmd& message) const {
  // A total below 1 gives 0.0, which avoids a division by zero when the size is not known.
  // Otherwise 512 of 2048 bytes gives 25.0; the conversion to double comes before the
  // multiplication, so neither integer overflow nor integer division distorts it. The value is not
  // capped: 300 of 200 gives 150.0.
  const double percent = message.totalBytes < 1 ? 0.0
                                                : static_cast<double>(message.doneBytes) * 100.0 /
                                                      static_cast<double>(message.totalBytes);
  char text[32];
  // One decimal, so 100 percent reads 100.0. The size argument makes snprintf cut a longer text
  // instead of writing past the buffer. The percentage serves the log only; the UI gets the byte
  // counts in the message.
  std::snprintf(text, sizeof text, "%.1f", percent);
  Qlog::log().trace("[PBGi] sendUIAttachmentProgressCmd: file=" + message.file +
                    ", progress=" + text + "%");
  send_(message);
}

void BgUISenders::sendUIAttachmentReceivedCmd(const UIAttachmentReceivedCmd& message) const {
  Qlog::log().info("[PBGi] sendUIAttachmentReceivedCmd: channel=" +
                   std::to_string(message.channel) + ", key=" + std::to_string(message.key));
  send_(message);
}
