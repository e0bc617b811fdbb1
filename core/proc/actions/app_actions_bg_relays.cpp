// Relay connections on request, the relay picture for the UI worker, and the storing and
// removal of relays that the orchestrator operations need.
#include "core/proc/relays/app_actions_bg_relays.h"

#include <algorithm>
#include <set>
#include <stdexcept>

#include "core/async/detached.h"
#include "core/bloc/channel_state.h"
#include "core/bloc/conn_state.h"
#include "core/bloc/relay_pool_state.h"
#include "core/data/my_vessa.h"
#include "core/data/records/orchestrator_data.h"
#include "core/data/records/relay_data.h"
#include "core/data/records/relay_pool_data.h"
#include "core/proc/actions/app_actions_bg.h"
#include "core/proc/actions/ui_snapshot_maps.h"
#include "core/proc/bg/action_handler.h"
#include "core/proc/engine/proc_bg_msg.h"
#include "core/relay/relay_state.h"

namespace {

// True only while an attempt is under way. Connected gives false just like a failed or idle relay,
// so callers test for connected separately.
bool inFlight(RelayConnectionStatus status) {
  return status == RelayConnectionStatus::connecting ||
         status == RelayConnectionStatus::reconnecting;
}

void logConnectError(const std::string& error) {
  Qlog::log().error("[AABG] connectRelay() error:\n" + error);
}

// For failures of the work that follows a successful connect, so the log keeps them apart from a
// failed connect.
void logReportError(const std::string& error) {
  Qlog::log().error("[AABG] connectRelay() report: " + error);
}

}  // namespace

// A relay listed by one or more pools is connected through those pools, one after the other, until
// it is connected; a relay in no pool is connected directly. An unknown relay, a failed attempt
// and a std::exception all give false, the last after a log line. Only a connected relay gives
// true.
QCoro::Task<bool> AppActionsBG::connectRelay(int64_t relayDbid) {
  auto guard = scope_.enter();
  try {
    auto relay = connState->relayState(relayDbid);
    if (!relay) {
      Qlog::log().error("[AABG] connectRelay() relay not found: " + std::to_string(relayDbid));
      co_return false;
    }
    // The matching pools are held by shared pointer in a local list, so they stay alive across the
    // waits in the loop below.
    std::vector<std::shared_ptr<RelayPoolState>> pools;
    for (const auto& pool : connState->relayPools()) {
      const auto& listed = pool->relayPoolData->relayDbIdList;
      if (std::find(listed.begin(), listed.end(), relayDbid) != listed.end()) pools.push_back(pool);
    }
    if (!pools.empty()) {
      for (const auto& pool : pools) {
        // Repeated for each pool just before its connect, because the wait for the previous pool
        // may have let channels and relays change.
        pool->reconcileLiveMembership(connState->channels(), connState->relays());
        // Built anew on each pass, since the call consumes the set.
        std::set<int64_t> preferred{relayDbid};
        co_await pool->ensureConnectedIfReady(std::move(preferred));
        // The scope may have closed during the wait, so this comes before any member is used
        // again.
        guard.check();
        // The relay's own status decides, not an answer from the pool. With two matching pools, a
        // relay connected by the first leaves the second untouched.
        if (relay->status == RelayConnectionStatus::connected) co_return true;
      }
      // The pools may return while an attempt is still running. Answering now would report false
      // for a relay that is about to connect, so the attempt gets a bounded time to settle.
      if (inFlight(relay->status)) {
        const bool connected = co_await waitForRelayConnectAttempt(relay, relayDbid);
        co_return connected;
      }
      co_return relay->status == RelayConnectionStatus::connected;
    }
    // In no pool: connect it directly, joining an attempt already under way.
    const RelayConnectResult result = co_await relay->connect(procMsg.get(), connState.get());
    guard.check();
    switch (result) {
      case RelayConnectResult::connected:
        // Detached, so the caller gets its true without waiting for the online work, and a failure
        // there does not turn the answer into false.
        startDetached(connState->procRelayOnline(*relay), logReportError, relay);
        co_return true;
      case RelayConnectResult::error:
        // Awaited, unlike the online work: the error is processed before the caller sees false. If
        // this throws, the handler below still answers false.
        co_await connState->procRelayError(*relay);
        co_return false;
      case RelayConnectResult::disconnected:
        break;
    }
    co_return false;
  } catch (const TaskScopeClosed&) {
    // Kept apart from the handler below, which turns a failure into a log line and false: a closed
    // scope has to reach the caller as such.
    throw;
  } catch (const std::exception& e) {
    logConnectError(e.what());
  }
  co_return false;
}

