/*
 * Turns stored channel messages into pages for the UI, keeps track of the channels on screen, and
 * deletes messages that have outlived their channel's lifetime. A page request passes from its
 * handler to readPage, which reads the store, then to displayPage, which decrypts, and to
 * procMsgs, which filters and attaches reactions. The viewing calls and the lifetime command
 * change the shared ChannelData in memory and then store it; the purge takes the lifetime from
 * that same object. Methods that go on using members after a wait check their scope guard first,
 * because the object may have closed meanwhile.
 */
#include "core/proc/view/app_actions_bg_view.h"

#include <QtCore/QDateTime>
#include <algorithm>
#include <limits>
#include <stdexcept>
#include <string>
#include <utility>

#include "core/bloc/channel_state.h"
#include "core/data/my_vessa.h"
#include "core/data/my_vessa_reactions.h"
#include "core/data/records/channel_data.h"
#include "core/data/records/msg_type.h"
#include "core/data/records/somebody_data.h"
#include "core/proc/bg/action_handler.h"
#include "core/utilz/qlog.h"

namespace {

// 24 * 60 * 60 seconds times 1,000,000 microseconds; stored dates are compared in microseconds,
// while the clock and the message timestamps count milliseconds.
constexpr int64_t kDayMicros = 86'400'000'000LL;

// True for the empty string too: find_first_not_of then finds nothing and returns npos.
bool blank(const std::string& text) {
  return text.find_first_not_of(" \t\n\r\f\v") == std::string::npos;
}

// Log text only. Qt renders the instant in the machine's local time, with milliseconds.
std::string isoText(int64_t millis) {
  return QDateTime::fromMSecsSinceEpoch(millis).toString(Qt::ISODateWithMs).toStdString();
}

// Builds the log form of a set: 3 and 7 give "{3, 7}", and an empty set gives "{}".
std::string setText(const vessa::IntSet& dbids) {
  std::string text = "{";
  bool first = true;
  for (int64_t dbid : dbids) {
    text += (first ? "" : ", ") + std::to_string(dbid);
    first = false;
  }
  return text + "}";
}

// Now minus `days` whole 24-hour days. A lifetime too long to reach back from now (the UI
// could send any number) gives the earliest date, before which nothing is stored.
vessa::DateTime cutoffOf(const Clock& clock, int64_t days) {
  // The clock gives milliseconds, so they are scaled before the subtraction. A lifetime of 7 days
  // makes a span of 604,800,000,000 microseconds; from 106,751,992 days on, the product no longer
  // fits in 64 bits and the fallback applies.
  const int64_t now = clock.nowMs() * 1000;
  int64_t span = 0;
  int64_t cutoff = 0;
  if (__builtin_mul_overflow(days, kDayMicros, &span) || __builtin_sub_overflow(now, span, &cutoff))
    cutoff = std::numeric_limits<int64_t>::min();
  return vessa::DateTime{cutoff, false};
}

}  // namespace

// The store and the clock are kept as references, so both must outlive this object. The functions
// are moved in and may be empty; each is tested before it is called.
AppActionsBGView::AppActionsBGView(MyVessa& store, ChannelLookup channels, ChannelWalk allChannels,
                                   Send toUI, DecryptStored decryptStoredMsgs,
                                   MsgTimestampOf extractMessageTimestamp, Clock& clock)
    : store_(store),
      channels_(std::move(channels)),
      allChannels_(std::move(allChannels)),
      toUI_(std::move(toUI)),
      decryptStoredMsgs_(std::move(decryptStoredMsgs)),
      extractMessageTimestamp_(std::move(extractMessageTimestamp)),
      clock_(clock) {}

// A missing lookup function, an unknown channel and a state without channelData all come back as
// null. Callers can therefore dereference channelData after this single check.
std::shared_ptr<ChannelState> AppActionsBGView::lookup(int64_t channelDbid) const {
  auto state = channels_ ? channels_(channelDbid) : nullptr;
  return state && state->channelData ? state : nullptr;
}

// ---- pages ----

