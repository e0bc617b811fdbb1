// The engine's inbound step while the worker has no inbound processing: every message is
// reported as a local failure without retry, so the engine holds its relay's acknowledgement
// and the relay keeps the message and replays it on a later connection; nothing is lost.
#pragma once

#include "core/proc/engine/proc_msg_in_step_abstract.h"

class HeldInboundStep : public ProcMsgInStepAbstract {
 public:
  QCoro::Task<InboundStepResult> procMsgInStep(InMsgData& msg) override;
  bool scheduleInboundRetry(const InMsgData& msg) override;
};
