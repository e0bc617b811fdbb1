// Starting and stopping the small gRPC servers of the tests on 127.0.0.1 and a free port.
#pragma once

#include <grpcpp/security/server_credentials.h>
#include <grpcpp/server.h>
#include <grpcpp/server_builder.h>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>

namespace vornel_test {

// Listens at once; throws std::runtime_error naming `what` when it cannot.
inline std::unique_ptr<grpc::Server> startTestServer(
    grpc::Service* service, const std::shared_ptr<grpc::ServerCredentials>& credentials, int* port,
    const std::string& what) {
  grpc::ServerBuilder builder;
  builder.AddListeningPort("127.0.0.1:0", credentials, port);
  builder.RegisterService(service);
  std::unique_ptr<grpc::Server> server = builder.BuildAndStart();
  if (!server || *port == 0) throw std::runtime_error(what + " could not listen");
  return server;
}

// Stops within about a second. Idempotent.
inline void stopTestServer(std::unique_ptr<grpc::Server>& server) {
  if (!server) return;
  server->Shutdown(std::chrono::system_clock::now() + std::chrono::seconds(1));
  server->Wait();
  server.reset();
}

}  // namespace vornel_test
