// The orchestrator client against a test orchestrator over real mutual TLS: the seven calls
// with their deadlines, statuses passed on unchanged, ping and its texts for the user (wrong
// CA, wrong client certificate, missing credentials), the override address, and close.
#include "core/relay/orch_grpc_service.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "core/relay/relay_tls.h"
#include "relay/test_orchestrator_server.h"
#include "tests/core/async/run_task.h"
#include "tests/core/relay/relay_test_support.h"

namespace {

namespace v1 = relayorch::v1;
using vornel_test::TestOrchestratorServer;
using vornel_test::TestOrchPki;

constexpr const char* kTlsText =
    "TLS handshake failed — certificate verification error. Check that the correct CA "
    "certificate is installed for this orchestrator.";

OrchestratorData record(const TestOrchPki& pki, int port, std::string host = "127.0.0.1") {
  return OrchestratorData(1, "orch", std::nullopt, std::move(host), port, "orch-uuid", false,
                          pki.ca.der, pki.adminClient.der, pki.adminClient.key.pkcs8Der(),
                          std::nullopt, std::nullopt, true, vessa::DateTime{});
}

std::pair<bool, std::optional<std::string>> ping(OrchGrpcService& service) {
  return vornel_test::runTask(service.ping());
}

class OrchGrpcServiceTest : public ::testing::Test {
 protected:
  void SetUp() override { vornel_test::qtApp(); }
  static const TestOrchPki& pki() {
    static const TestOrchPki p = vornel_test::makeOrchPki();
    return p;
  }
  TestOrchestratorServer server{pki()};
};

TEST_F(OrchGrpcServiceTest, CallsGoOutWithTheAdminIdentity) {
  server.script("CreateRelay", [](const auto& request, auto* response) {
    auto& relay = static_cast<v1::Relay&>(*response);
    relay.set_relay_id("made-for-" +
                       static_cast<const v1::CreateRelayRequest&>(request).relay_alias());
    return grpc::Status::OK;
  });
  server.script("ListRelays", [](const auto&, auto* response) {
    static_cast<v1::ListRelaysResponse&>(*response).add_relays()->set_relay_id("r1");
    return grpc::Status::OK;
  });
  OrchGrpcService service(record(pki(), server.port()));
  v1::CreateRelayRequest create;
  create.set_relay_alias("eu");
  EXPECT_EQ(vornel_test::runTask(service.createRelay(create)).relay_id(), "made-for-eu");
  EXPECT_EQ(vornel_test::runTask(service.listRelays({})).relays(0).relay_id(), "r1");
  auto calls = server.calls();
  ASSERT_EQ(calls.size(), 2u);
  for (const auto& call : calls) EXPECT_EQ(call.peerCommonName, "orchestrator-admin");
  vornel_test::runTask(service.close());
}

template <typename T>
QCoro::Task<void> discard(QCoro::Task<T> task) {
  co_await task;
}

// Each call ends DEADLINE_EXCEEDED exactly when its own deadline passes on the clock.
TEST_F(OrchGrpcServiceTest, EachCallHasItsDeadline) {
  using namespace std::chrono_literals;
  VirtualClock clock;
  OrchGrpcService service(record(pki(), server.port()), std::nullopt, std::nullopt, clock);
  server.holdCalls(true);
  struct Case {
    const char* method;
    std::chrono::milliseconds deadline;
    std::function<QCoro::Task<void>()> start;
  };
  const Case cases[] = {
      {"GetOrchestrator", 5s, [&] { return discard(service.getOrchestrator({})); }},
      {"CreateRelay", 30s, [&] { return discard(service.createRelay({})); }},
      {"ReserveRelay", 30s, [&] { return discard(service.reserveRelay({})); }},
      {"ActivateRelay", 25s, [&] { return discard(service.activateRelay({})); }},
      {"DestroyRelay", 30s, [&] { return discard(service.destroyRelay({})); }},
      {"ListRelays", 5s, [&] { return discard(service.listRelays({})); }},
      {"RenewRelayCertificates", 30s, [&] { return discard(service.renewRelayCertificates({})); }},
  };
  size_t seen = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method);
    auto running = vornel_test::startTask(c.start());
    ASSERT_TRUE(vornel_test::spinUntil([&] { return server.calls().size() == seen + 1; }));
    EXPECT_EQ(server.calls()[seen++].method, c.method);
    clock.advance(c.deadline - 1ms);
    vornel_test::spinUntil([] { return false; }, 20ms);
    EXPECT_FALSE(running->ended());
    clock.advance(1ms);
    ASSERT_TRUE(vornel_test::spinUntil([&] { return running->ended(); }));
    try {
      std::rethrow_exception(running->failure);
    } catch (const GrpcStatusError& e) {
      EXPECT_EQ(e.status().error_code(), grpc::StatusCode::DEADLINE_EXCEEDED);
    } catch (...) {
      ADD_FAILURE() << "not a status failure";
    }
  }
  server.holdCalls(false);
}

