/*
 * Applies worker notifications to the UI state: unread counts, send results, relay syncs, aliases,
 * reactions, attachments and clears. Most handlers look up the channel by dbid, log and return if
 * it is unknown, change its state and then refresh the views. The refresh depends on the change:
 * notifyUI syncs the lists, notifyReactionUpdate only redraws messages changed in place, and
 * appStateNotify announces general state. The sync counts kept here also decide how sendMessageOut
 * first shows a message.
 */
#include <QtCore/QStringList>
#include <algorithm>
#include <utility>

#include "app/bloc/app_actions_ui.h"
#include "app/bloc/app_state.h"
#include "app/bloc/connection_state_ui.h"
#include "app/proc/proc_main.h"
#include "app/ui_utilz/global_ui_alert.h"
#include "core/async/clock.h"
#include "core/async/detached.h"
#include "core/bloc/msg_data_ui.h"
#include "core/bloc/somebody_state_ui.h"
#include "core/proc/cmd/iso_cmds.h"
#include "core/utilz/qlog.h"
#include "core/utilz/secret_fingerprint.h"

namespace {

// Returns null for an unknown id, so each caller checks before use. A notification can name a
// channel the UI does not hold.
ChannelStateUIPtr aaunChannel(int64_t dbid) {
  return AppState::instance().connectionState.getChannelByDbid(dbid);
}

void aaunDetachedError(const std::string& error) { AppActionsUI::log().error("[AAUI] " + error); }

// Uses the app clock and converts milliseconds to microseconds, so rows made here are stamped in
// the same way as outgoing messages.
vessa::DateTime aaunNow() {
  return vessa::DateTime{AppState::instance().clock().nowMs() * 1000, false};
}

}  // namespace

// The count is the new total and replaces the old one; it is not added to it.
void AppActionsUI::procNewMsgCount(int64_t channelDbid, int64_t count) {
  ChannelStateUIPtr channel = aaunChannel(channelDbid);
  if (!channel) {
    log().error("[AAUI] procNewMsgCount()  channel not found:  channelDbid: " +
                std::to_string(channelDbid));
    return;
  }
  channel->newMsgCount = count;
  notifyUI(*channel);
}

// Settles the state of an earlier message when the worker reports on it later, for instance after
// it was queued. The message is found by its attachment key, and the refresh bypasses the deferral
// so that the result shows during a load.
void AppActionsUI::procSentStatus(int64_t channelDbid, int64_t key, bool success,
                                  std::optional<int64_t> localSerial) {
  log().info("[AAUI] procSentStatus()  channelDbid: " + std::to_string(channelDbid) +
             ", messageId: " + std::to_string(key) + ", success: " + (success ? "true" : "false") +
             ", localSerial: " + (localSerial ? std::to_string(*localSerial) : "null"));
  ChannelStateUIPtr channel = aaunChannel(channelDbid);
  if (!channel) {
    log().error("[AAUI] procSentStatus()  no current channel");
    return;
  }
  MsgDataUIPtr message = channel->findMessageByAttachmentKey(key);
  if (!message) {
    log().warning("[AAUI] procSentStatus()  message not found in any queue: " +
                  std::to_string(key));
    return;
  }
  // The local order is taken over only from a successful send with a positive serial; a missing or
  // zero serial leaves the message where it is. This comes before the refresh so that position and
  // state appear together.
  if (success && localSerial && *localSerial > 0)
    channel->updateMessageIngestOrderByAttachmentKey(key, *localSerial);
  // Success clears an earlier failure mark. A negative report keeps the mark as it was, so a
  // message that was merely pending stays pending and does not turn into a failed one.
  channel->setMessageSendState(message, success, success ? false : message->sendFailed);
  notifyUI(*channel, true);
}

