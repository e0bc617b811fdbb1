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

#include "core/async/clock.h"
#include "core/async/task_scope.h"
#include "core/data/records/msg_data.h"
#include "core/proc/clear/clear_counts.h"
#include "core/proc/cmd/iso_cmd.h"
#include "core/proc/cmd/iso_cmds.h"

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

  AppActionsBGClear(MyVessa& store, ChannelLookup channels, Send toUI, QueueOutgoing queue,
                    SetOutQueueCallback setOutQueueCallback, Clock& clock = Clock::system());

  static void registerHandlers(ProcBgEntry& entry, std::function<AppActionsBGClear*()> actions);

  // The local clear. `clearedByUuid` names who caused it (none for this device alone);
  // `dropClearerState` also deletes that member's ratchet state of the channel.
  QCoro::Task<ClearChannelMessagesData> clearChannelMessages(
      int64_t channelDbid, std::optional<std::string> clearedByUuid = std::nullopt,
      bool dropClearerState = false);
  // Queues the `clear_messages` notice; its time stamp in milliseconds once queued, else none.
  QCoro::Task<std::optional<int64_t>> sendClearMessagesMessage(int64_t channelDbid);
  QCoro::Task<bool> reloadChannelMessages(int64_t channelDbid);

  // ---- handlers: each sends its reply through `reply` ----
  QCoro::Task<void> clearChannelMessagesCmd(const ClearChannelMessagesCmd& cmd, Send reply);
  QCoro::Task<void> reloadChannelMessagesCmd(const ReloadChannelMessagesCmd& cmd, Send reply);

 private:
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
  // Last, so that it closes first: a clear waiting for its flush when the actions go ends
  // with "closed" instead of resuming into them.
  TaskScope scope_{"AppActionsBGClear"};
};
