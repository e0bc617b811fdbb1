/*
 * Holds the relay, relay pool and channel states, builds them from the store and routes events and
 * messages between them. Each kind is kept twice, in a list for order and in a map by dbid for
 * lookup, and the two must change together. initFromStorage links the states, then init2 plugs in
 * the engine interfaces and starts connecting. Relay events update the pools that hold the relay,
 * the store and the UI, and a relay coming online also releases queued messages; sends go from the
 * channel to its pool. The event handlers and connect loop enter scope_ and check it after waits,
 * so that they stop once the destructor has closed it.
 */
#include "core/bloc/conn_state.h"

#include <algorithm>
#include <stdexcept>
#include <typeinfo>

#include "core/async/time_limit.h"
#include "core/bloc/relay_pool_state.h"
#include "core/data/my_vessa.h"
#include "core/data/records/channel_data.h"
#include "core/data/records/relay_data.h"
#include "core/data/records/relay_pool_data.h"
#include "core/proc/seams/proc_conn_abstract.h"
#include "core/proc/seams/proc_msg_abstract.h"
#include "core/proc/seams/ui_send_abstract.h"
#include "core/relay/relay_state.h"
#include "core/utilz/log_text.h"
#include "core/utilz/qlog.h"
#include "core/utilz/secret_fingerprint.h"
#include "core/utilz/user_text.h"
#include "vessa/value.h"

namespace {

// Ascending, as the set is ordered: {3, 7}, or {} when empty.
std::string setText(const std::set<int64_t>& dbids) {
  std::string text = "{";
  for (auto it = dbids.begin(); it != dbids.end(); ++it)
    text += (it == dbids.begin() ? "" : ", ") + std::to_string(*it);
  return text + "}";
}

std::string errorOrNone(const RelayState& relay) {
  const std::string error = relay.lastError();
  return error.empty() ? std::string("none") : error;
}

// For sends that went wrong; a channel without a connected pool is answered with noRoute instead,
// so callers can tell the two apart.
SendOutResult failedSend(const char* error) {
  return SendOutResult{SendOutDisposition::failed, {}, std::nullopt, std::string(error)};
}

// Started and left running; what it raises is logged, never lost silently.
template <typename T>
void startDetached(QCoro::Task<T> task, std::string label) {
  // The lambda captures nothing on purpose. Task and label are parameters, so they live in the
  // coroutine frame, while captures would die with the temporary lambda at the first suspension. A
  // closed scope is a normal end and is not logged.
  [](QCoro::Task<T> t, std::string what) -> QCoro::Task<void> {
    try {
      co_await t;
    } catch (const TaskScopeClosed&) {
    } catch (const std::exception& e) {
      Qlog::log().info("[CS ] " + what + " error:\n" + e.what());
    }
  }(std::move(task), std::move(label));
}

// Holds the pool until its close ends, so a close that outlives the bound stays safe.
QCoro::Task<void> closePool(std::shared_ptr<RelayPoolState> pool) {
  // The error is handled here because one that escaped would end awaitAll before it had waited for
  // the remaining pools.
  try {
    co_await pool->close();
  } catch (const std::exception& e) {
    Qlog::log().error("[CS ] closeAllRelays() pool " + pool->name() + " close error: " + e.what());
  }
}

// The tasks are already running when they arrive, so waiting for them in turn takes as long as the
// slowest: closes of 2 s, 5 s and 3 s are done after 5 s. The vector is taken by value so that the
// frame owns the tasks across the waits.
QCoro::Task<void> awaitAll(std::vector<QCoro::Task<void>> tasks) {
  for (auto& task : tasks) co_await task;
}

}  // namespace

// Only keeps references, so the store and the clock must outlive this object. The lists stay empty
// until initAllConnectionState has run.
ConnState::ConnState(MyVessa& store, Clock& clock) : store_(store), clock_(clock) {}

