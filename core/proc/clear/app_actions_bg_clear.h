// Clearing and reloading a channel's messages in the background worker: the counted local
// clear (messages, reactions, attachment records and files, queued outgoing and pending
// incoming messages, the unread count), the clear for everyone that first sends a
// `clear_messages` notice and gives it a short while to leave, and the reload that only makes
// the UI page again. Both end with `UIClearChannelMessagesCmd` to the UI.
//
// Ratchet states are protocol state, not history: peers keep decrypting with them. A clear
// drops only the state of the member whose notice announced the clear (the sender of a
// received notice; this user's own sending state once its notice was handed to a relay), so
// both ends restart that one chain together. A clear made on this device alone keeps them.
#pragma once

#include <QCoro/QCoroTask>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/async/clock.h"
#include "core/async/task_scope.h"
#include "core/data/records/msg_data.h"
#include "core/proc/clear/clear_counts.h"
#include "core/proc/clear/clear_mark.h"
#include "core/proc/cmd/iso_cmd.h"
#include "core/proc/cmd/iso_cmds.h"

class ChannelData;
class MsgDataEnc;
class MyVessa;
class ProcBgEntry;
struct ChannelState;

class AppActionsBGClear {
 public:
  using ChannelLookup = std::function<std::shared_ptr<ChannelState>(int64_t channelDbid)>;
  // Sends one message to the UI worker.
  using Send = std::function<void(const IsoCmd& message)>;
  // Hands a message of this user to the message engine's outbound queue (to every member);
  // returns once it is queued.
  using QueueOutgoing = std::function<QCoro::Task<void>(int64_t channelDbid, MsgData msg)>;
  // Installs the engine's out-queue callback (called after every processing round that
  // leaves the outbound queue empty); an empty function removes it.
  using SetOutQueueCallback = std::function<void(std::function<void()> callback)>;

  // How long the clear for everyone waits for its notice to leave.
  static constexpr std::chrono::milliseconds kFlushLimit{5000};

  // What a stored message carries of when it was sent (the message engine decrypts it); none
  // when it cannot be had.
  using SentStampOf = std::function<QCoro::Task<std::optional<SentStamp>>(
      int64_t channelDbid, std::shared_ptr<MsgDataEnc> message)>;

  // Without `sentStampOf` a clear removes every stored message, whatever its cut-off.
  AppActionsBGClear(MyVessa& store, ChannelLookup channels, Send toUI, QueueOutgoing queue,
                    SetOutQueueCallback setOutQueueCallback, Clock& clock = Clock::system(),
                    SentStampOf sentStampOf = nullptr);

  static void registerHandlers(ProcBgEntry& entry, std::function<AppActionsBGClear*()> actions);

  // The local clear. `clearedByUuid` names who caused it (none for this device alone);
  // `dropClearerState` also deletes that member's ratchet state of the channel. With `mark`
  // (a clear for everyone, received or made here) only what was sent before it goes (see
  // clear_mark.h), with its reactions and attachments, and the outgoing messages queued up to
  // its time stamp; pending incoming messages stay; the clear is recorded in the channel as
  // applied, with the removed messages of other members.
  QCoro::Task<ClearChannelMessagesData> clearChannelMessages(
      int64_t channelDbid, std::optional<std::string> clearedByUuid = std::nullopt,
      bool dropClearerState = false, std::optional<ClearMark> mark = std::nullopt);
  // Queues the `clear_messages` notice; its time stamp in milliseconds once queued, else none.
  QCoro::Task<std::optional<int64_t>> sendClearMessagesMessage(int64_t channelDbid);
  QCoro::Task<bool> reloadChannelMessages(int64_t channelDbid);

  // ---- handlers: each sends its reply through `reply` ----
  QCoro::Task<void> clearChannelMessagesCmd(const ClearChannelMessagesCmd& cmd, Send reply);
  QCoro::Task<void> reloadChannelMessagesCmd(const ReloadChannelMessagesCmd& cmd, Send reply);

 private:
  struct ClearedMessage {
    int64_t serial = 0;
    std::optional<int64_t> timestampMs;  // none when the message no longer opens
  };
  struct ClearPlan {
    std::vector<ClearedMessage> before;  // the stored messages sent before the clear
    // "<sender>#<counter>" of the messages of other members among `before`.
    std::vector<std::string> othersCleared;
  };
  // Without a reader of stored messages every one counts as sent before.
  QCoro::Task<ClearPlan> planClear(int64_t channelDbid, const ClearMark& mark);
  // Every message box (a blank index follows), reaction and attachment box and file.
  QCoro::Task<void> clearAll(int64_t channelDbid, const ChannelData& channel,
                             ClearChannelMessagesData& counts);
  // Those messages with their reactions, attachment records and files, and the own
  // attachments older than `cutoffMs` whose message never went.
  QCoro::Task<void> clearSome(int64_t channelDbid, const ChannelData& channel,
                              const std::vector<ClearedMessage>& messages, int64_t cutoffMs,
                              ClearChannelMessagesData& counts);
  int64_t deleteUnsentAttachmentsBefore(int64_t channelDbid, const ChannelData& channel,
                                        int64_t cutoffMs);
  int64_t deleteQueuedOutgoingUpTo(int64_t channelDbid, int64_t cutoffMs);

  // Whether the notice left the outbound cache: the flush ended and no outgoing copy of it
  // (same sender and time stamp) waits for a relay.
  bool noticeHandedOver(int64_t channelDbid, const std::string& senderUuid,
                        int64_t timestampMs) const;

  MyVessa& store_;
  ChannelLookup channels_;
  Send toUI_;
  QueueOutgoing queue_;
  SetOutQueueCallback setOutQueueCallback_;
  Clock& clock_;
  SentStampOf sentStampOf_;
  // Last, so that it closes first: a clear waiting for its flush when the actions go ends
  // with "closed" instead of resuming into them.
  TaskScope scope_{"AppActionsBGClear"};
};
