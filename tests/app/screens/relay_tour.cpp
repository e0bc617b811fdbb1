/*
 * Fills the UI model with an orchestrator and two relays, opens the relay list page through the
 * navigator and photographs it tab by tab. The delete sheet and the pool sheets follow while that
 * page is still open; then the tour goes back to the channel list page for the activity popup. The
 * seeding comes before the push, and the page pointer is used only until the navigator pops. Each
 * failed shot adds one to the result, while a missing navigator, page or spinner ends the tour
 * early.
 */
#include "tests/app/screens/relay_tour.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDateTime>
#include <QtWidgets/QWidget>

#include "app/bloc/app_state.h"
#include "app/bloc/connection_state_ui.h"
#include "app/pagez/relay_list_page.h"
#include "app/root/my_app.h"
#include "app/widgetz/modal_host.h"
#include "app/widgetz/navigator.h"
#include "app/widgetz/relay_sync_spinner_w.h"
#include "core/async/detached.h"
#include "core/data/records/orchestrator_data.h"
#include "core/data/records/relay_data.h"
#include "core/data/records/relay_orch_data.h"
#include "tests/app/screens/relay_pool_tour.h"

namespace {

// Turns an offset from now in milliseconds into microseconds since the epoch: -600000 gives the
// moment ten minutes ago.
vessa::DateTime rtourAt(int64_t offsetMs) {
  return vessa::DateTime{(QDateTime::currentMSecsSinceEpoch() + offsetMs) * 1000, true};
}

// An orchestrator seen ten minutes ago with a running and a reserved relay (UI model only).
void rtourSeedOrchestrator() {
  auto& model = ConnectionStateUI::instance();
  constexpr int64_t kHour = 3600LL * 1000;
  vessa::Bytes der{1, 2, 3};
  model.addOrchestrator(OrchestratorData(
      9001, "Harbour orchestrator", std::string("harbour"), "127.0.0.1", 7443, "rtourorch", false,
      der, der, der, std::nullopt, rtourAt(-10 * 60 * 1000), true, rtourAt(-30 * 24 * kHour)));
  // `untilMs` counts from now: 5 days and 3 hours is 123 hours ahead, while the reserved relay's
  // -26 hours lies in the past.
  const struct {
    int64_t dbid;
    const char* name;
    const char* state;
    int64_t untilMs;
  } relays[] = {{9101, "harbour-relay-1", "running", 5 * 24 * kHour + 3 * kHour},
                {9102, "harbour-relay-2", "reserved", -(26 * kHour)}};
  for (const auto& r : relays) {
    // The port comes from the last two digits of the id: 9101 gives 19801 and 9102 gives 19802.
    RelayData relay(r.dbid, r.name, "127.0.0.1", 19800 + (r.dbid % 100), "token", 60, "rtouruser",
                    std::string(r.name) + " alias");
    // 9001 repeats the orchestrator's id from above; both relays must carry it to belong to that
    // orchestrator.
    relay.orch = RelayOrchData(9001, "orch-" + std::string(r.name), "ultra");
    relay.orch->actualState = r.state;
    // The same offset goes into one of two fields, chosen by the state; the other stays unset.
    if (std::string(r.state) == "reserved")
      relay.orch->reservedUntil = rtourAt(r.untilMs);
    else
      relay.orch->advertisedUntil = rtourAt(r.untilMs);
    relay.tlsMode = "ca";
    model.addRelayOnly(relay);
  }
}

void rtourSettle() {
  for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
}

}  // namespace

int relayTourShots(QWidget& window, const std::function<bool(QWidget*, const QString&)>& shoot,
                   const std::function<bool(const QString& route)>& reach) {
  Navigator* nav = MyApp::navigatorKey();
  // Six is the number of shots this function takes itself; those of relayPoolTourShots are not in
  // it.
  if (!nav) return 6;
  rtourSeedOrchestrator();
  // The lambda captures nothing and gets `nav` as a parameter: parameters are copied into the
  // coroutine's frame, whereas captures would be gone with the temporary lambda once the push
  // suspends.
  startDetached(
      [](Navigator* n) -> QCoro::Task<void> {
        co_await n->pushNamed(RelayListPage::kRouteName);
      }(nav),
      nullptr);
  if (!reach(RelayListPage::kRouteName)) return 6;
  auto* page = qobject_cast<RelayListPage*>(nav->current()->page());
  if (!page) return 6;
  int failures = 0;
  failures += !shoot(&window, QStringLiteral("relays-online"));
  page->tapPools();
  failures += !shoot(&window, QStringLiteral("relays-pools"));
  page->tapList();
  failures += !shoot(&window, QStringLiteral("relays-list"));
  page->tapOrchestrators();
  const auto& orchs = page->orchestratorNotify();
  // rowKey(0) needs a first row, hence the check.
  if (!orchs->llist.empty()) orchs->setExpanded(orchs->rowKey(0), orchs->rowKey(0), true);
  rtourSettle();
  failures += !shoot(&window, QStringLiteral("relays-orchs"));
  page->tapOnline();
  const auto relays = ConnectionStateUI::instance().relayStatesAB();
  if (!relays.empty()) page->showOverlay(RelayOverlayType::deleteRelay, nullptr, relays.front());
  rtourSettle();
  failures += !shoot(&window, QStringLiteral("relay-delete"));
  page->hideOverlay();
  rtourSettle();
  // Works on `page`, so it has to come before the pop below.
  failures += relayPoolTourShots(window, *page, shoot);
  nav->maybePop();
  rtourSettle();

  // The activity popup over the channel list page, with work going on.
  reach(QStringLiteral("/ChannelListPage"));
  AppState::instance().bgActivityState.update(
      true, {QStringLiteral("Syncing relay harbour-relay-1"), QStringLiteral("Sending 2 messages")},
      QStringLiteral("Syncing 1 relay"), QStringLiteral("3 tasks, 2 relays"), true);
  AppState::instance().appStateNotify.notify();
  auto* spinner = window.findChild<RelaySyncSpinnerW*>();
  // Without the spinner there is no popup to open, so that one shot counts as failed.
  if (!spinner) return failures + 1;
  spinner->openPopup();
  rtourSettle();
  failures += !shoot(&window, QStringLiteral("bg-activity-popup"));
  // Finishes every open overlay with an empty result, so the popup does not stay over the pages
  // that follow.
  for (ModalOverlay* open : ModalHost::open(&window)) open->finish(std::nullopt);
  rtourSettle();
  return failures;
}
