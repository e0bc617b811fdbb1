/*
 * Picks relays for messages and attachments by the pool's mode, and keeps relays, channels and the
 * connected flag in step as members join and leave. relays_ is the membership in insertion order;
 * sorted_ is derived from it and must be rebuilt after relays_ or the priority list changes.
 * initState comes before connect, and connect or prepareConnectContext stores the engine and
 * connection state that later live joins rely on. Sends and attachment choices test the stored
 * isConnected flag first, so it has to be refreshed after relay statuses change. Connect outcomes
 * are passed to the connection state, not written into the pool.
 */
#include "core/bloc/relay_pool_state.h"

#include <algorithm>
#include <map>
#include <random>
#include <stdexcept>

#include "core/data/records/channel_data.h"
#include "core/data/records/relay_data.h"
#include "core/data/records/relay_pool_data.h"
#include "core/exceptionz/qex_wtf_exception.h"
#include "core/proc/seams/proc_conn_state_abstract.h"
#include "core/relay/relay_state.h"
#include "core/utilz/log_text.h"
#include "core/utilz/qlog.h"
#include "core/utilz/secret_fingerprint.h"

namespace {

constexpr const char* kNoRoute = "No connected relays found";

bool isConnectedRelay(const RelayState& r) { return r.status == RelayConnectionStatus::connected; }

// Distinct from a failed result: no relay was tried, so the attempted set is empty and no relay is
// named.
SendOutResult noRoute() {
  return SendOutResult{SendOutDisposition::noRoute, {}, std::nullopt, std::string(kNoRoute)};
}

}  // namespace

RelayPoolState::RelayPoolState(std::shared_ptr<RelayPoolData> data)
    : relayDownload([](RelayState& relay, std::string transferId,
                       AttachmentTransferCancelToken cancelToken, AttachmentProgress onProgress,
                       std::optional<int64_t> expectedBytes) {
        return relay.getAttachmentRPC(std::move(transferId), std::move(cancelToken),
                                      std::move(onProgress), expectedBytes);
      }),
      relayPoolData(std::move(data)) {}

const std::string& RelayPoolState::name() const { return relayPoolData->name; }

std::string RelayPoolState::toString() const {
  return "RelayPoolState{ isConnected: " + boolText(isConnected) +
         ", relayPoolData: " + relayPoolData->toString() +
         ", relays: " + std::to_string(relays_.size()) + " }";
}

// Returns a copy, so a caller may go on iterating while relays join or leave the pool.
std::vector<std::shared_ptr<RelayState>> RelayPoolState::relayStates() const { return relays_; }

std::shared_ptr<RelayState> RelayPoolState::relayByDbid(int64_t dbid) const {
  for (const auto& r : relays_)
    if (r->dbid() == dbid) return r;
  return nullptr;
}

bool RelayPoolState::listsRelay(int64_t dbid) const {
  const auto& list = relayPoolData->relayDbIdList;
  return std::find(list.begin(), list.end(), dbid) != list.end();
}

// A channel without a record belongs to no pool. initState and reconcileLiveMembership filter with
// this, which is why the code that walks channelStates can read channelData without a null check.
bool RelayPoolState::belongs(const ChannelState& channel) const {
  return channel.channelData && channel.channelData->relayPoolDbid == relayPoolData->dbid;
}

// None when the mode data or its orchUltra part is missing. Both the send walk and the connect
// order then offer no relay in orchUltra mode.
std::optional<int64_t> RelayPoolState::activeRelayDbid() const {
  const auto& mode = relayPoolData->relayModeData;
  if (!mode || !mode->orchUltra) return std::nullopt;
  return mode->orchUltra->activeRelayDbid;
}

// ---- priority and status ----

