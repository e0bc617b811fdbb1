// Relay, pool and orchestrator actions, provisioning and the rotation of a chat space's
// orchestrator relay. The model changes only after the worker has answered.
#include <algorithm>
#include <utility>

#include "app/bloc/app_actions_ui.h"
#include "app/bloc/app_actions_ui_ask.h"
#include "app/bloc/app_state.h"
#include "app/bloc/connection_state_ui.h"
#include "app/proc/proc_main.h"
#include "core/data/records/orchestrator_data.h"
#include "core/data/records/relay_data.h"
#include "core/data/records/relay_mode.h"
#include "core/data/records/relay_pool_data.h"
#include "core/data/records/relay_pool_mode_data.h"
#include "core/proc/relays/app_actions_bg_relays.h"

namespace {

// Plain arrays: a string literal built inside a coroutine does not compile with GCC 12.
constexpr const char* kAaurNoPool = "Relay pool unavailable";
constexpr const char* kAaurUltra = "Ultra relay pools rotate automatically";
constexpr const char* kAaurNoOrchRelay = "This chat does not use an orchestrator relay";
constexpr const char* kAaurProvisionFailed = "Failed to provision replacement relay";
constexpr const char* kAaurAttachFailed = "Failed to attach replacement relay";
constexpr const char* kAaurSaveFailed = "Failed to save relay rotation";

// Looked up on each call, so the code below keeps no reference to the model of its own.
ConnectionStateUI& aaurModel() { return AppState::instance().connectionState; }

// The part of a worker's error a person reads: a gRPC failure's text ends in its cause after
// the last ": " ("... Failed to connect to remote host: Connection refused"); other texts are
// the worker's own sentences.
QString aaurReason(const std::string& error) {
  const QString text = QString::fromStdString(error).trimmed();
  // Only texts with this prefix are cut. A worker's own sentence may hold ": " as well and has to
  // stay whole, and an empty error passes through empty, which failedText() below allows for.
  if (!text.startsWith(QStringLiteral("gRPC Error ("))) return text;
  const QString cause = text.mid(text.lastIndexOf(QStringLiteral(": ")) + 2).trimmed();
  return cause.isEmpty() ? text : cause;
}

std::string aaurHostLine(const RelayData& relay) {
  return "name: " + relay.name + ", host: " + relay.host + ", port: " + std::to_string(relay.port);
}

std::string aaurPoolLine(const RelayPoolData& pool) {
  return ", relayMode: " + std::string(relayModeName(pool.relayMode)) +
         ", relays: " + std::to_string(pool.relayDbIdList.size());
}

// The channel's pool: its own link, else the model's pool under its pool id.
std::shared_ptr<RelayPoolUI> aaurPoolOf(const ChannelStateUI& channel) {
  // The result may be null, so both callers test it before they read the pool's data.
  if (channel.relayPoolUI) return channel.relayPoolUI;
  return aaurModel().getRelayPool(channel.relayPoolID);
}

// A probe that could not be asked: not ok, with the request's error.
ProcOkError aaurFailed(const std::string& error) { return ProcOkError{false, error}; }

RelayData aaurWithDbid(const RelayData& relay, int64_t dbid) {
  return relay.copyWith(RelayDataChanges{.dbid = dbid});
}

}  // namespace

// ---- relays ----

QCoro::Task<std::shared_ptr<RelayStateUI>> AppActionsUI::addRelayOnly(RelayData relay) {
  auto guard = AppState::instance().taskScope().enter();
  log().info("[AAUI] addRelayOnly()  " + aaurHostLine(relay));
  // The lambda may hold `relay` by reference because the parameter lives in this coroutine's
  // frame, which lasts past the await.
  const int64_t dbid = co_await aauiAskOr(
      [&relay](ProcMain& proc) { return proc.addRelayOnly(relay); }, int64_t{-1}, "addRelayOnly()");
  // The task scope may have closed during the wait, so the check comes before the model is
  // touched. The other coroutines here do the same after their awaits.
  guard.check();
  // The fallback -1 and a negative id from the worker end the same way: the caller gets null and
  // the model stays as it was.
  if (dbid < 0) co_return {};
  co_return aaurModel().addRelayOnly(aaurWithDbid(relay, dbid));
}

