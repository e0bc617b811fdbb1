// The request table: relays, relay pools and orchestrators.
#include "app/proc/proc_main.h"
#include "app/proc/proc_main_request_util.h"
#include "core/data/records/orchestrator_data.h"
#include "core/data/records/relay_data.h"
#include "core/data/records/relay_mode.h"
#include "core/data/records/relay_pool_data.h"
#include "core/proc/cmd/iso_cmds.h"
#include "core/utilz/qlog.h"

namespace {

// The new id sits in the same field of two unrelated reply classes, so each class has its own
// function: the transform given to procReplyThen must accept the exact reply class named in the
// template arguments.
int64_t procRelaysNewDbid(const AddRelayOnlyResult& r) { return r.relayDbid; }
int64_t procRelaysNewDbidPools(const AddRelayAddPoolsResult& r) { return r.relayDbid; }

}  // namespace

// Not a coroutine: the command is a temporary that lives until the end of the return statement,
// and request() sends it before returning, so only the reply is awaited later. A failure inside
// startRequest, or a reply of another class, reaches the caller as an exception when the task is
// awaited, not at this call.
QCoro::Task<int64_t> ProcMain::addRelayOnly(const RelayData& relay) {
  return procReplyThen<AddRelayOnlyResult, int64_t>(
      request(AddRelayOnlyCmd(nextRequestId(), relay.toMap())), procRelaysNewDbid);
}

QCoro::Task<int64_t> ProcMain::addRelayAddToPools(const RelayData& relay,
                                                  std::vector<int64_t> poolDbids) {
  return procReplyThen<AddRelayAddPoolsResult, int64_t>(
      request(AddRelayAddPoolsCmd(nextRequestId(), relay.toMap(), std::move(poolDbids))),
      procRelaysNewDbidPools);
}

// The bool is the success field of the worker's reply, so false means that the worker answered and
// reported failure. No connection or an unexpected reply class is an exception instead; callers
// have to allow for both.
QCoro::Task<bool> ProcMain::addRelayToPool(int64_t relayDbid, int64_t poolDbid) {
  return procSuccessOf<AddRelayToPoolResult>(
      request(AddRelayToPoolCmd(nextRequestId(), relayDbid, poolDbid)));
}

QCoro::Task<bool> ProcMain::updateRelay(const RelayData& relay) {
  return procSuccessOf<UpdateRelayResult>(request(UpdateRelayCmd(nextRequestId(), relay.toMap())));
}

QCoro::Task<bool> ProcMain::removeRelay(int64_t relayDbid) {
  return procSuccessOf<RemoveRelayResult>(request(RemoveRelayCmd(nextRequestId(), relayDbid)));
}

QCoro::Task<bool> ProcMain::connectRelay(int64_t relayDbid) {
  return procSuccessOf<ConnectRelayResult>(request(ConnectRelayCmd(nextRequestId(), relayDbid)));
}

QCoro::Task<bool> ProcMain::disconnectRelay(int64_t relayDbid) {
  return procSuccessOf<DisconnectRelayResult>(
      request(DisconnectRelayCmd(nextRequestId(), relayDbid)));
}

QCoro::Task<bool> ProcMain::setRelayActive(int64_t relayDbid, bool active) {
  return procSuccessOf<SetRelayActiveResult>(
      request(SetRelayActiveCmd(nextRequestId(), relayDbid, active)));
}