// Shows a notice only if the user has turned it on. A count below 1 announces that the messages
// have been processed and needs no relay; a positive count needs the relay for its name.
void AppActionsUI::procTotalMsgCount(int64_t relayDbid, int64_t totalMsgCount) {
  AppState& app = AppState::instance();
  log().info("[AAUI] procTotalMsgCount()  relayDbid: " + std::to_string(relayDbid) +
             ", totalMsgCount: " + std::to_string(totalMsgCount));
  if (!app.settingsState.userSettings || !app.settingsState.userSettings->showRelayTotalCount)
    return;
  if (totalMsgCount < 1) {
    GlobalUIAlert::showInfo(QStringLiteral("Received messages processed"));
    return;
  }
  const RelayStateUIPtr* relay = app.connectionState.relayStateOnMap().find(relayDbid);
  if (!relay) {
    log().error("[AAUI] procTotalMsgCount()  relay not found: relayDbid: " +
                std::to_string(relayDbid));
    return;
  }
  GlobalUIAlert::showInfo(QStringLiteral("Receiving %1 messages from relay \"%2\"")
                              .arg(totalMsgCount)
                              .arg(QString::fromStdString((*relay)->relayData->name)));
}

// The entry itself marks the relay as syncing, whatever the count. shouldPreMarkPendingForRoute
// tests only for its presence, so a relay with 0 messages counts as busy until procRelaySyncDone
// removes it.
void AppActionsUI::procRelaySyncStart(int64_t relayDbid, int64_t totalMsgCount) {
  AppState& app = AppState::instance();
  log().info("[AAUI] procRelaySyncStart()  relayDbid: " + std::to_string(relayDbid) +
             ", totalMsgCount: " + std::to_string(totalMsgCount));
  app.relaySyncCounts[relayDbid] = totalMsgCount;
  app.appStateNotify.notify();
}

// Erasing an entry that is not there does nothing, so a repeated or unmatched done message is
// harmless here.
void AppActionsUI::procRelaySyncDone(int64_t relayDbid) {
  AppState& app = AppState::instance();
  log().info("[AAUI] procRelaySyncDone()  relayDbid: " + std::to_string(relayDbid));
  app.relaySyncCounts.erase(relayDbid);
  app.appStateNotify.notify();
}

void AppActionsUI::procBgActivity(const UIBgActivityCmd& message) {
  AppState& app = AppState::instance();
  std::vector<QString> details;
  for (const std::string& line : message.details) details.push_back(QString::fromStdString(line));
  app.bgActivityState.update(message.busy, std::move(details),
                             QString::fromStdString(message.summary),
                             QString::fromStdString(message.totals), message.visible);
  app.appStateNotify.notify();
}

// Updates or adds the member under the new name and, for an alias response, also shows a row
// saying so.
void AppActionsUI::procSomebodyAliasUpdate(const UISomebodyAliasUpdateCmd& message) {
  ChannelStateUIPtr channel = aaunChannel(message.channelDbid);
  if (!channel) {
    log().error("[AAUI] procSomebody()  channel not found:  channelDbid: " +
                std::to_string(message.channelDbid));
    return;
  }
  std::shared_ptr<SomebodyStateUI> member =
      channel->updateOrAddSomebody(message.uuid, message.newAlias);
  // The sync from the channel comes first because insertRow gives the row to the visible lists
  // only, not to the channel's own messages.
  notifyUI(*channel);
  if (!message.aliasResponse || !member) return;
  MsgDataOptions options;
  options.timestamp = aaunNow();
  auto row = std::make_shared<MsgDataUI>(
      MsgData(member->displayName(), MsgType::alias_response, member->uuid, options), false);
  row->sender = member;
  insertRow(*channel, row);
}

