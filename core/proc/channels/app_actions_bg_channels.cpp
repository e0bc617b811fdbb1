/*
 * Adds, updates and removes channels as coroutines over the store, the live connection state and
 * the message engine. The command handlers put time limits or flush waits around the operations
 * and send one reply at the end; a removal chains the notices, the optional request to the relays
 * and the local delete. Each coroutine enters scope_ first and calls guard.check() after a wait
 * before it uses members again, because the object may have gone meanwhile. The resulting
 * TaskScopeClosed is passed on, never turned into an ordinary failure result.
 */
#include "core/proc/channels/app_actions_bg_channels.h"

#include <algorithm>
#include <stdexcept>

#include "core/async/job_result.h"
#include "core/async/time_limit.h"
#include "core/bloc/channel_state.h"
#include "core/bloc/conn_state.h"
#include "core/bloc/relay_pool_state.h"
#include "core/data/my_vessa.h"
#include "core/data/records/app_settings_data.h"
#include "core/data/records/channel_data.h"
#include "core/data/records/myself_data.h"
#include "core/data/records/relay_pool_data.h"
#include "core/data/records/user_settings_data.h"
#include "core/proc/bg/action_handler.h"
#include "core/proc/engine/proc_bg_msg.h"
#include "core/utilz/qlog.h"

namespace {

void eraseAll(std::vector<int64_t>& list, int64_t value) { std::erase(list, value); }

}  // namespace

AppActionsBGChannels::AppActionsBGChannels(MyVessa& store, ConnState& conn, ProcBgMsg& engine,
                                           QueueOutgoing queue, Clock& clock)
    : store_(store), conn_(conn), engine_(engine), queue_(std::move(queue)), clock_(clock) {}

bool AppActionsBGChannels::syncMyselfChannelDbidMembership(
    MyselfData& myself, std::optional<int64_t> addChannelDbid,
    std::optional<int64_t> removeChannelDbid) {
  // Removal runs before adding, so the same dbid given for both moves to the end: {4, 9} with 4
  // twice becomes {9, 4} and the result is true. Adding a dbid already listed changes nothing and
  // gives false, which lets callers skip storing the settings.
  auto& list = myself.channelDbIdList;
  bool changed = false;
  if (removeChannelDbid) {
    const size_t before = list.size();
    eraseAll(list, *removeChannelDbid);
    changed = list.size() < before;
  }
  if (addChannelDbid && std::find(list.begin(), list.end(), *addChannelDbid) == list.end()) {
    list.push_back(*addChannelDbid);
    changed = true;
  }
  return changed;
}

// ---- add ----

QCoro::Task<int64_t> AppActionsBGChannels::addChannel(ChannelData channel) {
  auto guard = scope_.enter();
  try {
    // The pool is looked up before anything is stored, so a missing pool answers -1 and leaves no
    // trace.
    auto pool = conn_.relayPoolState(channel.relayPoolDbid);
    if (!pool) {
      Qlog::log().error("[AABG] addChannel() failed, relay pool not found: " +
                        std::to_string(channel.relayPoolDbid));
      co_return -1;
    }
    auto stored = store_.addChannel(channel);
    if (!stored) {
      Qlog::log().error("[AABG] addChannel() failed to add channel to DB: " + channel.toString());
      co_return -1;
    }
    // The live state is built on the record the store gave back, not on the argument, because that
    // record carries the new dbid.
    auto state = std::make_shared<ChannelState>(ChannelState{stored, pool});
    // Entered before the relays are contacted, so a lookup by dbid already finds the channel while
    // the next step waits.
    conn_.addChannel(state);
    co_await pool->addNewChannelLive(state);
    guard.check();
    // Stored after the live add, so that changes the add made to the pool's record are kept.
    store_.storeRelayPool(pool->relayPoolData);
    co_await pool->ensureConnectedIfReady();
    guard.check();
    if (auto settings = store_.appSettingsData(); settings && settings->myself) {
      if (syncMyselfChannelDbidMembership(*settings->myself, stored->dbid, std::nullopt))
        store_.storeAppSettings();
    }
    co_await engine_.initializeChannelRatchet(stored->zaq, stored->uuid);
    guard.check();
    Qlog::log().info("[AABG] addChannel() done, new channel " + stored->toString());
    co_return stored->dbid;
  } catch (const TaskScopeClosed&) {
    throw;
  } catch (const std::exception& e) {
    Qlog::log().error(std::string("[AABG] addChannel() error:\n") + e.what());
  }
  co_return -1;
}

