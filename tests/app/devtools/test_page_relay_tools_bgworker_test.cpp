// "ext-tls" end to end: the real background worker provisions its relay at a test orchestrator,
// whose answer carries the CA, client certificate and key of a test relay in CA mode; the relay
// connects over mutual TLS while the UI clock moves second by second. With the relay down, the
// watch gives up after its twenty waits.
#include <gtest/gtest.h>

#include <QtCore/QRegularExpression>
#include <atomic>
#include <filesystem>

#include "app/bloc/connection_state_ui.h"
#include "app/devtools/test_page_relay_tools.h"
#include "app/proc/proc_main.h"
#include "core/data/records/orchestrator_data.h"
#include "core/data/records/relay_data.h"
#include "core/proc/harness/bg_worker_store_fixture.h"
#include "relay/test_orchestrator_server.h"
#include "tests/app/bloc/app_state_fixture.h"
#include "tests/relay/test_relay_server.h"

using namespace std::chrono_literals;
using vornel_test::pumpEvents;
using vornel_test::spinUntil;
using vornel_test::startTask;

namespace {

namespace v1 = relayorch::v1;

class RelayToolsOverBgWorkerTest : public vornel_test::AppStateFixture {
 public:
  RelayToolsOverBgWorkerTest() {
    char tmpl[] = "/tmp/relay-tools-XXXXXX";
    root = ::mkdtemp(tmpl);
    std::filesystem::create_directories(root / "data");
    std::filesystem::create_directories(root / "keys");
    // Every relay the orchestrator makes is the test relay, with the relay's own TLS material.
    orchestrator.script("CreateRelay", [this](const google::protobuf::Message&,
                                              google::protobuf::Message* response) {
      auto& made = static_cast<v1::Relay&>(*response);
      made.set_relay_id("ext-relay-" + std::to_string(++created));
      made.set_relay_class("extended");
      made.set_listen_host("127.0.0.1");
      made.set_listen_port(relay.port());
      made.set_ca_cert_pem(relayPki.ca.pem);
      made.set_client_cert_pem(relayPki.client.pem);
      made.set_client_key_pem(relayPki.client.key.pkcs8Pem());
      return grpc::Status::OK;
    });
  }
  ~RelayToolsOverBgWorkerTest() override {
    if (started && state().proc) {
      auto closing = startTask(state().proc->close());
      spinUntil([&] { return closing->ended(); });
    }
    std::filesystem::remove_all(root);
  }

  // A store without the first run's seed, holding the test orchestrator; the application state
  // over the real worker program on it.
  void start() {
    vornel_test::withWorkerStore(root / "data", root / "keys", [&](MyVessa& store) {
      removeStoreSeed(store);
      store.addOrchestrator(OrchestratorData(
          -1, "orch", std::nullopt, "127.0.0.1", orchestrator.port(), "orch-uuid", false,
          orchPki.ca.der, orchPki.adminClient.der, orchPki.adminClient.key.pkcs8Der(), std::nullopt,
          std::nullopt, true, vessa::DateTime{}));
    });
    started = true;
    ASSERT_NO_FATAL_FAILURE(startOverWorker(root / "data", root / "keys"));
    ASSERT_TRUE(spinUntil([&] { return !state().connectionState.orchestrators().empty(); }));
  }

  static int alertCount(const QString& line) {
    return static_cast<int>(GlobalUIAlert::alertList.count(line));
  }
  static std::string alerts() { return GlobalUIAlert::alertList.join(" | ").toStdString(); }
  // Presses "ext-tls" and waits (in real time) until its run watches the relay.
  void pressExtTls(TestPageRelayTools& tools) {
    const QString waiting =
        QStringLiteral("[INFO] ext-tls: waiting for relay to connect (up to 20s)...");
    const int before = alertCount(waiting);
    const qsizetype alertsBefore = GlobalUIAlert::alertList.size();
    tools.buttonTestExtendedRelayTls();
    // An error of the run ends the wait at once.
    const auto failed = [&] {
      for (qsizetype i = alertsBefore; i < GlobalUIAlert::alertList.size(); ++i)
        if (GlobalUIAlert::alertList[i].startsWith(QStringLiteral("[ERR ]"))) return true;
      return false;
    };
    spinUntil([&] { return alertCount(waiting) > before || failed(); }, 60s);
    ASSERT_EQ(alertCount(waiting), before + 1) << alerts();
  }
  // One second of the UI clock, after giving the worker up to `real` of real time.
  void tick(const std::function<bool()>& until, std::chrono::milliseconds real) {
    spinUntil(until, real);
    clock.advance(1s);
    pumpEvents();
  }