QCoro::Task<std::shared_ptr<RelayStateUI>> AppActionsUI::addRelayAddToPools(
    RelayData relay, std::vector<int64_t> poolDbids) {
  auto guard = AppState::instance().taskScope().enter();
  log().info("[AAUI] addRelayAddToPools()  " + aaurHostLine(relay));
  const int64_t dbid = co_await aauiAskOr(
      [&relay, &poolDbids](ProcMain& proc) { return proc.addRelayAddToPools(relay, poolDbids); },
      int64_t{-1}, "addRelayAddToPools()");
  guard.check();
  if (dbid < 0) co_return {};
  // The model gets the same pool ids as the worker, and the relay under the id the worker
  // returned, so both sides agree on the membership.
  co_return aaurModel().addRelayToPools(aaurWithDbid(relay, dbid), poolDbids);
}

QCoro::Task<bool> AppActionsUI::deleteRelay(std::shared_ptr<RelayStateUI> relay) {
  auto guard = AppState::instance().taskScope().enter();
  const int64_t dbid = relay->relayData->dbid;
  log().info("[AAUI] deleteRelay()  name: " + relay->relayData->name +
             ", dbid: " + std::to_string(dbid));
  // Only a relay in the connected state is disconnected first; one in another state goes straight
  // to removal. The answer to the disconnect is not used, so a refusal does not stop the deletion.
  if (relay->connState == RelayConnectionStatus::connected) {
    log().info("[AAUI] deleteRelay() disconnecting relay " + std::to_string(dbid) + " first");
    co_await aauiAskOr([dbid](ProcMain& proc) { return proc.disconnectRelay(dbid); }, false,
                       "deleteRelay() disconnect");
    guard.check();
  }
  // The request ignores its ProcMain and calls the model's removeRelay(), so a failure there goes
  // through the same helper as a worker call and yields false. Awaiting it here, rather than
  // returning the task, keeps `guard` alive until the removal is over.
  co_return co_await aauiAskOr([dbid](ProcMain&) { return aaurModel().removeRelay(dbid); }, false,
                               "deleteRelay()");
}

// ---- pools ----

QCoro::Task<std::shared_ptr<RelayPoolUI>> AppActionsUI::addRelayPool(RelayPoolData pool) {
  auto guard = AppState::instance().taskScope().enter();
  log().info("[AAUI] addRelayPool()  name: " + pool.name + aaurPoolLine(pool));
  const auto map = co_await aauiAskOr([&pool](ProcMain& proc) { return proc.addRelayPool(pool); },
                                      std::optional<ProcRelayPoolSnapshot>(), "addRelayPool()");
  guard.check();
  if (!map) {
    log().error("[AAUI] addRelayPool() failed: BG returned null for name=" + pool.name +
                ", mode=" + std::string(relayModeName(pool.relayMode)) +
                ", relays=" + std::to_string(pool.relayDbIdList.size()));
    co_return {};
  }
  // Built from the worker's snapshot and not from the argument, so the model shows the pool as the
  // worker reports it.
  std::shared_ptr<RelayPoolUI> added = RelayPoolUI::fromMap(*map);
  aaurModel().addRelayPool(added);
  log().info("[AAUI] addRelayPool() added to UI: " + added->relayPoolData->name);
  co_return added;
}

QCoro::Task<bool> AppActionsUI::updateRelayPool(RelayPoolData pool) {
  auto guard = AppState::instance().taskScope().enter();
  log().info("[AAUI] updateRelayPool()  name: " + pool.name +
             ", dbid: " + std::to_string(pool.dbid) + aaurPoolLine(pool));
  const bool stored = co_await aauiAskOr(
      [&pool](ProcMain& proc) { return proc.updateRelayPool(pool); }, false, "updateRelayPool()");
  guard.check();
  if (stored) {
    // The model's pool gets what the worker stored: an Ultra edit keeps the rotation state.
    const std::shared_ptr<RelayPoolUI> current = aaurModel().getRelayPool(pool.dbid);
    // `current` is looked up after the await, so the merge starts from the model's state at this
    // moment and not from the one before the request. A pool the model does not hold is passed on
    // as given.
    aaurModel().updateRelayPool(
        current && current->relayPoolData
            ? AppActionsBGRelays::mergedPoolUpdate(*current->relayPoolData, pool)
            : pool);
  }
  co_return stored;
}

