/*
 * Moves relays of an ultra pool through three places: a warm queue, the single active slot and an
 * expiring list. A pass copies the pool's rotation state, hands the copy from step to step, and
 * stores it once at the end, so the steps share no state beyond what they return. Public passes go
 * through passInTurn, which holds the pool's turn across the retry of discards, the pass and the
 * sync. After each await the scope guard is checked before work goes on, and a closed scope is
 * always rethrown, not treated as a relay failure.
 */
#include "core/proc/orch/orch_ultra_scheduler.h"

#include <QDateTime>
#include <exception>

#include "core/bloc/relay_pool_state.h"
#include "core/data/records/record_time.h"
#include "core/data/records/relay_data.h"
#include "core/data/records/relay_pool_data.h"
#include "core/relay/relay_state.h"
#include "core/utilz/qlog.h"

namespace {

// The 64-bit operand matters: an hour is 3,600,000,000 microseconds, which does not fit in 32
// bits.
constexpr int64_t kMicrosPerHour = int64_t{3600} * 1'000'000;
constexpr int64_t kMicrosPerDay = 24 * kMicrosPerHour;

// A negative amount moves the time back; rotate uses that for its lead time.
vessa::DateTime plusMicros(vessa::DateTime t, int64_t micros) {
  t.micros += micros;
  return t;
}

std::string dbidText(const std::optional<int64_t>& dbid) {
  return dbid ? std::to_string(*dbid) : "null";
}

std::string isoText(const vessa::DateTime& t) {
  return QDateTime::fromMSecsSinceEpoch(RecordTime::toMillis(t))
      .toString(Qt::ISODateWithMs)
      .toStdString();
}

std::string counts(int64_t pool, const OrchUltraModeData& s) {
  return "pool=" + std::to_string(pool) + " active=" + dbidText(s.activeRelayDbid) +
         " warm=" + std::to_string(s.nextRelayDbids.size()) +
         " expiring=" + std::to_string(s.expiringRelayDbids.size());
}

}  // namespace

// The clock is held by reference and has to outlive the scheduler.
OrchUltraScheduler::OrchUltraScheduler(Callbacks callbacks, Clock& clock)
    : cb_(std::move(callbacks)), clock_(clock) {}

vessa::DateTime OrchUltraScheduler::now() const {
  return RecordTime::localFromMillis(clock_.nowMs());
}

// ---- passes ----

QCoro::Task<OrchUltraScheduler::Outcome> OrchUltraScheduler::reconcile(int64_t poolDbid) {
  // Only ordinary exceptions come back as failure text. A closed scope passes through here as an
  // exception.
  std::optional<std::string> failure = co_await passInTurn(poolDbid);
  if (failure) co_return Outcome{false, failure};
  co_return Outcome{true, std::nullopt};
}

QCoro::Task<void> OrchUltraScheduler::reconcileAll() {
  auto guard = scope_.enter();
  // The local vector shares ownership of the pool objects, so they stay alive while the loop is
  // suspended.
  const auto pools = cb_.poolStatesFn();
  for (const auto& pool : pools) {
    if (!pool || !pool->relayPoolData || pool->relayPoolData->relayMode != RelayMode::orchUltra)
      continue;
    const int64_t dbid = pool->relayPoolData->dbid;
    std::optional<std::string> failure = co_await passInTurn(dbid);
    guard.check();
    if (failure)
      Qlog::log().error("[OUS] reconcileAll() pool=" + std::to_string(dbid) +
                        " error: " + *failure);
  }
}

QCoro::Task<std::optional<std::string>> OrchUltraScheduler::passInTurn(int64_t poolDbid) {
  auto guard = scope_.enter();
  std::shared_ptr<TurnChain>& slot = turns_[poolDbid];
  if (!slot) slot = std::make_shared<TurnChain>("OrchUltraScheduler");
  // The coroutine takes its own share of the chain before it suspends. The map entry is created on
  // a pool's first pass and kept, so later passes queue on the same chain.
  std::shared_ptr<TurnChain> chain = slot;
  auto turn = co_await chain->acquire();
  guard.check();
  if (cb_.retryDiscardsFn) {
    co_await cb_.retryDiscardsFn();
    guard.check();
  }
  std::optional<std::string> failure;
  try {
    co_await reconcilePool(poolDbid);
  } catch (const TaskScopeClosed&) {
    throw;
  } catch (const std::exception& e) {
    // The error is kept as text instead of leaving the function, because the sync below still has
    // to run.
    failure = e.what();
  }
  guard.check();
  // Also after a failed pass: the live pool then follows whatever was stored last.
  if (cb_.syncFn) {
    co_await cb_.syncFn(poolDbid);
    guard.check();
  }
  co_return failure;
}