QCoro::Task<std::optional<ProcRelayPoolSnapshot>> ProcMain::addRelayPool(
    const RelayPoolData& pool) {
  // Name and mode are copied here because the transform runs when the reply arrives, after this
  // method has returned, when the pool reference may no longer be valid. The lambda captures both
  // by value for the same reason.
  const std::string name = pool.name;
  const std::string mode = relayModeToString(pool.relayMode);
  log().info("[MAIN] addRelayPool() dispatch name=" + name + ", mode=" + mode +
             ", relays=" + std::to_string(pool.relayDbIdList.size()));
  return procReplyThen<AddRelayPoolResult, std::optional<ProcRelayPoolSnapshot>>(
      request(AddRelayPoolCmd(nextRequestId(), std::make_shared<RelayPoolData>(pool))),
      [name, mode](const AddRelayPoolResult& r) -> std::optional<ProcRelayPoolSnapshot> {
        // Both conditions count: a reply with success=true but an empty relayPoolUI still takes
        // the error path and gives nullopt, although logRequestReply writes "addRelayPool: true"
        // for it.
        if (r.success && r.relayPoolUI) return *r.relayPoolUI;
        log().error("[MAIN] addRelayPool() completed with null result for name=" + name +
                    ", mode=" + mode);
        return std::nullopt;
      });
}

QCoro::Task<bool> ProcMain::updateRelayPool(const RelayPoolData& pool) {
  // The command gets its own copy of the pool, so changes the caller makes after this call do not
  // reach it.
  return procSuccessOf<UpdateRelayPoolResult>(
      request(UpdateRelayPoolCmd(nextRequestId(), std::make_shared<RelayPoolData>(pool))));
}

QCoro::Task<bool> ProcMain::removeRelayPool(int64_t poolDbid) {
  return procSuccessOf<RemoveRelayPoolResult>(
      request(RemoveRelayPoolCmd(nextRequestId(), poolDbid)));
}

QCoro::Task<int64_t> ProcMain::addOrchestrator(const OrchestratorData& orchestrator) {
  return procReplyThen<OrchAddResult, int64_t>(
      request(OrchAddCmd(nextRequestId(), orchestrator.toMap())),
      [](const OrchAddResult& r) { return r.orchestratorDbid; });
}

QCoro::Task<bool> ProcMain::updateOrchestrator(const OrchestratorData& orchestrator) {
  return procSuccessOf<OrchUpdateResult>(
      request(OrchUpdateCmd(nextRequestId(), orchestrator.toMap())));
}

QCoro::Task<bool> ProcMain::deleteOrchestrator(int64_t orchestratorDbid) {
  return procSuccessOf<OrchDeleteResult>(request(OrchDeleteCmd(nextRequestId(), orchestratorDbid)));
}

// A failed ping is an ordinary value: ok=false with error "timeout" in the reply becomes
// ProcOkError{false, "timeout"}, and nothing is thrown.
QCoro::Task<ProcOkError> ProcMain::pingOrchestrator(int64_t orchestratorDbid) {
  return procReplyThen<OrchPingResult, ProcOkError>(
      request(OrchPingCmd(nextRequestId(), orchestratorDbid)), [](const OrchPingResult& r) {
        return ProcOkError{r.ok, r.error};
      });
}

QCoro::Task<ProcProvisionedRelay> ProcMain::provisionOrchRelay(int64_t orchestratorDbid,
                                                               std::string relayClass,
                                                               std::string alias) {
  return procReplyThen<OrchProvisionRelayResult, ProcProvisionedRelay>(
      request(OrchProvisionRelayCmd(nextRequestId(), orchestratorDbid, std::move(relayClass),
                                    std::move(alias))),
      [](const OrchProvisionRelayResult& r) {
        // The three fields are copied independently, with no check that they agree. The relay is
        // optional, so a caller has to test it before use and can look to error for the reason
        // when it is empty.
        return ProcProvisionedRelay{r.relayDbid, r.relay, r.error};
      });
}

// Takes a pool's id, unlike pingOrchestrator, which takes an orchestrator's.
QCoro::Task<ProcOkError> ProcMain::reconcileOrchUltraPool(int64_t poolDbid) {
  return procReplyThen<OrchUltraReconcileResult, ProcOkError>(
      request(OrchUltraReconcileCmd(nextRequestId(), poolDbid)),
      [](const OrchUltraReconcileResult& r) {
        return ProcOkError{r.ok, r.error};
      });
}
