// Showing a chat space from the background worker: pages of stored messages decrypted for
// display (the newest page, always 20, and older pages below the store's paging cursor), the
// viewing state that decides which incoming messages go to the UI at once, the age purge of
// messages past their channel's lifetime (per channel, and for every channel at start-up) and
// the lifetime command. Also the handlers of their commands.
//
// Nothing decrypted is cached: each page is decrypted again by the message engine's stored-
// message decryption, reached through the function given by the owner.
//
// The viewing state lives in memory only and starts empty: `activeViewingChannels` holds the
// channels on screen now, `viewedChannels` every channel viewed since the worker started (it
// only grows). Both change without a wait in between, so a reader always sees a whole update.
#pragma once

#include <QCoro/QCoroTask>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/async/clock.h"
#include "core/async/task_scope.h"
#include "core/bloc/msg_data_ui.h"
#include "core/data/my_vessa_msg_box_manager.h"
#include "core/data/records/msg_data.h"
#include "core/proc/cmd/iso_cmd.h"
#include "core/proc/cmd/iso_cmds.h"
#include "vessa/value.h"

class MyVessa;
class ProcBgEntry;
struct ChannelState;

class AppActionsBGView {
 public:
  // A channel's state by dbid (the connection state's channel map), or null.
  using ChannelLookup = std::function<std::shared_ptr<ChannelState>(int64_t channelDbid)>;
  // Every channel's state, in the channel map's order.
  using ChannelWalk = std::function<std::vector<std::shared_ptr<ChannelState>>()>;
  // Sends one message to the UI worker.
  using Send = std::function<void(const IsoCmd& message)>;
  // The message engine's decryption of stored messages for display: one decrypted message per
  // stored one, in order, carrying the stored serial as `ingestOrderLocal` (an unreadable one
  // as a `decrypt_error` placeholder; a pruned one left out). Fails as a whole only when the
  // channel is unknown.
  using DecryptStored =
      std::function<QCoro::Task<std::vector<MsgData>>(int64_t channelDbid, MsgEncList stored)>;

  // The newest page always has this many messages at most, whatever the UI asks for.
  static constexpr int64_t kRecentPageSize = 20;

  AppActionsBGView(MyVessa& store, ChannelLookup channels, ChannelWalk allChannels, Send toUI,
                   DecryptStored decryptStoredMsgs, MsgTimestampOf extractMessageTimestamp,
                   Clock& clock = Clock::system());

  // Registers the handlers of the commands below. `actions` gives the operations once the
  // services have started (null before: the command then gets its failure answer).
  static void registerHandlers(ProcBgEntry& entry, std::function<AppActionsBGView*()> actions);

  // The channel's own attachment messages that exist only as their records (their message
  // never went): shown with the newest page, since no stored message brings them.
  using UnsentMessages = std::function<std::vector<MsgDataUI>(const ChannelState& channel)>;
  void setUnsentMessages(UnsentMessages unsent) { unsent_ = std::move(unsent); }

  // ---- pages: never fail; errors give an empty page ----
  QCoro::Task<std::vector<MsgDataUI>> getChannelRecentMsgs(int64_t channelDbid);
  // Continues below the store's own cursor; `cursor` only seeds a channel that has none.
  QCoro::Task<std::vector<MsgDataUI>> getChannelPrevMsgs(int64_t channelDbid, int64_t limit,
                                                         std::optional<int64_t> cursor);
  // Display messages of decrypted ones: placeholders and messages without a sender are left
  // out; `me` marks the user's own; reactions are attached from the channel's reaction box.
  std::vector<MsgDataUI> procMsgs(const ChannelState& channel, const std::vector<MsgData>& msgs);

  // ---- viewing state ----
  // -1: no channel is on screen any more. Otherwise the channel becomes the only active one,
  // is marked viewed and its unread count reset; false only on an unexpected error.
  bool viewChannel(int64_t channelDbid, std::optional<vessa::DateTime> lastSeenDate);
  // Replaces the active set; the channels new to it are marked viewed, unread count reset.
  bool setActiveViewingChannels(const vessa::IntSet& channelDbids);
  const std::set<int64_t>& activeViewingChannels() const { return activeViewingChannels_; }
  const std::map<int64_t, bool>& viewedChannels() const { return viewedChannels_; }

  // ---- age purge ----
  // Deletes the channel's stored messages dated at or before now minus its lifetime: the
  // number deleted, 0 without a lifetime, -1 for an unknown channel or a failure.
  QCoro::Task<int64_t> purgeExpiredMessages(int64_t channelDbid);
  // Every channel with a lifetime of at least a day, one after another.
  QCoro::Task<void> purgeAllExpiredMessages();

  // ---- handlers: each sends its reply through `reply` ----
  QCoro::Task<void> getRecentMessagesCmd(const GetRecentMessagesCmd& cmd, Send reply);
  QCoro::Task<void> getNextMessagesCmd(const GetPrevMessagesCmd& cmd, Send reply);
  // Replies, then purges the viewed channel's expired messages.
  QCoro::Task<void> viewChannelCmd(const ViewChannelCmd& cmd, Send reply);
  QCoro::Task<void> setActiveViewingChannelsCmd(const SetActiveViewingChannelsCmd& cmd, Send reply);
  QCoro::Task<void> updateChannelLifecycleCmd(const UpdateChannelLifecycleCmd& cmd, Send reply);

 private:
  std::shared_ptr<ChannelState> lookup(int64_t channelDbid) const;
  // A page of the channel: `read` takes it from the store; errors give an empty page, logged
  // under the operation's name.
  QCoro::Task<std::vector<MsgDataUI>> readPage(std::string operation, int64_t channelDbid,
                                               std::function<QCoro::Task<MsgEncList>()> read);
  // Decrypts a page read from the store and makes display messages of it.
  QCoro::Task<std::vector<MsgDataUI>> displayPage(std::shared_ptr<ChannelState> channel,
                                                  int64_t channelDbid, MsgEncList stored);

  MyVessa& store_;
  ChannelLookup channels_;
  ChannelWalk allChannels_;
  Send toUI_;
  DecryptStored decryptStoredMsgs_;
  MsgTimestampOf extractMessageTimestamp_;
  UnsentMessages unsent_;
  Clock& clock_;
  std::set<int64_t> activeViewingChannels_;
  std::map<int64_t, bool> viewedChannels_;
  // Last, so that it closes first: a page or purge waiting on the store or the decryption
  // when the actions go ends with "closed" instead of resuming into them.
  TaskScope scope_{"AppActionsBGView"};
};