QCoro::Task<void> OrchUltraScheduler::reconcilePool(int64_t poolDbid) {
  auto guard = scope_.enter();
  const std::string pool = std::to_string(poolDbid);
  auto poolState = cb_.poolStateFn(poolDbid);
  // This and the other early returns below end the pass without an error, so the caller sees
  // success and the sync still follows.
  if (!poolState || !poolState->relayPoolData) {
    Qlog::log().warning("[OUS] _reconcilePool() pool not found: " + pool);
    co_return;
  }
  std::shared_ptr<RelayPoolData> record = poolState->relayPoolData;
  if (record->relayMode != RelayMode::orchUltra) {
    Qlog::log().warning("[OUS] _reconcilePool() pool " + pool + " is not orchUltra");
    co_return;
  }
  if (!record->relayModeData || !record->relayModeData->orchUltra) {
    Qlog::log().warning("[OUS] _reconcilePool() pool " + pool + " has no orchUltra state");
    co_return;
  }
  // The steps work on this copy. If one of them throws, the pool's record still holds the state
  // from before the pass.
  OrchUltraModeData state = *record->relayModeData->orchUltra;
  if (!state.hasOrchestrator()) {
    // A pool that came with an invite: its relays are the sharer's, and nothing is made here.
    Qlog::log().info("[OUS] _reconcilePool() pool " + pool +
                     " has no orchestrator of its own; its relays are used as they are");
    co_return;
  }
  Qlog::log().debug("[OUS] Reconcile start: " + counts(poolDbid, state));
  // The order matters. Rotation takes from the warm queue before replenish measures the gap, and
  // it retires the old relay before prune looks at the expiring list. With a target of 3 and 2
  // warm relays, a rotation leaves 1 and replenish reserves 1 in the same pass.
  state = co_await initialProvision(poolDbid, state);
  guard.check();
  state = co_await bootstrap(poolDbid, state);
  guard.check();
  state = co_await rotate(poolDbid, state);
  guard.check();
  state = co_await replenish(poolDbid, state);
  guard.check();
  state = co_await prune(state);
  guard.check();
  auto stored = std::make_shared<RelayPoolData>(
      record->copyWith({.relayModeData = record->relayModeData->copyWith({.orchUltra = state})}));
  co_await cb_.storePoolFn(stored);
  guard.check();
  Qlog::log().info("[OUS] Reconcile done: " + counts(poolDbid, state));
}

// ---- steps ----

