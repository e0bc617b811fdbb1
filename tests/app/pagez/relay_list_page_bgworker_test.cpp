// The relay page over the real background worker and tests/relay: the relay of a seeded pool
// with a chat space connects and shows under "Online" as "connected"; deleted from its card
// (its pool and chat space left), it leaves every tab and the store. A relay added from the
// sheet lands in its pool; one provisioned by a test orchestrator shows in LIST as an mTLS relay
// of that orchestrator, inside the chosen pool.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <filesystem>

#include "app/bloc/connection_state_ui.h"
#include "app/dialogs/relay_add_w.h"
#include "app/dialogs/relay_delete_sheet_w.h"
#include "app/dialogs/relay_orch_provision_sheet_w.h"
#include "app/pagez/relay_list_page.h"
#include "app/proc/proc_main.h"
#include "app/theme/theme_factory.h"
#include "app/widgetz/animation_controller.h"
#include "app/widgetz/dynamic_list_widget.h"
#include "app/widgetz/relay_card2_w.h"
#include "core/data/my_vessa_fixture.h"
#include "core/data/records/channel_data.h"
#include "core/data/records/orchestrator_data.h"
#include "core/data/records/relay_pool_data.h"
#include "core/proc/harness/bg_worker_store_fixture.h"
#include "tests/app/bloc/app_state_fixture.h"
#include "tests/relay/test_orchestrator_server.h"
#include "tests/relay/test_relay_server.h"

using namespace std::chrono_literals;
using vornel_test::pumpEvents;
using vornel_test::spinUntil;
using vornel_test::startTask;

namespace {

// The test server and the relay records must carry the same token, so both take it from here.
constexpr const char* kRlpbToken = "relay-page-token";

// Each test follows one order: seed the store, start the worker, open the page, act, dispose of
// the page, end the worker, then open the store. The test and the worker use the same store
// directories, so the test opens them only while no worker is running.
class RelayPageOverBgWorkerTest : public vornel_test::AppStateFixture {
 public:
  RelayPageOverBgWorkerTest() {
    // mkdtemp writes the generated name over the X characters, so this must be a writable array
    // and not a pointer to a literal. Each test gets its own directory.
    char tmpl[] = "/tmp/relay-page-XXXXXX";
    root = ::mkdtemp(tmpl);
    data = root / "data";
    keys = root / "keys";
    std::filesystem::create_directories(data);
    std::filesystem::create_directories(keys);
    // This is a static switch that affects the whole process, which is why the destructor turns it
    // back.
    AnimationController::setZeroLength(true);
  }
  ~RelayPageOverBgWorkerTest() override {
    AnimationController::setZeroLength(false);
    std::filesystem::remove_all(root);
  }

  // The application state over the real worker program on the seeded store.
  void startOverWorker() {
    // With no launcher set, the worker is started from the program path given below. The key
    // directory travels as a program argument and the data directory through the state's
    // arguments; both must name the directories that were seeded.
    options.launcher = nullptr;
    options.workerProcess.program = QStringLiteral(VORNEL_BGWORKER_PATH);
    options.workerProcess.arguments = {QStringLiteral("--store-key-dir"),
                                       QString::fromStdString(keys.string())};
    state().args[QStringLiteral("dataDir")] = QString::fromStdString(data.string());
    state().configure(options);
    // The task needs the event loop to make progress, so the test spins until it has ended. A
    // failed ASSERT leaves only this helper, which is why callers wrap it in
    // ASSERT_NO_FATAL_FAILURE.
    auto init = startTask(state().init());
    ASSERT_TRUE(spinUntil([&] { return init->ended(); }));
    ASSERT_FALSE(state().fatalError) << state().fatalError->toStdString();
  }
  // The worker closes its store and ends, so the test can open the store.
  void endWorker() {
    // Read before closing, because the wait below still needs the id once the connection to the
    // worker is gone.
    const int64_t pid = state().proc->workerProcessId();
    auto closing = startTask(state().proc->close());
    ASSERT_TRUE(spinUntil([&] { return closing->ended(); }));
    // Signal 0 delivers nothing and only tests whether the process exists. An ended child that has
    // not been reaped still counts as existing, so this waits for the reaping too.
    ASSERT_TRUE(spinUntil([&] { return ::kill(static_cast<pid_t>(pid), 0) != 0; }));
  }

  // The relay page in a window, started.
  RelayListPage& openPage() {
    // The page is given the fixture's clock, so anything it times moves only when a test advances
    // that clock.
    window.resize(420, 800);
    relayPage = std::make_unique<RelayListPage>(false, std::function<void()>(), &clock, &window);
    relayPage->resize(420, 800);
    window.show();
    relayPage->initState();
    pumpEvents();
    return *relayPage;
  }