void RelayPoolState::rebuildSortedRelaysByPriority() {
  // The record's list is reconciled before the ranks are read from it; the other way round, the
  // sort would use stale entries.
  if (relayPoolData->reconcileDbIdPriorityList()) {
    Qlog::log().warning(
        "[RPS] _rebuildSortedRelaysByPriority() reconciled stale relay priority list for pool " +
        name());
  }
  std::map<int64_t, size_t> rank;  // a dbid listed twice keeps its last position
  const auto& mode = relayPoolData->relayModeData;
  if (mode && mode->relayDbIdPriorityList) {
    const auto& list = *mode->relayDbIdPriorityList;
    for (size_t i = 0; i < list.size(); ++i) rank[list[i]] = i;
  }
  sorted_ = relays_;
  // Relays without a rank go behind the ranked ones, and the stable sort keeps them in insertion
  // order. With relays 5, 7, 9 and the priority list 9, 5, the ranks are 9:0 and 5:1, so the
  // result is 9, 5, 7.
  std::stable_sort(sorted_.begin(), sorted_.end(), [&](const auto& a, const auto& b) {
    auto ra = rank.find(a->dbid()), rb = rank.find(b->dbid());
    if (ra == rank.end()) return false;
    if (rb == rank.end()) return true;
    return ra->second < rb->second;
  });
}

RelayPoolState::RelayWalk RelayPoolState::connectedRelaysByPriority() const {
  // The list is copied so a membership change during a send does not move the walk.
  auto list = std::make_shared<std::vector<std::shared_ptr<RelayState>>>(sorted_);
  const bool ultra = relayPoolData->relayMode == RelayMode::orchUltra;
  const auto active = activeRelayDbid();
  // Without an active relay, orchUltra has nothing to walk. Emptying the list also keeps the walk
  // from reaching the read of *active when it holds no value.
  if (ultra && !active) list->clear();
  auto next = std::make_shared<size_t>(0);
  // Captures no pool pointer. List and position sit behind shared pointers, so copies of the
  // returned function advance one common position instead of starting over.
  return [list, next, ultra, active]() -> std::shared_ptr<RelayState> {
    while (*next < list->size()) {
      auto r = (*list)[(*next)++];
      if (!isConnectedRelay(*r)) continue;
      if (ultra && r->dbid() != *active) continue;
      return r;
    }
    return nullptr;
  };
}

int RelayPoolState::connectedRelayCount() const {
  return static_cast<int>(std::count_if(relays_.begin(), relays_.end(),
                                        [](const auto& r) { return isConnectedRelay(*r); }));
}

// Only this stored flag is tested before a send, not the live count, so a relay that has just
// connected is not used until the flag is refreshed.
void RelayPoolState::procRelayPoolStatus() { isConnected = connectedRelayCount() > 0; }

void RelayPoolState::updateRelayPoolStatus() {
  procRelayPoolStatus();
  Qlog::log().info("[RPS] updateRelayPoolStatus()  isConnected: " + boolText(isConnected));
}

// ---- sending ----

QCoro::Task<std::optional<std::string>> RelayPoolState::attempt(RelayState& relay,
                                                                RelayMsgData msg) {
  // A raising relay is that relay's failure only: the rule must go on to the others, and a
  // mirror copy already delivered must not be reported failed (it would be sent again).
  try {
    // An empty result means sent, a text means failed. The co_await has to stay inside the try:
    // handing the task back unawaited would let the relay's exception surface in the caller.
    co_return co_await relay.sendMsgRPC(std::move(msg));
  } catch (const std::exception& e) {
    co_return std::string(e.what());
  } catch (...) {
    co_return std::string("Relay send raised");
  }
}

QCoro::Task<SendOutResult> RelayPoolState::sendMsgRelayDetailed(RelayMsgData msg) {
  if (!isConnected) co_return noRoute();
  switch (relayPoolData->relayMode) {
    case RelayMode::mirror:
      co_return co_await sendMsgMirror(std::move(msg));
    case RelayMode::multi:
    case RelayMode::backup:
      co_return co_await sendWithPriorityFailover(std::move(msg));
    // These modes leave the switch for the one-relay send below. For orchUltra the walk itself
    // narrows the choice to the active relay.
    case RelayMode::single:
    case RelayMode::split:
    case RelayMode::random:
    case RelayMode::orchUltra:
      break;
  }
  co_return co_await sendFromOneConnectedRelayForNow(std::move(msg));
}