// Polls the relay's status until it is connected, the attempt settles otherwise, or the time limit
// passes. The relay is taken by value, so the coroutine's frame keeps it alive while it sleeps.
QCoro::Task<bool> AppActionsBG::waitForRelayConnectAttempt(std::shared_ptr<RelayState> relay,
                                                           int64_t relayDbid) {
  auto guard = scope_.enter();
  // Measured on the steady clock, so a change of the system time neither shortens nor stretches
  // the wait. The limit is tested only between sleeps, so the wait can run over by about one poll
  // interval.
  const auto deadline = clock_.steadyNow() + kConnectInFlightLimit;
  while (clock_.steadyNow() < deadline) {
    if (relay->status == RelayConnectionStatus::connected) co_return true;
    // The attempt ended without a connection, and nothing here starts another, so waiting longer
    // would not help.
    if (!inFlight(relay->status)) break;
    co_await clock_.sleep(kConnectInFlightPoll);
    guard.check();
  }
  Qlog::log().warning("[AABG] connectRelay() in-flight connect did not reach connected: relay=" +
                      std::to_string(relayDbid) + " state=" +
                      relayConnectionStatusText(relay->status) + " error=" + relay->lastError());
  // The status is read once more, so a connection made during the last sleep still counts.
  co_return relay->status == RelayConnectionStatus::connected;
}

QCoro::Task<void> AppActionsBG::connectRelayCmd(const ConnectRelayCmd& cmd, Reply reply) {
  // Copied before the wait; the command is not read after it.
  const int64_t id = cmd.id;
  const bool connected = co_await connectRelay(cmd.relayDbid);
  reply(ConnectRelayResult(id, connected));
}

// Nothing here suspends, so relays, pools, channels and orchestrators are collected in one go,
// with no other coroutine of this worker running in between.
IsoRelayState AppActionsBG::relayState() const {
  std::vector<vessa::Map> relays;
  for (const auto& relay : connState->relays())
    relays.push_back(
        UISnapshotMaps::relayStateUI(*relay->relayData, relay->status, relay->lastError()));
  std::vector<vessa::Map> pools;
  for (const auto& pool : connState->relayPools())
    pools.push_back(UISnapshotMaps::relayPoolUI(*pool->relayPoolData, pool->isConnected));
  std::map<int64_t, bool> channelPoolConnected;
  for (const auto& channel : connState->channels()) {
    if (!channel || !channel->channelData) continue;
    // A channel without a pool gets an entry with false, so only the channels skipped above are
    // missing from the map.
    channelPoolConnected[channel->channelData->dbid] =
        channel->relayPoolState && channel->relayPoolState->isConnected;
  }
  std::vector<OrchestratorData> orchestrators;
  for (const auto& [dbid, orchestrator] : myVessa->orchestratorDataMap())
    if (orchestrator) orchestrators.push_back(*orchestrator);
  return IsoRelayState::fromObjects(std::move(relays), std::move(pools),
                                    std::move(channelPoolConnected), orchestrators);
}

void AppActionsBG::sendRelayDataToUI() { senders_.sendRelayStateResult(relayState()); }

// ---- relay administration the orchestrator operations need ----

AppActionsBGOrch::Hooks AppActionsBG::orchHooks() {
  // The hooks capture this without owning it, so they must not be called once this object is gone.
  AppActionsBGOrch::Hooks hooks;
  // The relay administration is built after these hooks, and is there before any call.
  hooks.addRelayToDBOnly = [this](RelayData relay) {
    return relayActions->addRelayToDBOnly(std::move(relay));
  };
  hooks.removeRelay = [this](int64_t relayDbid) { return relayActions->removeRelay(relayDbid); };
  // Returns at once and discards the connect's result; the caller cannot learn from it whether the
  // relay connected.
  hooks.connectRelay = [this](int64_t relayDbid) {
    // Arguments, not captures: they live in the coroutine's own frame.
    auto connect = [](AppActionsBG* self, int64_t dbid) -> QCoro::Task<void> {
      co_await self->connectRelay(dbid);
    };
    startDetached(connect(this, relayDbid), logConnectError);
  };
  hooks.sendRelayDataToUI = [this] { sendRelayDataToUI(); };
  return hooks;
}

// ---- handlers ----

void AppActionsBG::registerHandlers(ProcBgEntry& entry, std::function<AppActionsBG*()> actions) {
  registerActionHandler(entry, actions, &AppActionsBG::procSendMsgCmd);
  registerActionHandler(entry, actions, &AppActionsBG::procSendReactionCmd);
  registerActionHandler(entry, actions, &AppActionsBG::connectRelayCmd);
  registerLifecycleHandlers(entry, actions);
}
