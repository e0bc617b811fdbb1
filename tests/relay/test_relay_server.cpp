#include "test_relay_server.h"

#include <grpcpp/security/server_credentials.h>
#include <grpcpp/server_builder.h>

#include <chrono>
#include <stdexcept>

namespace vornel_test {

TestRelayTls TestRelayPki::serverTls() const { return {server.pem, server.key.pkcs8Pem(), ca.pem}; }

TestRelayPki makeRelayPki(bool selfSigned, KeyType keyType, std::vector<std::string> serverNames) {
  TestRelayPki pki;
  pki.ca = makeCa("Vornel Test Relay CA", keyType);
  pki.server =
      makeServerCert("relay-test", std::move(serverNames), selfSigned ? nullptr : &pki.ca, keyType);
  pki.client = makeClientCert("relay-test-client", pki.ca, keyType);
  return pki;
}

TestRelayServer::TestRelayServer(TestRelayOptions options) : options_(std::move(options)) {
  service_ = std::make_unique<TestRelayService>(options_.accessToken, options_.tls.has_value());
  listen();
}

void TestRelayServer::listen() {
  std::shared_ptr<grpc::ServerCredentials> credentials;
  if (options_.tls) {
    grpc::SslServerCredentialsOptions ssl(
        GRPC_SSL_REQUEST_AND_REQUIRE_CLIENT_CERTIFICATE_AND_VERIFY);
    ssl.pem_root_certs = options_.tls->clientRootsPem;
    ssl.pem_key_cert_pairs.push_back(
        {options_.tls->serverKeyPem, options_.tls->serverCertChainPem});
    credentials = grpc::SslServerCredentials(ssl);
  } else {
    credentials = grpc::InsecureServerCredentials();
  }
  grpc::ServerBuilder builder;
  const int wanted = port_ != 0 ? port_ : options_.port;
  builder.AddListeningPort(options_.host + ":" + std::to_string(wanted), credentials, &port_);
  builder.RegisterService(service_.get());
  server_ = builder.BuildAndStart();
  if (!server_ || port_ == 0) {
    throw std::runtime_error("test relay could not listen on " + options_.host);
  }
}

TestRelayServer::~TestRelayServer() { stop(); }

void TestRelayServer::restart() {
  stop();
  service_->reopen();
  listen();
}

void TestRelayServer::stop() {
  if (!server_) return;
  service_->stop();
  server_->Shutdown(std::chrono::system_clock::now() + std::chrono::seconds(1));
  server_->Wait();
  server_.reset();
}

}  // namespace vornel_test