QCoro::Task<std::vector<MsgDataUI>> AppActionsBGView::displayPage(
    std::shared_ptr<ChannelState> channel, int64_t channelDbid, MsgEncList stored) {
  // The channel is held by shared pointer in the coroutine frame, so its state stays alive while
  // the decryption runs.
  auto guard = scope_.enter();
  // Throwing here is enough to answer the request: readPage catches it, logs it and returns an
  // empty page.
  if (!decryptStoredMsgs_) throw std::runtime_error("no decryption of stored messages");
  std::vector<MsgData> msgs = co_await decryptStoredMsgs_(channelDbid, std::move(stored));
  // procMsgs reaches into the store, so the scope has to be checked between the wait and that
  // call.
  guard.check();
  co_return procMsgs(*channel, msgs);
}

// The name and the reading function are taken by value because the coroutine outlives the call
// that made them. The function also has to stay in the frame while its own task is awaited, since
// that task may still use what it captured.
QCoro::Task<std::vector<MsgDataUI>> AppActionsBGView::readPage(
    std::string operation, int64_t channelDbid, std::function<QCoro::Task<MsgEncList>()> read) {
  auto guard = scope_.enter();
  try {
    auto channel = lookup(channelDbid);
    if (!channel) {
      Qlog::log().error("[AABG] " + operation +
                        "() channel not found: " + std::to_string(channelDbid));
      co_return std::vector<MsgDataUI>{};
    }
    // The channel was looked up before this read, so an unknown dbid never reaches the store.
    MsgEncList stored = co_await read();
    guard.check();
    co_return co_await displayPage(channel, channelDbid, std::move(stored));
  } catch (const TaskScopeClosed&) {
    // Caught ahead of the general handler so that closing ends the caller as well, instead of
    // looking like a channel with no messages.
    throw;
  } catch (const std::exception& e) {
    Qlog::log().error("[AABG] " + operation + "() error:\n" + e.what());
  }
  co_return std::vector<MsgDataUI>{};
}

// Reads the newest stored page, then merges the unsent attachment messages into it. The result can
// therefore hold more than kRecentPageSize entries.
QCoro::Task<std::vector<MsgDataUI>> AppActionsBGView::getChannelRecentMsgs(int64_t channelDbid) {
  auto guard = scope_.enter();
  auto reading = readPage("getChannelRecentMsgs", channelDbid, [this, channelDbid] {
    return store_.getChannelRecentMsgs(channelDbid, kRecentPageSize);
  });
  std::vector<MsgDataUI> page = co_await std::move(reading);
  guard.check();
  // Looked up afresh, since the channel may have gone while the page was read. Without a channel
  // or an unsent_ function the stored page is returned as it is.
  const auto channel = lookup(channelDbid);
  if (!unsent_ || !channel || !channel->channelData) co_return page;
  try {
    // Newest first, as the page is.
    for (MsgDataUI& own : unsent_(*channel)) {
      const int64_t t = own.msgData.timestampMillis();
      // Finds the first entry older than this message and inserts before it. With page times 50,
      // 30 a message of time 40 lands between them; one of time 30 goes after the stored 30, and
      // one older than everything goes to the end.
      const auto at = std::find_if(page.begin(), page.end(), [t](const MsgDataUI& m) {
        return m.msgData.timestampMillis() < t;
      });
      page.insert(at, std::move(own));
    }
  } catch (const std::exception& e) {
    // A failure here costs only the remaining unsent messages; the page, with those already
    // merged, is still returned.
    Qlog::log().error(std::string("[AABG] getChannelRecentMsgs() unsent attachments error:\n") +
                      e.what());
  }
  co_return page;
}

QCoro::Task<std::vector<MsgDataUI>> AppActionsBGView::getChannelPrevMsgs(
    int64_t channelDbid, int64_t limit, std::optional<int64_t> cursor) {
  // Not a coroutine itself: it hands back readPage's task. The arguments are captured by value
  // because the lambda runs inside that task.
  return readPage("getChannelPrevMsgs", channelDbid, [this, channelDbid, limit, cursor] {
    return store_.getChannelPrevMsgs(channelDbid, limit, cursor);
  });
}