QCoro::Task<OrchUltraModeData> OrchUltraScheduler::initialProvision(int64_t poolDbid,
                                                                    OrchUltraModeData state) {
  // Runs only for a pool with no relay in any of the three places. A pool that has lost its active
  // relay but still has warm ones is left to bootstrap.
  if (state.activeRelayDbid || !state.nextRelayDbids.empty() || !state.expiringRelayDbids.empty())
    co_return state;
  auto guard = scope_.enter();
  const std::string pool = std::to_string(poolDbid);
  Qlog::log().info("[OUS] InitialProvision: pool=" + pool + " — creating 1 active + " +
                   std::to_string(state.boundedTargetPoolSize() - 1) + " warm relays");
  const std::string relayClass = kRelayClass;
  Made made{-1, std::nullopt};
  try {
    made = co_await cb_.provisionFn(state.orchestratorDbid, relayClass);
  } catch (const TaskScopeClosed&) {
    throw;
  } catch (const std::exception& e) {
    guard.check();
    Qlog::log().error("[OUS] InitialProvision: create relay error for pool=" + pool + ": " +
                      e.what());
    // The pass continues with the empty state. Replenish can still fill the warm queue, and
    // bootstrap can then activate one of those relays in the next pass.
    co_return state;
  }
  guard.check();
  if (made.first < 0) {
    Qlog::log().error("[OUS] InitialProvision: create relay returned invalid dbid for pool=" +
                      pool);
    co_return state;
  }
  Qlog::log().info("[OUS] InitialProvision: created active relay dbid=" +
                   std::to_string(made.first));
  const vessa::DateTime start = now();
  std::vector<int64_t> warm;
  for (int64_t k = 1; k <= state.boundedTargetPoolSize() - 1; ++k) {
    // Reservations are staggered by one slot from a common start: with a target of 3, the warm
    // relays are reserved until 7 and 14 days from now.
    const vessa::DateTime until = plusMicros(start, k * kSlotDays * kMicrosPerDay);
    Reserved reserved = co_await reserveOne(state.orchestratorDbid, until);
    guard.check();
    if (reserved.dbid) {
      warm.push_back(*reserved.dbid);
      Qlog::log().info(
          "[OUS] InitialProvision: reserved warm relay dbid=" + std::to_string(*reserved.dbid) +
          " (slot=" + std::to_string(k) + ", until=" + isoText(until) + ")");
    } else if (reserved.error) {
      // A failed slot is left out and the loop goes on; replenish sees the gap later in the same
      // pass.
      Qlog::log().error("[OUS] InitialProvision: reserve slot " + std::to_string(k - 1) +
                        " error for pool=" + pool + ": " + *reserved.error);
    } else {
      Qlog::log().warning("[OUS] InitialProvision: reserve slot " + std::to_string(k - 1) +
                          " returned invalid dbid for pool=" + pool);
    }
  }
  co_return state.copyWith({.activeRelayDbid = made.first,
                            .nextRelayDbids = warm,
                            .lastRotationAt = start,
                            .lastReplenishAt = start});
}

QCoro::Task<OrchUltraScheduler::Reserved> OrchUltraScheduler::reserveOne(int64_t orchestratorDbid,
                                                                         vessa::DateTime until) {
  auto guard = scope_.enter();
  const std::string relayClass = kRelayClass;
  Reserved out;
  try {
    Made made = co_await cb_.reserveFn(orchestratorDbid, relayClass, until);
    if (made.first >= 0) out.dbid = made.first;
  } catch (const TaskScopeClosed&) {
    throw;
  } catch (const std::exception& e) {
    // The error becomes a value, so the caller can log it and go on with the next slot.
    out.error = e.what();
  }
  // Also reached after a caught error, since the scope may have closed during the wait.
  guard.check();
  co_return out;
}

// The returned index is where the remaining queue begins. With {11, 12, 13}, if 11 fails and 12
// succeeds, the result is 12 with index 2: 11 is discarded and 13 stays warm. The queue is held by
// reference across awaits, so the caller has to keep it alive until the task ends.
QCoro::Task<std::optional<std::pair<int64_t, size_t>>> OrchUltraScheduler::activateFirst(
    const std::vector<int64_t>& queue, const char* failureHead, const char* failureTail) {
  auto guard = scope_.enter();
  for (size_t i = 0; i < queue.size(); ++i) {
    // A throw here ends the pass: nothing is stored for it.
    Outcome outcome = co_await cb_.activateFn(queue[i]);
    guard.check();
    if (outcome.first) {
      // The candidates that failed before it leave the rotation state.
      std::vector<int64_t> failed(queue.begin(), queue.begin() + static_cast<int64_t>(i));
      co_await discard(std::move(failed));
      guard.check();
      co_return std::make_pair(queue[i], i + 1);
    }
    Qlog::log().warning(std::string(failureHead) + std::to_string(queue[i]) + " failed (" +
                        outcome.second.value_or("null") + ")" + failureTail);
  }
  // Nothing is discarded when every candidate fails. The callers differ here: bootstrap discards
  // the whole queue, rotate keeps it.
  co_return std::nullopt;
}

// The list is taken by value so that it lives in the coroutine while the callback is awaited.
QCoro::Task<void> OrchUltraScheduler::discard(std::vector<int64_t> dbids) {
  if (!cb_.discardFn) co_return;
  auto guard = scope_.enter();
  for (int64_t dbid : dbids) {
    co_await cb_.discardFn(dbid);
    guard.check();
  }
}

