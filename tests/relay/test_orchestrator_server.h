// An orchestrator for tests on 127.0.0.1 and a free port, speaking mutual TLS only (as real
// orchestrators do): its server certificate is issued by `ca`, and clients must present a
// certificate issued by `clientCa`. Each method answers what the test scripted (a status, or a
// response), by default OK with an empty response; or it holds every call until the client
// cancels it. It records every call with the client certificate's common name. Thread-safe.
#pragma once

#include <grpcpp/server.h>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/gen/proto/relay_orchestrator.grpc.pb.h"
#include "test_certificates.h"

namespace vornel_test {

// The certificates of one orchestrator: its CA, its server certificate and an admin client.
struct TestOrchPki {
  TestCert ca;
  TestCert server;
  TestCert adminClient;
};
TestOrchPki makeOrchPki(std::vector<std::string> serverNames = {"DNS:localhost", "IP:127.0.0.1"});

struct TestOrchCall {
  std::string method;  // "ListRelays", ...
  std::optional<std::string> peerCommonName;
};

class TestOrchestratorServer final : public relayorch::v1::RelayOrchestrator::Service {
 public:
  // A scripted answer: fills the response, or answers a status other than OK.
  using Answer = std::function<grpc::Status(const google::protobuf::Message& request,
                                            google::protobuf::Message* response)>;

  // Listens at once; throws std::runtime_error when it cannot.
  explicit TestOrchestratorServer(const TestOrchPki& pki);
  ~TestOrchestratorServer() override;

  void stop();
  int port() const { return port_; }

  // Scripts one method by its name ("ListRelays", "CreateRelay", ...).
  void script(const std::string& method, Answer answer);
  std::vector<TestOrchCall> calls() const;
  // While set, calls answer only once their client cancelled them (at most after 10 s).
  void holdCalls(bool hold);

  grpc::Status GetOrchestrator(grpc::ServerContext*, const relayorch::v1::GetOrchestratorRequest*,
                               relayorch::v1::Orchestrator*) override;
  grpc::Status CreateRelay(grpc::ServerContext*, const relayorch::v1::CreateRelayRequest*,
                           relayorch::v1::Relay*) override;
  grpc::Status ReserveRelay(grpc::ServerContext*, const relayorch::v1::ReserveRelayRequest*,
                            relayorch::v1::Relay*) override;
  grpc::Status ActivateRelay(grpc::ServerContext*, const relayorch::v1::ActivateRelayRequest*,
                             relayorch::v1::Relay*) override;
  grpc::Status DestroyRelay(grpc::ServerContext*, const relayorch::v1::DestroyRelayRequest*,
                            relayorch::v1::DestroyRelayResponse*) override;
  grpc::Status ListRelays(grpc::ServerContext*, const relayorch::v1::ListRelaysRequest*,
                          relayorch::v1::ListRelaysResponse*) override;
  grpc::Status RenewRelayCertificates(grpc::ServerContext*,
                                      const relayorch::v1::RenewRelayCertificatesRequest*,
                                      relayorch::v1::Relay*) override;

 private:
  grpc::Status handle(const char* method, grpc::ServerContext* context,
                      const google::protobuf::Message& request,
                      google::protobuf::Message* response);

  mutable std::mutex mutex_;
  std::map<std::string, Answer> answers_;
  std::vector<TestOrchCall> calls_;
  bool hold_ = false;
  std::unique_ptr<grpc::Server> server_;
  int port_ = 0;
};

}  // namespace vornel_test