// Applies a reaction reported by the worker. It sets the state given by added instead of toggling,
// unlike sendReactionMessage, where the user's tap flips it.
void AppActionsUI::procUIChannelReaction(const UIChannelReactionCmd& message) {
  log().trace("[AAUI] procUIChannelReaction: emoji=" + secretFingerprint(message.emoji) +
              ", target=" + std::to_string(message.target) + ", user=" + message.user +
              ", added=" + (message.added ? "true" : "false"));
  ChannelStateUIPtr channel = aaunChannel(message.channel);
  if (!channel) {
    log().warning("[AAUI] procUIChannelReaction: channel not found " +
                  std::to_string(message.channel));
    return;
  }
  MsgDataUIPtr target;
  // Messages are matched by timestamp alone, and the first match wins. The scan covers only loaded
  // messages, so a reaction to an older one is logged and dropped.
  for (const MsgDataUIPtr& m : channel->messages()) {
    if (m->msgData.timestampMillis() == message.target) {
      target = m;
      break;
    }
  }
  if (!target) {
    log().warning("[AAUI] procUIChannelReaction: message not found " +
                  std::to_string(message.target));
    return;
  }
  if (!target->reactions) target->reactions.emplace();
  setReaction(*target->reactions, message.emoji, message.user, message.added);
  // While the channel is deferred, the change stays in the message object and the lists are not
  // told to redraw; the general state is announced either way.
  if (channel->deferDepth < 1) notifyReactionUpdate(*channel);
  AppState::instance().appStateNotify.notify();
}

// Gives one decimal: 1536 of 4096 bytes is 37.5. A total below 1 gives 0.0 and avoids a division
// by zero. The result is not capped, so 5 of 4 gives 125.0.
QString AppActionsUI::progressPercentText(int64_t transferred, int64_t total) {
  const double percent =
      total < 1 ? 0.0 : static_cast<double>(transferred) / static_cast<double>(total) * 100.0;
  return QString::number(percent, 'f', 1);
}

void AppActionsUI::procUIAttachmentProgress(const UIAttachmentProgressCmd& message) {
  log().trace("[AAUI] procUIAttachmentProgress: file=" + message.file + ", progress=" +
              progressPercentText(message.doneBytes, message.totalBytes).toStdString() + "%");
  ChannelStateUIPtr channel = aaunChannel(message.channel);
  if (!channel) {
    log().warning("[AAUI] procUIAttachmentProgress: channel not found " +
                  std::to_string(message.channel));
    return;
  }
  // Without a transfer id there is no transfer to update, but the views are still redrawn.
  if (!message.transferId.empty()) {
    channel->updateAttachmentTransferProgress(message.transferId, message.doneBytes,
                                              message.totalBytes, static_cast<int>(message.status),
                                              message.message, message.isDownload);
  }
  notifyReactionUpdate(*channel);
  AppState::instance().appStateNotify.notify();
}

void AppActionsUI::procUIAttachmentReceived(const UIAttachmentReceivedCmd& message) {
  AppState& app = AppState::instance();
  log().info("[AAUI] procUIAttachmentReceived: channel=" + std::to_string(message.channel) +
             ", key=" + std::to_string(message.key) + ", count=" + std::to_string(message.count));
  // Before anything else: the next metadata load must reach the worker at once.
  if (ProcMain* proc = app.getProcInitSafe())
    proc->resetAttachmentMetaLoadBackoff(message.channel, message.key);
  ChannelStateUIPtr channel = aaunChannel(message.channel);
  if (!channel) {
    log().warning("[AAUI] procUIAttachmentReceived: channel not found " +
                  std::to_string(message.channel));
    return;
  }
  // Dropping the cached attachments removes the outdated copy held by the message. If the message
  // is not loaded there is nothing to drop, and the views are refreshed all the same.
  if (MsgDataUIPtr target = channel->findMessageByAttachmentKey(message.key)) {
    target->attachments.reset();
    log().trace("[AAUI] procUIAttachmentReceived: invalidated cached attachments for key=" +
                std::to_string(message.key));
  }
  notifyReactionUpdate(*channel);
  app.appStateNotify.notify();
}

