// Relays, pools and orchestrators for the relay administration views' tests, and times relative
// to a virtual clock.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/ui_utilz/global_ui_alert.h"
#include "core/async/clock.h"
#include "core/bloc/relay_state_ui.h"
#include "core/data/records/orchestrator_data.h"
#include "core/data/records/relay_data.h"
#include "core/data/records/relay_mode.h"
#include "core/data/records/relay_orch_data.h"
#include "core/data/records/relay_pool_data.h"

namespace vornel_test {

// Records the alerts the title-bar presenter is handed (texts, durations, buttons).
struct RtsAlerts {
  // The flag and the notifier are global and the listener captures `this`, so keep one instance at
  // a time and do not copy or move it.
  RtsAlerts() {
    GlobalUIAlert::desktopPresenterMounted = true;
    listener = GlobalUIAlert::desktopAlertNotifier.addListener([this] {
      // A notification that carries no alert is skipped, so `shown` holds alerts only, in order of
      // arrival.
      if (const auto& a = GlobalUIAlert::desktopAlertNotifier.value()) shown.push_back(*a);
    });
  }
  // The listener must go before `shown` is destroyed, as it writes there. The flag is set to false
  // whatever it was before.
  ~RtsAlerts() {
    GlobalUIAlert::desktopAlertNotifier.removeListener(listener);
    GlobalUIAlert::desktopPresenterMounted = false;
  }
  std::vector<AlertData> shown;
  int listener;
};

// `offset` from the clock's now, as a stored UTC time.
inline vessa::DateTime rtsAt(const Clock& clock, std::chrono::milliseconds offset) {
  // Milliseconds are summed first and then turned into microseconds: a clock at 5000 ms with an
  // offset of -2000 ms gives 3000000. A negative offset lies in the past.
  return vessa::DateTime{(clock.nowMs() + offset.count()) * 1000, true};
}

// The port and the names derive from the arguments, so relays with different ids and names stay
// distinct: id 3 with "relay-3" gets port 19763, "user-relay-3" and "alias-relay-3".
inline std::shared_ptr<RelayStateUI> rtsRelay(
    int64_t dbid, const std::string& name,
    RelayConnectionStatus status = RelayConnectionStatus::disconnected, bool active = true) {
  auto data = std::make_shared<RelayData>(dbid, name, "127.0.0.1", 19760 + dbid, "token", 60,
                                          "user-" + name, std::string("alias-") + name);
  data->isActive = active;
  return std::make_shared<RelayStateUI>(data, status);
}

// Gives the relay orchestrator data: the orchestrator, its state and class.
inline RelayOrchData& rtsOrchData(RelayStateUI& relay, int64_t orchDbid,
                                  std::optional<std::string> state,
                                  std::string relayClass = "standard") {
  // Replaces whatever orchestrator data the relay had, so the state is set afterwards. The
  // returned reference points into the relay's own data and must not outlive it.
  relay.relayData->orch = RelayOrchData(orchDbid, "orch-relay", std::move(relayClass));
  relay.relayData->orch->actualState = std::move(state);
  return *relay.relayData->orch;
}

// The same `der` value fills three arguments in a row: bytes for a normal orchestrator, nothing
// for a read-only one. The id also ends the uuid text, so 3 gives "orchuuid3".
inline std::shared_ptr<OrchestratorData> rtsOrch(int64_t dbid, const std::string& name,
                                                 std::optional<vessa::DateTime> lastSeenAt,
                                                 bool active = true, bool readOnly = false) {
  std::optional<vessa::Bytes> der;
  if (!readOnly) der = vessa::Bytes{1, 2, 3};
  return std::make_shared<OrchestratorData>(
      dbid, name, std::nullopt, "10.0.0.1", 7443, "orchuuid" + std::to_string(dbid), false, der,
      der, der, std::nullopt, lastSeenAt, active, vessa::DateTime{0, true});
}

// Stores the relays as database ids only and attaches no relay objects; an empty list is accepted.
inline std::shared_ptr<RelayPoolUI> rtsPool(int64_t dbid, const std::string& name,
                                            std::vector<int64_t> relays,
                                            RelayMode mode = RelayMode::single) {
  auto data = std::make_shared<RelayPoolData>(dbid, name, mode);
  data->relayDbIdList = std::move(relays);
  return std::make_shared<RelayPoolUI>(data, false);
}

}  // namespace vornel_test
