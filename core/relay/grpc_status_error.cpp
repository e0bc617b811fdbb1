/*
 * Builds the exception text from the status in the base initializer, before the status is moved
 * into the member.
 */
#include "core/relay/grpc_status_error.h"

#include <string>

#include "core/relay/grpc_call.h"

GrpcStatusError::GrpcStatusError(grpc::Status status)
    : std::runtime_error("gRPC Error (code: " + std::to_string(int(status.error_code())) + ", " +
                         grpcStatusCodeName(status.error_code()) + "): " + status.error_message()),
      status_(std::move(status)) {}