QCoro::Task<SendOutResult> RelayPoolState::sendFromOneConnectedRelayForNow(RelayMsgData msg) {
  // Calls the walk a single time, which yields the first connected relay in priority order. If
  // that relay fails, no other is tried, and the result still names it as the relay used.
  auto relay = connectedRelaysByPriority()();
  if (!relay) co_return noRoute();
  auto error = co_await attempt(*relay, std::move(msg));
  co_return SendOutResult{error ? SendOutDisposition::failed : SendOutDisposition::sent,
                          {relay->dbid()},
                          relay->dbid(),
                          error};
}

QCoro::Task<SendOutResult> RelayPoolState::sendMsgMirror(RelayMsgData msg) {
  SendOutResult result;
  std::optional<int64_t> firstSent;
  std::vector<std::string> errors;
  auto guard = scope_.enter();
  auto walk = connectedRelaysByPriority();
  // Tries the connected relays one after another and goes on after a failure as well as after a
  // success, unlike the failover loop.
  while (auto relay = walk()) {
    result.attemptedRelayDbids.insert(relay->dbid());
    // The message is passed as a copy, not moved, because the next relay in the walk needs it
    // again.
    auto error = co_await attempt(*relay, msg);
    // Checked straight after the await: the pool may have gone while the relay was answering, and
    // the loop must not go on then.
    guard.check();
    if (!error) {
      if (!firstSent) firstSent = relay->dbid();
    } else {
      errors.push_back(std::to_string(relay->dbid()) + ": " + *error);
    }
  }
  // Can happen although isConnected was true, because the flag may lag behind the relays' own
  // statuses, which the walk reads.
  if (result.attemptedRelayDbids.empty()) co_return noRoute();
  std::string joined;
  for (size_t i = 0; i < errors.size(); ++i) joined += (i ? "; " : "") + errors[i];
  // One delivered copy is enough for "sent". With relays 5, 7, 9 where only 7 fails with
  // "timeout", relayDbid is 5, the attempted set is 5, 7, 9 and the error reads "Partial mirror
  // send failure: 7: timeout". If all fail, relayDbid is not set and the errors are joined with ";
  // ".
  if (firstSent) {
    result.disposition = SendOutDisposition::sent;
    result.relayDbid = firstSent;
    if (!errors.empty()) result.error = "Partial mirror send failure: " + joined;
  } else {
    result.disposition = SendOutDisposition::failed;
    result.error = joined;
  }
  co_return result;
}

QCoro::Task<SendOutResult> RelayPoolState::sendWithPriorityFailover(RelayMsgData msg) {
  SendOutResult result;
  std::optional<std::string> lastError;
  auto guard = scope_.enter();
  auto walk = connectedRelaysByPriority();
  // Stops at the first relay that accepts. If 5 fails and 7 accepts, the result is sent with
  // relayDbid 7, attempted 5 and 7, and no error; the failure of 5 is only logged. If both fail,
  // relayDbid and the error are those of 7, the last one tried.
  while (auto relay = walk()) {
    result.attemptedRelayDbids.insert(relay->dbid());
    result.relayDbid = relay->dbid();
    lastError = co_await attempt(*relay, msg);
    guard.check();
    if (!lastError) {
      result.disposition = SendOutDisposition::sent;
      co_return result;
    }
    Qlog::log().warning("[RPS] send failover continuing after send failure pool=" + name() +
                        " relayDbid=" + std::to_string(relay->dbid()) + " error=" + *lastError);
  }
  if (result.attemptedRelayDbids.empty()) co_return noRoute();
  result.disposition = SendOutDisposition::failed;
  result.error = lastError ? *lastError : std::string("Relay send failed");
  co_return result;
}

std::set<int64_t> RelayPoolState::currentSendRouteRelayDbids() const {
  if (!isConnected) return {};
  std::set<int64_t> route;
  // Mirror gives a copy to each connected relay, so its route is the whole walk rather than one
  // relay.
  if (relayPoolData->relayMode == RelayMode::mirror) {
    auto walk = connectedRelaysByPriority();
    while (auto r = walk()) route.insert(r->dbid());
    return route;
  }
  // Names a single relay. In the failover modes that is where a send begins; after a failure it
  // may still move on to relays not listed here.
  for (const auto& r : sorted_) {
    if (isConnectedRelay(*r)) return {r->dbid()};
  }
  return route;
}

