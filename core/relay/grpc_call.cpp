/*
 * Does the worker-side bookkeeping of gRPC calls. begin() adds the metadata, registers the call's
 * context in the call set and arms the deadline timer; end() drops the timer and takes the call
 * out of the set. The removal that empties the set resumes whoever awaits whenIdle().
 * finalStatus() then settles which status a call cancelled by its timer reports.
 */
#include "core/relay/grpc_call.h"

#include <grpc/grpc.h>
#include <grpcpp/create_channel.h>
#include <grpcpp/generic/generic_stub.h>
#include <grpcpp/security/credentials.h>

GrpcCallSet::~GrpcCallSet() {
  cancelAll();
  calls_.clear();
  wakeIdleWaiters();
}

void GrpcCallSet::cancelAll() {
  // TryCancel only asks for the end. The entries stay in the map until each call's end() removes
  // them on the worker, so inFlight() does not drop here.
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
  // The list is emptied before the first resume: a resumed coroutine can await whenIdle() again,
  // and its push into idleWaiters_ must not disturb this loop.
  auto waiters = std::exchange(idleWaiters_, {});
  for (auto h : waiters) h.resume();
}

namespace grpc_call_detail {

grpc::Status finalStatus(const grpc::Status& status, bool deadlinePassed) {
  // A call that ended by itself just as the timer fired keeps its own status, OK included; only
  // CANCELLED is replaced.
  if (deadlinePassed && status.error_code() == grpc::StatusCode::CANCELLED) {
    return grpc::Status(grpc::StatusCode::DEADLINE_EXCEEDED, "Deadline Exceeded");
  }
  return status;
}

grpc::Status shutDownStatus() {
  return grpc::Status(grpc::StatusCode::UNAVAILABLE, "channel is shut down");
}

void keepGrpcInitialized() {
  // Callback calls complete on a queue that gRPC shares between channels and tears down when
  // the last channel that used it goes; a channel made during that teardown races with it and
  // can crash the queue's threads. One channel that has made a callback call is kept for the
  // whole process, so the queue is made once and never torn down. It never connects: its one
  // call is past its deadline before it starts.
  static const bool anchored = [] {
    grpc_init();
    // The heap pointer is never deleted, so the end of the process does not release the channel
    // either.
    static auto* channel = new std::shared_ptr<grpc::Channel>(
        grpc::CreateChannel("ipv4:127.0.0.1:9", grpc::InsecureChannelCredentials()));
    auto* context = new grpc::ClientContext();
    context->set_deadline(std::chrono::system_clock::now());
    grpc::Slice empty("", 0);
    auto* request = new grpc::ByteBuffer(&empty, 1);
    auto* response = new grpc::ByteBuffer();
    grpc::GenericStub stub(*channel);
    stub.UnaryCall(context, "/anchor/Anchor", grpc::StubOptions(), request, response,
                   [context, request, response](grpc::Status) {
                     delete context;
                     delete request;
                     delete response;
                   });
    return true;
  }();
  (void)anchored;
}

bool CallBase::begin(const GrpcCallOptions& options, const std::shared_ptr<CallBase>& self) {
  keepGrpcInitialized();
  owner = options.owner;
  // The owner is stored before this refusal, so ownerGone() also answers for a refused call.
  // Nothing is registered or armed yet, so there is nothing to undo.
  if (options.calls && options.calls->closed()) return false;
  for (const auto& [name, value] : options.metadata) context->AddMetadata(name, value);
  if (options.calls) {
    calls = options.calls;
    callId = calls->add(context);
  }
  if (options.deadline) {
    // The timer's function holds the call weakly, so a pending deadline does not keep a finished
    // call alive.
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
  // Dropping the set makes a second end() harmless.
  calls.reset();
}

}  // namespace grpc_call_detail

std::string grpcStatusCodeName(grpc::StatusCode code) {
  // The position is the numeric code, so the order is fixed: 5 gives "NOT_FOUND", and 17, past the
  // end, gives "UNKNOWN_CODE_17".
  static const char* const kNames[] = {"OK",
                                       "CANCELLED",
                                       "UNKNOWN",
                                       "INVALID_ARGUMENT",
                                       "DEADLINE_EXCEEDED",
                                       "NOT_FOUND",
                                       "ALREADY_EXISTS",
                                       "PERMISSION_DENIED",
                                       "RESOURCE_EXHAUSTED",
                                       "FAILED_PRECONDITION",
                                       "ABORTED",
                                       "OUT_OF_RANGE",
                                       "UNIMPLEMENTED",
                                       "INTERNAL",
                                       "UNAVAILABLE",
                                       "DATA_LOSS",
                                       "UNAUTHENTICATED"};
  const int index = static_cast<int>(code);
  if (index >= 0 && index < static_cast<int>(std::size(kNames))) return kNames[index];
  return "UNKNOWN_CODE_" + std::to_string(index);
}