// Clears the channel in the UI, then loads it again if the command was a reload and the channel is
// visible.
void AppActionsUI::procClearChannelMessagesCmd(const UIClearChannelMessagesCmd& message) {
  ClearCounts counts;
  copyClearCounts(counts, message);
  clearChannelMessagesUI(message.channelDbid, message.clearedByUuid, counts);
  // No clearer and nothing deleted: a reload or a purge. What is left is shown again.
  const bool reload = !message.clearedByUuid && counts.deletedMessages == 0 &&
                      counts.deletedReactions == 0 && counts.deletedAttachmentMeta == 0 &&
                      counts.deletedAttachmentFiles == 0 && counts.deletedRatchetStates == 0 &&
                      counts.deletedQueuedOutgoing == 0 && counts.deletedPendingIncoming == 0;
  // A hidden channel is left empty on purpose of the load path: ensureChannelMessagesLoaded
  // fetches messages when it finds none, so they arrive when the channel is opened.
  if (!reload || !isShown(message.channelDbid)) return;
  if (ChannelStateUIPtr channel = aaunChannel(message.channelDbid))
    startDetached(loadRecentMessages(channel), aaunDetachedError);
}

// Builds four lines joined by newlines. Placeholders are numbered afresh in each string, so the
// arg calls must follow the order of that string: 3 messages, 1 reaction and 0 metadata entries
// give "3 msgs, 1 reactions, 0 attach-meta,".
QString AppActionsUI::clearSummaryText(const ClearCounts& c, bool forAll) {
  return QStringList{
      forAll ? QStringLiteral("Deleted for all participants:") : QStringLiteral("Deleted locally:"),
      QStringLiteral("%1 msgs, %2 reactions, %3 attach-meta,")
          .arg(c.deletedMessages)
          .arg(c.deletedReactions)
          .arg(c.deletedAttachmentMeta),
      QStringLiteral("%1 attach-files, %2 ratchet,")
          .arg(c.deletedAttachmentFiles)
          .arg(c.deletedRatchetStates),
      QStringLiteral("%1 queued-out, %2 pending-in")
          .arg(c.deletedQueuedOutgoing)
          .arg(c.deletedPendingIncoming)}
      .join(QLatin1Char('\n'));
}

// Empties the channel and resets its counters. If another participant did the clearing, a single
// row from that person then says what was deleted.
void AppActionsUI::clearChannelMessagesUI(int64_t channelDbid,
                                          std::optional<std::string> clearedByUuid,
                                          ClearCounts counts) {
  ChannelStateUIPtr channel = aaunChannel(channelDbid);
  if (!channel) {
    log().warning("[AAUI] _clearChannelMessagesUI: channel not found " +
                  std::to_string(channelDbid));
    return;
  }
  channel->clearMessages();
  channel->newMsgCount = 0;
  channel->totalMsgCount = 0;
  // Paging starts afresh: without these two resets, an earlier end of history or first-join mark
  // would outlive the clear, and getPrevMsgs refuses first-join channels.
  channel->hasMoreMessages = true;
  channel->isFirstJoin = false;
  log().info("[AAUI] Channel " + std::to_string(channelDbid) + " messages cleared");
  // An empty optional compares unequal to any id, so byMe is false when nobody is named; the next
  // test catches that case along with an empty id.
  const bool byMe = channel->me && clearedByUuid == channel->me->uuid;
  if (!clearedByUuid || clearedByUuid->empty() || byMe) return;
  MsgDataOptions options;
  options.timestamp = aaunNow();
  options.ingestOrderLocal = 0;
  auto row = std::make_shared<MsgDataUI>(MsgData(clearSummaryText(counts).toStdString(),
                                                 MsgType::clear_messages, *clearedByUuid, options),
                                         false);
  row->sender = channel->othersMap.find(*clearedByUuid);
  // The row goes into the channel's own messages, unlike the alias row, so it is part of the list
  // that notifyUI publishes and of later syncs.
  channel->addMessage(row);
  notifyUI(*channel, true);
}

void AppActionsUI::procChannelReadOnlyCmd(const UIChannelReadOnlyCmd& message) {
  ChannelStateUIPtr channel = aaunChannel(message.channelDbid);
  if (!channel) {
    Qlog::log().warning("[MAIN] UIChannelReadOnlyCmd: channel not found " +
                        std::to_string(message.channelDbid));
    return;
  }
  channel->isReadOnly = true;
  Qlog::log().info("[MAIN] Channel " + std::to_string(message.channelDbid) +
                   " marked read-only: " + (message.isReadOnly ? "true" : "false"));
  notifyUI(*channel);
}