// ---- update ----

QCoro::Task<bool> AppActionsBGChannels::updateChannel(int64_t channelDbid, vessa::Map changes) {
  auto guard = scope_.enter();
  try {
    Qlog::log().trace("[AABG] updateChannel() updates: " + std::to_string(changes.size()) +
                      " keys");
    auto state = conn_.channelState(channelDbid);
    if (!state || !state->channelData) {
      Qlog::log().error("[AABG] updateChannel() failed, channel not found: " +
                        std::to_string(channelDbid));
      co_return false;
    }
    // Refuses "zaq" itself (logged by dbid) and applies the other keys.
    state->channelData->updateFromMap(changes);
    // The record is stored before the relays are told, and this result is kept over that wait. An
    // exception from the relay update still turns the answer into false, with the changes already
    // stored.
    const bool stored = store_.storeChannel(*state->channelData);
    // Only the presence of a key counts, not whether its value differs, so sending an unchanged
    // alias contacts the relays too.
    const bool notify = changes.find(vessa::Value("notifyEnabledUser")) ||
                        changes.find(vessa::Value("notifyAlias"));
    if (notify && state->relayPoolState) {
      co_await state->relayPoolState->updateChannelLive(state);
      guard.check();
    }
    co_return stored;
  } catch (const TaskScopeClosed&) {
    throw;
  } catch (const std::exception& e) {
    Qlog::log().error(std::string("[AABG] updateChannel() error:\n") + e.what());
  }
  co_return false;
}

// ---- notices ----

QCoro::Task<void> AppActionsBGChannels::sendNotice(int64_t channelDbid, MsgType type,
                                                   const char* operation, const char* sentText) {
  auto guard = scope_.enter();
  const std::string prefix = std::string("[AABG] ") + operation + "() ";
  try {
    auto state = conn_.channelState(channelDbid);
    // The user's own member record is required because its uuid goes into the notice as the
    // sender.
    if (!state || !state->channelData || !state->channelData->me) {
      Qlog::log().warning(prefix + "channel not found: " + std::to_string(channelDbid));
      co_return;
    }
    // Caught below and logged like any other failure. The caller hears nothing of it, so a removal
    // goes on without its notice.
    if (!queue_) throw std::runtime_error("no outbound queue");
    // The text is empty because the type alone carries the meaning. `sentText` is read after this
    // wait as a plain pointer, so callers pass string literals.
    co_await queue_(channelDbid, MsgData("", type, state->channelData->me->uuid));
    guard.check();
    Qlog::log().info(prefix + sentText + std::to_string(channelDbid));
  } catch (const TaskScopeClosed&) {
    throw;
  } catch (const std::exception& e) {
    Qlog::log().error(prefix + "error: " + e.what());
  }
}

QCoro::Task<void> AppActionsBGChannels::sendLeaveNotification(int64_t channelDbid) {
  return sendNotice(channelDbid, MsgType::leave, "sendLeaveNotification",
                    "leave message sent for channel: ");
}

QCoro::Task<void> AppActionsBGChannels::sendDeletedMessage(int64_t channelDbid) {
  return sendNotice(channelDbid, MsgType::deleted, "sendDeletedMessage",
                    "deleted message sent for channel: ");
}

// ---- delete ----

