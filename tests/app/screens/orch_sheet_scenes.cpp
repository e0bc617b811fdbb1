// orch-delete, orch-delete-in-use, relay-provision, pool-edit-ultra-missing: the orchestrator
// delete sheet (two provisioned relays, the box ticked; or an Ultra pool using it), the
// provisioning sheet (an orchestrator, a pool and a name chosen), and the editor of an Ultra pool
// whose orchestrator was deleted, each in a sheet box of its own.
#include "app/bloc/connection_state_ui.h"
#include "app/dialogs/orchestrator_delete_sheet_w.h"
#include "app/dialogs/relay_pool_edit_w.h"
#include "app/dialogs/relay_orch_provision_sheet_w.h"
#include "core/bloc/relay_state_ui.h"
#include "core/data/records/orchestrator_data.h"
#include "core/data/records/relay_data.h"
#include "core/data/records/relay_orch_data.h"
#include "core/data/records/relay_pool_data.h"
#include "tests/app/screens/screen_scenes.h"

namespace {

// The other ids are derived from this one: 9602 is the global router, and 9608 is an id that no
// orchestrator here has.
constexpr int64_t kOrchSceneOrch = 9601;

// Only the id, the name and the router flag vary; the id is also worked into a string, as in
// "orch-scene-9601", so that two records differ there too.
OrchestratorData orchSceneRecord(int64_t dbid, const std::string& name, bool globalRouter) {
  return OrchestratorData(dbid, name, std::string("harbour-gw"), "orch.harbour.example", 9443,
                          "orch-scene-" + std::to_string(dbid), globalRouter, vessa::Bytes{1},
                          vessa::Bytes{2}, vessa::Bytes{3}, std::nullopt, std::nullopt, true,
                          vessa::DateTime{0, true});
}

// Two orchestrators, two relays made by the first, and two pools.
void orchSceneModel() {
  // This state is shared by the whole process and nothing here takes the entries out again, so
  // they outlast the scene that added them.
  auto& model = ConnectionStateUI::instance();
  model.addOrchestrator(orchSceneRecord(kOrchSceneOrch, "Harbour orchestrator", false));
  model.addOrchestrator(orchSceneRecord(kOrchSceneOrch + 1, "Global router", true));
  // The ids, names and ports count up together: relay 9611 is harbour-relay-1 on port 19811, and
  // relay 9612 is harbour-relay-2 on port 19812.
  for (int i = 0; i < 2; ++i) {
    RelayData relay(9611 + i, "harbour-relay-" + std::to_string(i + 1), "127.0.0.1", 19811 + i, "",
                    60, "orchsceneuser", std::nullopt);
    // The orchestrator's id is what ties the relay to it. With another id here the delete sheet
    // would have no relays of this orchestrator to offer for removal.
    relay.orch = RelayOrchData(kOrchSceneOrch, "orch-relay-" + std::to_string(i), "standard");
    model.addRelayOnly(relay);
  }
  // Pool 9621 is "Home relays" and 9622 is "Work relays"; the provisioning scene looks up the
  // first by its id.
  for (int i = 0; i < 2; ++i)
    model.addRelayPool(std::make_shared<RelayPoolUI>(
        std::make_shared<RelayPoolData>(9621 + i, i ? "Work relays" : "Home relays",
                                        RelayMode::single),
        false));
}

// An Ultra pool whose relays the orchestrator `orch` provides.
std::shared_ptr<RelayPoolUI> orchSceneUltraPool(int64_t orch) {
  // The pool is only built here and not put into the model. The in-use scene adds it itself, while
  // the missing-orchestrator scene hands it straight to the editor.
  auto data = std::make_shared<RelayPoolData>(9631, "Rotating relays", RelayMode::orchUltra);
  // The mode data must hold a value before the next line reaches into it through the arrow.
  data->relayModeData = RelayPoolModeData();
  data->relayModeData->orchUltra = OrchUltraModeData(orch);
  return std::make_shared<RelayPoolUI>(data, false);
}

// Registers the scenes during static initialization. Each scene fills the model itself, so it does
// not depend on another one having run first.
const bool orchSheetScenesRegistered = [] {
  registerScreenScene(QStringLiteral("orch-delete"), [] {
    orchSceneModel();
    auto* sheet = new OrchestratorDeleteSheetW(
        orchSceneRecord(kOrchSceneOrch, "Harbour orchestrator", false), [] {});
    sheet->setAlsoRemoveRelays(true);
    return sceneInWindow(sheet, {440, 530}, true);
  });
  registerScreenScene(QStringLiteral("orch-delete-in-use"), [] {
    orchSceneModel();
    // The pool has to be in the model before the sheet is built: it is what makes the orchestrator
    // count as in use.
    ConnectionStateUI::instance().addRelayPool(orchSceneUltraPool(kOrchSceneOrch));
    auto* sheet = new OrchestratorDeleteSheetW(
        orchSceneRecord(kOrchSceneOrch, "Harbour orchestrator", false), [] {});
    return sceneInWindow(sheet, {440, 560}, true);
  });
  registerScreenScene(QStringLiteral("pool-edit-ultra-missing"), [] {
    orchSceneModel();
    // 9601 + 7 is 9608, which no orchestrator in the model has, so the pool refers to one that is
    // gone.
    auto* sheet = new RelayPoolEditW(orchSceneUltraPool(kOrchSceneOrch + 7), true, [] {});
    return sceneInWindow(sheet, {440, 700}, true);
  });
  registerScreenScene(QStringLiteral("relay-provision"), [] {
    orchSceneModel();
    auto* sheet = new RelayOrchProvisionSheetW([] {});
    // The sheet is given the model's own object rather than a fresh record, so it is looked up by
    // id. The global router, 9602, is passed over.
    for (const auto& o : ConnectionStateUI::instance().orchestrators())
      if (o->dbid == kOrchSceneOrch) sheet->selectOrchestrator(o);
    sheet->selectRelayClass("extended");
    // Picks "Home relays", again as the object the model holds.
    for (const auto& p : ConnectionStateUI::instance().relayPools())
      if (p->relayPoolData->dbid == 9621) sheet->selectPool(p);
    sheet->form().setValue(0, QStringLiteral("Harbour relay"));
    return sceneInWindow(sheet, {440, 340}, true);
  });
  return true;
}();

}  // namespace
