// A control-message handler that records what the inbound step hands it.
#pragma once

#include <optional>
#include <vector>

#include "core/proc/seams/proc_bg_msg_xtra_abstract.h"

namespace vornel_test {

class RecordingProcBgMsgXtra : public ProcBgMsgXtraAbstract {
 public:
  // The decrypted message is another worker's type; the fake keeps the relay message.
  QCoro::Task<std::optional<MsgXtraProcessResult>> processExtraMessageTypes(
      const InMsgData& msg, const MsgData&) override {
    handled.push_back(msg);
    co_return answer;
  }

  std::vector<InMsgData> handled;
  std::optional<MsgXtraProcessResult> answer;  // set by the test
};

}  // namespace vornel_test
