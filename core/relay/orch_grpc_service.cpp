/*
 * Sends relay management requests to one orchestrator over a channel that opens at the first
 * request. Each request method hands its message, deadline and stub method to `call`, which gets
 * the stub from `getStub`, awaits the reply and turns a failed status into GrpcStatusError. `ping`
 * takes the same path through `listRelays` but answers with a text instead of throwing.
 * `channel_`, `client_` and `calls_` are set together in `getStub` and dropped together in
 * `close`, so a request after a close starts on a new channel.
 */
#include "core/relay/orch_grpc_service.h"

#include <grpcpp/support/channel_arguments.h>

#include <QtCore/QString>
#include <exception>
#include <stdexcept>

#include "core/relay/relay_target.h"
#include "core/relay/relay_tls.h"
#include "core/utilz/qlog.h"

namespace {

namespace v1 = relayorch::v1;

constexpr const char* kTlsFailureText =
    "TLS handshake failed — certificate verification error. Check that the correct CA "
    "certificate is installed for this orchestrator.";

// SetInt takes an int; the largest duration passed here, 300'000 ms, fits.
int millis(std::chrono::milliseconds d) { return static_cast<int>(d.count()); }

}  // namespace

OrchGrpcService::OrchGrpcService(OrchestratorData orchestrator,
                                 std::optional<std::string> overrideHost,
                                 std::optional<int64_t> overridePort, Clock& clock)
    : orchestrator_(std::move(orchestrator)),
      overrideHost_(std::move(overrideHost)),
      overridePort_(overridePort),
      clock_(clock) {}

OrchGrpcService::~OrchGrpcService() {
  // Running calls end now; their waiters are never resumed (the owner is gone).
  if (calls_) calls_->cancelAll();
}

// The address check and the credentials come before any member is set, so when either throws, the
// object stays unopened and the next request tries again from the start.
OrchGrpcService::RelayOrchestratorClient& OrchGrpcService::getStub() {
  if (client_) return *client_;
  // Host and port fall back separately: an override of the host alone still dials the record's
  // port.
  const std::string host = overrideHost_.value_or(orchestrator_.host);
  const int64_t port = overridePort_.value_or(orchestrator_.port);
  RelayDialTargetResult target = relayDialTarget(host, port);
  if (!target.target) throw std::invalid_argument(target.error);
  auto credentials = buildOrchCredentials(orchestrator_);
  grpc::ChannelArguments args;
  // gRPC also takes this value as the least time it allows one connection attempt, here 10 s.
  args.SetInt(GRPC_ARG_MIN_RECONNECT_BACKOFF_MS, millis(kConnectTimeout));
  args.SetInt(GRPC_ARG_KEEPALIVE_TIME_MS, millis(kKeepAliveTime));
  args.SetInt(GRPC_ARG_KEEPALIVE_TIMEOUT_MS, millis(kKeepAliveTimeout));
  // With 0, keep-alive pings go out only while a call runs; an unused channel goes idle after 300
  // s instead.
  args.SetInt(GRPC_ARG_KEEPALIVE_PERMIT_WITHOUT_CALLS, 0);
  args.SetInt(GRPC_ARG_CLIENT_IDLE_TIMEOUT_MS, millis(kIdleTimeout));
  // gRPC C++ clients have no limit on how long one connection takes new calls (servers do);
  // the keep-alive finds dead connections instead.
  channel_ = createRelayChannel(*credentials, *target.target, args);
  client_ = v1::RelayOrchestrator::NewStub(channel_);
  // `close` shuts the old set to new calls, so each channel gets its own.
  calls_ = std::make_shared<GrpcCallSet>();
  return *client_;
}

template <typename Response, typename Request, typename Start>
QCoro::Task<Response> OrchGrpcService::call(Request request, std::chrono::milliseconds deadline,
                                            Start start) {
  // Must run before `calls_` is read below, because the first request creates that set here.
  // Running calls hold this raw pointer, which is why `close` waits for the set to go idle before
  // it drops the stub.
  RelayOrchestratorClient* stub = &getStub();
  GrpcCallOptions options;
  options.clock = &clock_;
  options.deadline = deadline;
  options.calls = calls_;
  options.owner = std::weak_ptr<void>(lifetime_);
  GrpcReply<Response> reply = co_await grpcUnary<Response>(
      options, std::move(request),
      [stub, start](grpc::ClientContext* context, const Request* req, Response* resp,
                    std::function<void(grpc::Status)> done) {
        start(stub->async(), context, req, resp, std::move(done));
      });
  if (!reply.status.ok()) throw GrpcStatusError(reply.status);
  co_return std::move(reply.response);
}