ConnState::~ConnState() {
  // Closed before anything is taken apart, so a coroutine resumed from now on ends at its next
  // check instead of using a member.
  scope_.close();
  // A relay or pool state can outlive this object (a connect attempt or a close still holds
  // it): from now on it must call neither this object nor the engine wired to it, and a
  // relay's attempt under way must not connect for nobody.
  for (const auto& relay : relays_) relay->abandon();
  for (const auto& pool : relayPools_) {
    pool->procMsg = nullptr;
    pool->connState = nullptr;
  }
  // A channel state points at its pool, the pool at its relays and each relay back at its
  // channel states: cut that ring, or every relay (with its client, its open stream and its
  // clock) would outlive this object for good and report a stream's end long after.
  // (A replaced channel state can still sit in a pool or a relay.)
  for (const auto& channel : channels_) channel->relayPoolState.reset();
  for (const auto& pool : relayPools_)
    for (const auto& channel : pool->channelStates) channel->relayPoolState.reset();
  for (const auto& relay : relays_)
    for (const auto& channel : relay->channelStates()) channel->relayPoolState.reset();
}

// The caller gets the object only once all states are linked; if loading throws, the partly built
// one is destroyed here.
QCoro::Task<std::unique_ptr<ConnState>> ConnState::initFromStorage(MyVessa& store, Clock& clock) {
  std::unique_ptr<ConnState> state(new ConnState(store, clock));
  Qlog::log().info("[CS ] initFromStorage()");
  co_await state->initAllConnectionState();
  co_return state;
}

// The order matters: a channel looks up its pool when it is made, and initState needs the complete
// lists of relays and channels, so the pools are wired last.
QCoro::Task<void> ConnState::initAllConnectionState() {
  // The records are the store map's own objects: what the states change, the store sees.
  for (const auto& [dbid, record] : store_.relayDataMap()) {
    auto relay = std::make_shared<RelayState>(record, clock_);
    relays_.push_back(relay);
    relayStateMap_[dbid] = relay;
  }
  for (const auto& [dbid, record] : store_.relayPoolDataMap()) {
    auto pool = std::make_shared<RelayPoolState>(record);
    relayPools_.push_back(pool);
    relayPoolStateMap_[dbid] = pool;
  }
  for (const auto& [dbid, record] : store_.channelDataMap()) {
    // A record that names an unknown pool still gives a channel, with a null pool; the send paths
    // treat that as having no route.
    auto channel =
        std::make_shared<ChannelState>(ChannelState{record, relayPoolState(record->relayPoolDbid)});
    channels_.push_back(channel);
    channelStateMap_[dbid] = channel;
  }
  for (const auto& pool : relayPools_) {
    // Repaired before initState, so the pool is set up from the corrected list, and written back
    // only when something changed.
    if (pool->relayPoolData->reconcileDbIdPriorityList()) {
      store_.storeRelayPool(pool->relayPoolData);
      Qlog::log().info("[CS ] repaired relay priority list for pool: " + pool->name());
    }
    pool->initState(relays_, channels_);
  }
  initialized_ = true;
  // Nothing above waits. This statement is what makes the function a coroutine, which its Task
  // return type needs.
  co_return;
}

// Like the two lookups below, gives null for an unknown dbid. The returned pointer keeps the state
// alive even if it leaves the lists while the caller waits.
std::shared_ptr<ChannelState> ConnState::channelState(int64_t channelDbid) const {
  auto it = channelStateMap_.find(channelDbid);
  return it == channelStateMap_.end() ? nullptr : it->second;
}

std::shared_ptr<RelayPoolState> ConnState::relayPoolState(int64_t poolDbid) const {
  auto it = relayPoolStateMap_.find(poolDbid);
  return it == relayPoolStateMap_.end() ? nullptr : it->second;
}

std::shared_ptr<RelayState> ConnState::relayState(int64_t relayDbid) const {
  auto it = relayStateMap_.find(relayDbid);
  return it == relayStateMap_.end() ? nullptr : it->second;
}

