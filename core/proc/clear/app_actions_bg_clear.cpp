#include "core/proc/clear/app_actions_bg_clear.h"

#include <algorithm>
#include <stdexcept>
#include <vector>

#include "core/async/job_result.h"
#include "core/async/task_scope.h"
#include "core/async/time_limit.h"
#include "core/bloc/channel_state.h"
#include "core/data/attachment_file_manager.h"
#include "core/data/my_vessa.h"
#include "core/data/my_vessa_attachments.h"
#include "core/data/my_vessa_msg_box_manager.h"
#include "core/data/my_vessa_reactions.h"
#include "core/data/records/channel_data.h"
#include "core/data/records/msg_box_manager_data.h"
#include "core/data/records/msg_data_enc.h"
#include "core/data/records/msg_data_out_cache.h"
#include "core/data/records/record_time.h"
#include "core/data/records/somebody_data.h"
#include "core/proc/bg/action_handler.h"
#include "core/proc/engine/proc_bg_msg.h"
#include "core/utilz/qlog.h"
#include "core/zaq/ratchet_state_manager.h"

AppActionsBGClear::AppActionsBGClear(MyVessa& store, ChannelLookup channels, Send toUI,
                                     QueueOutgoing queue, SetOutQueueCallback setOutQueueCallback,
                                     Clock& clock, SentStampOf sentStampOf)
    : store_(store),
      channels_(std::move(channels)),
      toUI_(std::move(toUI)),
      queue_(std::move(queue)),
      setOutQueueCallback_(std::move(setOutQueueCallback)),
      clock_(clock),
      sentStampOf_(std::move(sentStampOf)) {}

// ---- local clear ----

QCoro::Task<ClearChannelMessagesData> AppActionsBGClear::clearChannelMessages(
    int64_t channelDbid, std::optional<std::string> clearedByUuid, bool dropClearerState,
    std::optional<ClearMark> mark) {
  auto guard = scope_.enter();
  ClearChannelMessagesData counts;
  try {
    auto state = channels_ ? channels_(channelDbid) : nullptr;
    if (!state || !state->channelData) {
      Qlog::log().error("[AABG] clearChannelMessages() channel not found: " +
                        std::to_string(channelDbid));
      co_return ClearChannelMessagesData{};
    }
    std::shared_ptr<ChannelData> channel = state->channelData;

    std::optional<ClearPlan> plan;
    if (mark) {
      plan = co_await planClear(channelDbid, *mark);
      guard.check();
    }
    if (plan) {
      // Only what the plan found sent before the clear: a message stored while the plan was
      // made (its decryptions wait) is not in it and stays, also when every planned one goes.
      co_await clearSome(channelDbid, *channel, plan->before, mark->timestampMs, counts);
      // The clearer's counters start again with its clear: the keys of its reactions applied
      // before would pass its next messages off as copies of them.
      store_.reactionsStore().forgetApplied(
          channelDbid, channel->reactionsBoxCuid,
          ProcBgMsg::kAppliedCounter + applied_clears::identityPrefixOf(mark->clearer));
    } else {
      co_await clearAll(channelDbid, *channel, counts);
    }
    guard.check();
    if (dropClearerState && clearedByUuid) {
      auto& ratchets = store_.ratchetStateManager();
      if (ratchets.load(channel->uuid, *clearedByUuid)) {
        ratchets.deleteState(channel->uuid, *clearedByUuid);
        counts.deletedRatchetStates = 1;
      }
    }
    if (mark) {
      // What was queued after the cut-off still goes out; pending incoming messages are
      // judged as they are taken in. Another member's clear removes what this side wrote
      // before it, as its members judge (a time stamp equal to the clear's is after it); the
      // own clear also takes its notice, stamped with the cut-off itself, when it found no
      // relay.
      const bool ownClear = channel->me && channel->me->uuid == mark->clearer;
      counts.deletedQueuedOutgoing = deleteQueuedOutgoingUpTo(
          channelDbid, ownClear ? mark->timestampMs : mark->timestampMs - 1);
    } else {
      counts.deletedQueuedOutgoing = store_.deleteMsgOutForChannel(channelDbid);
      counts.deletedPendingIncoming = store_.deletePendingMsgsForChannel(channelDbid);
    }

    // The record as it is now: the channel may have been changed or deleted while the clear
    // waited, and a deleted one must not be written back.
    if (auto live = channels_(channelDbid);
        live && live->channelData && live->channelData->uuid == channel->uuid) {
      live->channelData->newMsgCount = 0;
      // The message engine counts the logical clock on the store's copy of the record: this
      // one may lag behind it, and the clock must not go back (later messages would look
      // older than the clear).
      if (auto current = store_.channelDataMap().find(channelDbid);
          current != store_.channelDataMap().end() && current->second)
        live->channelData->maxSeenClock =
            std::max(live->channelData->maxSeenClock, current->second->maxSeenClock);
      if (mark) {
        applied_clears::note(*live->channelData, *mark);
        applied_clears::forgetSender(*live->channelData, mark->clearer);
        applied_clears::noteCleared(*live->channelData, plan->othersCleared);
      }
      store_.storeChannel(*live->channelData);
    } else {
      Qlog::log().warning("[AABG] clearChannelMessages() channel deleted meanwhile: " +
                          std::to_string(channelDbid));
    }

    UIClearChannelMessagesCmd notice(channelDbid, clearedByUuid);
    copyClearCounts(notice, counts);
    if (toUI_) toUI_(notice);
    Qlog::log().info("[AABG] clearChannelMessages() cleared all messages for channel: " +
                     std::to_string(channelDbid));
    counts.resetUnreadCount = true;
    counts.success = true;
    co_return counts;
  } catch (const TaskScopeClosed&) {
    throw;
  } catch (const std::exception& e) {
    Qlog::log().error(std::string("[AABG] clearChannelMessages() error: ") + e.what());
  }
  co_return ClearChannelMessagesData{};
}