  // Port 0 lets the system choose a free port, so tests ask relay.port() for the real one.
  vornel_test::TestRelayServer relay{
      vornel_test::TestRelayOptions{"127.0.0.1", 0, std::nullopt, kRlpbToken}};
  std::filesystem::path root, data, keys;
  // The window is the page's Qt parent, yet the page is also held by a unique_ptr. Members are
  // destroyed in reverse order, so the page goes first and removes itself from the window; with
  // the two declarations swapped it would be deleted twice.
  QWidget window;
  std::unique_ptr<RelayListPage> relayPage;
};

TEST_F(RelayPageOverBgWorkerTest, ASeededRelayConnectsShowsOnlineAndIsDeletedFromItsCard) {
  auto channel = ChannelData::blank({.name = "Harbour"});
  // Seeding comes before the worker starts, so the worker finds the relay, its pool and the chat
  // space when it opens the store.
  const int64_t channelDbid =
      vornel_test::seedWorkerStore(data, keys, relay.port(), kRlpbToken, "user-a", *channel);
  ASSERT_NO_FATAL_FAILURE(startOverWorker());

  ConnectionStateUI& model = state().connectionState;
  // The connection is a real one made by another process, so the test has to wait for it instead
  // of expecting it right after the start.
  ASSERT_TRUE(spinUntil([&] {
    const auto relays = model.relayStates();
    return relays.size() == 1 && relays.front()->isConnected();
  }));
  const auto shown = model.relayStates().front();
  // Copied now, because it is needed to look the relay up after its record has been deleted.
  const int64_t relayDbid = shown->relayData->dbid;

  RelayListPage& page = openPage();
  // Under "Online", as "connected".
  const auto& online = page.relayOnlineNotify()->llist;
  ASSERT_EQ(online.size(), 1u);
  EXPECT_EQ(RelayOnlineNotify::headingAt(online, 0), std::optional<QString>("Online"));
  const auto status = RelayCard2W::statusLine(*online.front(), ThemeFactory::current());
  ASSERT_TRUE(status);
  EXPECT_EQ(status->text, QStringLiteral("connected"));
  // The rows come as a map from key to widget. The list under "Online" holds one relay, so the
  // first entry is its row and the card is found inside it.
  const auto rows = page.currentList()->rowWidgets();
  ASSERT_FALSE(rows.empty());
  auto* card = rows.begin()->second->findChild<RelayCard2W*>();
  ASSERT_TRUE(card);

  // "Delete" on the card opens the page's delete sheet; deleting leaves pool and chat space.
  for (const auto& item : card->menuItems())
    if (item.label == QStringLiteral("Delete")) item.onTap();
  pumpEvents();
  ASSERT_EQ(page.overlayType(), RelayOverlayType::deleteRelay);
  auto* sheet = page.overlaySlot()->content()->findChild<RelayDeleteSheetW*>();
  ASSERT_TRUE(sheet);
  EXPECT_EQ(sheet->affectedPools().size(), 1u);  // offered, not ticked
  // Called directly and not by a click, because the returned task tells the test when the deletion
  // has finished.
  auto deleting = startTask(sheet->handleDelete());
  ASSERT_TRUE(spinUntil([&] { return deleting->ended(); }));
  // The end of the sheet's task and the relay's absence from the model are awaited separately, as
  // the model follows what the worker reports.
  ASSERT_TRUE(spinUntil([&] { return !model.getRelayById(relayDbid); }));
  pumpEvents();
  EXPECT_TRUE(page.relayOnlineNotify()->llist.empty());
  EXPECT_TRUE(page.relayABCNotify()->llist.empty());
  // The pool remains but its member list must be empty: a leftover id would point at a relay that
  // no longer exists.
  ASSERT_EQ(page.relayPoolNotify()->llist.size(), 1u);
  EXPECT_TRUE(page.relayPoolNotify()->llist.front()->relayPoolData->relayDbIdList.empty());
  EXPECT_TRUE(model.getChannelByDbid(channelDbid));
  EXPECT_TRUE(GlobalUIAlert::alertList.contains(QStringLiteral("[OK  ] Relay deleted")));

  // The store no longer holds it; the pool and the chat space stay.
  page.dispose();
  ASSERT_NO_FATAL_FAILURE(endWorker());
  vornel_test::withWorkerStore(data, keys, [&](MyVessa& store) {
    EXPECT_TRUE(store.relayDataMap().empty());
    EXPECT_EQ(store.relayPoolDataMap().size(), 1u);
  });
}

// The main road of adding a relay: the sheet of the page's "Add Relay" puts it into the pool;
// LIST and the pool's card show it, and the worker's store holds it in that pool.
TEST_F(RelayPageOverBgWorkerTest, ARelayAddedIntoAPoolFromTheSheetShowsInListAndItsPool) {
  auto channel = ChannelData::blank({.name = "Harbour"});
  vornel_test::seedWorkerStore(data, keys, relay.port(), kRlpbToken, "user-a", *channel);
  ASSERT_NO_FATAL_FAILURE(startOverWorker());
  ConnectionStateUI& model = state().connectionState;
  // Waiting for the pool is enough here, as the test does not depend on the seeded relay being
  // connected.
  ASSERT_TRUE(spinUntil([&] { return model.relayPools().size() == 1; }));
  const int64_t poolDbid = model.relayPools().front()->relayPoolData->dbid;

  RelayListPage& page = openPage();
  page.showOverlay(RelayOverlayType::addRelay);
  pumpEvents();
  auto* sheet = page.overlaySlot()->content()->findChild<RelayAddW*>();
  ASSERT_TRUE(sheet);
  sheet->form().setValue(RelayAddW::kName, QStringLiteral("Second relay"));
  // The trailing space is deliberate; the stored host is expected below without it.
  sheet->form().setValue(RelayAddW::kHost, QStringLiteral("127.0.0.1 "));
  // The same server as the seeded relay, so two records with one address must be able to stand
  // side by side in the pool.
  sheet->form().setValue(RelayAddW::kPort, QString::number(relay.port()));
  sheet->form().setValue(RelayAddW::kToken, QString::fromLatin1(kRlpbToken));
  sheet->selectPool(model.getRelayPool(poolDbid));
  auto adding = startTask(sheet->buttonPressedAddRelay());
  ASSERT_TRUE(spinUntil([&] { return adding->ended(); }));
  EXPECT_TRUE(GlobalUIAlert::alertList.contains(QStringLiteral("[OK  ] Relay added successfully")));
  pumpEvents();
  EXPECT_EQ(page.overlayType(), RelayOverlayType::none);

  const auto& list = page.relayABCNotify()->llist;
  const auto added = std::find_if(
      list.begin(), list.end(), [](const auto& r) { return r->relayData->name == "Second relay"; });
  // Fatal, because the iterator is dereferenced on the next line.
  ASSERT_NE(added, list.end());
  const int64_t addedDbid = (*added)->relayData->dbid;
  EXPECT_EQ((*added)->relayData->host, "127.0.0.1");
  const auto& pools = page.relayPoolNotify()->llist;
  ASSERT_EQ(pools.size(), 1u);
  // The seeded relay plus the new one, with the new id appended at the end.
  EXPECT_EQ(pools.front()->relayPoolData->relayDbIdList.size(), 2u);
  EXPECT_EQ(pools.front()->relayPoolData->relayDbIdList.back(), addedDbid);
  page.tapPools();
  pumpEvents();
  const auto rows = page.currentList()->rowWidgets();
  // One row for the one pool, and inside it a card for each of its two relays.
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows.begin()->second->findChildren<RelayCard2W*>().size(), 2);