std::shared_ptr<RelayState> RelayPoolState::selectRelayForAttachment() const {
  if (!isConnected) return nullptr;
  auto firstConnectedIn = [](const std::vector<std::shared_ptr<RelayState>>& list) {
    for (const auto& r : list)
      if (isConnectedRelay(*r)) return r;
    return std::shared_ptr<RelayState>();
  };
  // Depending on the mode, the choice follows priority order, is drawn at random, or falls to the
  // first connected relay in insertion order at the end.
  switch (relayPoolData->relayMode) {
    case RelayMode::multi:
    case RelayMode::orchUltra:
      return firstConnectedIn(sorted_);
    case RelayMode::random: {
      std::vector<std::shared_ptr<RelayState>> connected;
      for (const auto& r : relays_)
        if (isConnectedRelay(*r)) connected.push_back(r);
      // Must come before the draw: with an empty list, size() - 1 would wrap round to the largest
      // size_t. The upper bound of the distribution is inclusive, hence the minus one.
      if (connected.empty()) return nullptr;
      // Seeded once on first use and then shared by all pools, which works without a lock because
      // they run on one event loop.
      static std::mt19937 generator{std::random_device{}()};
      std::uniform_int_distribution<size_t> pick(0, connected.size() - 1);
      return connected[pick(generator)];
    }
    case RelayMode::single:
    case RelayMode::mirror:
    case RelayMode::split:
    case RelayMode::backup:
      break;
  }
  return firstConnectedIn(relays_);
}

QCoro::Task<std::vector<vessa::Bytes>> RelayPoolState::getAttachmentRelay(
    std::string transferId, AttachmentTransferCancelToken cancelToken,
    AttachmentProgress onProgress, std::optional<int64_t> preferredRelayDbid,
    std::optional<int64_t> expectedBytes) {
  if (!isConnected) throw std::runtime_error("Relay pool not connected");
  std::shared_ptr<RelayState> relay;
  if (preferredRelayDbid) {
    auto preferred = relayByDbid(*preferredRelayDbid);
    if (preferred && isConnectedRelay(*preferred)) {
      // Log lines here carry the transfer id only as a fingerprint; keep to that when adding more.
      Qlog::log().trace("[RPS] getAttachmentRelay: transferId=" + secretFingerprint(transferId) +
                        " using preferred relay=" + preferred->relayData->toStringShort());
      relay = preferred;
    } else {
      Qlog::log().trace("[RPS] getAttachmentRelay: preferred relay unavailable dbid=" +
                        std::to_string(*preferredRelayDbid) +
                        " transferId=" + secretFingerprint(transferId));
    }
  }
  if (!relay) {
    relay = selectRelayForAttachment();
    if (!relay) throw std::runtime_error(kNoRoute);
    Qlog::log().trace("[RPS] getAttachmentRelay: transferId=" + secretFingerprint(transferId) +
                      " using selected relay=" + relay->relayData->toStringShort());
  }
  // One relay only: its failure is the download's failure.
  co_return co_await relayDownload(*relay, std::move(transferId), std::move(cancelToken),
                                   std::move(onProgress), expectedBytes);
}

// ---- start-up and connecting ----

void RelayPoolState::mapPoolChannelsOn(RelayState& relay) const {
  // Skips channels the relay already has, so it can be run again on the same relay at any time
  // without adding a channel twice.
  for (const auto& c : channelStates) {
    if (!relay.channelStateByDbid(c->channelData->dbid)) relay.addChannelState(c);
  }
}

