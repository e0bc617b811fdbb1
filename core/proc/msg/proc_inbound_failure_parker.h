// Parks inbound messages that failed locally (a store write that failed, a crypto job that ran
// out of time) in the pending box, so that acknowledging the relay's replay cannot lose them.
//
// The coordinator holds every acknowledgement of the message's relay at or above it until it
// is parked. The park itself is the engine's operation (it writes the raw inbound message to
// the pending box, from which the pending replay processes it again at the next resume); while
// it fails, it is tried again after growing pauses, for as long as the coordinator still holds
// the message. The hold can also end without a park: the message was processed again, or it
// was dropped with its relay's sync (re-activation, suspend reset), in which case the relay
// still has it and replays it.
#pragma once

#include <QCoro/QCoroTask>
#include <chrono>
#include <cstdint>
#include <functional>
#include <unordered_set>

#include "core/async/clock.h"
#include "core/async/task_scope.h"
#include "core/proc/msg/inbound_replay_item_key.h"

class ProcProcessingCoordinator;

class ProcInboundFailureParker {
 public:
  // Stores the raw inbound message in the pending box; true once it is stored. May throw.
  using ParkOperation = std::function<QCoro::Task<bool>()>;

  static constexpr std::chrono::milliseconds kFirstRetryDelay{500};
  static constexpr std::chrono::milliseconds kMaxRetryDelay{std::chrono::seconds(30)};

  ProcInboundFailureParker(ProcProcessingCoordinator& coordinator, Clock& clock);
  // A park that waits fails with TaskScopeClosed at its next step.
  ~ProcInboundFailureParker() { scope_.close(); }

  // Notes the local failure in the coordinator and parks the message. Completes with true
  // once parked (the caller then kicks the loop so that the acknowledgement can go on), false
  // when the hold ended otherwise or a park of the same message is already under way; fails
  // with TaskScopeClosed when the parker goes away meanwhile.
  QCoro::Task<bool> parkLocalFailure(InboundReplayItemKey key, int64_t channelDbid,
                                     ParkOperation park);

  bool isParking(const InboundReplayItemKey& key) const { return inFlight_.count(key) != 0; }

 private:
  ProcProcessingCoordinator& coordinator_;
  Clock& clock_;
  std::unordered_set<InboundReplayItemKey> inFlight_;
  TaskScope scope_{"The inbound failure parker"};
};
