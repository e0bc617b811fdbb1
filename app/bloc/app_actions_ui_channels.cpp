// Chat-space actions: create, delete, settings, message lifetime, clearing, reloading, and the
// reset of the whole application.
#include <QtCore/QCoreApplication>
#include <QtCore/QString>
#include <algorithm>
#include <cstdlib>
#include <utility>

#include "app/bloc/app_actions_ui.h"
#include "app/bloc/app_actions_ui_ask.h"
#include "app/bloc/app_init_prefs.h"
#include "app/bloc/app_state.h"
#include "app/bloc/connection_state_ui.h"
#include "app/proc/proc_main.h"
#include "app/ui_utilz/global_ui_alert.h"
#include "core/async/clock.h"
#include "core/bloc/msg_data_ui.h"
#include "core/data/records/channel_data.h"
#include "core/data/records/msg_type.h"
#include "core/proc/cmd/iso_cmds.h"
#include "core/utilz/qlog.h"
#include "core/utilz/secret_fingerprint.h"

namespace {

// Plain arrays: a string literal built inside a coroutine does not compile with GCC 12.
constexpr const char* kAaucSettingsFailed = "Failed to update channel settings";
constexpr const char* kAaucResetFailed = "App reset failed";
constexpr const char* kAaucResetDone = "App reset successfully, Terminating App NOW!";

std::string aaucFlag(bool flag) { return flag ? "true" : "false"; }

// Blank text (after trimming) is none; other text stays as it was typed.
std::optional<std::string> aaucNonBlank(const std::optional<std::string>& text) {
  // Trimming is for the test alone: "   " gives none, while " Ann " is returned with its spaces.
  if (!text || QString::fromStdString(*text).trimmed().isEmpty()) return std::nullopt;
  return text;
}

// None becomes an empty value, not a missing entry. In the map of changes an entry with an empty
// value clears the field, whereas a missing entry leaves it unchanged.
vessa::Value aaucOptText(const std::optional<std::string>& text) {
  return text ? vessa::Value(*text) : vessa::Value();
}

// QCoreApplication::exit tells the event loop to stop and then returns, so code after this call
// can still run for a moment.
void aaucExit(int code) {
  if (AppActionsUI::exitApp) {
    AppActionsUI::exitApp(code);
  } else if (QCoreApplication::instance()) {
    QCoreApplication::exit(code);
  } else {
    std::exit(code);
  }
}

}  // namespace

vessa::DateTime AppActionsUI::localNow() {
  // The clock counts milliseconds and the record takes microseconds: 1700000000000 becomes
  // 1700000000000000.
  return vessa::DateTime{AppState::instance().clock().nowMs() * 1000, false};
}

QCoro::Task<ChannelStateUIPtr> AppActionsUI::addChannel(ChannelData channel) {
  auto guard = AppState::instance().taskScope().enter();
  // The name goes into the log as a fingerprint, so that the chat space's real name is not written
  // there.
  log().info("[AAUI] addChannel()  name: " + secretFingerprint(channel.name));
  const auto record = std::make_shared<ChannelData>(channel);
  // By reference: GCC 12 releases a lambda's captured shared_ptr twice when the lambda is a
  // coroutine's parameter (the record was freed under the request); `record` outlives the ask.
  const int64_t dbid = co_await aauiAskOr(
      [&record](ProcMain& proc) { return proc.addChannel(*record); }, int64_t{-1}, "addChannel()");
  guard.check();
  // The fallback of a failed request is -1, and a negative answer from the worker is treated in
  // the same way: nothing enters the model.
  if (dbid < 0) co_return {};
  // The record was sent before the worker had numbered it, so the model gets a copy that carries
  // the new dbid.
  co_return AppState::instance().connectionState.addChannel(*record->copyWith({.dbid = dbid}));
}

// The order after a true answer matters: the model entry goes first, then the columns and the
// current channel let go of it, then the worker is told what is still shown, and listeners are
// notified last, when all of this agrees.
QCoro::Task<bool> AppActionsUI::deleteChannel(int64_t channelDbid, bool deleteForEveryone,
                                              bool notifyMembersOnLeave) {
  AppState& app = AppState::instance();
  auto guard = app.taskScope().enter();
  log().info("[AAUI] deleteChannel()  channelDbid: " + std::to_string(channelDbid) +
             ", deleteForEveryone: " + aaucFlag(deleteForEveryone) +
             ", notifyMembersOnLeave: " + aaucFlag(notifyMembersOnLeave));
  const bool deleted = co_await aauiAskOr(
      [=](ProcMain& proc) {
        return proc.deleteChannel(channelDbid, deleteForEveryone, notifyMembersOnLeave);
      },
      false, "deleteChannel()");
  guard.check();
  if (!deleted) co_return false;
  app.connectionState.deleteChannel(channelDbid);
  // Nothing may go on showing a chat space that is gone.
  for (size_t i = 0; i < app.chatColumns.size(); ++i) {
    // The loop does not stop at the first match, since several columns can show the same chat
    // space. `shown` refers into the column, so it must not be used after clearColumn.
    const auto& shown = app.chatColumns[i].channel;
    if (shown && shown->dbid == channelDbid) app.clearColumn(static_cast<int>(i));
  }
  if (app.currentChannel && app.currentChannel->dbid == channelDbid) app.currentChannel.reset();
  syncActiveViewingChannels();
  app.appStateNotify.notify();
  co_return true;
}