bool RelayPoolState::initState(const std::vector<std::shared_ptr<RelayState>>& relays,
                               const std::vector<std::shared_ptr<ChannelState>>& channels) {
  if (initialized) throw QexWtfException("RelayPoolState.initState() called more than once");
  initialized = true;
  Qlog::log().info("[RPS] initState()  relays: " + std::to_string(relays.size()) +
                   "  channels: " + std::to_string(channels.size()));
  // Channels are gathered before relays because mapPoolChannelsOn reads channelStates as each
  // relay is added; in the reverse order the relays would get no channels.
  for (const auto& c : channels)
    if (belongs(*c)) channelStates.push_back(c);
  for (const auto& r : relays) {
    // When the incoming list repeats a dbid, the first relay with it is kept and later ones are
    // ignored.
    if (listsRelay(r->dbid()) && !relayByDbid(r->dbid())) {
      relays_.push_back(r);
      mapPoolChannelsOn(*r);
    }
  }
  rebuildSortedRelaysByPriority();
  return true;
}

std::vector<std::shared_ptr<RelayState>> RelayPoolState::relaysForConnect(
    const std::set<int64_t>& preferred) const {
  // In orchUltra mode the preferred set has no effect: the active relay is returned alone, or
  // nothing if it is unset or not in this pool.
  if (relayPoolData->relayMode == RelayMode::orchUltra) {
    auto active = activeRelayDbid();
    auto relay = active ? relayByDbid(*active) : nullptr;
    if (relay) return {relay};
    return {};
  }
  if (preferred.empty()) return sorted_;
  // Preferred relays move to the front and both groups keep their priority order: sorted 5, 7, 9
  // with 9 preferred gives 9, 5, 7. Preferred dbids that are not in the pool add nothing.
  std::vector<std::shared_ptr<RelayState>> order;
  for (const auto& r : sorted_)
    if (preferred.count(r->dbid())) order.push_back(r);
  for (const auto& r : sorted_)
    if (!preferred.count(r->dbid())) order.push_back(r);
  return order;
}

std::vector<int64_t> RelayPoolState::orderedRelayDbidsForConnect(
    const std::set<int64_t>& preferred) const {
  std::vector<int64_t> dbids;
  for (const auto& r : relaysForConnect(preferred)) dbids.push_back(r->dbid());
  return dbids;
}

// Stores the context without connecting, so that addRelayLive and ensureConnectedIfReady pass
// their checks later. Relays joining live are then connected in the background.
void RelayPoolState::prepareConnectContext(ProcMsgAbstract* engine, ProcConnStateAbstract* state) {
  procMsg = engine;
  connState = state;
  connectSequentially = false;
}

QCoro::Task<bool> RelayPoolState::connect(ProcMsgAbstract* engine, ProcConnStateAbstract* state,
                                          bool sequentially, std::set<int64_t> preferred) {
  if (!initialized) throw QexWtfException("RelayPoolState.connect() called before initState()");
  // A non-empty preferred set goes on even when the pool is connected, so a preferred relay that
  // is still down gets its attempt. Relays already up are skipped in the step itself.
  if (isConnected && preferred.empty()) co_return true;
  Qlog::log().info("[RPS] connect()  relays: " + std::to_string(relays_.size()) +
                   "  isConnected: " + boolText(isConnected) + "  " +
                   relayModeToString(relayPoolData->relayMode));
  auto guard = scope_.enter();
  // Set before the loop because the connect steps read these members. They keep their values
  // afterwards, so a later addRelayLive connects in the same manner as this call.
  procMsg = engine;
  connState = state;
  connectSequentially = sequentially;
  for (const auto& relay : relaysForConnect(preferred)) {
    co_await connectStep(relay);
    guard.check();
  }
  // In the background case attempts may still be running here, so the returned flag counts only
  // relays that are connected by now. In the sequential case the attempts started here have ended.
  procRelayPoolStatus();
  co_return isConnected;
}

// Keeps a relay from getting a second connect while one is under way. Statuses other than the
// three tested here, the error ones included, let the attempt go ahead.
bool RelayPoolState::shouldSkipConnectAttempt(const RelayState& relay,
                                              const std::string& label) const {
  if (relay.status == RelayConnectionStatus::connected) {
    Qlog::log().info("[RPS] " + label +
                     " relay already connected, skipping connect: " + relay.name());
    return true;
  }
  if (relay.status == RelayConnectionStatus::connecting ||
      relay.status == RelayConnectionStatus::reconnecting) {
    Qlog::log().info("[RPS] " + label + " relay already in-flight (" +
                     relayConnectionStatusText(relay.status) +
                     "), skipping duplicate connect: " + relay.name());
    return true;
  }
  return false;
}

