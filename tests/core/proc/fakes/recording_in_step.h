// An inbound step that records the messages it is given and answers as the test set.
#pragma once

#include <deque>
#include <functional>
#include <vector>

#include "core/proc/engine/proc_msg_in_step_abstract.h"

namespace vornel_test {

class RecordingInStep : public ProcMsgInStepAbstract {
 public:
  QCoro::Task<InboundStepResult> procMsgInStep(InMsgData& msg) override {
    processed.push_back(msg);
    if (onProcess) onProcess();
    if (awaitFirst) co_await awaitFirst();
    if (results.empty()) co_return InboundStepResult{true};
    InboundStepResult result = results.front();
    results.pop_front();
    co_return result;
  }
  bool scheduleInboundRetry(const InMsgData& msg) override {
    retried.push_back(msg);
    return retry;
  }

  std::vector<InMsgData> processed;
  std::vector<InMsgData> retried;
  std::deque<InboundStepResult> results;  // handled when empty
  bool retry = false;
  std::function<void()> onProcess;  // called as each message is processed
  // Awaited as each message is processed, after `onProcess` (a step that waits on the store).
  std::function<QCoro::Task<void>()> awaitFirst;
};

}  // namespace vornel_test