// Builds one map of changes while writing the same values into the model. An optional that is not
// given leaves its field out of the map and the model untouched; an alias given as blank text is
// cleared in both.
QCoro::Task<void> AppActionsUI::updateChannelSettings(ChannelStateUIPtr channel,
                                                      std::optional<std::string> alias,
                                                      std::string name,
                                                      std::optional<std::string> notifyAlias,
                                                      bool notifyEnabled,
                                                      std::optional<bool> shareEnabled) {
  auto guard = AppState::instance().taskScope().enter();
  log().info("[AAUI] updateChannelSettings()  channelDbid: " + std::to_string(channel->dbid));
  vessa::Map changes;
  // A blank name is skipped and not stored as empty, so this call cannot erase a name. The aliases
  // differ here: blank text clears them.
  if (!QString::fromStdString(name).trimmed().isEmpty()) {
    changes[vessa::Value("name")] = name;
    channel->channelName = name;
  }
  changes[vessa::Value("notifyEnabledUser")] = notifyEnabled;
  channel->notifyEnabled = notifyEnabled;
  if (alias) {
    channel->alias = aaucNonBlank(alias);
    changes[vessa::Value("alias")] = aaucOptText(channel->alias);
  }
  if (notifyAlias) {
    channel->notifyAlias = aaucNonBlank(notifyAlias);
    changes[vessa::Value("notifyAlias")] = aaucOptText(channel->notifyAlias);
  }
  if (shareEnabled) {
    channel->shareEnabled = *shareEnabled;
    changes[vessa::Value("shareEnabled")] = *shareEnabled;
  }
  vessa::Map shown;  // names and aliases as their fingerprints
  // Text values are swapped for fingerprints in a separate map, because `changes` itself must
  // reach the worker with the real text. Flags and empty values are logged as they are.
  for (const auto& [key, value] : changes)
    shown.set(key, value.isText() ? vessa::Value(secretFingerprint(value.asText())) : value);
  Qlog::log().trace("[WTF] updateChannelSettings()  updateMap: " + vessa::Value(shown).toString());
  try {
    // An answer of false is thrown as ChannelUpdateRefused inside the try, so that a refusal and a
    // failed request share the same log line, alert and rethrow.
    const bool stored = co_await aauiWorker().updateChannel(channel->dbid, changes);
    guard.check();
    // A refusal is a failure too: the user must not think the settings were kept.
    if (!stored) throw ChannelUpdateRefused("the background service did not store the settings");
  } catch (const TaskScopeClosed&) {
    throw;
  } catch (const std::exception& e) {
    guard.check();
    log().error(std::string("[AAUI] updateChannelSettings()  error: ") + e.what());
    GlobalUIAlert::showError(QString::fromUtf8(kAaucSettingsFailed));
    // Thrown on so that the awaiting caller learns of the failure. The user has already seen the
    // alert by then.
    throw;
  }
  notifyUI(*channel);
}

QCoro::Task<ChannelLifecycleUpdate> AppActionsUI::updateChannelLifecycle(
    int64_t channelDbid, std::optional<int64_t> days) {
  AppState& app = AppState::instance();
  auto guard = app.taskScope().enter();
  log().info("[AAUI] updateChannelLifecycle()  channelDbid: " + std::to_string(channelDbid) +
             ", days: " + (days ? std::to_string(*days) : std::string("null")));
  const auto reply = co_await aauiAskOr(
      [=](ProcMain& proc) { return proc.updateChannelLifecycle(channelDbid, days); },
      std::shared_ptr<const UpdateChannelLifecycleResult>(), "updateChannelLifecycle()");
  guard.check();
  if (!reply) co_return ChannelLifecycleUpdate{};
  if (reply->success) {
    // Looked up after the answer and not before the request, since the chat space may have left
    // the model in the meantime.
    if (ChannelStateUIPtr channel = app.connectionState.getChannelByDbid(channelDbid)) {
      channel->msgLifecycleDays = days;
      if (reply->deletedCount > 0) {
        const int64_t total = channel->totalMsgCount;
        // The count shown can differ from the worker's, so the result is held between 0 and the
        // old total: 10 less 3 gives 7, and 2 less 5 gives 0 instead of -3.
        channel->totalMsgCount = std::clamp<int64_t>(total - reply->deletedCount, 0, total);
      }
    }
  }
  co_return ChannelLifecycleUpdate{reply->deletedCount, reply->success};
}

