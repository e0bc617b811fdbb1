// The outcome of one network send, as the connection state answers the message engine.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>

enum class SendOutDisposition { sent, failed, noRoute };

// "SendOutDisposition.<value>".
inline std::string dispositionText(SendOutDisposition d) {
  switch (d) {
    case SendOutDisposition::sent:
      return "SendOutDisposition.sent";
    case SendOutDisposition::noRoute:
      return "SendOutDisposition.noRoute";
    case SendOutDisposition::failed:
      break;
  }
  return "SendOutDisposition.failed";
}

struct SendOutResult {
  SendOutDisposition disposition = SendOutDisposition::failed;
  std::set<int64_t> attemptedRelayDbids;
  std::optional<int64_t> relayDbid;  // the relay that took it, or the last one tried
  std::optional<std::string> error;

  bool sent() const { return disposition == SendOutDisposition::sent; }
};
