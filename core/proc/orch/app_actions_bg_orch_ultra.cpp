// The ultra-pool scheduler's wiring and the live pool brought in line after each pass.
#include <exception>

#include "core/bloc/conn_state.h"
#include "core/bloc/relay_pool_state.h"
#include "core/data/my_vessa.h"
#include "core/proc/orch/app_actions_bg_orch.h"
#include "core/relay/relay_state.h"
#include "core/utilz/qlog.h"

// Connects the ultra-pool scheduler to the worker's stores, relay actions and hooks, and carries
// the result of a pass into the live pool. buildScheduler fills the scheduler_ pointer that the
// reconcile methods dereference, so it has to run before them. During a pass the scheduler calls
// back here: it reads live state from conn_, writes the pool record through store_, and ends in
// postUltraReconcileSync. A refused write becomes an exception, which the scheduler reports as a
// failed pass.
void AppActionsBGOrch::buildScheduler() {
  OrchUltraScheduler::Callbacks cb;
  cb.poolStatesFn = [this] { return conn_.relayPools(); };
  cb.poolStateFn = [this](int64_t dbid) { return conn_.relayPoolState(dbid); };
  cb.relayStateFn = [this](int64_t dbid) { return conn_.relayState(dbid); };
  cb.storePoolFn = [this](std::shared_ptr<RelayPoolData> pool) -> QCoro::Task<void> {
    if (!store_.storeRelayPool(std::move(pool)))
      throw std::runtime_error("the relay pool record was not written");
    co_return;
  };
  cb.provisionFn = [this](int64_t orch, std::string relayClass) {
    return provisionOrchRelay(orch, std::move(relayClass));
  };
  cb.reserveFn = [this](int64_t orch, std::string relayClass, vessa::DateTime until) {
    return reserveOrchRelay(orch, std::move(relayClass), until);
  };
  cb.activateFn = [this](int64_t dbid) { return activateOrchRelay(dbid); };
  cb.destroyFn = [this](int64_t dbid) { return destroyOrchRelay(dbid); };
  cb.discardFn = [this](int64_t dbid) { return discardOrchRelay(dbid); };
  cb.retryDiscardsFn = [this] { return retryPendingDestroys(); };
  cb.syncFn = [this](int64_t pool) { return postUltraReconcileSync(pool); };
  scheduler_ = std::make_unique<OrchUltraScheduler>(std::move(cb), clock_);
}

QCoro::Task<AppActionsBGOrch::Outcome> AppActionsBGOrch::reconcileOrchUltraPool(int64_t poolDbid) {
  // The scheduler runs the sync inside the pool's turn.
  return scheduler_->reconcile(poolDbid);
}

QCoro::Task<void> AppActionsBGOrch::reconcileAllOrchUltraPools() {
  auto guard = scope_.enter();
  try {
    co_await scheduler_->reconcileAll();
  } catch (const TaskScopeClosed&) {
    // A closed scope goes on to the caller and is not logged as an error.
    throw;
  } catch (const std::exception& e) {
    Qlog::log().error(std::string("[AABG] _reconcileAllOrchUltraPools() unexpected error: ") +
                      e.what());
  }
}

QCoro::Task<void> AppActionsBGOrch::afterResume() {
  auto guard = scope_.enter();
  try {
    co_await checkAndRenewExpiringCerts();
  } catch (const TaskScopeClosed&) {
    throw;
  } catch (const std::exception& e) {
    // A failed renewal is only logged, so the pools are still reconciled afterwards.
    Qlog::log().error(std::string("[AABG] _checkAndRenewExpiringCerts() error: ") + e.what());
  }
  guard.check();
  co_await reconcileAllOrchUltraPools();
}

QCoro::Task<void> AppActionsBGOrch::postUltraReconcileSync(int64_t poolDbid) {
  auto guard = scope_.enter();
  const std::string pool = std::to_string(poolDbid);
  try {
    // The stored record and the live pool are looked up separately. If either is missing, the live
    // pool stays as it was.
    auto storedIt = store_.relayPoolDataMap().find(poolDbid);
    if (storedIt == store_.relayPoolDataMap().end()) {
      Qlog::log().warning("[AABG] _postUltraReconcileSync() pool " + pool + " not in Vessa map");
      co_return;
    }
    std::shared_ptr<RelayPoolData> stored = storedIt->second;
    auto live = conn_.relayPoolState(poolDbid);
    if (!live || !live->relayPoolData) {
      Qlog::log().warning("[AABG] _postUltraReconcileSync() pool " + pool + " not in connState");
      co_return;
    }
    if (!stored->relayModeData || !stored->relayModeData->orchUltra) {
      Qlog::log().warning("[AABG] _postUltraReconcileSync() pool " + pool +
                          " has no orchUltra state");
      co_return;
    }
    // This refers to the record the live pool holds, so the assignments below change the live pool
    // itself.
    RelayPoolData& record = *live->relayPoolData;
    record.relayModeData = stored->relayModeData;
    // The list is rebuilt instead of appended to, so relays the pass dropped disappear and a
    // repeated sync adds no duplicates.
    record.relayDbIdList.clear();
    for (int64_t dbid : stored->shareRelayDbids()) record.relayDbIdList.push_back(dbid);
    // Called once the record holds the new mode data and id list.
    live->reconcileLiveMembership(conn_.channels(), conn_.relays());
    const OrchUltraModeData& state = *record.relayModeData->orchUltra;
    // A connection is requested only when the active relay has a live state that is not connected.
    // A pool without an active relay skips this, and a missing relay state is logged without
    // ending the sync.
    if (state.activeRelayDbid) {
      auto active = conn_.relayState(*state.activeRelayDbid);
      if (!active) {
        Qlog::log().error("[AABG] _postUltraReconcileSync() active relay " +
                          std::to_string(*state.activeRelayDbid) +
                          " not found in connState for pool " + pool);
      } else if (active->status != RelayConnectionStatus::connected && hooks_.connectRelay) {
        hooks_.connectRelay(*state.activeRelayDbid);
      }
    }
    // The scheduler stored the pool before this sync; this write adds the id list rebuilt above.
    store_.storeRelayPool(live->relayPoolData);
    if (hooks_.sendRelayDataToUI) hooks_.sendRelayDataToUI();
    Qlog::log().info("[AABG] _postUltraReconcileSync() pool=" + pool + " active=" +
                     (state.activeRelayDbid ? std::to_string(*state.activeRelayDbid) : "null") +
                     " warm=" + std::to_string(state.nextRelayDbids.size()) +
                     " expiring=" + std::to_string(state.expiringRelayDbids.size()));
  } catch (const std::exception& e) {
    // The scheduler awaits this sync outside its own handler for a failed pass, so an error that
    // left here would end the whole run over the pools.
    Qlog::log().error(std::string("[AABG] _postUltraReconcileSync() error: ") + e.what());
  }
  co_return;
}