std::string ConnState::toString() const {
  return "ConnState{ relays: " + std::to_string(relays_.size()) +
         ", channels: " + std::to_string(channels_.size()) + " }";
}

// Copes with a missing record and a missing pool: "null" means that there is no pool, "false" that
// the pool is not connected.
std::string ConnState::channelStateText(const ChannelState& channel) {
  const std::string name = channel.channelData ? channel.channelData->name : std::string();
  const std::string connected =
      channel.relayPoolState ? boolText(channel.relayPoolState->isConnected) : std::string("null");
  return "ChannelState{ name: " + name + ", isConnected: " + connected + " }";
}

// ---- connecting ----

void ConnState::init2(ProcConnAbstract* procConn, ProcMsgAbstract* procMsg,
                      UISendAbstract* uiSend) {
  // Set before connecting starts, because the connect task runs at once up to its first wait and
  // hands procMsg_ to the pools. The pointers are not owned, and each may be null: the uses in
  // this class check first or pass it on.
  procConn_ = procConn;
  procMsg_ = procMsg;
  uiSend_ = uiSend;
  startDetached(connectAllRelayPools(), "connectAllRelayPools()");
}

// Pools that list a preferred relay come first, and both groups keep their stored order. With
// pools holding relays {1}, {2} and {3} and a preference for {3}, the third pool leads, followed
// by the first and the second. With no preference the order is unchanged.
std::vector<std::shared_ptr<RelayPoolState>> ConnState::orderedRelayPoolsForConnect(
    const std::set<int64_t>& preferred) const {
  if (preferred.empty()) return relayPools_;
  auto listsPreferred = [&](const std::shared_ptr<RelayPoolState>& pool) {
    const auto& members = pool->relayPoolData->relayDbIdList;
    return std::any_of(members.begin(), members.end(),
                       [&](int64_t dbid) { return preferred.count(dbid) > 0; });
  };
  std::vector<std::shared_ptr<RelayPoolState>> ordered;
  for (const auto& pool : relayPools_)
    if (listsPreferred(pool)) ordered.push_back(pool);
  for (const auto& pool : relayPools_)
    if (!listsPreferred(pool)) ordered.push_back(pool);
  return ordered;
}

QCoro::Task<void> ConnState::connectAllRelayPools(bool connectSequentially,
                                                  std::set<int64_t> preferred) {
  // Looked at once, before the scope is entered; a shutdown that begins later is not noticed by
  // this test.
  if (*shuttingDown_) {
    Qlog::log().info("[CS ] connectAllRelayPools() skipped: shutting down");
    co_return;
  }
  auto guard = scope_.enter();
  Qlog::log().info(
      "[CS ] connectAllRelayPools()  connectSequentially=" + boolText(connectSequentially) +
      "  forceConnectAll=false  preferredRelayDbids=" + setText(preferred));
  // A copy of the list, so pools added or removed during the waits below do not disturb the loop.
  const auto ordered = orderedRelayPoolsForConnect(preferred);
  // The plan is complete before the first connect starts. The dbids are appended pool by pool
  // without removing repeats, so a relay shared by two pools can appear twice.
  lastConnectAttemptPlan_.clear();
  for (const auto& pool : ordered) {
    const auto dbids = pool->orderedRelayDbidsForConnect(preferred);
    lastConnectAttemptPlan_.insert(lastConnectAttemptPlan_.end(), dbids.begin(), dbids.end());
  }
  for (const auto& pool : ordered) {
    // Also after a failed connect, which skips the check below.
    guard.check();
    try {
      Qlog::log().debug("[CS ] connectAllRelayPools() connecting relay pool: " + pool->name());
      if (connectSequentially) {
        // Sequential mode finishes one pool before starting the next. An error is logged below and
        // the loop goes on, so one bad pool does not keep the others offline.
        const bool connected = co_await pool->connect(procMsg_, this, true, preferred);
        guard.check();
        Qlog::log().info("[CS ] connectAllRelayPools() relay pool: " + pool->name() +
                         " connected: " + boolText(connected));
      } else {
        // The pool starts each relay's connect in the background and returns.
        startDetached(pool->connect(procMsg_, this, false, preferred), "connectAllRelayPools()");
      }
    } catch (const TaskScopeClosed&) {
      // Passed on, so that a closed scope ends the whole loop and is not taken for the failure of
      // one pool.
      throw;
    } catch (const std::exception& e) {
      Qlog::log().info(std::string("[CS ] connectAllRelayPools() error:\n") + e.what());
    }
  }
}