QCoro::Task<AppActionsBGClear::ClearPlan> AppActionsBGClear::planClear(int64_t channelDbid,
                                                                      const ClearMark& mark) {
  auto guard = scope_.enter();
  ClearPlan plan;
  const int64_t total = store_.getOrCreateMsgBoxManagerData(channelDbid)->totalMsgs;
  if (total <= 0) co_return plan;
  const MsgEncList stored = co_await store_.msgBoxManager().getMsgsRangeEnc(channelDbid, total);
  guard.check();
  for (const auto& message : stored) {
    if (!message) continue;
    std::optional<SentStamp> stamp;
    if (sentStampOf_) {
      stamp = co_await sentStampOf_(channelDbid, message);
      guard.check();
    }
    if (stamp && !sentBeforeClear(*stamp, mark)) continue;
    // One that no longer opens was stored before the clear, and nothing says it was sent
    // after it.
    plan.before.push_back(
        {message->serial, stamp ? std::optional<int64_t>(stamp->timestampMs) : std::nullopt});
    const std::string sender = message->sender.value_or("");
    if (!sender.empty() && sender != mark.clearer && message->counter.value_or(0) >= 1)
      plan.othersCleared.push_back(applied_clears::identityOf(sender, *message->counter));
  }
  // Oldest first, as the channel keeps them (the newest stay past the bound).
  std::reverse(plan.othersCleared.begin(), plan.othersCleared.end());
  co_return plan;
}

QCoro::Task<void> AppActionsBGClear::clearAll(int64_t channelDbid, const ChannelData& channel,
                                              ClearChannelMessagesData& counts) {
  auto guard = scope_.enter();
  counts.deletedMessages = store_.getOrCreateMsgBoxManagerData(channelDbid)->totalMsgs;
  counts.deletedReactions =
      store_.reactionsStore().getEntryCount(channelDbid, channel.reactionsBoxCuid);
  counts.deletedAttachmentMeta =
      store_.attachmentsStore().getEntryCount(channelDbid, channel.attachmentsBoxCuid);
  counts.deletedAttachmentFiles = store_.attachmentFileManager().getChannelFileCount(channelDbid);

  co_await store_.msgBoxManager().deleteOneChannelData(channelDbid);
  guard.check();
  co_await store_.msgBoxManager().resetPagination(channelDbid);
  guard.check();
  store_.reactionsStore().deleteChannelReactionVessaBox(channelDbid, channel.reactionsBoxCuid);
  store_.attachmentsStore().deleteChannelAttachmentVessaBox(channelDbid,
                                                            channel.attachmentsBoxCuid);
  store_.attachmentFileManager().deleteChannelFiles(channelDbid);
}

