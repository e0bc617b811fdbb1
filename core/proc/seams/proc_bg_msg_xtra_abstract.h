// The handler of control messages (aliases, reactions, deletions, attachments, ...) as the
// message engine's inbound step calls it. Implemented by the control-message handler.
#pragma once

#include <QCoro/QCoroTask>
#include <optional>

#include "core/proc/seams/in_msg_data.h"

class MsgData;

// What the inbound step does with a handled message; none: keep it and show it.
enum class MsgXtraProcessResult {
  remove_message,          // delete the stored copy, tell the UI nothing
  remove_message_send_ui,  // delete the stored copy, show it
  send_ui,                 // keep it, show it
};

class ProcBgMsgXtraAbstract {
 public:
  virtual ~ProcBgMsgXtraAbstract() = default;

  // Never throws: a failure is logged and answered with a neutral result.
  virtual QCoro::Task<std::optional<MsgXtraProcessResult>> processExtraMessageTypes(
      const InMsgData& msg, const MsgData& decrypted) = 0;
};