// ---- relay events ----

void ConnState::procRelayConn(const RelayState& relay) {
  // A relay can belong to several pools, so the search does not stop at the first. Members are
  // matched by dbid, not by object.
  for (const auto& pool : relayPools_) {
    const auto members = pool->relayStates();
    const bool holds = std::any_of(members.begin(), members.end(),
                                   [&](const auto& r) { return r->dbid() == relay.dbid(); });
    if (holds) pool->updateRelayPoolStatus();
  }
}

// Without a UI it finishes at once. It takes a plain reference across a wait, so the caller must
// keep the relay alive; the event handlers do that with `held`.
QCoro::Task<void> ConnState::reportRelay(RelayState& relay) {
  if (uiSend_)
    co_await uiSend_->relayConnectionStateUI(relay.dbid(), relay.status,
                                             relay.relayData->lastConnected);
}

// Compares the object and not just the dbid: if a relay was removed and another added under the
// same dbid, a late event from the old object is dropped and cannot change the state of the new
// one.
bool ConnState::holds(const RelayState& relay, const char* event) const {
  if (relayState(relay.dbid()).get() == &relay) return true;
  Qlog::log().info(std::string("[CS ] relay ") + event + " dropped, relay no longer held: " +
                   relay.name() + " dbid=" + std::to_string(relay.dbid()));
  return false;
}

// Does nothing until init2 has supplied the connection engine.
void ConnState::cancelReconnect(RelayState& relay) {
  if (procConn_) procConn_->cancelReConnect(relay);
}

QCoro::Task<void> ConnState::procRelayOnline(RelayState& relay) {
  if (!holds(relay, "online")) {
    // Its record is gone: it must neither count as online nor be stored again, and its
    // connection must not stay open.
    if (auto gone = relay.weak_from_this().lock()) {
      // The lock gives null when the last owner is already letting go, and then nothing is
      // started. Otherwise the pointer is passed as a parameter, so the coroutine frame holds the
      // relay until its disconnect has ended.
      startDetached(
          [](std::shared_ptr<RelayState> r) -> QCoro::Task<void> {
            co_await r->disconnect();
          }(gone),
          "procRelayOnline() close of a removed relay");
    }
    co_return;
  }
  auto guard = scope_.enter();
  // Keeps the relay for the waits below, also when it leaves the lists meanwhile.
  auto held = relayState(relay.dbid());
  const int64_t dbid = relay.dbid();
  // A repeated event still refreshes the pools, but does not stamp the record, release queued
  // messages or tell the UI again.
  if (onlineRelayDbids_.count(dbid)) {
    Qlog::log().info("[CS ] relay online duplicate ignored: " + relay.name() +
                     " dbid=" + std::to_string(dbid));
    procRelayConn(relay);
    co_return;
  }
  // Entered before the first wait: a second online event meanwhile is a duplicate.
  onlineRelayDbids_.insert(dbid);
  Qlog::log().warning("[CS ] relay online " + relay.name() + "  " + relay.relayData->toStringAll() +
                      "  " + relayConnectionStatusText(relay.status));
  // Must come before the queued messages are released: relayOnlineSendMsgOutCache skips channels
  // whose pool is not connected, so the pools have to count this relay first.
  procRelayConn(relay);
  if (procMsg_) procMsg_->preActivateSyncGuard(dbid);
  try {
    // DateTime counts microseconds, so 1,500 ms become 1,500,000; the false marks the time as not
    // UTC.
    relay.relayData->lastConnected = vessa::DateTime{clock_.nowMs() * 1000, false};
    store_.storeRelay(relay.relayData);
    // Done before the wait for the UI, so a slow or failing report does not hold the messages
    // back.
    relayOnlineSendMsgOutCache(dbid);
    co_await reportRelay(relay);
    guard.check();
  } catch (const TaskScopeClosed&) {
    // This object may be gone by now, so no member is touched, not even to take the dbid out of
    // the online set as the handler below does.
    co_return;
  } catch (const std::exception& e) {
    // Undone, so the next online event for this relay is handled in full.
    onlineRelayDbids_.erase(dbid);
    Qlog::log().info(std::string("[CS ] procRelayOnline() error:\n") + e.what());
    // C++ exceptions carry no stack trace; the failure's type stands in for it.
    Qlog::log().info("[CS ] procRelayOnline() stacktrace:\n" + vessa::demangledName(typeid(e)));
  }
}