QCoro::Task<void> RelayPoolState::connectStep(std::shared_ptr<RelayState> relay) {
  if (connectSequentially) {
    co_await connectSync(std::move(relay));
  } else {
    connectBG(std::move(relay));
  }
}

QCoro::Task<void> RelayPoolState::connectSync(std::shared_ptr<RelayState> relay) {
  if (shouldSkipConnectAttempt(*relay, "_connectSync()")) co_return;
  auto guard = scope_.enter();
  // Read before the attempt starts and handed to overtaken afterwards. If that reports true, the
  // outcome is out of date and is dropped without telling the connection state.
  const uint64_t disconnects = relay->disconnectCount();
  auto result = co_await relay->connect(procMsg, connState);
  // A pool that went meanwhile reports nothing (a connect started live is not awaited).
  if (guard.closed()) co_return;
  if (relay->overtaken(disconnects, "pool")) co_return;
  procConnectResult(*relay, result);
}

void RelayPoolState::connectBG(std::shared_ptr<RelayState> relay) {
  if (shouldSkipConnectAttempt(*relay, "_connectBG()")) return;
  // The coroutine below uses the state pointer at once, so both pointers must be set before it
  // starts.
  if (!procMsg || !connState) {
    Qlog::log().info("[RPS] _connectBG() skipped because connect context is not ready: " +
                     relay->name());
    return;
  }
  // Left running; the relay is held until its outcome is dispatched. The dispatch goes to the
  // connection state directly, so an outcome after this pool is gone is still reported.
  [](std::shared_ptr<RelayState> r, ProcMsgAbstract* engine,
     ProcConnStateAbstract* state) -> QCoro::Task<void> {
    // Relay, engine and state come in as parameters because the closure is a temporary: parameters
    // are kept in the coroutine's frame, while captures would be gone after the first suspension.
    const std::weak_ptr<const void> alive = state->lifetime();
    // Only a token that was live at the start and has expired since stops the dispatch. One that
    // was already expired at the start tells nothing, so its outcome is still dispatched.
    const bool tracked = !alive.expired();
    const uint64_t disconnects = r->disconnectCount();
    auto result = co_await r->connect(engine, state);
    // The connection state went while the relay answered: nobody is left to tell.
    if (tracked && alive.expired()) co_return;
    if (r->overtaken(disconnects, "pool")) co_return;
    RelayPoolState::dispatchResult(*r, result, state);
  }(std::move(relay), procMsg, connState);
}

void RelayPoolState::procConnectResult(RelayState& relay, RelayConnectResult result) {
  dispatchResult(relay, result, connState);
}

// Static and given the state as a parameter, so it touches no pool member and can run after the
// pool has gone. A null state leaves only the log line.
void RelayPoolState::dispatchResult(RelayState& relay, RelayConnectResult result,
                                    ProcConnStateAbstract* state) {
  if (state) {
    switch (result) {
      case RelayConnectResult::connected:
        state->procRelayOnline(relay);
        break;
      case RelayConnectResult::error:
        state->procRelayError(relay);
        break;
      case RelayConnectResult::disconnected:
        state->procRelayOffline(relay, true);
        break;
    }
  }
  // Read after the connection state was told, so the log shows the relay's error and status as
  // those calls left them.
  const std::string error = relay.lastError();
  Qlog::log().info("[RPS] RelayConnectResult: " + relayConnectResultText(result) + "  relay=" +
                   relay.name() + "  state=" + relayConnectionStatusText(relay.status) +
                   "  error=" + (error.empty() ? std::string("none") : error));
}

QCoro::Task<bool> RelayPoolState::ensureConnectedIfReady(std::set<int64_t> preferred) {
  if (!initialized) {
    Qlog::log().warning("[RPS] ensureConnectedIfReady() skipped because pool is not initialized: " +
                        name());
    co_return false;
  }
  if (!procMsg || !connState) {
    Qlog::log().info(
        "[RPS] ensureConnectedIfReady() skipped because connect context is not available: " +
        name());
    co_return false;
  }
  auto guard = scope_.enter();
  // A pool without channels or without relays does not connect, but its flag is still refreshed
  // below.
  if (!channelStates.empty() && !relays_.empty()) {
    // Passing true awaits the attempts in turn, so the refresh below sees their outcomes.
    co_await connect(procMsg, connState, true, std::move(preferred));
    guard.check();
  }
  updateRelayPoolStatus();
  co_return isConnected;
}

