/*
 * Moves chat messages between the worker process and the UI lists: opening a channel, paging back,
 * sending, reactions, alias changes and the reset after a worker restart. Requests run as detached
 * or awaited coroutines that enter the app's task scope, call ProcMain, then write the result into
 * a ChannelStateUI and publish it through notifyUI. Chat columns and the app-wide current channel
 * are separate views of the same channel state, so refreshes go to both. Loading older messages
 * depends on order: loadingPrevMsgs and deferDirty are set before the request and cleared when it
 * ends, and notifyUI holds back list syncs while the channel is deferred.
 */
#include <algorithm>
#include <exception>
#include <set>
#include <utility>

#include "app/bloc/app_actions_ui.h"
#include "app/bloc/app_state.h"
#include "app/bloc/connection_state_ui.h"
#include "app/notify/dynamic_messages_notify.h"
#include "app/proc/proc_main.h"
#include "app/ui_utilz/global_ui_alert.h"
#include "core/async/clock.h"
#include "core/async/detached.h"
#include "core/async/time_limit.h"
#include "core/bloc/msg_data_ui.h"
#include "core/bloc/somebody_state_ui.h"
#include "core/data/records/msg_type.h"
#include "core/data/records/somebody_data.h"
#include "core/proc/cmd/iso_cmds.h"
#include "core/proc/cmd/send_msg_ack.h"
#include "core/proc/cmd/send_msg_data.h"
#include "core/utilz/qlog.h"
#include "core/utilz/secret_fingerprint.h"

namespace {

// Plain arrays: a string literal built inside a coroutine does not compile with GCC 12.
constexpr const char* kAauiMyAliasFailed = "Failed to update my alias";
constexpr const char* kAauiUserAliasFailed = "Failed to add user alias";

// The logger lives in a function-local static, so it is built on first use, and it is returned by
// reference so that setLog can replace it in place.
std::shared_ptr<LevelLogger>& aauiLogger() {
  static std::shared_ptr<LevelLogger> logger = Qlog::logErrorsOnly();
  return logger;
}

// Last stop for errors that escape a detached coroutine: nobody awaits those tasks, so the text is
// logged here.
void aauiDetachedError(const std::string& error) { AppActionsUI::log().error("[AAUI] " + error); }

// Takes the time from the app's clock, not the system's, so that a replaced clock governs message
// times too. Milliseconds are scaled to microseconds: 1700 ms becomes 1700000.
vessa::DateTime aauiNow() {
  return vessa::DateTime{AppState::instance().clock().nowMs() * 1000, false};
}

// A column with no channel assigned shows nothing, so it matches no id. Channels are compared by
// dbid, not by pointer.
bool aauiShows(const ChatColumnState& column, int64_t channelDbid) {
  return column.channel && column.channel->dbid == channelDbid;
}

bool aauiIsCurrent(const AppState& app, int64_t channelDbid) {
  return app.currentChannel && app.currentChannel->dbid == channelDbid;
}

// A dash keeps a missing value apart from a stored 0 in the log.
std::string aauiOpt(const std::optional<int64_t>& value) {
  return value ? std::to_string(*value) : std::string("-");
}

// Takes the vector by value because each element is moved from. Order is kept, and the results are
// shared pointers because channel lists and UI rows hold the same message objects.
std::vector<MsgDataUIPtr> aauiShared(std::vector<MsgDataUI> messages) {
  std::vector<MsgDataUIPtr> out;
  out.reserve(messages.size());
  for (MsgDataUI& m : messages) out.push_back(std::make_shared<MsgDataUI>(std::move(m)));
  return out;
}

// Every column that shows the channel gives its controller the loading-older flag cleared and
// the channel's has-more flag.
void aauiSettleOlderLoading(const ChannelStateUI& channel) {
  for (ChatColumnState& column : AppState::instance().chatColumns) {
    if (!aauiShows(column, channel.dbid) || !column.chatController) continue;
    column.chatController->isLoadingMore = false;
    column.chatController->hasMore = channel.hasMoreMessages;
  }
}

}  // namespace

