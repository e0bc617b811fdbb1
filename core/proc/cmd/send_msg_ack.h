// The outcome of one send as the sender sees it. The background worker fills success, reason
// and queued; the UI worker builds one from a `SendMsgResult`.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

struct SendMsgAck {
  bool success = false;
  std::optional<int64_t> localSerial;
  std::optional<std::string> reason;
  bool queued = false;  // the message waits in the outbound store for a later send
};
