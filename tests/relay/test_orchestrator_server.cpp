/*
 * Runs a mutual-TLS orchestrator whose RPC methods all go through handle, which records the call,
 * looks up the scripted answer by method name and runs it. Scripts, recorded calls and the hold
 * flag share one mutex, so a test may change them while the server runs. The certificates must be
 * made first, since the constructor takes the server's key pair and the client root from them.
 */
#include "test_orchestrator_server.h"

#include <chrono>
#include <thread>

#include "test_grpc_server.h"

namespace vornel_test {

// The CA comes first because it signs both other certificates; it is also the root the server
// checks clients against.
TestOrchPki makeOrchPki(std::vector<std::string> serverNames) {
  TestOrchPki pki;
  pki.ca = makeCa("Vornel Test Orchestrator CA");
  pki.server = makeServerCert("orchestrator-test", std::move(serverNames), &pki.ca);
  pki.adminClient = makeClientCert("orchestrator-admin", pki.ca);
  return pki;
}

TestOrchestratorServer::TestOrchestratorServer(const TestOrchPki& pki) {
  grpc::SslServerCredentialsOptions ssl(GRPC_SSL_REQUEST_AND_REQUIRE_CLIENT_CERTIFICATE_AND_VERIFY);
  ssl.pem_root_certs = pki.ca.pem;
  ssl.pem_key_cert_pairs.push_back({pki.server.key.pkcs8Pem(), pki.server.pem});
  server_ = startTestServer(this, grpc::SslServerCredentials(ssl), &port_, "test orchestrator");
}

TestOrchestratorServer::~TestOrchestratorServer() { stop(); }

void TestOrchestratorServer::stop() { stopTestServer(server_); }

void TestOrchestratorServer::script(const std::string& method, Answer answer) {
  std::lock_guard lock(mutex_);
  answers_[method] = std::move(answer);
}

void TestOrchestratorServer::holdCalls(bool hold) {
  std::lock_guard lock(mutex_);
  hold_ = hold;
}

std::vector<TestOrchCall> TestOrchestratorServer::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

grpc::Status TestOrchestratorServer::handle(const char* method, grpc::ServerContext* context,
                                            const google::protobuf::Message& request,
                                            google::protobuf::Message* response) {
  TestOrchCall call{method, std::nullopt};
  // With several common names the last one wins; with none the field stays empty.
  for (const auto& name : context->auth_context()->FindPropertyValues("x509_common_name"))
    call.peerCommonName = std::string(name.data(), name.size());
  Answer answer;
  bool hold = false;
  {
    std::lock_guard lock(mutex_);
    calls_.push_back(call);
    auto it = answers_.find(method);
    // The answer is copied so that it runs after the mutex is released; a script can then call
    // back into this server without deadlock.
    if (it != answers_.end()) answer = it->second;
    hold = hold_;
  }
  if (hold) {
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The hold flag was read once, so clearing it does not free a call already waiting here.
    // Cancellation ends the wait, including the one that stopTestServer causes when its one-second
    // deadline passes.
    while (!context->IsCancelled() && std::chrono::steady_clock::now() < giveUp)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return grpc::Status(grpc::StatusCode::CANCELLED, "held until cancelled");
  }
  // A method without a script returns OK and leaves the response untouched.
  return answer ? answer(request, response) : grpc::Status::OK;
}

// #Name turns the method name into the string that handle looks up, so script must be given
// exactly that spelling, such as "ListRelays".
#define VORNEL_ORCH_METHOD(Name, Request, Response)                                \
  grpc::Status TestOrchestratorServer::Name(grpc::ServerContext* context,          \
                                            const relayorch::v1::Request* request, \
                                            relayorch::v1::Response* response) {   \
    return handle(#Name, context, *request, response);                             \
  }
VORNEL_ORCH_METHOD(GetOrchestrator, GetOrchestratorRequest, Orchestrator)
VORNEL_ORCH_METHOD(CreateRelay, CreateRelayRequest, Relay)
VORNEL_ORCH_METHOD(ReserveRelay, ReserveRelayRequest, Relay)
VORNEL_ORCH_METHOD(ActivateRelay, ActivateRelayRequest, Relay)
VORNEL_ORCH_METHOD(DestroyRelay, DestroyRelayRequest, DestroyRelayResponse)
VORNEL_ORCH_METHOD(ListRelays, ListRelaysRequest, ListRelaysResponse)
VORNEL_ORCH_METHOD(RenewRelayCertificates, RenewRelayCertificatesRequest, Relay)
#undef VORNEL_ORCH_METHOD

}  // namespace vornel_test
