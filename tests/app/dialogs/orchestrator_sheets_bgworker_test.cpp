// The orchestrator sheets over the real background worker and a test orchestrator: a hand-added
// orchestrator takes a dbid never used before (a deleted one's relay keeps reading "orch #N"),
// answers the ping that follows the add, and its details ping it until the server stops.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>

#include "app/bloc/connection_state_ui.h"
#include "app/dialogs/orchestrator_add_sheet_w.h"
#include "app/pagez/relay_list_page.h"
#include "app/proc/proc_main.h"
#include "app/widgetz/animation_controller.h"
#include "app/widgetz/orchestrator_card.h"
#include "app/widgetz/orchestrator_details_content.h"
#include "app/widgetz/relay_card2_w.h"
#include "core/data/my_vessa_fixture.h"
#include "core/data/records/orchestrator_data.h"
#include "core/data/records/relay_data.h"
#include "core/data/records/relay_orch_data.h"
#include "core/proc/harness/bg_worker_store_fixture.h"
#include "relay/test_orchestrator_server.h"
#include "tests/app/bloc/app_state_fixture.h"

using vornel_test::pumpEvents;
using vornel_test::spinUntil;
using vornel_test::startTask;

namespace {

// The store is filled first with withWorkerStore(), then startOverWorker() launches the real
// process on the same directories. From there commands travel to that process and on to the test
// orchestrator in `server`, so the tests wait for results and never reply themselves.
class OrchestratorOverBgWorkerTest : public vornel_test::AppStateFixture {
 public:
  OrchestratorOverBgWorkerTest() {
    char tmpl[] = "/tmp/orch-sheets-XXXXXX";
    // mkdtemp() writes the final name into its argument, which is why `tmpl` is a writable array
    // and not a pointer to a literal.
    root = ::mkdtemp(tmpl);
    std::filesystem::create_directories(root / "data");
    std::filesystem::create_directories(root / "keys");
    // This setting is global to the program, so the destructor has to put it back for later tests.
    AnimationController::setZeroLength(true);
  }
  ~OrchestratorOverBgWorkerTest() override {
    // Closing is waited for before the directories are removed, so the worker is not left working
    // in a deleted store. If start-up failed there is nothing to close.
    if (started) {
      auto closing = startTask(state().proc->close());
      spinUntil([&] { return closing->ended(); });
    }
    AnimationController::setZeroLength(false);
    std::filesystem::remove_all(root);
  }

  void startOverWorker() {
    // Takes away the fixture's launcher so that the process described below is used.
    options.launcher = nullptr;
    options.workerProcess.program = QStringLiteral(VORNEL_BGWORKER_PATH);
    // The key directory and `dataDir` must be the two the test seeded, or the worker would not
    // find the records prepared for it.
    options.workerProcess.arguments = {QStringLiteral("--store-key-dir"),
                                       QString::fromStdString((root / "keys").string())};
    state().args[QStringLiteral("dataDir")] = QString::fromStdString((root / "data").string());
    state().configure(options);
    auto init = startTask(state().init());
    ASSERT_TRUE(spinUntil([&] { return init->ended(); }));
    // A failed ASSERT leaves this helper but not the test that called it, so callers wrap the call
    // in ASSERT_NO_FATAL_FAILURE.
    ASSERT_FALSE(state().fatalError) << state().fatalError->toStdString();
    started = true;
  }
  static OrchestratorData stored(const std::string& name) {
    return OrchestratorData(-1, name, std::nullopt, "10.0.0.1", 9443, "uuid-" + name, false,
                            vessa::Bytes{1}, vessa::Bytes{2}, vessa::Bytes{3}, std::nullopt,
                            std::nullopt, true, vessa::DateTime{});
  }
  // Looks up by name because the dbid is what the test wants to find out; null when there is no
  // match.
  std::shared_ptr<OrchestratorData> modelOrch(const std::string& name) {
    for (const auto& o : state().connectionState.orchestrators())
      if (o->name == name) return o;
    return nullptr;
  }
  // Pings from the details view; the alert it shows.
  QString detailsPing(OrchestratorDetailsContent& view) {
    // Cleared first so that the alert returned belongs to this ping. An empty string means that
    // none was shown.
    GlobalUIAlert::alertList.clear();
    auto run = startTask(view.ping());
    EXPECT_TRUE(spinUntil([&] { return run->ended(); }));
    return GlobalUIAlert::alertList.isEmpty() ? QString() : GlobalUIAlert::alertList.back();
  }