std::vector<MsgDataUI> AppActionsBGView::procMsgs(const ChannelState& channel,
                                                  const std::vector<MsgData>& msgs) {
  const ChannelData& data = *channel.channelData;
  // Can end up shorter than msgs, since skipped messages leave no gap; positions in the two lists
  // must not be matched.
  std::vector<MsgDataUI> out;
  out.reserve(msgs.size());
  for (const MsgData& msg : msgs) {
    // The try stands inside the loop so that one message that cannot be converted is logged and
    // dropped while the rest of the page survives.
    try {
      if (msg.type() != MsgType::dummy && !blank(msg.userUuid())) {
        // A channel without an own member makes every message count as someone else's.
        out.emplace_back(msg, data.me && msg.userUuid() == data.me->uuid);
        continue;
      }
      // The content's length only: log files never hold message text.
      Qlog::log().warning("[AABG] _procMsgs() skipping invalid message type=" +
                          std::string(msgTypeName(msg.type())) + " userUuid=\"" + msg.userUuid() +
                          "\" ts=" + isoText(msg.timestampMillis()) +
                          " contentLength=" + std::to_string(msg.content().size()));
    } catch (const std::exception& e) {
      Qlog::log().error(std::string("[AABG] Error creating MsgDataUI: ") + e.what());
    }
  }
  try {
    // Runs once over the finished list, after filtering, so reactions are looked up only for
    // messages that will be shown.
    store_.reactionsStore().populateMsgReactions(data.dbid, data.reactionsBoxCuid, out);
  } catch (const std::exception& e) {
    Qlog::log().error(std::string("[AABG] _procMsgs() error:\n") + e.what());
    // A failure may come after some messages were filled in, so all reactions are cleared rather
    // than showing a partial set.
    for (auto& m : out) m.reactions.reset();
  }
  return out;
}

// ---- viewing state ----

bool AppActionsBGView::viewChannel(int64_t channelDbid,
                                   std::optional<vessa::DateTime> lastSeenDate) {
  try {
    if (channelDbid == -1) {
      activeViewingChannels_.clear();
      return true;
    }
    // Set before the lookup, so an unknown channel still replaces the active set, but it is not
    // marked viewed and nothing is stored for it.
    activeViewingChannels_ = {channelDbid};
    auto channel = lookup(channelDbid);
    if (!channel) {
      Qlog::log().fatal("[AABG] viewChannel() channel not found: " + std::to_string(channelDbid));
      return true;
    }
    viewedChannels_[channelDbid] = true;
    ChannelData& data = *channel->channelData;
    data.newMsgCount = 0;
    // Without a date from the caller the stored one is kept, while the unread count is reset
    // either way.
    if (lastSeenDate) data.lastSeenDate = lastSeenDate;
    store_.storeChannel(data);
    return true;
  } catch (const std::exception& e) {
    Qlog::log().error(std::string("[AABG] viewChannel() error:\n") + e.what());
  }
  return false;
}

bool AppActionsBGView::setActiveViewingChannels(const vessa::IntSet& channelDbids) {
  try {
    Qlog::log().info("[AABG] setActiveViewingChannels() channelDbids: " + setText(channelDbids) +
                     " resetCounts: true");
    // Collected before the active set is replaced, as the comparison needs the old set. With {1,
    // 2} active and {2, 3} requested, only 3 is new, so only channel 3 is marked viewed and reset.
    std::vector<int64_t> added;
    for (int64_t dbid : channelDbids)
      if (!activeViewingChannels_.contains(dbid)) added.push_back(dbid);
    activeViewingChannels_ = std::set<int64_t>(channelDbids.begin(), channelDbids.end());
    for (int64_t dbid : added) {
      auto channel = lookup(dbid);
      if (!channel) {
        Qlog::log().warning("[AABG] setActiveViewingChannels() channel not found: " +
                            std::to_string(dbid));
        // One unknown channel does not stop the others, nor does it turn the result into false.
        continue;
      }
      viewedChannels_[dbid] = true;
      channel->channelData->newMsgCount = 0;
      store_.storeChannel(*channel->channelData);
    }
    return true;
  } catch (const std::exception& e) {
    Qlog::log().error(std::string("[AABG] setActiveViewingChannels() error:\n") + e.what());
  }
  return false;
}