TEST_F(OrchGrpcServiceTest, StatusesPassUnchangedAndPingExplainsThem) {
  OrchGrpcService service(record(pki(), server.port()));
  EXPECT_EQ(ping(service), (std::pair<bool, std::optional<std::string>>{true, std::nullopt}));

  server.script("DestroyRelay", [](const auto&, auto*) {
    return grpc::Status(grpc::StatusCode::FAILED_PRECONDITION, "relay is busy");
  });
  try {
    vornel_test::runTask(service.destroyRelay({}));
    ADD_FAILURE() << "a refused call succeeded";
  } catch (const GrpcStatusError& e) {
    EXPECT_EQ(e.status().error_code(), grpc::StatusCode::FAILED_PRECONDITION);
    EXPECT_EQ(e.status().error_message(), "relay is busy");
  }

  server.script("ListRelays", [](const auto&, auto*) {
    return grpc::Status(grpc::StatusCode::PERMISSION_DENIED, "  not your relays \n");
  });
  EXPECT_EQ(ping(service).second, "not your relays");
  server.script("ListRelays", [](const auto&, auto*) {
    return grpc::Status(grpc::StatusCode::RESOURCE_EXHAUSTED, " ");
  });
  EXPECT_EQ(ping(service),
            (std::pair<bool, std::optional<std::string>>{false, "RESOURCE_EXHAUSTED"}));
}

TEST_F(OrchGrpcServiceTest, RefusedCertificatesAndMissingCredentials) {
  const TestOrchPki other = vornel_test::makeOrchPki();

  OrchestratorData wrongCa = record(pki(), server.port());
  wrongCa.orchCaDer = other.ca.der;
  OrchGrpcService wrongCaService(wrongCa);
  EXPECT_EQ(ping(wrongCaService), (std::pair<bool, std::optional<std::string>>{false, kTlsText}));

  OrchestratorData wrongClient = record(pki(), server.port());
  wrongClient.adminClientCertDer = other.adminClient.der;
  wrongClient.adminClientKeyPkcs8 = other.adminClient.key.pkcs8Der();
  OrchGrpcService wrongClientService(wrongClient);
  auto [ok, text] = ping(wrongClientService);
  EXPECT_FALSE(ok);
  EXPECT_TRUE(text && !text->empty());

  OrchestratorData noKey = record(pki(), server.port());
  noKey.adminClientKeyPkcs8.reset();
  OrchGrpcService noKeyService(noKey);
  EXPECT_EQ(ping(noKeyService), (std::pair<bool, std::optional<std::string>>{
                                    false, "Orchestrator has no client credentials"}));
  EXPECT_THROW(vornel_test::runTask(noKeyService.listRelays({})), RelayTlsStateError);
  EXPECT_TRUE(server.calls().empty());  // none of them got through
}

TEST_F(OrchGrpcServiceTest, OverrideAddressUsesTheRecordOnlyForCredentials) {
  // Nothing listens at the record's own address.
  OrchGrpcService direct(record(pki(), 1, "localhost"), "127.0.0.1", server.port());
  EXPECT_TRUE(ping(direct).first);
  OrchGrpcService viaRecord(record(pki(), 1, "localhost"));
  EXPECT_FALSE(ping(viaRecord).first);
  EXPECT_EQ(server.calls().size(), 1u);

  // After close the same service opens a fresh channel.
  vornel_test::runTask(direct.close());
  EXPECT_TRUE(ping(direct).first);
  vornel_test::runTask(direct.close());
  vornel_test::runTask(direct.close());
  EXPECT_EQ(server.calls().size(), 2u);
}

TEST(OrchGrpcServiceText, FriendlyTexts) {
  struct Case {
    grpc::Status status;
    std::string text;
  };
  const Case cases[] = {
      {grpc::Status(grpc::StatusCode::UNAVAILABLE, "x: CERTIFICATE_VERIFY_FAILED"), kTlsText},
      {grpc::Status(grpc::StatusCode::UNAVAILABLE, "Ssl handshake failed"), kTlsText},
      {grpc::Status(grpc::StatusCode::UNAVAILABLE, "TlsException: bad"), kTlsText},
      {grpc::Status(grpc::StatusCode::UNAVAILABLE, "x: Custom verification check failed"),
       kTlsText},
      // Case matters, and only an unavailable status speaks of TLS.
      {grpc::Status(grpc::StatusCode::UNAVAILABLE, "HANDSHAKE"), "HANDSHAKE"},
      {grpc::Status(grpc::StatusCode::INTERNAL, "handshake"), "handshake"},
      {grpc::Status(grpc::StatusCode::UNAVAILABLE, " connection refused "), "connection refused"},
      {grpc::Status(grpc::StatusCode::DEADLINE_EXCEEDED, ""), "DEADLINE_EXCEEDED"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(OrchGrpcService::friendlyGrpcError(c.status), c.text) << c.status.error_message();
}

}  // namespace
