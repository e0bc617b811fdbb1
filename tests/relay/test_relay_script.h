// What a test can make the test relay do instead of, or before, its normal answer: a delay,
// an injected gRPC status, or a refusal (an ordinary answer with success false or an error
// text). Scripts are per method and thread-safe.
#pragma once

#include <grpcpp/support/status.h>

#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace vornel_test {

enum class RelayMethod {
  RegisterClient,
  KnockKnock,
  SendMessage,
  SendMessageOne,
  GetMessages,
  AckMessages,
  ShareChannel,
  GetChannel,
  RemoveChannel,
  RegisterMoreChannels,
  UpdateChannel,
  SendAttachment,
  GetAttachment,
  CancelAttachment,
};

struct MethodScript {
  std::chrono::milliseconds delay{0};
  // Returned instead of the answer; for GetMessages before any response header.
  std::optional<grpc::Status> status;
  // Answered as a refusal with this reason.
  std::optional<std::string> refusal;
  // How many calls the script applies to; 0 or below: every call until cleared.
  int times = -1;
};

class RelayScript {
 public:
  void set(RelayMethod method, MethodScript script);
  void clear();
  // The script for one call, counting it down; none when nothing is scripted.
  std::optional<MethodScript> take(RelayMethod method);

 private:
  std::mutex mutex_;
  std::map<RelayMethod, MethodScript> scripts_;
};

}  // namespace vornel_test
