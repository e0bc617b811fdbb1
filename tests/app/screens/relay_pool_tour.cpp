/*
 * Photographs the relay page's overlays for adding a relay and for editing, viewing and deleting
 * pools. Each goes through the same steps of show, settle, shoot, hide and settle, so that one
 * overlay is gone before the next opens. The plain pool comes from what is already in the shared
 * connection state, and the Ultra pool is built here and added to it. The result is the number of
 * pictures that failed.
 */
#include "tests/app/screens/relay_pool_tour.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDateTime>
#include <QtWidgets/QWidget>

#include "app/bloc/connection_state_ui.h"
#include "app/pagez/relay_list_page.h"
#include "core/bloc/relay_state_ui.h"
#include "core/data/records/relay_data.h"
#include "core/data/records/relay_orch_data.h"
#include "core/data/records/relay_pool_data.h"

namespace {

void rptourSettle() {
  for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
}

// Takes milliseconds and gives microseconds: -30 * kHour is -108,000,000 ms, or thirty hours ago.
vessa::DateTime rptourAt(int64_t offsetMs) {
  return vessa::DateTime{(QDateTime::currentMSecsSinceEpoch() + offsetMs) * 1000, true};
}

// An Ultra pool over the tour's orchestrator relays: one active, one warm, one expiring.
std::shared_ptr<RelayPoolUI> rptourUltraPool() {
  auto& model = ConnectionStateUI::instance();
  constexpr int64_t kHour = 3600LL * 1000;
  // Only this third relay is created here. The other two, 9101 and 9102, are merely referred to by
  // id and must come from the state set up earlier.
  RelayData expiring(9103, "harbour-relay-old", "127.0.0.1", 19803, "token", 60, "rtouruser",
                     std::string("old alias"));
  expiring.orch = RelayOrchData(9001, "orch-old", "ultra");
  expiring.orch->actualState = "running";
  expiring.orch->certExpiresAt = rptourAt(-30 * kHour);
  model.addRelayOnly(expiring);
  auto data = std::make_shared<RelayPoolData>(9201, "Harbour ultra pool", RelayMode::orchUltra);
  // Each relay named in a role below is also in this list: 9101 is active, 9102 next and 9103
  // expiring, which matches the target size of 3.
  data->relayDbIdList = {9101, 9102, 9103};
  OrchUltraModeData ultra(9001);
  ultra.targetPoolSize = 3;
  ultra.activeRelayDbid = 9101;
  ultra.nextRelayDbids = {9102};
  ultra.expiringRelayDbids = {9103};
  // Creates the mode data first, as the next line writes into it.
  data->relayModeData = RelayPoolModeData();
  data->relayModeData->orchUltra = ultra;
  auto pool = std::make_shared<RelayPoolUI>(data, false);
  model.addRelayPool(pool);
  return pool;
}

}  // namespace

int relayPoolTourShots(QWidget& window, RelayListPage& page,
                       const std::function<bool(QWidget*, const QString&)>& shoot) {
  int failures = 0;
  // The shot counts a failure instead of stopping, so one bad picture does not cost the others.
  const auto shot = [&](RelayOverlayType type, std::shared_ptr<RelayPoolUI> pool,
                        const QString& name) {
    page.showOverlay(type, std::move(pool));
    rptourSettle();
    failures += !shoot(&window, name);
    page.hideOverlay();
    rptourSettle();
  };
  shot(RelayOverlayType::addRelay, nullptr, QStringLiteral("relay-add"));
  // Read before the Ultra pool is added, so the first entry is one that was there before.
  const auto pools = ConnectionStateUI::instance().relayPools();
  const auto plain = pools.empty() ? nullptr : pools.front();
  // Without a plain pool both pool-edit and pool-delete are lost, hence two failures.
  if (!plain) failures += 2;
  if (plain) shot(RelayOverlayType::editRelayPool, plain, QStringLiteral("pool-edit"));
  const auto ultra = rptourUltraPool();
  shot(RelayOverlayType::editRelayPool, ultra, QStringLiteral("pool-edit-ultra"));
  shot(RelayOverlayType::poolDetails, ultra, QStringLiteral("pool-details-ultra"));
  // Only opens the delete overlay and hides it again; nothing is confirmed.
  if (plain) shot(RelayOverlayType::deleteRelayPool, plain, QStringLiteral("pool-delete"));
  return failures;
}