QCoro::Task<OrchUltraModeData> OrchUltraScheduler::bootstrap(int64_t poolDbid,
                                                             OrchUltraModeData state) {
  // Needed when there are warm relays but none is active, for example after the first provision
  // failed and replenish filled the queue.
  if (state.activeRelayDbid || state.nextRelayDbids.empty()) co_return state;
  auto guard = scope_.enter();
  const std::string pool = std::to_string(poolDbid);
  const std::vector<int64_t> queue = state.nextRelayDbids;
  auto found = co_await activateFirst(queue, "[OUS] Bootstrap: activate relay ", ", trying next");
  guard.check();
  if (!found) {
    Qlog::log().error("[OUS] Bootstrap: all warm relays failed activation for pool=" + pool);
    co_await discard(queue);
    guard.check();
    // Emptying the queue lets replenish reserve a full new set later in this pass.
    co_return state.copyWith({.nextRelayDbids = std::vector<int64_t>{}});
  }
  const auto [active, next] = *found;
  Qlog::log().info("[OUS] Bootstrap: pool=" + pool + " activated relay " + std::to_string(active));
  co_return state.copyWith(
      {.activeRelayDbid = active,
       .nextRelayDbids = std::vector<int64_t>(queue.begin() + next, queue.end()),
       .lastRotationAt = now()});
}

QCoro::Task<OrchUltraModeData> OrchUltraScheduler::rotate(int64_t poolDbid,
                                                          OrchUltraModeData state) {
  if (!state.activeRelayDbid) co_return state;
  auto guard = scope_.enter();
  const std::string pool = std::to_string(poolDbid);
  const int64_t old = *state.activeRelayDbid;
  auto relay = cb_.relayStateFn(old);
  if (!relay || !relay->relayData) {
    Qlog::log().warning("[OUS] _rotate() active relay " + std::to_string(old) +
                        " not found, skipping rotate");
    co_return state;
  }
  const auto& orch = relay->relayData->orch;
  // A relay without an advertised end is never due, so it stays active.
  if (!orch || !orch->advertisedUntil) co_return state;
  const vessa::DateTime at = now();
  // With an advertised end on day 30 and a lead of 2 days, rotation is due after day 28; at
  // exactly that moment the relay still stays.
  const vessa::DateTime due =
      plusMicros(*orch->advertisedUntil, -state.boundedRotationLeadDays() * kMicrosPerDay);
  if (at.micros <= due.micros) co_return state;
  // The old relay remains active. Replenish runs next, so a later pass can find a candidate.
  if (state.nextRelayDbids.empty()) {
    Qlog::log().warning("[OUS] _rotate() rotation needed for pool=" + pool +
                        " but warm queue empty");
    co_return state;
  }
  const std::vector<int64_t> queue = state.nextRelayDbids;
  auto found =
      co_await activateFirst(queue, "[OUS] _rotate() activate relay ", ", trying next candidate");
  guard.check();
  if (!found) {
    // The warm relays stay: a later pass tries them again.
    Qlog::log().error("[OUS] _rotate() all warm relays failed activation for pool=" + pool +
                      " — rotation aborted");
    co_return state;
  }
  const auto [active, next] = *found;
  std::vector<int64_t> expiring = state.expiringRelayDbids;
  // The old relay is only moved to the expiring list here. Destroying it is left to prune, which
  // waits for its certificate and the grace period.
  expiring.push_back(old);
  Qlog::log().info("[OUS] Rotate: pool=" + pool + " old=" + std::to_string(old) +
                   " → new=" + std::to_string(active));
  co_return state.copyWith(
      {.activeRelayDbid = active,
       .nextRelayDbids = std::vector<int64_t>(queue.begin() + next, queue.end()),
       .expiringRelayDbids = expiring,
       .lastRotationAt = at});
}