// ---- age purge ----

QCoro::Task<int64_t> AppActionsBGView::purgeExpiredMessages(int64_t channelDbid) {
  auto guard = scope_.enter();
  try {
    auto channel = lookup(channelDbid);
    if (!channel) {
      Qlog::log().warning("[AABG] purgeExpiredMessages() channel not found: " +
                          std::to_string(channelDbid));
      co_return -1;
    }
    // A copy, so that a lifetime changed during the wait does not affect this run.
    const std::optional<int64_t> days = channel->channelData->msgLifecycleDays;
    // Zero and negative lifetimes mean the same as none: nothing expires.
    if (!days || *days <= 0) co_return 0;
    if (!extractMessageTimestamp_) throw std::runtime_error("no reader of message dates");
    const vessa::DateTime cutoff = cutoffOf(clock_, *days);
    const std::string channelText = std::to_string(channelDbid);
    Qlog::log().info("[AABG] purgeExpiredMessages() channel=" + channelText + " lifecycleDays=" +
                     std::to_string(*days) + " cutoff=" + isoText(cutoff.micros / 1000));
    const MsgPurgeResult result = co_await store_.msgBoxManager().purgeMessagesOlderThan(
        channelDbid, cutoff, extractMessageTimestamp_);
    // The deletion has already happened in the store by now; the check guards the use of toUI_
    // that follows.
    guard.check();
    if (result.deleted > 0 && toUI_) toUI_(UIClearChannelMessagesCmd(channelDbid));
    Qlog::log().info("[AABG] purgeExpiredMessages() channel=" + channelText +
                     " deleted=" + std::to_string(result.deleted) +
                     " outliers=" + std::to_string(result.outliers) +
                     " decryptFailed=" + std::to_string(result.failed));
    if (result.outliers > 0)
      Qlog::log().info("[AABG] purgeExpiredMessages() " + std::to_string(result.outliers) +
                       " timestamp outlier(s) detected and deleted in channel " + channelText);
    if (result.failed > 0)
      Qlog::log().warning(
          "[AABG] purgeExpiredMessages() WARNING: " + std::to_string(result.failed) +
          " messages could not be decrypted in channel " + channelText +
          ". These messages were skipped by the purge.");
    co_return result.deleted;
  } catch (const TaskScopeClosed&) {
    throw;
  } catch (const std::exception& e) {
    Qlog::log().error(std::string("[AABG] purgeExpiredMessages() error: ") + e.what());
  }
  co_return -1;
}

QCoro::Task<void> AppActionsBGView::purgeAllExpiredMessages() {
  auto guard = scope_.enter();
  try {
    int64_t total = 0;
    // The walk returns its own list of shared pointers, so the states stay alive and the loop
    // stays valid while each purge is awaited.
    const auto channels =
        allChannels_ ? allChannels_() : std::vector<std::shared_ptr<ChannelState>>{};
    for (const auto& channel : channels) {
      if (!channel || !channel->channelData) continue;
      const auto days = channel->channelData->msgLifecycleDays;
      if (!days || *days < 1) continue;
      const int64_t deleted = co_await purgeExpiredMessages(channel->channelData->dbid);
      guard.check();
      // A failed channel returns -1, which must not lower the total; the loop simply goes on to
      // the next one.
      if (deleted > 0) total += deleted;
    }
    if (total > 0)
      Qlog::log().info("[AABG] purgeAllExpiredMessages() total purged: " + std::to_string(total) +
                       " messages");
  } catch (const TaskScopeClosed&) {
    throw;
  } catch (const std::exception& e) {
    Qlog::log().error(std::string("[AABG] purgeAllExpiredMessages() error: ") + e.what());
  }
}

// ---- handlers ----

QCoro::Task<void> AppActionsBGView::getRecentMessagesCmd(const GetRecentMessagesCmd& cmd,
                                                         Send reply) {
  // The command's count is not read: the newest page has a fixed size.
  reply(
      GetRecentMessagesResult::fromObjects(co_await getChannelRecentMsgs(cmd.channelDbid), cmd.id));
}