  std::filesystem::path root;
  bool started = false;
  // Has to stand before `server`, which is built from it: members are initialised in the order
  // they are declared.
  vornel_test::TestOrchPki pki = vornel_test::makeOrchPki();
  vornel_test::TestOrchestratorServer server{pki};
};

TEST_F(OrchestratorOverBgWorkerTest, AHandAddedOrchestratorAnswersItsPingsUntilTheServerStops) {
  // A (0) and B (1) stored, B deleted; a relay that B provisioned keeps B's dbid.
  vornel_test::withWorkerStore(root / "data", root / "keys", [&](MyVessa& store) {
    // Clears the store's initial contents, so the dbids checked below start at 0.
    removeStoreSeed(store);
    ASSERT_EQ(store.addOrchestrator(stored("A"))->dbid, 0);
    ASSERT_EQ(store.addOrchestrator(stored("B"))->dbid, 1);
    // The highest dbid is freed here, which is the case where "highest plus one" would hand out 1
    // again.
    store.deleteOrchestrator(1);
    RelayData relay(-1, "b-relay", "127.0.0.1", 1, "token", 60, "user-b");
    relay.isActive = false;
    relay.tlsMode = "ca";
    relay.orch = RelayOrchData(1, "orch-relay-b", "standard");
    ASSERT_TRUE(store.addRelay(relay));
  });
  ASSERT_NO_FATAL_FAILURE(startOverWorker());

  QWidget window;
  window.resize(420, 800);
  RelayListPage page(false, {}, &clock, &window);
  page.resize(420, 800);
  window.show();
  page.initState();
  pumpEvents();

  int closes = 0;
  auto sheet = std::make_unique<OrchestratorAddSheetW>([&] { ++closes; });
  sheet->show();
  // Runs the first-frame work that fills in the default port. The server's own port is set
  // afterwards, otherwise the default would replace it.
  clock.runDue();
  sheet->form().setValue(OrchestratorAddSheetW::kName, QStringLiteral("Harbour"));
  sheet->form().setValue(OrchestratorAddSheetW::kHost, QStringLiteral("127.0.0.1"));
  sheet->form().setValue(OrchestratorAddSheetW::kPort, QString::number(server.port()));
  sheet->form().setValue(OrchestratorAddSheetW::kCa, QString::fromStdString(pki.ca.pem));
  sheet->form().setValue(OrchestratorAddSheetW::kCert, QString::fromStdString(pki.adminClient.pem));
  sheet->form().setValue(OrchestratorAddSheetW::kKey,
                         QString::fromStdString(pki.adminClient.key.pkcs8Pem()));
  auto saving = startTask(sheet->save());
  ASSERT_TRUE(spinUntil([&] { return saving->ended(); }));
  EXPECT_EQ(closes, 1);
  EXPECT_TRUE(
      GlobalUIAlert::alertList.contains(QStringLiteral("[OK  ] Orchestrator \"Harbour\" added")));
  // The sheet is gone before the ping's result is waited for, so that result must reach the model
  // without it.
  sheet.reset();
  ASSERT_TRUE(modelOrch("Harbour"));
  // 0 is A and 1 was B, so the next unused dbid is 2.
  EXPECT_EQ(modelOrch("Harbour")->dbid, 2) << "B's dbid is not taken again";

  // The ping after the add reaches the orchestrator; its card turns online.
  ASSERT_TRUE(spinUntil([&] { return modelOrch("Harbour")->lastSeenAt.has_value(); }));
  const auto calls = server.calls();
  ASSERT_FALSE(calls.empty());
  // The ping is an ordinary ListRelays call, and it is the first call the server receives.
  EXPECT_EQ(calls.front().method, "ListRelays");
  pumpEvents();
  const auto& orchs = page.orchestratorNotify()->llist;
  const auto shown =
      std::find_if(orchs.begin(), orchs.end(), [](const auto& o) { return o->name == "Harbour"; });
  ASSERT_NE(shown, orchs.end());
  EXPECT_TRUE(OrchestratorCard::isOnline(**shown, clock));

  // B's relay is not matched to the new orchestrator.
  const auto& relays = page.relayABCNotify()->llist;
  ASSERT_EQ(relays.size(), 1u);
  // Had Harbour been given dbid 1, this relay would now read as one of its own. With no match the
  // text falls back to the number.
  EXPECT_EQ(RelayCard2W::orchestratorText(*relays.front()->relayData),
            std::optional<QString>(QStringLiteral("orch #1")));

  // The first ping shows that the route works, so the failure after server.stop() can be put down
  // to the stopped server.
  OrchestratorDetailsContent details(*modelOrch("Harbour"), &clock);
  EXPECT_EQ(detailsPing(details), QStringLiteral("[OK  ] Harbour is reachable"));
  server.stop();
  const QString refused = detailsPing(details);
  const QString prefix = QStringLiteral("[ERR ] Harbour unreachable: ");
  EXPECT_TRUE(refused.startsWith(prefix)) << refused.toStdString();
  // "no response" is the text for a failure without a message. Here the worker must pass on a real
  // one, whose wording depends on the system and is left open.
  EXPECT_GT(refused.size(), prefix.size()) << "the worker's text follows";
  EXPECT_FALSE(refused.endsWith(QStringLiteral("no response")));
  page.dispose();
}

}  // namespace