// The reference is valid only while that logger is installed; do not keep it across a call to
// setLog.
LevelLogger& AppActionsUI::log() { return *aauiLogger(); }

// Passing null does not switch logging off but puts the errors-only logger back, so log() has an
// object to dereference.
void AppActionsUI::setLog(std::shared_ptr<LevelLogger> logger) {
  aauiLogger() = logger ? std::move(logger) : Qlog::logErrorsOnly();
}

// ---- refresh ----

void AppActionsUI::notifyUI(ChannelStateUI& channel, bool bypassDefer) {
  // Publishes the channel's messages to every view that shows it. While the channel is deferred,
  // only the general app state is announced and the message lists stay as they are; bypassDefer
  // overrides this for changes the user must see at once, such as the state of a message being
  // sent.
  AppState& app = AppState::instance();
  if (channel.deferDepth >= 1 && !bypassDefer) {
    app.appStateNotify.notify();
    return;
  }
  const MsgDataUIList& messages = channel.messages();
  logOrderingSnapshotIfInteresting(channel, messages, bypassDefer);
  const bool current = aauiIsCurrent(app, channel.dbid);
  // With no columns at all, the app-wide list below is the only view, so the warning about a
  // missing column makes sense only when columns exist.
  if (!app.chatColumns.empty()) {
    bool shown = false;
    for (ChatColumnState& column : app.chatColumns) {
      if (!aauiShows(column, channel.dbid) || !column.messagesNotify) continue;
      column.messagesNotify->syncFrom(channel);
      shown = true;
    }
    if (!shown && current) {
      log().warning("[AAUI] notifyUI: Channel " + std::to_string(channel.dbid) +
                    " is currentChannel but not in any column!");
    }
  }
  // This list is synced even if a column already took the channel, unlike in insertRow, where the
  // app-wide list is just a fallback.
  if (current && app.messagesNotify) app.messagesNotify->syncFrom(channel);
  app.appStateNotify.notify();
}

// Developer-mode diagnostic. It looks for a relay whose messages partly carry a relay sequence and
// partly do not, and logs the head of the list for the first such relay. It changes no state and
// costs one pass over the messages plus up to one pass per relay.
void AppActionsUI::logOrderingSnapshotIfInteresting(const ChannelStateUI& channel,
                                                    const MsgDataUIList& messages,
                                                    bool bypassDefer) {
  const AppState& app = AppState::instance();
  if (!app.settingsState.isDeveloperMode || messages.empty()) return;
  // Per relay, in the order relays first appear: whether messages without and with a relay
  // sequence were both seen.
  std::vector<int64_t> relays;
  std::optional<int64_t> mixed;
  for (const MsgDataUIPtr& m : messages) {
    const MsgData& d = m->msgData;
    // Relies on the enum order: types up to and including end_special_message_types are left out
    // of the check. The second loop repeats the same test, so both must change together.
    if (static_cast<int>(d.type()) <= static_cast<int>(MsgType::end_special_message_types))
      continue;
    // A missing relay id becomes 0 and is skipped with the other non-positive ids, since such a
    // message belongs to no relay that could be compared.
    const int64_t relay = d.relayDbid().value_or(0);
    if (relay <= 0) continue;
    if (std::find(relays.begin(), relays.end(), relay) == relays.end()) relays.push_back(relay);
  }
  for (int64_t relay : relays) {
    // A sequence of 1 or more counts as present; null and 0 both count as absent. Sequences 7,
    // null, 8 on one relay therefore set both flags, and the scan stops at the second message.
    bool without = false, with = false;
    for (const MsgDataUIPtr& m : messages) {
      const MsgData& d = m->msgData;
      if (static_cast<int>(d.type()) <= static_cast<int>(MsgType::end_special_message_types) ||
          d.relayDbid().value_or(0) != relay)
        continue;
      (d.relaySequence().value_or(0) >= 1 ? with : without) = true;
      if (with && without) break;
    }
    if (with && without) {
      mixed = relay;
      break;
    }
  }
  if (!mixed) return;
  std::string top;
  // Only the first 12 rows are written, to bound the line length. User ids longer than 17
  // characters are cut to their first 8, shorter ones are written whole, and a missing relay id
  // shows as -1.
  for (size_t i = 0; i < messages.size() && i < 12; ++i) {
    const MsgDataUI& m = *messages[i];
    const MsgData& d = m.msgData;
    std::string user = d.userUuid();
    if (user.size() > 17) user = user.substr(0, 8);
    if (i > 0) top += " | ";
    top += std::to_string(i) + ":" + std::string(msgTypeName(d.type())) + "(u=" + user +
           " r=" + std::to_string(d.relayDbid().value_or(-1)) + " s=" + aauiOpt(d.relaySequence()) +
           " l=" + aauiOpt(d.ingestOrderLocal()) + " lc=" + aauiOpt(d.logicalClock()) +
           " t=" + std::to_string(d.timestampMillis()) + " sent=" + (m.isSent ? "true" : "false") +
           ")";
  }
  log().warning("[AAUI][ORDER] channel=" + std::to_string(channel.dbid) +
                " bypassDefer=" + (bypassDefer ? "true" : "false") +
                " mixed relay-seq in relayDbid=" + std::to_string(*mixed) +
                " total=" + std::to_string(messages.size()) + " top12=" + top);
}