QCoro::Task<OrchUltraModeData> OrchUltraScheduler::replenish(int64_t poolDbid,
                                                             OrchUltraModeData state) {
  // The active relay counts towards the pool size, so a target of 4 means 3 warm relays.
  const int64_t target = state.boundedTargetPoolSize() - 1;
  const int64_t have = static_cast<int64_t>(state.nextRelayDbids.size());
  if (have >= target) co_return state;
  auto guard = scope_.enter();
  const std::string pool = std::to_string(poolDbid);
  const vessa::DateTime start = now();
  Qlog::log().info("[OUS] Replenish: pool=" + pool + " need " + std::to_string(target - have) +
                   " ultra relays (have " + std::to_string(have) + ", target " +
                   std::to_string(target) + ")");
  std::vector<int64_t> queue = state.nextRelayDbids;
  for (int64_t i = 0; i < target - have; ++i) {
    // Slots continue after the relays already queued: with 1 present and 3 wanted, the new ones
    // are slots 2 and 3, reserved until 14 and 21 days from now. The count from the start is used,
    // so a failed reservation does not shift the slots after it.
    const int64_t slot = have + i + 1;
    const vessa::DateTime until = plusMicros(start, slot * kSlotDays * kMicrosPerDay);
    Reserved reserved = co_await reserveOne(state.orchestratorDbid, until);
    guard.check();
    if (reserved.dbid) {
      queue.push_back(*reserved.dbid);
      Qlog::log().info("[OUS] Replenish: reserved ultra relay dbid=" +
                       std::to_string(*reserved.dbid) + " for pool=" + pool +
                       " (slot=" + std::to_string(slot) + ", until=" + isoText(until) + ")");
    } else if (reserved.error) {
      Qlog::log().error("[OUS] Replenish: reserve error for pool=" + pool + ": " + *reserved.error);
    } else {
      Qlog::log().warning("[OUS] Replenish: reserve returned invalid dbid for pool=" + pool);
    }
  }
  // The time is set whenever reservations were attempted, even if some of them failed.
  co_return state.copyWith({.nextRelayDbids = queue, .lastReplenishAt = start});
}

QCoro::Task<OrchUltraModeData> OrchUltraScheduler::prune(OrchUltraModeData state) {
  if (state.expiringRelayDbids.empty()) co_return state;
  auto guard = scope_.enter();
  const vessa::DateTime at = now();
  const std::vector<int64_t> expiring = state.expiringRelayDbids;
  std::vector<int64_t> keep;
  for (int64_t dbid : expiring) {
    const std::string relay = std::to_string(dbid);
    auto relayState = cb_.relayStateFn(dbid);
    if (!relayState || !relayState->relayData) {
      Qlog::log().warning("[OUS] _prune() expiring relay " + relay +
                          " not found in state, removing");
      // Without a relay state there is no certificate date to check, so the id leaves the list and
      // destroyFn is not called for it.
      continue;
    }
    const auto& orch = relayState->relayData->orch;
    std::optional<vessa::DateTime> deadline;
    // A certificate that expires at noon with a grace of 24 hours keeps the relay through noon of
    // the next day, that moment included. A relay without a certificate date has no deadline and
    // is destroyed in this pass.
    if (orch && orch->certExpiresAt)
      deadline =
          plusMicros(*orch->certExpiresAt, state.boundedDestroyGracePeriodHours() * kMicrosPerHour);
    if (deadline && at.micros <= deadline->micros) {
      keep.push_back(dbid);
      continue;
    }
    try {
      Outcome outcome = co_await cb_.destroyFn(dbid);
      // A throw from this check lands in the handlers below, which is why a closed scope has its
      // own one that rethrows.
      guard.check();
      if (outcome.first) {
        Qlog::log().info("[OUS] Pruned expiring relay " + relay);
        continue;
      }
      Qlog::log().warning("[OUS] Prune relay " + relay +
                          " failed: " + outcome.second.value_or("null") + " — retaining");
    } catch (const TaskScopeClosed&) {
      throw;
    } catch (const std::exception& e) {
      guard.check();
      Qlog::log().error("[OUS] Prune relay " + relay + " exception: " + e.what() + " — retaining");
    }
    // Reached after a refusal or an exception: the relay stays listed, so the next pass tries to
    // destroy it again.
    keep.push_back(dbid);
  }
  // The kept ids are a subset of the old list in the same order, so comparing sizes is enough to
  // tell whether anything changed.
  if (keep.size() < expiring.size()) co_return state.copyWith({.expiringRelayDbids = keep});
  co_return state;
}