// ---- live membership ----

bool RelayPoolState::reconcileLiveMembership(
    const std::vector<std::shared_ptr<ChannelState>>& channels,
    const std::vector<std::shared_ptr<RelayState>>& relays) {
  // The record's relay list decides membership: relays it no longer names are dropped, then new
  // ones are added. If it names 5 and 7 while the pool holds 5 and 9, then 9 goes, 7 joins if it
  // is among the given relays, and the result is true. Channels are only added here, not removed.
  bool changed = false;
  for (auto it = relays_.begin(); it != relays_.end();) {
    if (listsRelay((*it)->dbid())) {
      ++it;
      continue;
    }
    // The relay object is shared and may live on after leaving the pool, so this pool's channels
    // are taken off it before it is erased. It is not disconnected here.
    for (const auto& c : channelStates) {
      (*it)->removeChannelState(c->channelData->uuid);
      (*it)->removeChannelRoutingMappings(c->channelData->dbid);
    }
    it = relays_.erase(it);
    changed = true;
  }
  for (const auto& r : relays) {
    if (listsRelay(r->dbid()) && !relayByDbid(r->dbid())) {
      relays_.push_back(r);
      changed = true;
    }
  }
  for (const auto& c : channels) {
    if (!belongs(*c)) continue;
    const bool known = std::any_of(channelStates.begin(), channelStates.end(), [&](const auto& o) {
      return o->channelData->dbid == c->channelData->dbid;
    });
    if (!known) {
      channelStates.push_back(c);
      changed = true;
    }
  }
  // Runs even when nothing changed, since a relay already in the pool may still lack one of the
  // channels.
  for (const auto& r : relays_) mapPoolChannelsOn(*r);
  if (changed) {
    rebuildSortedRelaysByPriority();
    updateRelayPoolStatus();
  }
  return changed;
}

// Leaves sorted_ untouched: until the caller rebuilds it, the priority walks do not see the relay.
// The record is not consulted either, so a relay it does not list would be dropped by the next
// reconcileLiveMembership.
void RelayPoolState::addRelayAndInit(std::shared_ptr<RelayState> relay) {
  if (!relayByDbid(relay->dbid())) relays_.push_back(relay);
  mapPoolChannelsOn(*relay);
}

void RelayPoolState::addRelayLive(std::shared_ptr<RelayState> relay) {
  addRelayAndInit(relay);
  rebuildSortedRelaysByPriority();
  if (!channelStates.empty() && procMsg && connState) {
    // The task begins running at the call, so dropping it still starts the connect. The refresh
    // below may therefore come before the attempt has ended.
    connectStep(relay);  // not awaited
  } else {
    Qlog::log().info("[RPS] addRelayLive() deferring connect for " + relay->name() +
                     " until pool has channels");
  }
  updateRelayPoolStatus();
}

QCoro::Task<void> RelayPoolState::removeRelayLive(std::shared_ptr<RelayState> relay) {
  auto guard = scope_.enter();
  // Awaited while the relay is still a member. The parameter is held by value, which keeps the
  // relay alive through the wait and the erase.
  co_await relay->disconnect();
  guard.check();
  relays_.erase(std::remove(relays_.begin(), relays_.end(), relay), relays_.end());
  // The record is updated before the rebuild, because the ranks are read from the record's
  // priority list.
  relayPoolData->removeRelay(relay->dbid(), relay->relayData->priorityId);
  rebuildSortedRelaysByPriority();
  updateRelayPoolStatus();
}

