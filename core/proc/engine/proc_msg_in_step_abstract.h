// The inbound processing of one message (decrypt, store, show), as the engine's loop calls it
// for every inbound message it takes into processing.
#pragma once

#include <QCoro/QCoroTask>

#include "core/proc/msg/processing_states.h"
#include "core/proc/seams/in_msg_data.h"

struct InboundStepResult {
  bool handled = false;
  // Of a message not handled: a cryptographic failure may be acknowledged past, a local one
  // holds its relay's acknowledgement until the message is parked.
  InboundReplayFailureKind failureKind = InboundReplayFailureKind::cryptographic;
};

class ProcMsgInStepAbstract {
 public:
  virtual ~ProcMsgInStepAbstract() = default;

  // Never throws.
  virtual QCoro::Task<InboundStepResult> procMsgInStep(InMsgData& msg) = 0;
  // After a failure: true when a later retry of the message was scheduled (it stays pending
  // work); false when the failure is final.
  virtual bool scheduleInboundRetry(const InMsgData& msg) = 0;
};