// Tells the views to redraw without syncing their lists. That is enough when a message object they
// already hold has changed in place, as with reactions and attachments; an added or removed row
// needs notifyUI or insertRow.
void AppActionsUI::notifyReactionUpdate(const ChannelStateUI& channel) {
  AppState& app = AppState::instance();
  for (ChatColumnState& column : app.chatColumns) {
    if (aauiShows(column, channel.dbid) && column.messagesNotify) column.messagesNotify->notify();
  }
  if (aauiIsCurrent(app, channel.dbid) && app.messagesNotify) app.messagesNotify->notify();
}

// Hands one row straight to the visible lists and leaves channel.messages() untouched. The
// app-wide list receives it only if no column took it.
void AppActionsUI::insertRow(const ChannelStateUI& channel, const MsgDataUIPtr& row) {
  AppState& app = AppState::instance();
  bool taken = false;
  for (ChatColumnState& column : app.chatColumns) {
    if (!aauiShows(column, channel.dbid) || !column.messagesNotify) continue;
    column.messagesNotify->addItem(row);
    taken = true;
  }
  if (!taken && aauiIsCurrent(app, channel.dbid) && app.messagesNotify)
    app.messagesNotify->addItem(row);
}

// ---- opening a channel ----

void AppActionsUI::viewChannel(const ChannelStateUIPtr& channel) {
  log().info("[AAUI] viewChannel()  channelDbid: " + channel->toString());
  // The current channel must be set before the load starts. The coroutine runs at once up to its
  // first suspension, and with messages already loaded it reaches notifyUI within this call, which
  // would otherwise not recognise the channel as current.
  channel->isViewed = true;
  AppState::instance().currentChannel = channel;
  startDetached(ensureChannelMessagesLoaded(channel), aauiDetachedError);
}