QCoro::Task<bool> AppActionsUI::deleteRelayPool(std::shared_ptr<RelayPoolUI> pool) {
  log().info("[AAUI] deleteRelayPool()  name: " + pool->relayPoolData->name +
             ", dbid: " + std::to_string(pool->relayPoolData->dbid));
  // This is no coroutine: it returns the task at once and its locals end there. The lambda may run
  // later, so it takes the id by value; a reference would dangle.
  const int64_t dbid = pool->relayPoolData->dbid;
  return aauiAskOr([dbid](ProcMain&) { return aaurModel().removeRelayPool(dbid); }, false,
                   "deleteRelayPool()");
}

// ---- orchestrators ----

QCoro::Task<int64_t> AppActionsUI::addOrchestrator(OrchestratorData orchestrator) {
  log().info("[AAUI] addOrchestrator: " + orchestrator.name);
  // The orchestrator is copied into the lambda because the parameter is gone once this plain
  // function returns its task. The model is not changed here; the caller gets the worker's id, or
  // -1.
  return aauiAskOr([orchestrator](ProcMain& proc) { return proc.addOrchestrator(orchestrator); },
                   int64_t{-1}, "addOrchestrator()");
}

QCoro::Task<bool> AppActionsUI::updateOrchestrator(OrchestratorData orchestrator) {
  log().info("[AAUI] updateOrchestrator: dbid=" + std::to_string(orchestrator.dbid));
  return aauiAskOr([orchestrator](ProcMain& proc) { return proc.updateOrchestrator(orchestrator); },
                   false, "updateOrchestrator()");
}

QCoro::Task<bool> AppActionsUI::deleteOrchestrator(int64_t orchestratorDbid) {
  auto guard = AppState::instance().taskScope().enter();
  log().info("[AAUI] deleteOrchestrator: dbid=" + std::to_string(orchestratorDbid));
  const bool deleted = co_await aauiAskOr(
      [orchestratorDbid](ProcMain& proc) { return proc.deleteOrchestrator(orchestratorDbid); },
      false, "deleteOrchestrator()");
  guard.check();
  // A refusal by the worker leaves the orchestrator in the model, so the two do not drift apart.
  if (deleted) aaurModel().removeOrchestrator(orchestratorDbid);
  co_return deleted;
}

QCoro::Task<ProcOkError> AppActionsUI::pingOrchestrator(int64_t orchestratorDbid) {
  log().info("[AAUI] pingOrchestrator: dbid=" + std::to_string(orchestratorDbid));
  // A request that fails becomes a ProcOkError through aaurFailed, so the caller reads one result
  // type, whether the orchestrator or the request itself failed.
  return aauiAskOrElse<ProcOkError>(
      [orchestratorDbid](ProcMain& proc) { return proc.pingOrchestrator(orchestratorDbid); },
      aaurFailed, "pingOrchestrator()");
}

QCoro::Task<ProcOkError> AppActionsUI::triggerOrchUltraReconcile(int64_t poolDbid) {
  log().info("[AAUI] triggerOrchUltraReconcile() poolDbid=" + std::to_string(poolDbid));
  return aauiAskOrElse<ProcOkError>(
      [poolDbid](ProcMain& proc) { return proc.reconcileOrchUltraPool(poolDbid); }, aaurFailed,
      "triggerOrchUltraReconcile()");
}

// ---- provisioning and rotation ----