// Hands the waiting messages of the channels on this relay to the engine. A channel is skipped
// while its pool is not connected, and its queue then stays in the store for a later online event.
void ConnState::relayOnlineSendMsgOutCache(int64_t relayDbid) {
  if (store_.msgDataOutMap().empty()) {
    Qlog::log().info("[CS ] relayOnlineSendMsgOutCache() no cached messages to send");
    return;
  }
  auto relay = relayState(relayDbid);
  if (!relay) {
    Qlog::log().error("[CS ] relayOnlineSendMsgOutCache() relay not found for dbid: " +
                      std::to_string(relayDbid));
    return;
  }
  // Without an engine to take them the messages stay queued.
  if (!procMsg_) return;
  for (const auto& channel : relay->channelStates()) {
    if (!channel->relayPoolState || !channel->relayPoolState->isConnected) continue;
    const int64_t channelDbid = channel->channelData->dbid;
    // Looked up anew for each channel, because taking a queue at the end of the loop changes the
    // map and an earlier iterator might no longer hold.
    const auto& queues = store_.msgDataOutMap();
    auto queued = queues.find(channelDbid);
    if (queued == queues.end() || queued->second.empty()) continue;
    // Logged before the queue is taken, since the count is read from the stored entry.
    Qlog::log().info("[CS ] relayOnlineSendMsgOutCache() sending " +
                     std::to_string(queued->second.size()) +
                     " cached messages for channel: " + UserText(channel->channelData->name) +
                     " dbid: " + std::to_string(channelDbid));
    procMsg_->queueOutboundRetry(store_.takeMsgOutQueue(channelDbid));
  }
}

void ConnState::markRelayDown(const RelayState& relay, const char* what) {
  Qlog::log().warning(std::string("[CS ] relay ") + what + " " + relay.name() + "  " +
                      relay.relayData->toStringShort() + "  " +
                      relayConnectionStatusText(relay.status) + "  error=" + errorOrNone(relay));
  // Without this the relay's next online event would be ignored as a duplicate. It comes before
  // any wait in both callers, so a quick return of the relay is seen as new.
  onlineRelayDbids_.erase(relay.dbid());
  procRelayConn(relay);
}

// The caller decides whether to reconnect. The drop is recorded, the pools refreshed and the sync
// reported as failed before the first wait.
QCoro::Task<void> ConnState::procRelayOffline(RelayState& relay, bool reconnect) {
  if (!holds(relay, "offline")) co_return;
  auto guard = scope_.enter();
  // Keeps the relay alive during the wait for the UI, even if delRelay removes it meanwhile.
  auto held = relayState(relay.dbid());
  const int64_t dbid = relay.dbid();
  markRelayDown(relay, "offline");
  if (procMsg_) procMsg_->procRelaySyncFailed(dbid);
  try {
    // Asked for first, so trouble with storing or reporting cannot prevent the reconnect.
    if (reconnect && procConn_) procConn_->reConnect(relay);
    // Stamped on going offline as well as online, so after a drop it tells when the connection
    // ended rather than when it began.
    relay.relayData->lastConnected = vessa::DateTime{clock_.nowMs() * 1000, false};
    store_.storeRelay(relay.relayData);
    co_await reportRelay(relay);
    guard.check();
  } catch (const TaskScopeClosed&) {
    co_return;
  } catch (const std::exception& e) {
    Qlog::log().info(std::string("[CS ] procRelayOffline() error:\n") + e.what());
  }
}