// Like the other request methods, this is no coroutine itself: the request is moved into the frame
// of `call`, which outlives this function. The generic lambda lets `call` serve stub methods with
// different message types.
QCoro::Task<v1::Orchestrator> OrchGrpcService::getOrchestrator(v1::GetOrchestratorRequest request) {
  return call<v1::Orchestrator>(std::move(request), kGetOrchestratorDeadline,
                                [](auto* async, auto... args) { async->GetOrchestrator(args...); });
}

QCoro::Task<v1::Relay> OrchGrpcService::createRelay(v1::CreateRelayRequest request) {
  return call<v1::Relay>(std::move(request), kCreateRelayDeadline,
                         [](auto* async, auto... args) { async->CreateRelay(args...); });
}

QCoro::Task<v1::Relay> OrchGrpcService::reserveRelay(v1::ReserveRelayRequest request) {
  return call<v1::Relay>(std::move(request), kReserveRelayDeadline,
                         [](auto* async, auto... args) { async->ReserveRelay(args...); });
}

QCoro::Task<v1::Relay> OrchGrpcService::activateRelay(v1::ActivateRelayRequest request) {
  return call<v1::Relay>(std::move(request), kActivateRelayDeadline,
                         [](auto* async, auto... args) { async->ActivateRelay(args...); });
}

QCoro::Task<v1::DestroyRelayResponse> OrchGrpcService::destroyRelay(
    v1::DestroyRelayRequest request) {
  return call<v1::DestroyRelayResponse>(
      std::move(request), kDestroyRelayDeadline,
      [](auto* async, auto... args) { async->DestroyRelay(args...); });
}

QCoro::Task<v1::ListRelaysResponse> OrchGrpcService::listRelays(v1::ListRelaysRequest request) {
  return call<v1::ListRelaysResponse>(
      std::move(request), kListRelaysDeadline,
      [](auto* async, auto... args) { async->ListRelays(args...); });
}

QCoro::Task<v1::Relay> OrchGrpcService::renewRelayCertificates(
    v1::RenewRelayCertificatesRequest request) {
  return call<v1::Relay>(std::move(request), kRenewRelayCertificatesDeadline,
                         [](auto* async, auto... args) { async->RenewRelayCertificates(args...); });
}

QCoro::Task<std::pair<bool, std::optional<std::string>>> OrchGrpcService::ping() {
  std::optional<GrpcStatusError> grpcFailure;
  std::string failure;
  try {
    co_await listRelays(v1::ListRelaysRequest());
    Qlog::log().info("[OrchGrpcService] ping() success: host=" + orchestrator_.host);
    co_return std::pair<bool, std::optional<std::string>>{true, std::nullopt};
  } catch (const GrpcStatusError& e) {
    // The copy keeps the status, from which the user's text is made after the handler. This
    // handler must stay ahead of the std::exception one, which would catch the error too and keep
    // only its text.
    grpcFailure = e;
  } catch (const std::exception& e) {
    failure = e.what();
  }
  if (grpcFailure) {
    Qlog::log().error(std::string("[OrchGrpcService] ping() gRPC error: ") + grpcFailure->what());
    co_return std::pair<bool, std::optional<std::string>>{false,
                                                          friendlyGrpcError(grpcFailure->status())};
  }
  Qlog::log().error("[OrchGrpcService] ping() error: " + failure);
  co_return std::pair<bool, std::optional<std::string>>{false, failure};
}

QCoro::Task<void> OrchGrpcService::close() {
  if (channel_) {
    std::shared_ptr<GrpcCallSet> calls = calls_;
    try {
      // No new calls; the running ones end by their deadlines.
      calls->close();
      co_await calls->whenIdle();
    } catch (const std::exception& e) {
      Qlog::log().warning(std::string("[OrchGrpcService] close() channel shutdown error: ") +
                          e.what());
    }
  }
  client_.reset();
  channel_.reset();
  calls_.reset();
}

// TLS markers count only under UNAVAILABLE, and case matters: "Ssl handshake failed" contains
// "handshake" and gives the fixed certificate text, while the same message under another code
// comes back as it is, trimmed. A message of nothing but whitespace gives the code's name, so the
// user never sees an empty text.
std::string OrchGrpcService::friendlyGrpcError(const grpc::Status& status) {
  const std::string message = status.error_message();
  if (status.error_code() == grpc::StatusCode::UNAVAILABLE) {
    // The last marker is what our own server-certificate check reports through gRPC.
    for (const char* marker : {"HandshakeException", "CERTIFICATE_VERIFY_FAILED", "handshake",
                               "TlsException", "Custom verification check failed"}) {
      if (message.find(marker) != std::string::npos) return kTlsFailureText;
    }
  }
  const std::string trimmed = QString::fromStdString(message).trimmed().toStdString();
  return trimmed.empty() ? grpcStatusCodeName(status.error_code()) : trimmed;
}