// Marks the channel as seen and loads it only if it has no messages yet. The pointer is taken by
// value so that the channel outlives the suspension even if the caller drops it.
QCoro::Task<void> AppActionsUI::ensureChannelMessagesLoaded(ChannelStateUIPtr channel) {
  AppState& app = AppState::instance();
  auto guard = app.taskScope().enter();
  log().info("[AAUI] ensureChannelMessagesLoaded()  channelDbid: " + std::to_string(channel->dbid));
  // The unread count and seen time are updated before the empty check, so reopening a loaded
  // channel also resets them and reports the time to the worker.
  channel->newMsgCount = 0;
  channel->lastSeenDate = aauiNow();
  ProcMain* proc = app.getProcInitSafe();
  if (proc) proc->viewChannel(channel->dbid, channel->lastSeenDate);
  if (!channel->messagesIsEmpty()) {
    log().info("[AAUI] ensureChannelMessagesLoaded: messages already loaded (" +
               std::to_string(channel->messagesLength()) + "), notifying UI");
    notifyUI(*channel);
    co_return;
  }
  co_await loadRecentMessages(std::move(channel));
}

// Fetches the newest page under a time limit. A timeout is logged and handled as an empty page,
// while other errors are caught further down, so apart from a closed task scope a failed load does
// not reach the caller.
QCoro::Task<void> AppActionsUI::loadRecentMessages(ChannelStateUIPtr channel) {
  AppState& app = AppState::instance();
  auto guard = app.taskScope().enter();
  ProcMain* proc = app.getProcInitSafe();
  try {
    if (!proc) throw BgServiceError(ProcMain::kNotConnectedText);
    std::vector<MsgDataUIPtr> messages;
    bool timedOut = false;
    try {
      const auto result = co_await withTimeLimit(proc->getRecentMessages(channel->dbid),
                                                 kRecentMessagesLimit, app.clock());
      // The app state may have been torn down during the await, so the guard is checked before the
      // result is touched. The check after the inner try covers the timeout path in the same way.
      guard.check();
      messages = aauiShared(result->msgListObjects());
    } catch (const TimeLimitExceeded&) {
      timedOut = true;
    }
    guard.check();
    if (timedOut) {
      log().error("[AAUI] ensureChannelMessagesLoaded TIMEOUT for channel: " +
                  secretFingerprint(channel->name()));
    }
    log().info("[AAUI] getRecentMessages()  channel: " + secretFingerprint(channel->name()) +
               "  msgList: " + std::to_string(messages.size()));
    procGetRecentMessages(channel->dbid, messages);
    // getPrevMsgs declines to page back in a channel marked as first join, so an empty page also
    // stops requests for older messages. clearChannelMessagesUI lifts the mark.
    if (messages.empty()) channel->isFirstJoin = true;
  } catch (const TaskScopeClosed&) {
    throw;
  } catch (const std::exception& e) {
    guard.check();
    log().error("[AAUI] ensureChannelMessagesLoaded ERROR for channel: " +
                secretFingerprint(channel->name()) + ": " +
                e.what());
    channel->isFirstJoin = true;
  }
}

// Merges a page of recent messages into the channel. Senders are resolved first, by
// handleNewMessage, so that rows have them when notifyUI publishes the list.
void AppActionsUI::procGetRecentMessages(int64_t channelDbid,
                                         const std::vector<MsgDataUIPtr>& messages) {
  ChannelStateUIPtr channel = handleNewMessage(messages, channelDbid);
  if (!channel) return;
  if (channel->messagesIsEmpty()) {
    channel->addAllMessages(messages);
  } else {
    // A message shown as it arrived, while this page was asked for, comes in the page too.
    std::set<std::pair<int64_t, std::string>> shown;
    for (const MsgDataUIPtr& m : channel->messages())
      shown.emplace(m->msgData.timestampMillis(), m->msgData.userUuid());
    std::vector<MsgDataUIPtr> fresh;
    for (const MsgDataUIPtr& m : messages)
      if (!shown.count({m->msgData.timestampMillis(), m->msgData.userUuid()})) fresh.push_back(m);
    channel->addAllMessages(fresh);
  }
  notifyUI(*channel);
}

