// Recovery of a receiving ratchet after an inbound message failed to decrypt: the roll-back to
// the state before the failed step, and one attempt to rebuild the sender's chain from the
// channel root and decrypt the message again. Every unsuccessful path leaves the snapshot in
// place.
#pragma once

#include <QCoro/QCoroTask>
#include <memory>

#include "core/async/task_scope.h"
#include "core/proc/seams/in_msg_data.h"

class ProcBgMsg;
class ProcBgMsgInbound;
class RatchetState;

class ProcBgMsgResyncService {
 public:
  ProcBgMsgResyncService(ProcBgMsg& engine, ProcBgMsgInbound& inbound)
      : engine_(engine), inbound_(inbound) {}

  // Puts the snapshot back as the live state and saves it; false without a snapshot, when
  // the sender has no saved state (a new sender's state is never saved by a failure) or when
  // saving fails.
  bool rollbackRatchetState(const std::shared_ptr<RatchetState>& snapshot);
  // Whether `rollbackRatchetState(snapshot)` has a stored state to put back.
  bool hasStoredState(const RatchetState& snapshot);
  // True when the message was decrypted from a rebuilt chain and stored. Never throws.
  QCoro::Task<bool> tryResyncAfterDecryptFailure(InMsgData msg,
                                                 std::shared_ptr<RatchetState> snapshot);

 private:
  ProcBgMsg& engine_;
  ProcBgMsgInbound& inbound_;
  TaskScope scope_{"The ratchet resync service"};
};
