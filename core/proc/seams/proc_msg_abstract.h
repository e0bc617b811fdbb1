// The message engine as the relay states and the connection state call it.
// Implemented by the message engine.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "core/proc/seams/in_msg_data.h"

class MsgDataOutCache;

class ProcMsgAbstract {
 public:
  virtual ~ProcMsgAbstract() = default;

  // Queues one inbound relay message; returns at once.
  virtual void procMsgIn(InMsgData msg) = 0;
  // How many retained messages the relay replays: 1 or more starts its sync, 0 ends it.
  virtual void procMsgOutTotalCount(int64_t relayDbid, int64_t count) = 0;
  // The relay registered this device again; its new stream's headers have not come yet.
  virtual void noteRelayRegistered(int64_t /*relayDbid*/) {}
  // A relay's new stream announced its retained messages (count and last sequence, -1 when
  // none): the messages queued after it came through that stream.
  virtual void noteRelayStreamHeaders(int64_t /*relayDbid*/, int64_t /*totalCount*/,
                                      int64_t /*lastSeq*/) {}
  // The relay came online: mark it syncing before its replay arrives.
  virtual void preActivateSyncGuard(int64_t relayDbid) = 0;
  // The relay went offline: fail its running sync and release deferred outbound messages.
  virtual void procRelaySyncFailed(int64_t relayDbid) = 0;
  // Stored outbound messages of a relay that came online, for the retry queue.
  virtual void queueOutboundRetry(std::vector<std::shared_ptr<MsgDataOutCache>> messages) = 0;
  // The relay confirmed acknowledgement through `relaySequence`.
  virtual void releaseInboundSeenThrough(int64_t relayDbid, int64_t relaySequence) = 0;
  // Relays whose replay sync runs.
  virtual std::set<int64_t> syncingRelays() const = 0;
  // Per relay, the sequence through which acknowledgement may be sent now.
  virtual std::map<int64_t, int64_t> ackPendingReplayBoundaries() const = 0;
  virtual bool canAckPendingReplay() const = 0;
};
