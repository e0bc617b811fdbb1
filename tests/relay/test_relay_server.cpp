/*
 * Runs the test relay's gRPC server around a service object that outlives each server instance,
 * which is how stored data survives a restart. Stopping shuts the server down and then binds a
 * plain socket to its port; listening again closes that socket and reuses the number. A restart
 * therefore goes stop, reopen the service, listen, in that order.
 */
#include "test_relay_server.h"

#include <grpc/grpc.h>
#include <grpcpp/security/server_credentials.h>
#include <grpcpp/server_builder.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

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
  // A port is one server's: with the port shared, a relay that comes back on its port could
  // share it with a server that was given the port while it was down, and the kernel would
  // hand that server some of this relay's connections.
  builder.AddChannelArgument(GRPC_ARG_ALLOW_REUSEPORT, 0);
  // The held socket must be closed first, or it would block the new server's bind, since port
  // sharing is off.
  releasePort();
  // After the first start port_ holds the real port, so a relay configured with port 0 gets a free
  // one once and keeps it on restart.
  const int wanted = port_ != 0 ? port_ : options_.port;
  builder.AddListeningPort(options_.host + ":" + std::to_string(wanted), credentials, &port_);
  builder.RegisterService(service_.get());
  server_ = builder.BuildAndStart();
  if (!server_ || port_ == 0) {
    throw std::runtime_error("test relay could not listen on " + options_.host);
  }
}

// Uses shutDown rather than stop, which would bind the port again; releasePort covers a relay that
// was already stopped.
TestRelayServer::~TestRelayServer() {
  shutDown();
  releasePort();
}

void TestRelayServer::restart() {
  stop();
  service_->reopen();
  listen();
}

bool TestRelayServer::restartEmpty() {
  stop();
  // Done between stop and listen, while no server is running that could deliver calls to the
  // service.
  const bool emptied = service_->startNumberingOver();
  service_->reopen();
  listen();
  return emptied;
}

void TestRelayServer::stop() {
  if (!server_) return;
  shutDown();
  holdPort();
}

void TestRelayServer::shutDown() {
  if (!server_) return;
  service_->stop();
  // Calls still running after one second are cancelled; Wait then returns once the handlers have
  // finished, so the server can be destroyed.
  server_->Shutdown(std::chrono::system_clock::now() + std::chrono::seconds(1));
  server_->Wait();
  server_.reset();
}

// Binds without listening, so the port is taken but connections to it are refused. The host may
// resolve to several addresses; the loop ends at the first that binds.
void TestRelayServer::holdPort() {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  if (getaddrinfo(options_.host.c_str(), std::to_string(port_).c_str(), &hints, &found) != 0)
    return;
  for (addrinfo* a = found; a && heldPort_ < 0; a = a->ai_next) {
    // Not handed to programs this process starts (a relay of its own among them).
    const int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) continue;
    // The stopped server's connections may linger in TIME_WAIT on the port.
    const int on = 1;
    // Without this option, connections in that state could make the bind fail.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (::bind(fd, a->ai_addr, a->ai_addrlen) == 0) {
      heldPort_ = fd;
    } else {
      ::close(fd);
    }
  }
  freeaddrinfo(found);
}

void TestRelayServer::releasePort() {
  if (heldPort_ < 0) return;
  ::close(heldPort_);
  heldPort_ = -1;
}

// Takes the notes from the service, which exists even while its relay is stopped, so stopped
// relays are included.
std::string streamNotesOf(const std::vector<std::unique_ptr<TestRelayServer>>& relays) {
  std::string out;
  for (size_t i = 0; i < relays.size(); ++i) {
    for (const auto& note : relays[i]->service().streamNotes())
      out += "# relay " + std::to_string(i) + " port=" + std::to_string(relays[i]->port()) + " " +
             note + "\n";
  }
  return out;
}

}  // namespace vornel_test