  page.dispose();
  ASSERT_NO_FATAL_FAILURE(endWorker());
  vornel_test::withWorkerStore(data, keys, [&](MyVessa& store) {
    ASSERT_EQ(store.relayDataMap().count(addedDbid), 1u);
    EXPECT_EQ(store.relayDataMap().at(addedDbid)->name, "Second relay");
    ASSERT_EQ(store.relayPoolDataMap().count(poolDbid), 1u);
    const auto& members = store.relayPoolDataMap().at(poolDbid)->relayDbIdList;
    EXPECT_NE(std::find(members.begin(), members.end(), addedDbid), members.end());
  });
}

// Provisioning from the page's "Add Relay (Orch)": the orchestrator (the only one, so chosen)
// creates the relay with its TLS material; LIST shows it as "mTLS CA" of that orchestrator, in
// the chosen pool, and the worker's store holds it there.
TEST_F(RelayPageOverBgWorkerTest, AProvisionedRelayShowsInListInsideTheChosenPool) {
  // The script below captures this by reference, so it is declared before the server and therefore
  // destroyed after it.
  const vornel_test::TestOrchPki pki = vornel_test::makeOrchPki();
  vornel_test::TestOrchestratorServer orchestrator(pki);
  // The script is registered for CreateRelay alone, which is what makes the cast to that request
  // type valid. The reply echoes the requested relay class and hands over the certificates and key
  // as PEM text.
  orchestrator.script("CreateRelay", [&pki](const auto& request, auto* response) {
    const auto& create = static_cast<const relayorch::v1::CreateRelayRequest&>(request);
    relayorch::v1::Relay made;
    made.set_relay_id("prov0123456789");
    made.set_relay_class(create.relay_class());
    made.set_listen_host("127.0.0.1");
    made.set_listen_port(1);
    made.set_ca_cert_pem(pki.ca.pem);
    made.set_client_cert_pem(pki.adminClient.pem);
    made.set_client_key_pem(pki.adminClient.key.pkcs8Pem());
    response->CopyFrom(made);
    return grpc::Status::OK;
  });
  auto channel = ChannelData::blank({.name = "Harbour"});
  vornel_test::seedWorkerStore(data, keys, relay.port(), kRlpbToken, "user-a", *channel);
  // The orchestrator is added after seeding and before the worker starts, so it is part of what
  // the worker loads. It holds its certificates and key as DER, unlike the PEM reply above.
  vornel_test::withWorkerStore(data, keys, [&](MyVessa& store) {
    store.addOrchestrator(OrchestratorData(
        -1, "Harbour orch", std::nullopt, "127.0.0.1", orchestrator.port(), "harbour-orch", false,
        pki.ca.der, pki.adminClient.der, pki.adminClient.key.pkcs8Der(), std::nullopt, std::nullopt,
        true, vessa::DateTime{0, true}));
  });
  ASSERT_NO_FATAL_FAILURE(startOverWorker());
  ConnectionStateUI& model = state().connectionState;
  // Both must have arrived before the sheet opens: the sheet takes its orchestrator from the
  // model, and the pool is selected by its id.
  ASSERT_TRUE(spinUntil(
      [&] { return model.relayPools().size() == 1 && model.orchestrators().size() == 1; }));
  const int64_t poolDbid = model.relayPools().front()->relayPoolData->dbid;

  RelayListPage& page = openPage();
  // Opens the menu first and then switches to the sheet, so the change from one overlay to another
  // is exercised as well.
  page.showOverlay(RelayOverlayType::actionsMenu);
  page.switchOverlay(RelayOverlayType::addOrchRelay);
  pumpEvents();
  auto* sheet = page.overlaySlot()->content()->findChild<RelayOrchProvisionSheetW*>();
  ASSERT_TRUE(sheet);
  ASSERT_TRUE(sheet->orchestrator());
  sheet->selectPool(model.getRelayPool(poolDbid));
  // The spaces around the name are deliberate; LIST must show it trimmed.
  sheet->form().setValue(0, QStringLiteral(" Harbour relay "));
  auto provisioning = startTask(sheet->onProvision());
  ASSERT_TRUE(spinUntil([&] { return provisioning->ended(); }));
  EXPECT_EQ(GlobalUIAlert::alertList.last(),
            QStringLiteral("[OK  ] Relay provisioned successfully"));
  // Time on the fixture's clock stands still by itself, so it is moved on before the test expects
  // the sheet to be closed.
  clock.advance(250ms);
  pumpEvents();
  EXPECT_EQ(page.overlayType(), RelayOverlayType::none);

  page.tapList();
  pumpEvents();
  const auto& list = page.relayABCNotify()->llist;
  // Found by its orchestrator reference and not by name, so the trimmed name remains something to
  // check.
  const auto made = std::find_if(list.begin(), list.end(),
                                 [](const auto& r) { return r->relayData->orch.has_value(); });
  ASSERT_NE(made, list.end());
  const RelayData& shown = *(*made)->relayData;
  EXPECT_EQ(shown.name, "Harbour relay");
  EXPECT_EQ(RelayCard2W::tlsLine(shown, ThemeFactory::current()).text, QStringLiteral("mTLS CA"));
  EXPECT_EQ(RelayCard2W::orchestratorText(shown), std::optional<QString>("Harbour orch"));
  const auto& members = model.getRelayPool(poolDbid)->relayPoolData->relayDbIdList;
  EXPECT_NE(std::find(members.begin(), members.end(), shown.dbid), members.end());
  // Copied out of the record, since the reference above belongs to the application's model and the
  // id is needed after the worker has ended.
  const int64_t madeDbid = shown.dbid;

  page.dispose();
  ASSERT_NO_FATAL_FAILURE(endWorker());
  vornel_test::withWorkerStore(data, keys, [&](MyVessa& stored) {
    ASSERT_EQ(stored.relayDataMap().count(madeDbid), 1u);
    const RelayData& record = *stored.relayDataMap().at(madeDbid);
    EXPECT_EQ(record.tlsMode, std::optional<std::string>("ca"));
    // The reply carried the CA certificate as PEM, so equality with the DER bytes shows that it
    // was converted on the way into the store.
    EXPECT_EQ(record.caCertDer, pki.ca.der);
    const auto& inPool = stored.relayPoolDataMap().at(poolDbid)->relayDbIdList;
    EXPECT_NE(std::find(inPool.begin(), inPool.end(), madeDbid), inPool.end());
  });
}

}  // namespace
