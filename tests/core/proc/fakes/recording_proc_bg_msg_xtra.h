// A control-message handler that records what the inbound step hands it.
#pragma once

#include <optional>
#include <vector>

#include "core/data/records/msg_data.h"
#include "core/proc/seams/proc_bg_msg_xtra_abstract.h"

namespace vornel_test {

class RecordingProcBgMsgXtra : public ProcBgMsgXtraAbstract {
 public:
  QCoro::Task<std::optional<MsgXtraProcessResult>> processExtraMessageTypes(
      const InMsgData& msg, const MsgData& decrypted) override {
    handled.push_back(msg);
    messages.push_back(decrypted);
    co_return answer;
  }

  std::vector<InMsgData> handled;
  std::vector<MsgData> messages;  // the decrypted messages of `handled`
  std::optional<MsgXtraProcessResult> answer;  // set by the test
};

}  // namespace vornel_test
