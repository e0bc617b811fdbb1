// Keeps the rotation state of "ultra" relay pools supplied: one active relay carries a pool's
// traffic, warm relays reserved in advance wait to take over, retired relays wait to be
// destroyed. A pass over a pool runs, in order: the initial provision (1 active + the warm
// relays), bootstrap of an active relay from the warm queue, rotation shortly before the
// active relay's advertised end, replenishment of the warm queue and pruning of retired
// relays past their certificate's expiry and a grace period; then it stores the pool.
//
// Nothing runs on a timer: passes run when asked (a command, a resume). Passes of one pool
// run one after another, each with the live pool brought in line (`sync`) before the next
// starts, so two passes never provision for the same gap. A relay that a pass gives up on
// (a warm relay that failed to activate) is handed to `discard`, which destroys it at its
// orchestrator or remembers it for a later pass; `retryDiscards` runs before every pass.
//
// Everything reaches the rest of the worker through the callbacks; runs on one worker.
#pragma once

#include <QCoro/QCoroTask>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/async/clock.h"
#include "core/async/task_scope.h"
#include "core/async/turn_chain.h"
#include "core/data/records/orch_ultra_mode_data.h"
#include "vessa/value.h"

class RelayPoolData;
class RelayPoolState;
class RelayState;

class OrchUltraScheduler {
 public:
  // (relay dbid or -1, relay map or none).
  using Made = std::pair<int64_t, std::optional<vessa::Map>>;
  // (success, error text or none).
  using Outcome = std::pair<bool, std::optional<std::string>>;

  static constexpr const char* kRelayClass = "ultra";
  static constexpr int64_t kSlotDays = 7;

  struct Callbacks {
    std::function<std::vector<std::shared_ptr<RelayPoolState>>()> poolStatesFn;
    std::function<std::shared_ptr<RelayPoolState>(int64_t poolDbid)> poolStateFn;
    std::function<std::shared_ptr<RelayState>(int64_t relayDbid)> relayStateFn;
    std::function<QCoro::Task<void>(std::shared_ptr<RelayPoolData> pool)> storePoolFn;
    std::function<QCoro::Task<Made>(int64_t orchestratorDbid, std::string relayClass)> provisionFn;
    std::function<QCoro::Task<Made>(int64_t orchestratorDbid, std::string relayClass,
                                    vessa::DateTime reservedUntil)>
        reserveFn;
    std::function<QCoro::Task<Outcome>(int64_t relayDbid)> activateFn;
    std::function<QCoro::Task<Outcome>(int64_t relayDbid)> destroyFn;
    // Optional. A relay dropped from the rotation state: destroy it, or remember it. Never
    // throws.
    std::function<QCoro::Task<void>(int64_t relayDbid)> discardFn;
    // Optional. Destroys what earlier passes remembered. Never throws.
    std::function<QCoro::Task<void>()> retryDiscardsFn;
    // Optional. Brings the live pool in line with what the pass stored; runs after every
    // pass, failed ones included, before the pool's next pass starts.
    std::function<QCoro::Task<void>(int64_t poolDbid)> syncFn;
  };

  explicit OrchUltraScheduler(Callbacks callbacks, Clock& clock = Clock::system());

  // One pass and its sync: (true, none), also for a pool skipped with a warning; (false, the
  // error) when the pass threw, in which case nothing was stored.
  QCoro::Task<Outcome> reconcile(int64_t poolDbid);
  // A pass and a sync for every ultra pool, in order; a failing pool is logged and skipped.
  QCoro::Task<void> reconcileAll();

  // ---- the steps (one pass, without the pool's turn) ----
  QCoro::Task<void> reconcilePool(int64_t poolDbid);
  QCoro::Task<OrchUltraModeData> initialProvision(int64_t poolDbid, OrchUltraModeData state);
  QCoro::Task<OrchUltraModeData> bootstrap(int64_t poolDbid, OrchUltraModeData state);
  QCoro::Task<OrchUltraModeData> rotate(int64_t poolDbid, OrchUltraModeData state);
  QCoro::Task<OrchUltraModeData> replenish(int64_t poolDbid, OrchUltraModeData state);
  QCoro::Task<OrchUltraModeData> prune(OrchUltraModeData state);

 private:
  // A pass and the sync under the pool's turn; the pass's failure text, or none.
  QCoro::Task<std::optional<std::string>> passInTurn(int64_t poolDbid);
  // One reservation: its dbid; else the error it threw, or neither for an invalid dbid.
  struct Reserved {
    std::optional<int64_t> dbid;
    std::optional<std::string> error;
  };
  QCoro::Task<Reserved> reserveOne(int64_t orchestratorDbid, vessa::DateTime until);
  // Activates the first candidate that succeeds: its dbid and the index after it, or none.
  // The candidates that failed before it are discarded.
  QCoro::Task<std::optional<std::pair<int64_t, size_t>>> activateFirst(
      const std::vector<int64_t>& queue, const char* failureHead, const char* failureTail);
  QCoro::Task<void> discard(std::vector<int64_t> dbids);
  vessa::DateTime now() const;

  Callbacks cb_;
  Clock& clock_;
  std::map<int64_t, std::shared_ptr<TurnChain>> turns_;
  TaskScope scope_{"OrchUltraScheduler"};
};
