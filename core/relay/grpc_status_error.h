// A failed gRPC call raised to a caller that turns it into its own result (orchestrator
// actions, the export redeem). Carries the status unchanged.
#pragma once

#include <grpcpp/support/status.h>

#include <stdexcept>

class GrpcStatusError : public std::runtime_error {
 public:
  // "gRPC Error (code: 14, UNAVAILABLE): <message>".
  explicit GrpcStatusError(grpc::Status status);
  const grpc::Status& status() const { return status_; }

 private:
  grpc::Status status_;
};