QCoro::Task<void> AppActionsBGView::getNextMessagesCmd(const GetPrevMessagesCmd& cmd, Send reply) {
  reply(GetPrevMessagesResult::fromObjects(
      co_await getChannelPrevMsgs(cmd.channelDbid, cmd.limit, cmd.ingestOrderLocal), cmd.id));
}

QCoro::Task<void> AppActionsBGView::viewChannelCmd(const ViewChannelCmd& cmd, Send reply) {
  const int64_t channelDbid = cmd.channelDbid;
  // The answer goes out before the purge, so opening a channel does not wait for the deletion.
  reply(ViewChannelResult(cmd.id, viewChannel(channelDbid, cmd.lastSeenDate)));
  // Every real channel, the first one (dbid 0) included; -1 is the channel list.
  if (channelDbid < 0) co_return;
  try {
    const int64_t deleted = co_await purgeExpiredMessages(channelDbid);
    if (deleted > 0) {
      Qlog::log().info("[PBGi] Channel " + std::to_string(channelDbid) +
                       " lifecycle purge: " + std::to_string(deleted) + " messages removed");
      reply(UIClearChannelMessagesCmd(channelDbid));
    }
  } catch (const TaskScopeClosed&) {
    // The actions went while the purge ran; the reply is already out.
  } catch (const std::exception& e) {
    Qlog::log().error(std::string("[PBGi] Channel lifecycle purge error: ") + e.what());
  }
}

QCoro::Task<void> AppActionsBGView::setActiveViewingChannelsCmd(
    const SetActiveViewingChannelsCmd& cmd, Send reply) {
  reply(SetActiveViewingChannelsResult(cmd.id, setActiveViewingChannels(cmd.channelDbids)));
  // Nothing is awaited here; the co_return is what makes the function a coroutine, so it can
  // return a Task like the other handlers.
  co_return;
}

QCoro::Task<void> AppActionsBGView::updateChannelLifecycleCmd(const UpdateChannelLifecycleCmd& cmd,
                                                              Send reply) {
  auto guard = scope_.enter();
  const int64_t channelDbid = cmd.channelDbid;
  auto channel = lookup(channelDbid);
  if (!channel) {
    reply(UpdateChannelLifecycleResult(cmd.id, false, 0));
    co_return;
  }
  // Must be set before the purge, which reads the lifetime from channelData and takes no argument
  // for it.
  channel->channelData->msgLifecycleDays = cmd.selectedDays;
  store_.storeChannel(*channel->channelData);
  int64_t deleted = 0;
  // A missing lifetime or one below 1 is stored as well, but there is nothing to purge for it and
  // the reply reports 0 deleted.
  if (cmd.selectedDays && *cmd.selectedDays >= 1) {
    deleted = co_await purgeExpiredMessages(channelDbid);
    guard.check();
    if (deleted < 0) {
      Qlog::log().warning("[PBGi] _updateChannelLifecycleCmd: purge returned error sentinel (" +
                          std::to_string(deleted) + ") for channel " + std::to_string(channelDbid));
      // The new lifetime is stored at this point, so the reply still reports success and must not
      // carry -1 as a count.
      deleted = 0;
    }
  }
  Qlog::log().info("[PBGi] _updateChannelLifecycleCmd: channel=" + std::to_string(channelDbid) +
                   " lifecycleDays=" +
                   (cmd.selectedDays ? std::to_string(*cmd.selectedDays) : std::string("null")) +
                   " deletedCount=" + std::to_string(deleted));
  reply(UpdateChannelLifecycleResult(cmd.id, true, deleted));
}

// ---- registration ----

void AppActionsBGView::registerHandlers(ProcBgEntry& entry,
                                        std::function<AppActionsBGView*()> actions) {
  registerActionHandler(entry, actions, &AppActionsBGView::getRecentMessagesCmd);
  registerActionHandler(entry, actions, &AppActionsBGView::getNextMessagesCmd);
  registerActionHandler(entry, actions, &AppActionsBGView::viewChannelCmd);
  registerActionHandler(entry, actions, &AppActionsBGView::setActiveViewingChannelsCmd);
  registerActionHandler(entry, actions, &AppActionsBGView::updateChannelLifecycleCmd);
}
