// Creating, changing and removing a channel in the background worker. Each operation keeps
// three things in step: the stored records, the live connection state (channel and pool states,
// the relays' channel maps) and the channel's ratchet states in the message engine.
//
// Removing can first tell the other members: a `leave` or `deleted` control message is queued
// and the remove waits (bounded) until the engine's outbound queue has run empty, so the notice
// has been handed to the relays before the local data goes.
//
// Operations catch their own errors and answer -1 or false; nothing is rolled back (a channel
// stored before a later step failed stays stored and live). Handlers throw only for faults of
// their own; the worker's entry turns those into the command's failure answer.
#pragma once

#include <QCoro/QCoroTask>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "core/async/clock.h"
#include "core/async/task_scope.h"
#include "core/data/records/msg_data.h"
#include "core/proc/cmd/iso_cmd.h"
#include "core/proc/cmd/iso_cmds.h"

class ChannelData;
class ConnState;
class MyVessa;
class MyselfData;
class ProcBgEntry;
class ProcBgMsg;

class AppActionsBGChannels {
 public:
  using Send = std::function<void(const IsoCmd& message)>;
  // Hands a message of this user to the engine's outbound queue; returns once it is queued.
  using QueueOutgoing = std::function<QCoro::Task<void>(int64_t channelDbid, MsgData msg)>;

  static constexpr std::chrono::seconds kAddChannelLimit{10};
  static constexpr std::chrono::seconds kUpdateChannelLimit{10};
  static constexpr std::chrono::seconds kRemoveFlushLimit{5};

  // Every reference outlives this object.
  AppActionsBGChannels(MyVessa& store, ConnState& conn, ProcBgMsg& engine, QueueOutgoing queue,
                       Clock& clock = Clock::system());

  static void registerHandlers(ProcBgEntry& entry, std::function<AppActionsBGChannels*()> actions);

  // ---- operations ----
  // Stores the channel under a new dbid, makes it live on its pool (registering it on each
  // connected relay and connecting the pool's relays when it is its first channel), records it
  // as the user's own and creates the own ratchet state. The new dbid, or -1.
  QCoro::Task<int64_t> addChannel(ChannelData channel);
  // Applies the changed keys to the live record ("zaq" is refused) and stores it; the relays
  // are told only of a changed "notifyEnabledUser" or "notifyAlias".
  QCoro::Task<bool> updateChannel(int64_t channelDbid, vessa::Map changes);
  // The local delete: live state, the user's lists, ratchet states and every store of the
  // channel. The relay servers are not contacted.
  QCoro::Task<bool> deleteChannel(int64_t channelDbid);
  // Asks each relay of the pool to remove the channel (a failure is logged, the next relay
  // follows), then the local delete.
  QCoro::Task<bool> deleteChannelIncludRelay(int64_t channelDbid);
  // Queue a `leave` / `deleted` notice to every member; return once queued.
  QCoro::Task<void> sendLeaveNotification(int64_t channelDbid);
  QCoro::Task<void> sendDeletedMessage(int64_t channelDbid);
  // Removes every `removeChannelDbid` and appends `addChannelDbid` when missing; whether the
  // list changed. Stores nothing.
  static bool syncMyselfChannelDbidMembership(MyselfData& myself,
                                              std::optional<int64_t> addChannelDbid,
                                              std::optional<int64_t> removeChannelDbid);

  // ---- handlers: each sends its reply through `reply` ----
  QCoro::Task<void> addChannelCmd(const AddChannelCmd& cmd, Send reply);
  QCoro::Task<void> updateChannelCmd(const UpdateChannelCmd& cmd, Send reply);
  QCoro::Task<void> removeChannelCmd(const RemoveChannelCmd& cmd, Send reply);

 private:
  QCoro::Task<void> sendNotice(int64_t channelDbid, MsgType type, const char* operation,
                               const char* sentText);
  // Queues the notice through `send`, then waits until the engine's outbound queue ran empty
  // or the flush limit passed (logging `timeoutText`); the callback slot is cleared after.
  QCoro::Task<void> sendAndFlush(int64_t channelDbid, MsgType type, const char* timeoutText);

  MyVessa& store_;
  ConnState& conn_;
  ProcBgMsg& engine_;
  QueueOutgoing queue_;
  Clock& clock_;
  // Last, so that it closes first: an operation waiting when the actions go ends there.
  TaskScope scope_{"AppActionsBGChannels"};
};