// Looks up the channel and links each message to its sender object, taking channel->me for own
// messages. It adds nothing to the channel; that is left to the caller, which must handle a null
// return for an unknown id.
ChannelStateUIPtr AppActionsUI::handleNewMessage(const std::vector<MsgDataUIPtr>& messages,
                                                 int64_t channelDbid) {
  ChannelStateUIPtr channel = AppState::instance().connectionState.getChannelByDbid(channelDbid);
  if (!channel) {
    log().error("[AAUI] _handleNewMessage()  channel not found:  channelDbid: " +
                std::to_string(channelDbid));
    return nullptr;
  }
  for (const MsgDataUIPtr& m : messages)
    m->sender = m->me ? channel->me : channel->othersMap.find(m->msgData.userUuid());
  return channel;
}

// ---- older messages ----

namespace {

// Background half of getPrevMsgs. A page that arrives is handed to procGetPrevMessages, which ends
// the deferral; if the request fails, the handler below has to end it itself.
QCoro::Task<void> aauiLoadPrevPage(ChannelStateUIPtr channel, int64_t limit,
                                   std::optional<int64_t> oldest) {
  AppState& app = AppState::instance();
  auto guard = app.taskScope().enter();
  const int64_t dbid = channel->dbid;
  try {
    ProcMain* proc = app.getProcInitSafe();
    if (!proc) throw BgServiceError(ProcMain::kNotConnectedText);
    std::vector<MsgDataUI> page = co_await proc->getPrevMsgs(dbid, limit, oldest);
    guard.check();
    AppActionsUI::procGetPrevMessages(dbid, aauiShared(std::move(page)));
  } catch (const TaskScopeClosed&) {
    throw;
  } catch (const std::exception& e) {
    guard.check();
    AppActionsUI::log().error("[AAUI] getPrevMsgs() error channelDbid=" + std::to_string(dbid) +
                              ": " + e.what());
    // Undoes what getPrevMsgs set up: the deferral ends first, because notifyUI without bypass
    // would otherwise skip the lists, and the controllers drop their loading flag so that the user
    // can scroll for more again.
    channel->deferDirty(false);
    aauiSettleOlderLoading(*channel);
    AppActionsUI::notifyUI(*channel);
  }
  // Reached after success and after a handled error alike. It comes last, so a request triggered
  // by the refresh itself is still turned away as a duplicate.
  app.loadingPrevMsgs.erase(dbid);
}

}  // namespace

// Starts loading a page of older messages. The result only says whether a request was started:
// false for an unknown channel, for one already loading and for a first-join channel. The messages
// arrive later through procGetPrevMessages.
bool AppActionsUI::getPrevMsgs(int64_t channelDbid, int64_t limit) {
  AppState& app = AppState::instance();
  const std::string dbid = std::to_string(channelDbid);
  log().info("[AAUI] getPrevMsgs()  channelDbid: " + dbid + ", limit: " + std::to_string(limit));
  ChannelStateUIPtr channel = app.connectionState.getChannelByDbid(channelDbid);
  if (!channel) {
    Qlog::log().error("[AAUI] getPrevMsgs()  channel not found:  channelDbid: " + dbid);
    return false;
  }
  if (app.loadingPrevMsgs.count(channelDbid)) {
    log().trace("[AAUI] getPrevMsgs() ignored duplicate request while loading: channelDbid=" +
                dbid);
    return false;
  }
  if (channel->isFirstJoin) {
    log().trace("[AAUI] getPrevMsgs() skipped first-join channel: channelDbid=" + dbid);
    return false;
  }
  // Both marks must be in place before the coroutine starts. Without a worker it fails without
  // suspending and clears them within this call, so setting them afterwards would leave the
  // channel locked.
  app.loadingPrevMsgs.insert(channelDbid);
  channel->deferDirty(true);
  const MsgDataUIList& messages = channel->messages();
  // The last row of the list supplies the paging mark. It is empty if the channel has no messages
  // or if that row has no local ingest order.
  const std::optional<int64_t> oldest =
      messages.empty() ? std::nullopt : messages.back()->msgData.ingestOrderLocal();
  startDetached(aauiLoadPrevPage(channel, limit, oldest), aauiDetachedError);
  return true;
}