QCoro::Task<bool> AppActionsBGChannels::deleteChannelIncludRelay(int64_t channelDbid) {
  auto guard = scope_.enter();
  try {
    auto state = conn_.channelState(channelDbid);
    if (!state || !state->channelData) {
      Qlog::log().error("[AABG] deleteChannelIncludRelay() failed, channel not found: " +
                        std::to_string(channelDbid));
      co_return false;
    }
    auto pool = conn_.relayPoolState(state->channelData->relayPoolDbid);
    if (!pool) {
      Qlog::log().warning(
          "[AABG] deleteChannelIncludRelay() relay pool missing, falling back to local delete: " +
          std::to_string(state->channelData->relayPoolDbid));
    } else {
      // The relays are asked while the channel is still live; deleteChannel takes the state out of
      // conn_, after which it could not be looked up here.
      co_await pool->removeAdminChannelLive(state);
      guard.check();
    }
    // deleteChannel looks the dbid up afresh, so a channel that another command removed during the
    // relay wait gives false. Awaiting inside the try keeps its errors within this handler.
    co_return co_await deleteChannel(channelDbid);
  } catch (const TaskScopeClosed&) {
    throw;
  } catch (const std::exception& e) {
    Qlog::log().error(std::string("[AABG] deleteChannelIncludRelay() error:\n") + e.what());
  }
  co_return false;
}

QCoro::Task<bool> AppActionsBGChannels::deleteChannel(int64_t channelDbid) {
  auto guard = scope_.enter();
  try {
    auto state = conn_.channelState(channelDbid);
    if (!state || !state->channelData) {
      Qlog::log().error("[AABG] deleteChannel() failed, channel not found: " +
                        std::to_string(channelDbid));
      co_return false;
    }
    // This reference keeps the record alive after conn_ drops the channel; the pool dbid and the
    // uuid are still needed below.
    std::shared_ptr<ChannelData> channel = state->channelData;
    auto pool = conn_.relayPoolState(channel->relayPoolDbid);
    // A negative pool dbid, such as -1, skips the warning, and the delete goes on without a pool
    // either way.
    if (!pool && channel->relayPoolDbid >= 0)
      Qlog::log().warning("[AABG] deleteChannel() continuing without relay pool: " +
                          std::to_string(channel->relayPoolDbid));
    // From the lookup to the store's delete there is no wait, so commands that interleave there no
    // longer find the channel, and a second delete of the same dbid answers false.
    conn_.delChannel(channelDbid);
    if (pool) pool->removeLocalChannelLive(state);
    if (auto settings = store_.appSettingsData(); settings && settings->myself) {
      if (syncMyselfChannelDbidMembership(*settings->myself, std::nullopt, channelDbid))
        store_.storeAppSettings();
    }
    if (auto user = store_.userSettingsData()) {
      // The user settings are changed on a copy that is then handed to the store, unlike the app
      // settings above, which are edited in place. Both lists drop the dbid so that neither refers
      // to a deleted channel.
      auto updated = user->copyWith();
      eraseAll(updated->staredChannelIds, channelDbid);
      eraseAll(updated->topChannelIds, channelDbid);
      store_.storeUserSettings(updated);
    }
    engine_.deleteChannelRatchet(channel->uuid);
    co_await store_.deleteChannel(channelDbid);
    guard.check();
    // What still waits for a relay (a notice that found none) can never be sent or shown once
    // the channel is gone; left behind it would be retried for ever.
    store_.deleteMsgOutForChannel(channelDbid);
    store_.deletePendingMsgsForChannel(channelDbid);
    // Written last, after removeLocalChannelLive has worked on the pool; an exception in an
    // earlier step leaves the stored pool record as it was.
    if (pool) store_.storeRelayPool(pool->relayPoolData);
    co_return true;
  } catch (const TaskScopeClosed&) {
    throw;
  } catch (const std::exception& e) {
    Qlog::log().error(std::string("[AABG] deleteChannel() error:\n") + e.what());
  }
  co_return false;
}

// ---- handlers ----