QCoro::Task<void> AppActionsBGClear::clearSome(int64_t channelDbid, const ChannelData& channel,
                                               const std::vector<ClearedMessage>& messages,
                                               int64_t cutoffMs,
                                               ClearChannelMessagesData& counts) {
  auto guard = scope_.enter();
  auto& files = store_.attachmentFileManager();
  const int64_t filesBefore = files.getChannelFileCount(channelDbid);
  for (const auto& message : messages) {
    if (co_await store_.msgBoxManager().deleteMessage(channelDbid, message.serial))
      ++counts.deletedMessages;
    guard.check();
    // Reactions and attachments are kept under the message's time stamp.
    if (!message.timestampMs) continue;
    if (store_.reactionsStore().deleteReactions(channelDbid, channel.reactionsBoxCuid,
                                                *message.timestampMs))
      ++counts.deletedReactions;
    auto& attachments = store_.attachmentsStore();
    if (auto record = attachments.loadAttachments(channelDbid, channel.attachmentsBoxCuid,
                                                  *message.timestampMs)) {
      files.deleteMessageAttachments(channelDbid, *record);
      attachments.deleteAttachments(channelDbid, channel.attachmentsBoxCuid, *message.timestampMs);
      ++counts.deletedAttachmentMeta;
    }
  }
  counts.deletedAttachmentMeta += deleteUnsentAttachmentsBefore(channelDbid, channel, cutoffMs);
  counts.deletedAttachmentFiles =
      std::max<int64_t>(filesBefore - files.getChannelFileCount(channelDbid), 0);
  co_await store_.msgBoxManager().resetPagination(channelDbid);
  guard.check();
}

int64_t AppActionsBGClear::deleteUnsentAttachmentsBefore(int64_t channelDbid,
                                                          const ChannelData& channel,
                                                          int64_t cutoffMs) {
  // An own attachment whose message never went has a record and no stored message: a failed
  // send from before the clear goes with the rest.
  auto& attachments = store_.attachmentsStore();
  auto& files = store_.attachmentFileManager();
  int64_t deleted = 0;
  for (const int64_t key : attachments.keys(channelDbid, channel.attachmentsBoxCuid)) {
    if (key >= cutoffMs) continue;
    auto record = attachments.loadAttachments(channelDbid, channel.attachmentsBoxCuid, key);
    if (!record || record->messageSent()) continue;
    files.deleteMessageAttachments(channelDbid, *record);
    attachments.deleteAttachments(channelDbid, channel.attachmentsBoxCuid, key);
    ++deleted;
  }
  return deleted;
}

int64_t AppActionsBGClear::deleteQueuedOutgoingUpTo(int64_t channelDbid, int64_t cutoffMs) {
  const auto& queued = store_.msgDataOutMap();
  auto it = queued.find(channelDbid);
  if (it == queued.end()) return 0;
  std::vector<std::shared_ptr<MsgDataOutCache>> before;
  for (const auto& entry : it->second)
    if (entry && entry->timestamp <= cutoffMs) before.push_back(entry);
  for (const auto& entry : before) store_.deleteMsgOut(*entry);
  return static_cast<int64_t>(before.size());
}

// ---- the notice to every member ----

QCoro::Task<std::optional<int64_t>> AppActionsBGClear::sendClearMessagesMessage(
    int64_t channelDbid) {
  auto guard = scope_.enter();
  try {
    auto state = channels_ ? channels_(channelDbid) : nullptr;
    if (!state || !state->channelData || !state->channelData->me) {
      Qlog::log().warning("[AABG] sendClearMessagesMessage() channel not found: " +
                          std::to_string(channelDbid));
      co_return std::nullopt;
    }
    if (!queue_) throw std::runtime_error("no outbound queue");
    // Stamped on this worker's clock, which also judges the own side's cut-off.
    MsgData notice("", MsgType::clear_messages, state->channelData->me->uuid,
                   MsgDataOptions{.timestamp = vessa::DateTime{clock_.nowMs() * 1000, false}});
    const int64_t timestampMs = RecordTime::toMillis(notice.timestamp());
    co_await queue_(channelDbid, std::move(notice));
    guard.check();
    Qlog::log().info("[AABG] sendClearMessagesMessage() clear message sent for channel: " +
                     std::to_string(channelDbid));
    co_return timestampMs;
  } catch (const TaskScopeClosed&) {
    throw;
  } catch (const std::exception& e) {
    Qlog::log().error(std::string("[AABG] sendClearMessagesMessage() error: ") + e.what());
  }
  co_return std::nullopt;
}