void AppActionsUI::procGetPrevMessages(int64_t channelDbid, const std::vector<MsgDataUIPtr>& page) {
  ChannelStateUIPtr channel = handleNewMessage(page, channelDbid);
  if (!channel) return;
  // Only an empty page ends paging; a short one leaves the flag alone, so the end is found by one
  // more request. The flag must be set before aauiSettleOlderLoading copies it to the controllers.
  if (page.empty()) {
    channel->hasMoreMessages = false;
    log().info("[AAUI] procGetPrevMessages() - No more messages for channel " +
               std::to_string(channelDbid));
  }
  aauiSettleOlderLoading(*channel);
  channel->addAllMessages(page);
  // The deferral has to end between adding the page and notifyUI, so that the whole page shows up
  // in one sync.
  channel->deferDirty(false);
  notifyUI(*channel);
}

// ---- columns and the channel list ----

void AppActionsUI::syncActiveViewingChannels() {
  AppState& app = AppState::instance();
  vessa::IntSet dbids;
  std::string text;
  for (const ChatColumnState& column : app.chatColumns) {
    if (!column.channel || dbids.contains(column.channel->dbid)) continue;
    dbids.insert(column.channel->dbid);
    text += (text.empty() ? "" : ", ") + std::to_string(column.channel->dbid);
  }
  log().info("[AAUI] syncActiveViewingChannels() channelDbids: {" + text + "}");
  if (ProcMain* proc = app.getProcInitSafe()) proc->setActiveViewingChannels(dbids);
}

// Leaving the chat page clears the current channel and passes -1 to the worker in place of a
// channel id.
void AppActionsUI::viewChannelListPage() {
  AppState& app = AppState::instance();
  app.currentChannel.reset();
  if (ProcMain* proc = app.getProcInitSafe()) proc->viewChannel(-1);
}

// ---- sending ----

bool AppActionsUI::shouldPreMarkPendingForRoute(const std::set<int64_t>& route,
                                                const std::map<int64_t, int64_t>& syncCounts) {
  if (route.empty() || syncCounts.empty()) return false;
  return std::all_of(route.begin(), route.end(),
                     [&](int64_t relay) { return syncCounts.count(relay) > 0; });
}

bool AppActionsUI::shouldPreMarkPending(const ChannelStateUI& channel) {
  AppState& app = AppState::instance();
  return shouldPreMarkPendingForRoute(
      app.connectionState.currentSendRouteRelayDbidsForChannel(channel), app.relaySyncCounts);
}

// Shows the message first and settles its state once the worker answers. Each refresh bypasses the
// deferral, so an own message appears even while older ones are loading. Returns true only if the
// worker reported success.
QCoro::Task<bool> AppActionsUI::sendMessageOut(ChannelStateUIPtr channel, MsgDataUIPtr message) {
  AppState& app = AppState::instance();
  auto guard = app.taskScope().enter();
  // Done before the message is added, so the first row the user sees already has the pending state
  // when all relays on the route are busy syncing.
  if (shouldPreMarkPending(*channel))
    channel->setMessageSendState(message, false, message->sendFailed);
  channel->totalMsgCount += 1;
  channel->addMessage(message);
  notifyUI(*channel, true);
  try {
    ProcMain* proc = app.getProcInitSafe();
    if (!proc) throw BgServiceError(ProcMain::kNotConnectedText);
    const SendMsgAck ack =
        co_await proc->sendMessageWithAck(SendMsgData(channel->dbid, message->msgData.toMap()));
    guard.check();
    // Queued is tested before success: a message the worker has kept for later stays unsent on
    // screen even if the ack also reports success, and any earlier failure mark is kept.
    if (ack.queued) {
      channel->setMessageSendState(message, false, message->sendFailed);
    } else if (ack.success) {
      channel->setMessageSendState(message, true, message->sendFailed);
    } else {
      // Neither sent nor kept for a retry: the user must see that it failed.
      channel->setMessageSendState(message, false, true);
    }
    notifyUI(*channel, true);
    co_return ack.success;
  } catch (const TaskScopeClosed&) {
    throw;
  } catch (const std::exception& e) {
    log().error(std::string("[AAUI] sendMessage error: ") + e.what());
  }
  // Reached only after an error, including a missing worker. The scope is checked again before the
  // row is marked as failed.
  guard.check();
  channel->setMessageSendState(message, false, true);
  notifyUI(*channel, true);
  co_return false;
}