void RelayPoolState::addImportChannelLive(std::shared_ptr<ChannelState> channel) {
  // Pool and relays are checked separately: a channel the pool already knows may still be missing
  // on one of its relays.
  const bool known = std::any_of(channelStates.begin(), channelStates.end(), [&](const auto& o) {
    return o->channelData->dbid == channel->channelData->dbid;
  });
  if (!known) channelStates.push_back(channel);
  for (const auto& r : relays_)
    if (!r->channelStateByDbid(channel->channelData->dbid)) r->addChannelState(channel);
}

QCoro::Task<std::optional<std::string>> RelayPoolState::addNewChannelLive(
    std::shared_ptr<ChannelState> channel) {
  addImportChannelLive(channel);
  auto& ids = relayPoolData->channelDbIdList;
  if (std::find(ids.begin(), ids.end(), channel->channelData->dbid) == ids.end())
    ids.push_back(channel->channelData->dbid);
  std::optional<std::string> last;
  // Loops over a copy, since relays may join or leave during an await. After the first await only
  // locals and the parameter are used, so no scope guard is taken; a later read of a pool member
  // would need one.
  for (auto relays = relays_; const auto& r : relays) {
    // Overwritten for each relay, so the caller gets the outcome of the last one; failures on
    // earlier relays are found in the log.
    last = co_await r->addChannelToRelayServerLive(channel);
    if (last)
      Qlog::log().error("[RPS] addNewChannelLive() failed to add channel to relay " + r->name() +
                        "  error: " + *last);
  }
  co_return last;
}

QCoro::Task<void> RelayPoolState::ensureChannelsRegistered(
    std::vector<std::shared_ptr<ChannelState>> channels) {
  std::vector<std::shared_ptr<ChannelData>> records;
  for (const auto& c : channels) records.push_back(c->channelData);
  for (auto relays = relays_; const auto& r : relays) {
    auto error = co_await r->registerMoreChannelsLive(records);
    if (error)
      Qlog::log().error("[RPS] ensureChannelsRegistered() failed to add channel to relay " +
                        r->name() + "  error: " + *error);
  }
}

QCoro::Task<bool> RelayPoolState::updateChannelLive(std::shared_ptr<ChannelState> channel) {
  // One failing relay makes the answer false, yet the remaining relays are still updated. A pool
  // without relays answers true.
  bool ok = true;
  for (auto relays = relays_; const auto& r : relays) {
    auto error = co_await r->updateChannelOnRelay(channel);
    if (error) {
      ok = false;
      Qlog::log().error("[RPS] updateChannelLive() failed to update channel on relay " + r->name() +
                        "  error: " + *error);
    }
  }
  co_return ok;
}

QCoro::Task<void> RelayPoolState::removeAdminChannelLive(std::shared_ptr<ChannelState> channel) {
  // Handles the relay servers only. The pool's own channel list and its record stay as they are;
  // removeLocalChannelLive clears those.
  for (auto relays = relays_; const auto& r : relays) {
    auto error = co_await r->removeChannelFromRelayServerLive(channel);
    if (error)
      Qlog::log().error("[RPS] removeAdminChannelLive() failed to remove channel from relay " +
                        r->name() + "  error: " + *error);
  }
}

void RelayPoolState::removeLocalChannelLive(std::shared_ptr<ChannelState> channel) {
  const int64_t dbid = channel->channelData->dbid;
  relayPoolData->removeChannel(dbid);
  // Matches by dbid rather than by pointer, so a different ChannelState object for the same
  // channel is removed too.
  std::erase_if(channelStates, [&](const auto& c) { return c->channelData->dbid == dbid; });
  // Relays keep the channel under two keys, its uuid for the state and its dbid for the routing,
  // so both have to be removed.
  for (const auto& r : relays_) {
    r->removeChannelState(channel->channelData->uuid);
    r->removeChannelRoutingMappings(dbid);
  }
}

QCoro::Task<void> RelayPoolState::close() {
  auto guard = scope_.enter();
  for (auto relays = relays_; const auto& r : relays) {
    Qlog::log().info("[RPS] Closing relay: " + r->name());
    co_await r->disconnect();
  }
  // Comes before the write below, since the pool may have gone during the disconnects. If a
  // disconnect raises, neither line is reached and the flag keeps its value.
  guard.check();
  isConnected = false;
}