QString ProvisionedRelayUI::failedText() const {
  const QString failed = QStringLiteral("Failed to provision relay");
  // With the failure "Connection refused" this reads "Failed to provision relay: Connection
  // refused"; without one the bare sentence stands.
  return failure.isEmpty() ? failed : failed + QStringLiteral(": ") + failure;
}

// Has the worker create a relay at an orchestrator and then adds it to the model. A null relay in
// the result means that provisioning failed. If a pool was given but the attachment fails, the
// caller still gets the relay, outside the pool, and only the log tells of it.
QCoro::Task<ProvisionedRelayUI> AppActionsUI::provisionOrchRelay(
    int64_t orchestratorDbid, std::string relayClass, std::string relayAlias,
    std::optional<int64_t> poolDbid) {
  auto guard = AppState::instance().taskScope().enter();
  log().info("[AAUI] provisionOrchRelay() orchDbid=" + std::to_string(orchestratorDbid) +
             ", class=" + relayClass + ", alias=" + relayAlias);
  const ProcProvisionedRelay provisioned = co_await aauiAskOr(
      [&](ProcMain& proc) {
        return proc.provisionOrchRelay(orchestratorDbid, relayClass, relayAlias);
      },
      ProcProvisionedRelay{}, "provisionOrchRelay()");
  guard.check();
  // An answer counts only with both an id and the relay's map, since the map is what the model's
  // relay is built from.
  if (provisioned.relayDbid < 0 || !provisioned.relay) {
    log().error("[AAUI] provisionOrchRelay() failed: dbid=" +
                std::to_string(provisioned.relayDbid));
    co_return ProvisionedRelayUI{nullptr, aaurReason(provisioned.error.value_or(""))};
  }
  const RelayData relay = RelayData::fromMap(*provisioned.relay);
  if (poolDbid) {
    const int64_t pool = *poolDbid;
    const bool attached = co_await aauiAskOr(
        [&relay, pool](ProcMain& proc) { return proc.addRelayToPool(relay.dbid, pool); }, false,
        "provisionOrchRelay() attach");
    guard.check();
    // One model call adds the relay and its place in the pool, and only after the worker has
    // stored the attachment.
    if (attached) co_return ProvisionedRelayUI{aaurModel().addRelayToPools(relay, {pool}), {}};
    log().error("[AAUI] provisionOrchRelay() failed to add relay " + std::to_string(relay.dbid) +
                " to pool " + std::to_string(pool));
  }
  // The worker keeps the relay either way.
  co_return ProvisionedRelayUI{aaurModel().addRelayOnly(relay), {}};
}

// Finds the first relay in the pool's order that has orchestrator data. With the priority list {7,
// 3}, where 7 has no such data, the result is 3. Ids the model does not know are skipped, and null
// means that no relay fits.
std::shared_ptr<RelayStateUI> AppActionsUI::preferredOrchRelay(const RelayPoolData& pool) {
  // The second arm is a temporary, so the whole expression yields a copy; binding it to a const
  // reference keeps that copy alive until the function ends.
  const auto& priority = pool.relayModeData ? pool.relayModeData->relayDbIdPriorityList
                                            : std::optional<std::vector<int64_t>>();
  // A missing or empty priority list falls back to the pool's plain list. Both arms name existing
  // vectors, so this binds without a copy.
  const std::vector<int64_t>& candidates =
      priority && !priority->empty() ? *priority : pool.relayDbIdList;
  ConnectionStateUI& model = aaurModel();
  for (int64_t dbid : candidates) {
    std::shared_ptr<RelayStateUI> relay = model.getRelayById(dbid);
    if (relay && relay->relayData && relay->relayData->orch) return relay;
  }
  return nullptr;
}

// Answers from the model alone, without asking the worker. rotateOrchRelayForChannel() repeats the
// pool and relay tests, as either may have changed since this was asked.
bool AppActionsUI::canRotateOrchRelay(const ChannelStateUI& channel) {
  if (!channel.isAdmin) return false;
  const std::shared_ptr<RelayPoolUI> pool = aaurPoolOf(channel);
  if (!pool || !pool->relayPoolData || pool->relayPoolData->relayMode == RelayMode::orchUltra)
    return false;
  return preferredOrchRelay(*pool->relayPoolData) != nullptr;
}