// Applies the reaction locally before asking the worker, so the tap shows at once. The message is
// identified by its timestamp in milliseconds, the same key by which procUIChannelReaction finds
// its target.
QCoro::Task<bool> AppActionsUI::sendReactionMessage(MsgDataUIPtr message, ChannelStateUIPtr channel,
                                                    std::string emoji) {
  AppState& app = AppState::instance();
  auto guard = app.taskScope().enter();
  const std::string myUuid = channel->me ? channel->me->uuid : std::string();
  if (!message->reactions) message->reactions.emplace();
  toggleReaction(*message->reactions, emoji, myUuid);
  notifyReactionUpdate(*channel);
  const int64_t key = message->msgData.timestampMillis();
  try {
    ProcMain* proc = app.getProcInitSafe();
    if (!proc) throw BgServiceError(ProcMain::kNotConnectedText);
    const bool ok =
        co_await proc->sendReactionCmd(SendReactionCmd(0, channel->dbid, key, emoji, myUuid));
    guard.check();
    log().trace("[AAUI] Sent reaction: emoji=" + secretFingerprint(emoji) + ", target=" + std::to_string(key));
    co_return ok;
  } catch (const TaskScopeClosed&) {
    throw;
  } catch (const std::exception& e) {
    log().error(std::string("[AAUI] sendReactionMessage error: ") + e.what());
  }
  co_return false;
}

// ---- aliases ----

QCoro::Task<void> AppActionsUI::setChannelAlias(ChannelStateUIPtr channel,
                                                std::shared_ptr<SomebodyStateUI> newMe) {
  AppState& app = AppState::instance();
  auto guard = app.taskScope().enter();
  const std::string newAlias = newMe->displayName();
  const SomebodyData person(-1, newMe->uuid, newAlias);
  const vessa::Map personMap = person.toMap();
  Qlog::log().fatal("[WTF] setChannelAlias  Somebody: " + newMe->toString());
  // Must be read before setMe replaces the member, or the old name for the announcement is lost.
  const std::optional<std::string> oldAlias =
      channel->me ? channel->me->alias : std::optional<std::string>();
  channel->setMe(newMe);
  notifyUI(*channel);
  ProcMain* proc = app.getProcInitSafe();
  if (!proc) throw BgServiceError(ProcMain::kNotConnectedText);
  vessa::Map changes;
  changes[vessa::Value(std::string("me"))] = personMap;
  const bool ok = co_await proc->updateChannel(channel->dbid, std::move(changes));
  guard.check();
  Qlog::log().fatal(std::string("[WTF] setChannelAlias  updateChannel returned: ") +
                    (ok ? "true" : "false"));
  if (ok) {
    sendAliasMessage(channel, newAlias, oldAlias);
  } else {
    GlobalUIAlert::showError(QString::fromLatin1(kAauiMyAliasFailed));
  }
}

