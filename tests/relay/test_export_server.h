// A relay's temporary export service for tests on 127.0.0.1 and a free port: TLS with a
// self-signed certificate (clients pin its fingerprint) and no client certificate, or
// plaintext. It answers every redeem with what the test set and records the requests.
// Thread-safe.
#pragma once

#include <grpcpp/server.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/gen/proto/client_export.grpc.pb.h"
#include "test_certificates.h"

namespace vornel_test {

class TestExportServer final : public client_export::ClientExportService::Service {
 public:
  // With a certificate: TLS with it (self-signed for the given names); without: plaintext.
  explicit TestExportServer(std::optional<TestCert> serverCert);
  ~TestExportServer() override;

  void stop();
  int port() const { return port_; }

  void setAnswer(client_export::RedeemExportResponse answer);
  // Every later call fails with `status` (OK: the answer again).
  void setStatus(grpc::Status status);
  // Held calls wait (recorded) until `release`; stopping the server releases them too.
  void hold();
  void release();
  std::vector<client_export::RedeemExportRequest> requests() const;

  grpc::Status RedeemExport(grpc::ServerContext*, const client_export::RedeemExportRequest*,
                            client_export::RedeemExportResponse*) override;

 private:
  mutable std::mutex mutex_;
  client_export::RedeemExportResponse answer_;
  grpc::Status status_;
  bool held_ = false;
  std::condition_variable released_;
  std::vector<client_export::RedeemExportRequest> requests_;
  std::unique_ptr<grpc::Server> server_;
  int port_ = 0;
};

}  // namespace vornel_test
