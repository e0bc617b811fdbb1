/*
 * Logs a warning naming relay and sequence for each inbound message, answers with a local failure,
 * and refuses every request to schedule a retry.
 */
#include "core/proc/actions/held_inbound_step.h"

#include <string>

#include "core/utilz/qlog.h"

QCoro::Task<InboundStepResult> HeldInboundStep::procMsgInStep(InMsgData& msg) {
  Qlog::log().warning("[AABG] inbound processing absent: message held, relay=" +
                      std::to_string(msg.relayDbid) + " seq=" + std::to_string(msg.relaySequence));
  co_return InboundStepResult{false, InboundReplayFailureKind::local};
}

bool HeldInboundStep::scheduleInboundRetry(const InMsgData&) { return false; }