  vornel_test::TestOrchPki orchPki = vornel_test::makeOrchPki();
  vornel_test::TestRelayPki relayPki = vornel_test::makeRelayPki(false);
  vornel_test::TestRelayServer relay{
      vornel_test::TestRelayOptions{"127.0.0.1", 0, relayPki.serverTls(), ""}};
  std::atomic<int> created{0};
  // Last, so that it stops before what its answers read.
  vornel_test::TestOrchestratorServer orchestrator{orchPki};
  std::filesystem::path root;
  bool started = false;
};

TEST_F(RelayToolsOverBgWorkerTest, ExtendedRelayConnectsOverTlsAndTimesOutWhenItsRelayIsDown) {
  ASSERT_NO_FATAL_FAILURE(start());
  QWidget page;
  auto* tools = new TestPageRelayTools(&page);
  ConnectionStateUI& model = state().connectionState;

  ASSERT_NO_FATAL_FAILURE(pressExtTls(*tools));
  ASSERT_TRUE(tools->extendedTlsRelayDbid());
  const int64_t first = *tools->extendedTlsRelayDbid();
  const auto stored = model.getRelayById(first);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->relayData->tlsMode, std::optional<std::string>("ca"));
  EXPECT_EQ(stored->relayData->caCertDer, relayPki.ca.der);
  EXPECT_EQ(stored->relayData->clientCertDer, relayPki.client.der);

  const QRegularExpression connected(
      QStringLiteral(R"(^\[OK  \] ext-tls: extended relay connected after (\d+)s$)"));
  const auto connectedAfter = [&]() -> int {
    for (const QString& line : GlobalUIAlert::alertList)
      if (const auto match = connected.match(line); match.hasMatch())
        return match.captured(1).toInt();
    return 0;
  };
  for (int second = 0; second < TestPageRelayTools::kConnectWaits && !connectedAfter(); ++second)
    tick([&] { return model.getRelayById(first)->isConnected(); }, 3s);
  const int seconds = connectedAfter();
  ASSERT_GE(seconds, 1) << alerts();
  EXPECT_TRUE(model.getRelayById(first)->isConnected());
  EXPECT_LE(seconds, TestPageRelayTools::kConnectWaits);
  EXPECT_TRUE(log.contains("[TEST] ext-tls CONNECTED after " + std::to_string(seconds) +
                           "s: relayDbid=" + std::to_string(first) + " relayClass=extended"));

  // The same again with the relay down: twenty waits, then the hint at the TLS logs.
  relay.stop();
  ASSERT_NO_FATAL_FAILURE(pressExtTls(*tools));
  const int64_t second = *tools->extendedTlsRelayDbid();
  EXPECT_NE(second, first);
  const QString timedOut = QStringLiteral(
      "[ERR ] ext-tls: relay did not connect within 20s - check [RLY] TLS logs for diagnosis");
  for (int s = 0; s < TestPageRelayTools::kConnectWaits; ++s) {
    EXPECT_EQ(alertCount(timedOut), 0) << "after " << s << " s";
    tick([] { return false; }, 100ms);
  }
  EXPECT_EQ(alertCount(timedOut), 1) << alerts();
  ASSERT_TRUE(model.getRelayById(second));
  EXPECT_FALSE(model.getRelayById(second)->isConnected());
  EXPECT_EQ(created.load(), 2);
}

}  // namespace