// Does less than the offline case: it neither asks for a reconnect, nor stamps and stores the
// record, nor reports a failed sync. It marks the relay down and tells the UI.
QCoro::Task<void> ConnState::procRelayError(RelayState& relay) {
  if (!holds(relay, "error")) co_return;
  auto guard = scope_.enter();
  auto held = relayState(relay.dbid());
  const int64_t dbid = relay.dbid();
  markRelayDown(relay, "error");
  try {
    co_await reportRelay(relay);
    guard.check();
    // The status is read again after the wait, so the UI gets the one that holds now, which can
    // differ from the one just reported.
    if (uiSend_) uiSend_->sendRelayConnectionError(dbid, relay.status);
  } catch (const TaskScopeClosed&) {
    co_return;
  } catch (const std::exception& e) {
    Qlog::log().info(std::string("[CS ] procRelayError() error:\n") + e.what());
  }
}

// An error is logged and goes no further, so it does not reach the relay code that asked for the
// refresh.
void ConnState::requestFcmTokenRefresh(int64_t relayDbid) {
  Qlog::log().info("[CS ] requestFcmTokenRefresh() from relay dbid: " + std::to_string(relayDbid));
  try {
    if (uiSend_) uiSend_->sendUIForceRefreshFcmToken(relayDbid);
  } catch (const std::exception& e) {
    Qlog::log().error(std::string("[CS ] requestFcmTokenRefresh() error:\n") + e.what());
  }
}

// ---- sending ----

QCoro::Task<SendOutResult> ConnState::sendOutDetailed(RelayMsgData msg) {
  // Text and dbid are taken first because the message is moved into the pool below, while the
  // error log still needs its text.
  const std::string msgText = msg.toString();
  const int64_t channelDbid = msg.channelDbid;
  try {
    auto guard = scope_.enter();
    auto channel = channelState(channelDbid);
    if (!channel) {
      Qlog::log().fatal("[CS ] FATAL: send() channel not found for dbid: " +
                        std::to_string(channelDbid));
      co_return failedSend("Channel not found");
    }
    // A local owner: the pool stays alive through the send even if it is removed or the channel is
    // replaced meanwhile.
    auto pool = channel->relayPoolState;
    if (!pool || !pool->isConnected) {
      co_return SendOutResult{
          SendOutDisposition::noRoute, {}, std::nullopt, std::string("No connected relays found")};
    }
    SendOutResult result = co_await pool->sendMsgRelayDetailed(std::move(msg));
    guard.check();
    if (!result.sent()) {
      Qlog::log().error("[CS ] sendOutDetailed() failed to send message for channel dbid: " +
                        std::to_string(channelDbid) +
                        "  error: " + result.error.value_or(std::string()));
    }
    co_return result;
  } catch (const std::exception& e) {
    Qlog::log().error(std::string("[CS ] sendOutDetailed() error: ") + e.what() +
                      " \nRelayMsgData: " + msgText);
  }
  // Reached only after the handler above, since each path through the try block returns. The
  // caller gets a failed result instead of an exception.
  co_return failedSend("Connection state send error");
}

// Reduces the result to whether the message went out; callers that must tell a missing route from
// a failure need sendOutDetailed.
QCoro::Task<bool> ConnState::sendOut(RelayMsgData msg) {
  const SendOutResult result = co_await sendOutDetailed(std::move(msg));
  co_return result.sent();
}

