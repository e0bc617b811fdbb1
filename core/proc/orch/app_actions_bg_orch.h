// The orchestrator operations of the background worker's actions: the orchestrator records
// (add, update, delete, ping), relays made by an orchestrator (provisioned running, or
// reserved for later), their activation, destruction and certificate renewal, the renewal
// of certificates close to expiry after a resume, and the ultra-pool scheduler's wiring
// (a pass on command and after a resume, then the live pool brought in line). Also the
// handlers of their commands.
//
// Every action makes its own orchestrator client and closes it before it returns, whatever
// the outcome; a read-only orchestrator (without the admin credentials) is never contacted.
// When a global router is unavailable, activation, destruction and renewal try once more at
// the relay's hosting node.
//
// A relay the client gives up on (an answer without its TLS material, one that could not be
// stored, a warm relay dropped by the scheduler) is destroyed at its orchestrator by its
// orchestrator id; when that fails it is kept in the store and tried again before every
// scheduler pass, across restarts too, so no relay is left running unknown to the client.
//
// What it needs of the rest of the actions (adding and removing relays, connecting one, the
// relay picture for the UI) comes in as `Hooks`. Runs on the background worker.
#pragma once

#include <QCoro/QCoroTask>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "core/async/clock.h"
#include "core/async/task_scope.h"
#include "core/data/records/orchestrator_data.h"
#include "core/data/records/relay_data.h"
#include "core/proc/cmd/iso_cmd.h"
#include "core/proc/cmd/iso_cmds.h"
#include "core/proc/orch/orch_ultra_scheduler.h"
#include "vessa/value.h"

class ConnState;
class MyVessa;
class OrchGrpcService;
class ProcBgEntry;

class AppActionsBGOrch {
 public:
  using Outcome = std::pair<bool, std::optional<std::string>>;
  using Made = std::pair<int64_t, std::optional<vessa::Map>>;
  using Send = std::function<void(const IsoCmd& message)>;

  struct Hooks {
    // Numbers and stores a relay and gives it a live relay state: its dbid, or < 0.
    std::function<QCoro::Task<int64_t>(RelayData relay)> addRelayToDBOnly;
    // Removes a relay locally (its pools, its live state, its record).
    std::function<QCoro::Task<bool>(int64_t relayDbid)> removeRelay;
    // Starts connecting a relay; not waited for.
    std::function<void(int64_t relayDbid)> connectRelay;
    // Sends the relay picture to the UI.
    std::function<void()> sendRelayDataToUI;
  };

  // Certificates expiring within this many seconds are renewed after a resume.
  static constexpr int64_t kRenewWithinSeconds = 604'800;

  AppActionsBGOrch(MyVessa& store, ConnState& conn, Hooks hooks, Clock& clock = Clock::system());
  ~AppActionsBGOrch();
  AppActionsBGOrch(const AppActionsBGOrch&) = delete;
  AppActionsBGOrch& operator=(const AppActionsBGOrch&) = delete;

  // Registers the handlers of the commands below; `actions` gives the operations once the
  // services have started (null before: the command then gets its failure answer).
  static void registerHandlers(ProcBgEntry& entry, std::function<AppActionsBGOrch*()> actions);

  // ---- orchestrators ----
  int64_t addOrchestrator(const OrchestratorData& orchestrator);
  bool updateOrchestrator(const OrchestratorData& orchestrator);
  bool deleteOrchestrator(int64_t orchestratorDbid);
  QCoro::Task<Outcome> pingOrchestrator(int64_t orchestratorDbid);

  // ---- relays made by an orchestrator ----
  // (-1, none) for a missing or read-only orchestrator or a failed store. Throws the call's
  // GrpcStatusError, OrchRelayStateError for an answer without TLS material, PemFormatError.
  QCoro::Task<Made> provisionOrchRelay(int64_t orchestratorDbid, std::string relayClass,
                                       std::optional<std::string> alias = std::nullopt);
  QCoro::Task<Made> reserveOrchRelay(int64_t orchestratorDbid, std::string relayClass,
                                     vessa::DateTime reservedUntil);
  QCoro::Task<Outcome> activateOrchRelay(int64_t relayDbid);
  QCoro::Task<Outcome> destroyOrchRelay(int64_t relayDbid);
  QCoro::Task<Outcome> renewOrchRelayCerts(int64_t relayDbid);
  QCoro::Task<void> checkAndRenewExpiringCerts();

  // Destroys a stored relay the client gives up on at its orchestrator and removes it
  // locally; remembers it when the orchestrator cannot be reached. Never throws.
  QCoro::Task<void> discardOrchRelay(int64_t relayDbid);
  // Tries again what `discardOrchRelay` (or a provisioning without TLS material) remembered.
  QCoro::Task<void> retryPendingDestroys();

  // ---- ultra pools ----
  OrchUltraScheduler& ultraScheduler() { return *scheduler_; }
  QCoro::Task<Outcome> reconcileOrchUltraPool(int64_t poolDbid);
  QCoro::Task<void> postUltraReconcileSync(int64_t poolDbid);
  QCoro::Task<void> reconcileAllOrchUltraPools();
  // What the resume sequence starts, without waiting, once its steps have finished: the
  // certificate renewal, then a pass over every ultra pool.
  QCoro::Task<void> afterResume();

  // ---- handlers: each sends exactly one reply through `reply` ----
  QCoro::Task<void> orchAddCmd(const OrchAddCmd& cmd, Send reply);
  QCoro::Task<void> orchUpdateCmd(const OrchUpdateCmd& cmd, Send reply);
  QCoro::Task<void> orchDeleteCmd(const OrchDeleteCmd& cmd, Send reply);
  QCoro::Task<void> orchPingCmd(const OrchPingCmd& cmd, Send reply);
  QCoro::Task<void> orchProvisionRelayCmd(const OrchProvisionRelayCmd& cmd, Send reply);
  QCoro::Task<void> orchUltraReconcileCmd(const OrchUltraReconcileCmd& cmd, Send reply);

 private:
  // One orchestrator relay to destroy: where, which, and its local dbid when it was stored.
  struct GivenUp {
    int64_t orchestratorDbid = -1;
    std::string orchRelayId;
    std::optional<std::string> nodeDirectHost;
    std::optional<int64_t> nodeDirectPort;
    std::optional<int64_t> relayDbid;
    std::string key() const;
    vessa::Map toMap() const;
    static std::optional<GivenUp> fromMap(const vessa::Map& map);
  };

  std::shared_ptr<OrchestratorData> orchestratorOf(int64_t dbid) const;
  vessa::DateTime now() const;
  void touchOrchestrator(const OrchestratorData& orchestrator);
  QCoro::Task<Made> makeOrchRelay(bool reserve, int64_t orchestratorDbid, std::string relayClass,
                                  std::optional<std::string> alias,
                                  std::optional<vessa::DateTime> reservedUntil);
  QCoro::Task<Made> makeUnder(OrchGrpcService& client, bool reserve,
                              const OrchestratorData& orchestrator, std::string relayClass,
                              std::optional<std::string> alias,
                              std::optional<vessa::DateTime> reservedUntil);
  // True once the relay is gone at the orchestrator (destroyed, or not found there).
  QCoro::Task<bool> destroyGivenUp(GivenUp relay);
  void buildScheduler();

  MyVessa& store_;
  ConnState& conn_;
  Hooks hooks_;
  Clock& clock_;
  std::unique_ptr<OrchUltraScheduler> scheduler_;
  bool retryingDestroys_ = false;
  TaskScope scope_{"AppActionsBGOrch"};
};