bool AppActionsBGClear::noticeHandedOver(int64_t channelDbid, const std::string& senderUuid,
                                         int64_t timestampMs) const {
  const auto& queued = store_.msgDataOutMap();
  auto it = queued.find(channelDbid);
  if (it == queued.end()) return true;
  for (const auto& entry : it->second)
    if (entry && entry->senderUuid == senderUuid && entry->timestamp == timestampMs) return false;
  return true;
}

// ---- reload ----

QCoro::Task<bool> AppActionsBGClear::reloadChannelMessages(int64_t channelDbid) {
  auto guard = scope_.enter();
  try {
    co_await store_.msgBoxManager().resetPagination(channelDbid);
    guard.check();
    if (toUI_) toUI_(UIClearChannelMessagesCmd(channelDbid));
    Qlog::log().info("[AABG] reloadChannelMessages() reload triggered for channel: " +
                     std::to_string(channelDbid));
    co_return true;
  } catch (const TaskScopeClosed&) {
    throw;
  } catch (const std::exception& e) {
    Qlog::log().error(std::string("[AABG] reloadChannelMessages() error: ") + e.what());
  }
  co_return false;
}

// ---- handlers ----

QCoro::Task<void> AppActionsBGClear::clearChannelMessagesCmd(const ClearChannelMessagesCmd& cmd,
                                                             Send reply) {
  auto guard = scope_.enter();
  const int64_t channelDbid = cmd.channelDbid;
  std::optional<std::string> clearedByUuid;
  bool handedOver = false;
  std::optional<int64_t> noticeMs;
  if (cmd.notifyMembers) {
    if (auto state = channels_ ? channels_(channelDbid) : nullptr;
        state && state->channelData && state->channelData->me)
      clearedByUuid = state->channelData->me->uuid;

    JobResult<bool> flushed;
    // Kept here until the wait is over: an engine that refuses the callback drops its copy,
    // and the wait must then run to its limit rather than end at once.
    JobResultSender<bool> keep = flushed.sender();
    if (setOutQueueCallback_) setOutQueueCallback_([keep] { keep.send(true); });
    QCoro::Task<bool> flush = ownedWait(std::move(flushed));

    noticeMs = co_await sendClearMessagesMessage(channelDbid);
    guard.check();
    bool flushEnded = false;
    try {
      flushEnded = co_await withTimeLimit(std::move(flush), kFlushLimit, clock_);
    } catch (const TimeLimitExceeded&) {
      Qlog::log().warning("[PBGi] Clear messages flush timeout");
    }
    guard.check();
    if (setOutQueueCallback_) setOutQueueCallback_({});
    keep = {};
    handedOver = flushEnded && noticeMs && clearedByUuid &&
                 noticeHandedOver(channelDbid, *clearedByUuid, *noticeMs);
  }
  // A clear for everyone removes what was sent before its notice, here as at every member.
  std::optional<ClearMark> mark;
  if (noticeMs && clearedByUuid) mark = ClearMark{*clearedByUuid, *noticeMs, std::nullopt};
  const ClearChannelMessagesData result =
      co_await clearChannelMessages(channelDbid, clearedByUuid, handedOver, mark);
  guard.check();
  ClearChannelMessagesResult answer(cmd.id, result.success);
  copyClearCounts(answer, result);
  answer.resetUnreadCount = result.resetUnreadCount;
  reply(answer);
}

QCoro::Task<void> AppActionsBGClear::reloadChannelMessagesCmd(const ReloadChannelMessagesCmd& cmd,
                                                              Send reply) {
  reply(ReloadChannelMessagesResult(cmd.id, co_await reloadChannelMessages(cmd.channelDbid)));
}

// ---- registration ----

void AppActionsBGClear::registerHandlers(ProcBgEntry& entry,
                                         std::function<AppActionsBGClear*()> actions) {
  registerActionHandler(entry, actions, &AppActionsBGClear::clearChannelMessagesCmd);
  registerActionHandler(entry, actions, &AppActionsBGClear::reloadChannelMessagesCmd);
}