// Announces a name change as an ordinary outgoing message, with the new name as content and the
// old one, if there was one, in content2. It is sent detached, so the caller does not learn the
// outcome.
void AppActionsUI::sendAliasMessage(const ChannelStateUIPtr& channel, const std::string& newAlias,
                                    std::optional<std::string> oldAlias) {
  Qlog::log().fatal("[WTF] sendAliasMessage()  newAlias: " + secretFingerprint(newAlias) +
                    ", oldAlias: " + (oldAlias ? secretFingerprint(*oldAlias) : "null") +
                    ", type: " + std::string(msgTypeName(MsgType::alias)));
  MsgDataOptions options;
  options.content2 = std::move(oldAlias);
  options.timestamp = aauiNow();
  auto message = std::make_shared<MsgDataUI>(
      MsgData(newAlias, MsgType::alias, channel->me ? channel->me->uuid : std::string(), options),
      true);
  startDetached(
      [](ChannelStateUIPtr c, MsgDataUIPtr m) -> QCoro::Task<void> {
        co_await sendMessageOut(std::move(c), std::move(m));
      }(channel, message),
      aauiDetachedError);
}

// Sets the name under which another member is displayed. The channel is updated and refreshed
// without waiting for the worker; a failed or impossible request is reported by an alert.
void AppActionsUI::setDisplayAlias(const ChannelStateUIPtr& channel,
                                   const std::shared_ptr<SomebodyStateUI>& member) {
  AppState& app = AppState::instance();
  const SomebodyData person(-1, member->uuid, member->alias, member->alias2);
  if (ProcMain* proc = app.getProcInitSafe()) {
    startDetached(
        [](ProcMain* p, int64_t dbid, SomebodyData who, AppState* state) -> QCoro::Task<void> {
          auto guard = state->taskScope().enter();
          bool ok = false;
          try {
            ok = co_await p->setDisplayAlias(dbid, who);
          } catch (const TaskScopeClosed&) {
            // Other exceptions leave ok false, so an error and a refusal end in the same alert,
            // but a closed scope is passed on and shows none.
            throw;
          } catch (const std::exception&) {
          }
          guard.check();
          if (!ok) GlobalUIAlert::showError(QString::fromLatin1(kAauiUserAliasFailed));
        }(proc, channel->dbid, person, &app),
        aauiDetachedError);
  } else {
    GlobalUIAlert::showError(QString::fromLatin1(kAauiUserAliasFailed));
  }
  channel->updateSomebody(member->uuid, member->displayName());
  notifyUI(*channel);
}

// ---- after re-creation ----

void AppActionsUI::resetUI() {
  AppState& app = AppState::instance();
  for (const ChannelStateUIPtr& channel : app.connectionState.channelStates())
    channel->clearMessages();
  if (app.currentChannel && GlobalUIAlert::currentPageContext && popChatPage) popChatPage();
  app.currentChannel.reset();
  if (app.messagesNotify) app.messagesNotify->setList({});
  for (ChatColumnState& column : app.chatColumns) {
    if (column.messagesNotify) column.messagesNotify->setList({});
  }
  app.appStateNotify.notify();
}

// Asks again for the messages of each channel in a column. It calls loadRecentMessages directly,
// so unread counts and seen times stay as they are.
void AppActionsUI::restoreAfterReCreate() {
  AppState& app = AppState::instance();
  // The worker forwards new messages only for the chat spaces it knows to be shown.
  syncActiveViewingChannels();
  std::set<int64_t> asked;
  for (const ChatColumnState& column : app.chatColumns) {
    // insert reports whether the id was new, so a channel shown in two columns is loaded once.
    if (!column.channel || !asked.insert(column.channel->dbid).second) continue;
    startDetached(loadRecentMessages(column.channel), aauiDetachedError);
  }
  log().info("[AAUI] restoreAfterReCreate() reloading " + std::to_string(asked.size()) +
             " shown chat space(s)");
}

bool AppActionsUI::isShown(int64_t channelDbid) {
  const AppState& app = AppState::instance();
  return aauiIsCurrent(app, channelDbid) ||
         std::any_of(app.chatColumns.begin(), app.chatColumns.end(),
                     [&](const ChatColumnState& c) { return aauiShows(c, channelDbid); });
}