// An unknown channel, a missing pool and an unconnected pool all give the empty set.
std::set<int64_t> ConnState::getRouteRelayDbidsForChannel(int64_t channelDbid) {
  auto channel = channelState(channelDbid);
  if (!channel || !channel->relayPoolState || !channel->relayPoolState->isConnected) return {};
  return channel->relayPoolState->currentSendRouteRelayDbids();
}

QCoro::Task<std::vector<vessa::Bytes>> ConnState::getAttachmentChunks(
    int64_t channelDbid, std::string transferId, AttachmentTransferCancelToken cancelToken,
    AttachmentProgress onProgress, std::optional<int64_t> preferredRelayDbid,
    std::optional<int64_t> expectedBytes) {
  // Unlike sending, this reports a missing channel or route by throwing, and the caller meets the
  // exception when it awaits the task.
  auto channel = channelState(channelDbid);
  if (!channel)
    throw std::runtime_error("Channel not found for dbid: " + std::to_string(channelDbid));
  // Held locally so that the pool outlives the transfer. No member of this object is used after
  // the wait.
  auto pool = channel->relayPoolState;
  if (!pool || !pool->isConnected) throw std::runtime_error("Relay pool not connected");
  co_return co_await pool->getAttachmentRelay(std::move(transferId), std::move(cancelToken),
                                              std::move(onProgress), preferredRelayDbid,
                                              expectedBytes);
}

// ---- replay acknowledgement ----

QCoro::Task<ConnState::AckPairs> ConnState::ackPendingReplayIfAny() {
  auto guard = scope_.enter();
  AckPairs confirmed;
  // Walks a copy, because addRelay or delRelay during a wait would invalidate iterators into
  // relays_. The copied pointers also keep a removed relay alive until its turn is over.
  for (auto relays = relays_; const auto& relay : relays) {
    try {
      auto pair = co_await relay->ackPendingReplayIfAny();
      guard.check();
      // An empty answer adds nothing, so the result names only the relays that returned a pair. A
      // relay that throws is logged and the next one is asked.
      if (pair) confirmed.push_back(*pair);
    } catch (const TaskScopeClosed&) {
      throw;
    } catch (const std::exception& e) {
      Qlog::log().error("[CS ] ackPendingReplayIfAny() error for relay " +
                        std::to_string(relay->dbid()) + ": " + e.what());
    }
  }
  co_return confirmed;
}

// Acknowledges each relay up to its own sequence and returns the pairs that were accepted. Given
// {4: 120, 9: 75} with relay 9 no longer held, the result is (4, 120) at most.
QCoro::Task<ConnState::AckPairs> ConnState::ackReplayThroughBoundaries(
    std::map<int64_t, int64_t> boundaries) {
  auto guard = scope_.enter();
  AckPairs confirmed;
  for (const auto& [relayDbid, sequence] : boundaries) {
    // Also after a failed acknowledgement, which skips the check below.
    guard.check();
    // Looked up at its turn and not beforehand, so a relay removed during an earlier wait is
    // skipped.
    auto relay = relayState(relayDbid);
    if (!relay) continue;
    try {
      const bool acked = co_await relay->ackReplayThrough(sequence);
      guard.check();
      if (acked) confirmed.emplace_back(relayDbid, sequence);
    } catch (const TaskScopeClosed&) {
      throw;
    } catch (const std::exception& e) {
      Qlog::log().error("[CS ] ackReplayThroughBoundaries() error for relay " +
                        std::to_string(relayDbid) + ": " + e.what());
    }
  }
  co_return confirmed;
}

// ---- membership ----

