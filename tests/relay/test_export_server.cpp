/*
 * Runs a gRPC export service in the test process, whose handler and test-side setters share state
 * under one mutex. The constructor starts listening, with TLS if it gets a certificate; each call
 * is recorded, waits while held, then returns the set status or answer.
 */
#include "test_export_server.h"

#include "test_grpc_server.h"

namespace vornel_test {

TestExportServer::TestExportServer(std::optional<TestCert> serverCert) {
  std::shared_ptr<grpc::ServerCredentials> credentials = grpc::InsecureServerCredentials();
  if (serverCert) {
    grpc::SslServerCredentialsOptions ssl(GRPC_SSL_DONT_REQUEST_CLIENT_CERTIFICATE);
    ssl.pem_key_cert_pairs.push_back({serverCert->key.pkcs8Pem(), serverCert->pem});
    credentials = grpc::SslServerCredentials(ssl);
  }
  server_ = startTestServer(this, credentials, &port_, "test export service");
}

TestExportServer::~TestExportServer() { stop(); }

void TestExportServer::stop() {
  // Held handlers wait on the condition variable, which a gRPC shutdown does not wake, so they are
  // released before the server waits for them.
  release();
  stopTestServer(server_);
}

void TestExportServer::setStatus(grpc::Status status) {
  std::lock_guard lock(mutex_);
  status_ = std::move(status);
}

void TestExportServer::hold() {
  std::lock_guard lock(mutex_);
  held_ = true;
}

void TestExportServer::release() {
  {
    std::lock_guard lock(mutex_);
    held_ = false;
  }
  released_.notify_all();
}

void TestExportServer::setAnswer(client_export::RedeemExportResponse answer) {
  std::lock_guard lock(mutex_);
  answer_ = std::move(answer);
}

std::vector<client_export::RedeemExportRequest> TestExportServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

grpc::Status TestExportServer::RedeemExport(grpc::ServerContext*,
                                            const client_export::RedeemExportRequest* request,
                                            client_export::RedeemExportResponse* response) {
  std::unique_lock lock(mutex_);
  requests_.push_back(*request);
  // Waiting gives up the mutex, so the test can read the recorded request or set another answer
  // meanwhile; status and answer are read only after the wake-up.
  released_.wait(lock, [this] { return !held_; });
  if (!status_.ok()) return status_;
  *response = answer_;
  return grpc::Status::OK;
}

}  // namespace vornel_test
