// The client of one orchestrator for one action: made for an orchestrator record, used for a
// call or two, then closed. The mutual-TLS channel (the record's CA certificate and admin
// client identity) opens at the first call; every call has its fixed deadline. An override
// host and port dial an orchestrator node directly with the record's credentials.
//
// The seven calls throw `GrpcStatusError` with the call's status unchanged, or
// `RelayTlsStateError` when the record has no client credentials; `ping` and `close` never
// throw. Used on one worker, by one action at a time.
#pragma once

#include <grpcpp/channel.h>
#include <grpcpp/support/status.h>

#include <QCoro/QCoroTask>
#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include "core/async/clock.h"
#include "core/data/records/orchestrator_data.h"
#include "core/gen/proto/relay_orchestrator.grpc.pb.h"
#include "core/relay/grpc_call.h"
#include "core/relay/grpc_status_error.h"

class OrchGrpcService {
 public:
  using RelayOrchestratorClient = relayorch::v1::RelayOrchestrator::Stub;

  static constexpr std::chrono::milliseconds kGetOrchestratorDeadline{5'000};
  static constexpr std::chrono::milliseconds kCreateRelayDeadline{30'000};
  static constexpr std::chrono::milliseconds kReserveRelayDeadline{30'000};
  static constexpr std::chrono::milliseconds kActivateRelayDeadline{25'000};
  static constexpr std::chrono::milliseconds kDestroyRelayDeadline{30'000};
  static constexpr std::chrono::milliseconds kListRelaysDeadline{5'000};
  static constexpr std::chrono::milliseconds kRenewRelayCertificatesDeadline{30'000};
  static constexpr std::chrono::milliseconds kConnectTimeout{10'000};
  static constexpr std::chrono::milliseconds kKeepAliveTime{30'000};
  static constexpr std::chrono::milliseconds kKeepAliveTimeout{10'000};
  static constexpr std::chrono::milliseconds kIdleTimeout{300'000};

  explicit OrchGrpcService(OrchestratorData orchestrator,
                           std::optional<std::string> overrideHost = std::nullopt,
                           std::optional<int64_t> overridePort = std::nullopt,
                           Clock& clock = Clock::system());
  ~OrchGrpcService();
  OrchGrpcService(const OrchGrpcService&) = delete;
  OrchGrpcService& operator=(const OrchGrpcService&) = delete;

  QCoro::Task<relayorch::v1::Orchestrator> getOrchestrator(
      relayorch::v1::GetOrchestratorRequest request);
  QCoro::Task<relayorch::v1::Relay> createRelay(relayorch::v1::CreateRelayRequest request);
  QCoro::Task<relayorch::v1::Relay> reserveRelay(relayorch::v1::ReserveRelayRequest request);
  QCoro::Task<relayorch::v1::Relay> activateRelay(relayorch::v1::ActivateRelayRequest request);
  QCoro::Task<relayorch::v1::DestroyRelayResponse> destroyRelay(
      relayorch::v1::DestroyRelayRequest request);
  QCoro::Task<relayorch::v1::ListRelaysResponse> listRelays(
      relayorch::v1::ListRelaysRequest request);
  QCoro::Task<relayorch::v1::Relay> renewRelayCertificates(
      relayorch::v1::RenewRelayCertificatesRequest request);

  // (true, none) when the orchestrator answers ListRelays, else (false, a text for the user).
  QCoro::Task<std::pair<bool, std::optional<std::string>>> ping();
  // Ends the channel and its running calls; a later call opens a fresh channel.
  QCoro::Task<void> close();

  // The text a user sees for a failed call.
  static std::string friendlyGrpcError(const grpc::Status& status);

 private:
  // Opens the channel and the client once; throws RelayTlsStateError or GrpcStatusError.
  RelayOrchestratorClient& getStub();
  template <typename Response, typename Request, typename Start>
  QCoro::Task<Response> call(Request request, std::chrono::milliseconds deadline, Start start);

  OrchestratorData orchestrator_;
  std::optional<std::string> overrideHost_;
  std::optional<int64_t> overridePort_;
  Clock& clock_;
  std::shared_ptr<grpc::Channel> channel_;
  std::unique_ptr<RelayOrchestratorClient> client_;
  std::shared_ptr<GrpcCallSet> calls_;
  std::shared_ptr<int> lifetime_ = std::make_shared<int>(0);
};
