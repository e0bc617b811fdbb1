#include "core/relay/grpc_call.h"

GrpcCallSet::~GrpcCallSet() {
  cancelAll();
  calls_.clear();
  wakeIdleWaiters();
}

void GrpcCallSet::cancelAll() {
  for (auto& [id, context] : calls_) context->TryCancel();
}

QCoro::Task<void> GrpcCallSet::whenIdle() { co_await IdleAwaiter{this}; }

uint64_t GrpcCallSet::add(std::shared_ptr<grpc::ClientContext> context) {
  const uint64_t id = nextId_++;
  calls_.emplace(id, std::move(context));
  return id;
}

void GrpcCallSet::remove(uint64_t id) {
  calls_.erase(id);
  if (calls_.empty()) wakeIdleWaiters();
}

void GrpcCallSet::wakeIdleWaiters() {
  auto waiters = std::exchange(idleWaiters_, {});
  for (auto h : waiters) h.resume();
}

namespace grpc_call_detail {

grpc::Status finalStatus(const grpc::Status& status, bool deadlinePassed) {
  if (deadlinePassed && status.error_code() == grpc::StatusCode::CANCELLED) {
    return grpc::Status(grpc::StatusCode::DEADLINE_EXCEEDED, "Deadline Exceeded");
  }
  return status;
}

grpc::Status shutDownStatus() {
  return grpc::Status(grpc::StatusCode::UNAVAILABLE, "channel is shut down");
}

bool CallBase::begin(const GrpcCallOptions& options, const std::shared_ptr<CallBase>& self) {
  owner = options.owner;
  if (options.calls && options.calls->closed()) return false;
  for (const auto& [name, value] : options.metadata) context->AddMetadata(name, value);
  if (options.calls) {
    calls = options.calls;
    callId = calls->add(context);
  }
  if (options.deadline) {
    std::weak_ptr<CallBase> weak = self;
    deadlineTimer = options.clock->singleShot(*options.deadline, [weak] {
      if (auto call = weak.lock()) {
        call->deadlinePassed = true;
        call->context->TryCancel();
      }
    });
  }
  return true;
}

void CallBase::end() {
  deadlineTimer.reset();
  if (calls) calls->remove(callId);
  calls.reset();
}

}  // namespace grpc_call_detail

std::string grpcStatusCodeName(grpc::StatusCode code) {
  static const char* const kNames[] = {
      "OK",           "CANCELLED",          "UNKNOWN",          "INVALID_ARGUMENT",
      "DEADLINE_EXCEEDED", "NOT_FOUND",     "ALREADY_EXISTS",   "PERMISSION_DENIED",
      "RESOURCE_EXHAUSTED", "FAILED_PRECONDITION", "ABORTED",   "OUT_OF_RANGE",
      "UNIMPLEMENTED", "INTERNAL",          "UNAVAILABLE",      "DATA_LOSS",
      "UNAUTHENTICATED"};
  const int index = static_cast<int>(code);
  if (index >= 0 && index < static_cast<int>(std::size(kNames))) return kNames[index];
  return "UNKNOWN_CODE_" + std::to_string(index);
}