QCoro::Task<AppActionsUI::ClearCounts> AppActionsUI::clearChannelMessages(int64_t channelDbid,
                                                                          bool deleteForAll) {
  auto guard = AppState::instance().taskScope().enter();
  log().info("[AAUI] clearChannelMessages()  channelDbid: " + std::to_string(channelDbid) +
             ", deleteForAll: " + aaucFlag(deleteForAll));
  const auto reply = co_await aauiAskOr(
      [=](ProcMain& proc) { return proc.clearChannelMessages(channelDbid, deleteForAll); },
      std::shared_ptr<const ClearChannelMessagesResult>(), "clearChannelMessages()");
  guard.check();
  // Starts out as the failure value and is returned unchanged when no reply came.
  ClearCounts counts;
  if (!reply) co_return counts;
  copyClearCounts(counts, *reply);
  counts.success = reply->success;
  counts.resetUnreadCount = reply->resetUnreadCount;
  // Passes just the dbid, with no author and no counts. The summary row is a step of its own,
  // addLocalClearMessagesSummary, which has to follow this call, as clearing afterwards would
  // remove the row again.
  if (counts.success) clearChannelMessagesUI(channelDbid);
  co_return counts;
}

// Builds the row on this device and adds it to the model; nothing is sent to the worker. A chat
// space that the model no longer knows is logged and skipped.
void AppActionsUI::addLocalClearMessagesSummary(int64_t channelDbid, const ClearCounts& counts,
                                                bool deleteForAll) {
  ChannelStateUIPtr channel = AppState::instance().connectionState.getChannelByDbid(channelDbid);
  if (!channel) {
    log().warning("[AAUI] addLocalClearMessagesSummary: channel not found " +
                  std::to_string(channelDbid));
    return;
  }
  MsgDataOptions options;
  options.timestamp = localNow();
  options.ingestOrderLocal = 0;
  const std::string me = channel->me ? channel->me->uuid : std::string();
  auto row =
      std::make_shared<MsgDataUI>(MsgData(clearSummaryText(counts, deleteForAll).toStdString(),
                                          MsgType::clear_messages, me, options),
                                  true);
  // Marked sent from the start, because the row never goes to the worker and no sent status will
  // arrive for it.
  row->isSent = true;
  row->sender = channel->me;
  channel->addMessage(row);
  notifyUI(*channel, true);
}

// Not a coroutine itself: it returns the task of aauiAskOr, which enters the task scope on its
// own. The dbid is captured by value because the request goes on after this function has returned.
QCoro::Task<bool> AppActionsUI::reloadChannelMessages(int64_t channelDbid) {
  log().info("[AAUI] reloadChannelMessages()  channelDbid: " + std::to_string(channelDbid));
  return aauiAskOr([=](ProcMain& proc) { return proc.reloadChannelMessages(channelDbid); }, false,
                   "reloadChannelMessages()");
}

// Runs in a fixed order: wipe the store, close the log, clear the preferences, warn, wait, drop
// the worker's client and exit. A failed wipe returns before any of the later steps.
QCoro::Task<void> AppActionsUI::resetApp(bool clearPreferences) {
  AppState& app = AppState::instance();
  auto guard = app.taskScope().enter();
  log().info("[AAUI] resetApp()");
  // Nothing is cleared before the worker has wiped its store: a failed reset keeps everything.
  const bool wiped =
      co_await aauiAskOr([](ProcMain& proc) { return proc.resetApp(); }, false, "resetApp()");
  guard.check();
  if (!wiped) {
    GlobalUIAlert::showError(QString::fromUtf8(kAaucResetFailed), kResetFailedAlertDuration);
    co_return;
  }
  // The worker deleted the log files; a line written now must not make the UI's again.
  Qlog::closeFileLogger();
  if (clearPreferences) AppInitPrefs::instance().reset();
  // The warning's duration equals the wait below, so it stays up until the application ends.
  GlobalUIAlert::showWarning(QString::fromUtf8(kAaucResetDone), kResetExitDelay);
  // Awaited and not blocked on, so the event loop keeps running and can draw the warning during
  // the 5 seconds.
  co_await app.clock().sleep(kResetExitDelay);
  guard.check();
  // Dropping the client kills the worker child.
  app.proc.reset();
  // Comes last, after the client is gone, because the callback or std::exit may end the process
  // without returning.
  aaucExit(0);
}