QCoro::Task<void> AppActionsBGChannels::addChannelCmd(const AddChannelCmd& cmd, Send reply) {
  auto guard = scope_.enter();
  std::shared_ptr<ChannelData> channel = cmd.channelObject();
  // The value stays -1 when the limit passes, so after ten seconds the UI gets the same answer as
  // for a failed add. Other exceptions leave the handler and become the command's failure answer.
  int64_t dbid = -1;
  try {
    dbid = co_await withTimeLimit(addChannel(*channel), kAddChannelLimit, clock_);
  } catch (const TimeLimitExceeded&) {
    Qlog::log().error("[PBGi] addChannel timeout");
  }
  guard.check();
  reply(AddChannelResult(cmd.id, dbid));
}

QCoro::Task<void> AppActionsBGChannels::updateChannelCmd(const UpdateChannelCmd& cmd, Send reply) {
  auto guard = scope_.enter();
  // A timeout leaves this false, and the reply is still sent.
  bool ok = false;
  try {
    ok = co_await withTimeLimit(updateChannel(cmd.channelDbid, cmd.changes), kUpdateChannelLimit,
                                clock_);
  } catch (const TimeLimitExceeded&) {
    Qlog::log().error("[PBGi] updateChannel timeout");
  }
  guard.check();
  reply(UpdateChannelResult(cmd.id, ok));
}

QCoro::Task<void> AppActionsBGChannels::sendAndFlush(int64_t channelDbid, MsgType type,
                                                     const char* timeoutText) {
  auto guard = scope_.enter();
  JobResult<bool> flushed;
  // Kept here until the wait is over: an engine that refuses the callback (another command's
  // flush holds the slot) drops its copy, and the wait must then run to its limit.
  JobResultSender<bool> keep = flushed.sender();
  // Set before the notice is queued: a queue that ran empty at once would otherwise go unnoticed,
  // and the wait would last to its limit.
  engine_.setOutMsgQueCallback([keep] { keep.send(true); });
  QCoro::Task<bool> flush = ownedWait(std::move(flushed));
  if (type == MsgType::leave)
    co_await sendLeaveNotification(channelDbid);
  else
    co_await sendDeletedMessage(channelDbid);
  guard.check();
  try {
    // The five seconds start only once the notice step has returned. A removal with both notices
    // can thus spend up to ten seconds in these waits, besides the queueing itself.
    co_await withTimeLimit(std::move(flush), kRemoveFlushLimit, clock_);
  } catch (const TimeLimitExceeded&) {
    // A timeout is only logged, so unreachable relays delay a removal but do not stop it.
    Qlog::log().warning(timeoutText);
  }
  guard.check();
  // Clearing the slot frees it for the next flush; removeChannelCmd can call this function twice
  // in a row.
  engine_.setOutMsgQueCallback({});
}

QCoro::Task<void> AppActionsBGChannels::removeChannelCmd(const RemoveChannelCmd& cmd, Send reply) {
  auto guard = scope_.enter();
  const int64_t dbid = cmd.channelDbid;
  // The two flags are independent. With both set, `leave` is flushed first, then `deleted`, and
  // only then is the channel removed, because sendNotice needs it to be live still.
  if (cmd.notifyMembersOnLeave) {
    co_await sendAndFlush(dbid, MsgType::leave, "[PBGi] Leave notification flush timeout");
    guard.check();
  }
  bool ok = false;
  if (cmd.deleteForEveryone) {
    co_await sendAndFlush(dbid, MsgType::deleted, "[PBGi] Deleted message flush timeout");
    guard.check();
    ok = co_await deleteChannelIncludRelay(dbid);
  } else {
    // Without deleteForEveryone the relays are not asked to remove the channel; only this user's
    // data goes.
    ok = co_await deleteChannel(dbid);
  }
  guard.check();
  reply(RemoveChannelResult(cmd.id, ok));
}

void AppActionsBGChannels::registerHandlers(ProcBgEntry& entry,
                                            std::function<AppActionsBGChannels*()> actions) {
  // `actions` is called anew for each command, so registration may come before the actions object
  // exists. The command class follows from the member function's parameter type.
  registerActionHandler(entry, actions, &AppActionsBGChannels::addChannelCmd);
  registerActionHandler(entry, actions, &AppActionsBGChannels::updateChannelCmd);
  registerActionHandler(entry, actions, &AppActionsBGChannels::removeChannelCmd);
}
