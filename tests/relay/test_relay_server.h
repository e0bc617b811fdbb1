// A relay server for tests on 127.0.0.1 and a free port: plaintext, or TLS that requires and
// verifies a client certificate. `makeRelayPki` makes the certificates for either TLS mode.
#pragma once

#include <grpcpp/server.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "test_certificates.h"
#include "test_relay_service.h"

namespace vornel_test {

struct TestRelayTls {
  std::string serverCertChainPem;
  std::string serverKeyPem;
  std::string clientRootsPem;  // the CA(s) that client certificates must chain to
};

struct TestRelayOptions {
  std::string host = "127.0.0.1";
  int port = 0;  // 0: a free port
  std::optional<TestRelayTls> tls;
  std::string accessToken;
};

// The certificates of one relay. "self-signed": `server` is self-signed; "ca": `ca` issued it.
// `ca` always issues `client` (and the relay trusts it for clients).
struct TestRelayPki {
  TestCert ca;
  TestCert server;
  TestCert client;

  TestRelayTls serverTls() const;
};

TestRelayPki makeRelayPki(bool selfSigned, KeyType keyType = KeyType::ec,
                          std::vector<std::string> serverNames = {"DNS:localhost", "IP:127.0.0.1"});

class TestRelayServer {
 public:
  // Starts listening at once; throws std::runtime_error when it cannot.
  explicit TestRelayServer(TestRelayOptions options = {});
  ~TestRelayServer();
  TestRelayServer(const TestRelayServer&) = delete;
  TestRelayServer& operator=(const TestRelayServer&) = delete;

  // Ends open streams and stops within about a second. Idempotent. The port stays this relay's
  // while it is down (connections to it are refused), so that no other server, of this
  // process or another, is handed it before `restart`.
  void stop();
  // Listens again on the same port after `stop`, keeping what the relay stored (a relay that
  // was killed and comes back on its own store). Throws std::runtime_error when it cannot.
  void restart();
  // Stops, and listens again with its numbering started over from 1: what its recipients
  // asked to acknowledge is dropped, what they did not is kept under new numbers
  // (`TestRelayService::startNumberingOver`). Whether it came back empty.
  bool restartEmpty();
  bool running() const { return server_ != nullptr; }

  const std::string& host() const { return options_.host; }
  int port() const { return port_; }
  std::string target() const { return options_.host + ":" + std::to_string(port_); }
  TestRelayService& service() { return *service_; }

 private:
  void listen();
  // Stops the server; the port goes free.
  void shutDown();
  // Keeps the port bound, not listening, while the relay is down; and lets it go.
  void holdPort();
  void releasePort();

  TestRelayOptions options_;
  std::unique_ptr<TestRelayService> service_;
  std::unique_ptr<grpc::Server> server_;
  int port_ = 0;
  int heldPort_ = -1;  // the socket that keeps the port while the relay is down
};

// The stream notes of each relay, a line each ("# relay <index> port=<port> <note>"), for the
// log of a failed run: the index is the relay's place in `relays`.
std::string streamNotesOf(const std::vector<std::unique_ptr<TestRelayServer>>& relays);

}  // namespace vornel_test