QCoro::Task<void> ConnState::addRelay(std::shared_ptr<RelayState> relay) {
  // A relay whose dbid is already held is refused, and the existing object stays. A new one is
  // only registered: it is neither connected nor put into a pool here.
  if (relayStateMap_.count(relay->dbid())) {
    Qlog::log().warning("[CS ] addRelay() relay already exists: " + relay->name() +
                        "  dbid: " + std::to_string(relay->dbid()));
    co_return;
  }
  relays_.push_back(relay);
  // std::move is only a cast, so reading the dbid for the key still works in this statement; the
  // pointer is emptied when the assignment itself runs.
  relayStateMap_[relay->dbid()] = std::move(relay);
}

// Takes the relay out of the list and the map only. Later events from it are then turned away by
// holds(), and an online event makes procRelayOnline close its connection.
QCoro::Task<void> ConnState::delRelay(int64_t relayDbid) {
  if (!relayStateMap_.count(relayDbid)) co_return;
  std::erase_if(relays_, [&](const auto& r) { return r->dbid() == relayDbid; });
  relayStateMap_.erase(relayDbid);
}

// The dbid must be new: unlike addRelay, this does not look for one already held.
void ConnState::addRelayPool(std::shared_ptr<RelayPoolState> pool) {
  relayPools_.push_back(pool);
  relayPoolStateMap_[pool->relayPoolData->dbid] = std::move(pool);
}

// Channels that point at the pool keep their shared pointer, so the object lives on and stays
// reachable through them.
void ConnState::delRelayPool(int64_t poolDbid) {
  std::erase_if(relayPools_, [&](const auto& p) { return p->relayPoolData->dbid == poolDbid; });
  relayPoolStateMap_.erase(poolDbid);
}

void ConnState::addChannel(std::shared_ptr<ChannelState> channel) {
  const int64_t dbid = channel->channelData->dbid;
  if (channelStateMap_.count(dbid)) {
    // The name is logged as a fingerprint, so the log does not show it in plain text.
    Qlog::log().warning("[CS ] addChannel() channel already exists: " +
                        secretFingerprint(channel->channelData->name) +
                        "  dbid: " + std::to_string(dbid));
    return;
  }
  channels_.push_back(channel);
  channelStateMap_[dbid] = std::move(channel);
}

void ConnState::delChannel(int64_t channelDbid) {
  // Also sweeps out empty entries and entries without a record, which replaceChannel would
  // otherwise dereference in its search.
  std::erase_if(channels_, [&](const auto& c) {
    return !c || !c->channelData || c->channelData->dbid == channelDbid;
  });
  channelStateMap_.erase(channelDbid);
}

// Swaps the state in place, so the channel keeps its position in the list. An unknown dbid returns
// false and adds nothing. Pools and relays that hold the old object are not updated here.
bool ConnState::replaceChannel(std::shared_ptr<ChannelState> channel) {
  const int64_t dbid = channel->channelData->dbid;
  auto it = std::find_if(channels_.begin(), channels_.end(),
                         [&](const auto& c) { return c->channelData->dbid == dbid; });
  if (it == channels_.end()) return false;
  *it = channel;
  channelStateMap_[dbid] = std::move(channel);
  return true;
}

// ---- close ----

QCoro::Task<void> ConnState::closeAllRelays() {
  auto guard = scope_.enter();
  // Cleared even when there are no pools, so that each relay's next online event is handled in
  // full and not dropped as a duplicate.
  onlineRelayDbids_.clear();
  if (relayPools_.empty()) co_return;
  // Every pool closes at once; a pool that hangs must not hold the suspend up past the bound.
  std::vector<QCoro::Task<void>> closes;
  // Calling closePool already starts the close, so all pools are closing before the wait begins.
  for (const auto& pool : relayPools_) closes.push_back(closePool(pool));
  try {
    co_await withTimeLimit(awaitAll(std::move(closes)), kCloseAllRelaysBound, clock_);
  } catch (const TimeLimitExceeded&) {
    // The wait may have outlasted this object, so the scope is checked before going on. Closes
    // that are still running continue on their own, each holding its pool.
    guard.check();
    Qlog::log().warning("[CS ] closeAllRelays() timed out after 12s, proceeding");
  }
}
