// What a test can make the test relay do instead of, or before, its normal answer: a delay,
// a hold until released, an injected gRPC status, or a refusal (an ordinary answer with success
// false or an error text). Scripts are per method and thread-safe.
#pragma once

#include <grpcpp/support/status.h>

#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <set>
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
  // Calls of the method wait, after any delay, until `release` (or until the call is cancelled
  // or the relay stops): an answer held for as long as a test needs.
  void hold(RelayMethod method);
  void release(RelayMethod method);
  bool held(RelayMethod method) const;
  // The script for one call, counting it down; none when nothing is scripted.
  std::optional<MethodScript> take(RelayMethod method);

 private:
  mutable std::mutex mutex_;
  std::map<RelayMethod, MethodScript> scripts_;
  std::set<RelayMethod> held_;
};

}  // namespace vornel_test