// Provisions a new relay, attaches it to the channel's pool, puts it first in the order and saves
// the pool. Each step needs the one before, and each has its own failure text. Steps already done
// are not undone: after a failed attachment, for instance, the new relay stays in the model
// outside the pool.
QCoro::Task<RelayRotationResult> AppActionsUI::rotateOrchRelayForChannel(
    ChannelStateUIPtr channel, std::chrono::milliseconds gracePeriod) {
  auto guard = AppState::instance().taskScope().enter();
  const std::shared_ptr<RelayPoolUI> poolUI = aaurPoolOf(*channel);
  if (!poolUI || !poolUI->relayPoolData) co_return RelayRotationResult::failure(kAaurNoPool);
  // A copy: the model's pool may change while the worker works.
  const RelayPoolData pool = *poolUI->relayPoolData;
  if (pool.relayMode == RelayMode::orchUltra) co_return RelayRotationResult::failure(kAaurUltra);
  const std::shared_ptr<RelayStateUI> current = preferredOrchRelay(pool);
  if (!current || !current->relayData->orch)
    co_return RelayRotationResult::failure(kAaurNoOrchRelay);
  const RelayOrchData& orch = *current->relayData->orch;
  // A relay of class "ultra" is replaced by a "standard" one, as this path does not serve Ultra
  // pools; another class is kept.
  const std::string relayClass = orch.relayClass == "ultra" ? "standard" : orch.relayClass;

  // No pool id is passed, on purpose: provisionOrchRelay() would only log a failed attachment,
  // while the rotation has to stop and report it. The attachment therefore follows as a step of
  // its own.
  const std::shared_ptr<RelayStateUI> fresh =
      (co_await provisionOrchRelay(orch.orchestratorDbid, relayClass, pool.name + " rotated relay"))
          .relay;
  guard.check();
  if (!fresh) co_return RelayRotationResult::failure(kAaurProvisionFailed);
  const int64_t freshDbid = fresh->relayData->dbid;
  const int64_t poolDbid = pool.dbid;
  const bool attached =
      co_await aauiAskOr([=](ProcMain& proc) { return proc.addRelayToPool(freshDbid, poolDbid); },
                         false, "rotateOrchRelayForChannel() attach");
  guard.check();
  if (!attached) co_return RelayRotationResult::failure(kAaurAttachFailed);
  // provisionOrchRelay() has already put the relay in the model, so only the membership is added.
  aaurModel().addExistingRelayToPool(freshDbid, poolDbid);

  // The new relay goes first because preferredOrchRelay() takes the first match. The pool {4, 9}
  // with the new relay 12 becomes {12, 4, 9}; the test in the loop keeps 12 from appearing twice.
  // The old relays stay in the pool.
  std::vector<int64_t> order{freshDbid};
  for (int64_t dbid : pool.relayDbIdList)
    if (dbid != freshDbid) order.push_back(dbid);
  RelayPoolModeData modeData;
  modeData.relayDbIdPriorityList = order;
  // The mode data is built anew, so the fields the rotation does not touch are carried over;
  // without this the saved pool would lose them.
  if (pool.relayModeData) {
    modeData.relayPriorityIdList = pool.relayModeData->relayPriorityIdList;
    modeData.orchUltra = pool.relayModeData->orchUltra;
  }
  // `pool` was copied before the attachment and lacks the new relay, so the plain list has to be
  // replaced along with the priority list, or the save would send a list without it.
  RelayPoolData rotated = pool.copyWith({.relayDbIdList = order, .relayModeData = modeData});
  // updateRelayPool() also brings the model up to date once the worker has stored the pool, so
  // nothing more is done to the model here.
  const bool saved = co_await updateRelayPool(std::move(rotated));
  guard.check();
  if (!saved) co_return RelayRotationResult::failure(kAaurSaveFailed);
  // The grace period is only handed back to the caller; nothing in this function waits for it.
  co_return RelayRotationResult::success(gracePeriod);
}
