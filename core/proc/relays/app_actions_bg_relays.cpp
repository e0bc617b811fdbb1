/*
 * Carries out relay and relay-pool commands against two sides that must agree: the records in
 * store_ and the live objects in conn_. A command enters through a handler ending in Cmd, which
 * copies what it needs, awaits the matching operation and sends the outcome through reply.
 * Operations that wait enter scope_ first and check their guard after a wait, because the
 * destructor closes that scope and the object may be gone when they resume. Refused writes become
 * exceptions through written(), and the operation's own catch turns them into a logged failure
 * value.
 */
#include "core/proc/relays/app_actions_bg_relays.h"

#include <algorithm>
#include <stdexcept>
#include <string>

#include "core/async/detached.h"
#include "core/bloc/channel_state.h"
#include "core/bloc/conn_state.h"
#include "core/bloc/relay_pool_state.h"
#include "core/data/my_vessa.h"
#include "core/data/records/channel_data.h"
#include "core/proc/actions/ui_snapshot_maps.h"
#include "core/proc/bg/action_handler.h"
#include "core/relay/relay_state.h"
#include "core/utilz/log_text.h"
#include "core/utilz/qlog.h"

namespace {

// Used for log lines only: {3, 7} gives "[3, 7]" and an empty vector gives "[]".
std::string listText(const std::vector<int64_t>& dbids) {
  std::string text = "[";
  for (size_t i = 0; i < dbids.size(); ++i) text += (i ? ", " : "") + std::to_string(dbids[i]);
  return text + "]";
}

// A linear search over a pool's member list. It asks what the record says, which is how pool
// membership is decided here, not whether a live relay object is attached.
bool lists(const std::vector<int64_t>& dbids, int64_t dbid) {
  return std::find(dbids.begin(), dbids.end(), dbid) != dbids.end();
}

// A store write the store refused fails the operation: the caller is never told a change was
// kept that the next start would not find.
void written(bool ok, const char* what) {
  // written(false, "relay record") throws "the relay record was not written". The std::exception
  // handler of the calling operation logs that text and the operation returns false, so this must
  // be called inside such a try block.
  if (!ok) throw std::runtime_error(std::string("the ") + what + " was not written");
}

// Error sink for the offline report that disconnectRelay() starts without awaiting. No caller is
// left to catch a failure there, so it ends in the log. As a free function it touches no member
// and can run after the object is gone.
void logOfflineError(const std::string& error) {
  Qlog::log().error("[AABG] disconnectRelay() offline report: " + error);
}

}  // namespace

AppActionsBGRelays::AppActionsBGRelays(MyVessa& store, ConnState& conn, ProcMsgAbstract* procMsg,
                                       ConnectRelay connectRelay, Clock& clock)
    : store_(store),
      conn_(conn),
      procMsg_(procMsg),
      connectRelay_(std::move(connectRelay)),
      clock_(clock) {}

// Closing the scope in the destructor body puts it ahead of the destruction of the members, so a
// suspended operation learns of the end at its next guard check instead of going on with store_ or
// conn_.
AppActionsBGRelays::~AppActionsBGRelays() { scope_.close(); }

// ---- relays ----

QCoro::Task<int64_t> AppActionsBGRelays::addRelayToDBOnly(RelayData relay) {
  // The guard pattern repeated below: enter the scope before the first wait, then check after a
  // wait and before touching members again. TaskScopeClosed has its own catch that rethrows, so a
  // shutdown is not mistaken for an ordinary failure and answered with -1 or false.
  auto guard = scope_.enter();
  try {
    // The store advances the relay counter (and stores it) before it writes the record.
    auto stored = store_.addRelay(relay);
    // A null result joins the common failure path: it is thrown, logged below and answered with
    // -1, before any live state is created.
    if (!stored) throw std::runtime_error("the relay could not be stored");
    // The live state is built from what the store returned, not from the argument, because the
    // dbid reported to the caller is the one in the stored record.
    auto live = std::make_shared<RelayState>(stored, clock_);
    co_await conn_.addRelay(std::move(live));
    guard.check();
    Qlog::log().info("[AABG] addRelay() done, new relay " + stored->toString());
    co_return stored->dbid;
  } catch (const TaskScopeClosed&) {
    throw;
  } catch (const std::exception& e) {
    Qlog::log().error(std::string("[AABG] addRelay() error:\n") + e.what());
  }
  co_return -1;
}

QCoro::Task<int64_t> AppActionsBGRelays::addRelayAddPools(RelayData relay,
                                                          std::vector<int64_t> poolDbids) {
  auto guard = scope_.enter();
  try {
    Qlog::log().info("[AABG] addRelayAddPools() relay: " + relay.toString() +
                     ", poolDbids: " + listText(poolDbids));
    const int64_t dbid = co_await addRelayToDBOnly(relay);
    guard.check();
    // Dbids below zero mean the store step failed and has already been logged, so no pool is
    // tried.
    if (dbid < 0) co_return -1;
    for (const int64_t poolDbid : poolDbids) {
      // Pools are handled one after another in the order given. With poolDbids {2, 5} and no live
      // pool 2, the failure is logged, pool 5 is still tried, and the new dbid is returned. A
      // result of zero or more therefore says that the relay exists, not that it joined the pools.
      const bool added = co_await addRelayToPool(dbid, poolDbid);
      guard.check();
      if (!added)
        Qlog::log().fatal("[AABG] FATAL: addRelayAddPools(), failed to add relay " +
                          relay.toString() + " to pool " + std::to_string(poolDbid));
    }
    co_return dbid;
  } catch (const TaskScopeClosed&) {
    throw;
  } catch (const std::exception& e) {
    Qlog::log().error(std::string("[AABG] addRelayAddPools() error:\n") + e.what());
  }
  co_return -1;
}

// Nothing in this body waits, so it needs no guard and no other operation on the event loop can
// run between the lookups and the last change.
QCoro::Task<bool> AppActionsBGRelays::addRelayToPool(int64_t relayDbid, int64_t poolDbid) {
  try {
    Qlog::log().info("[AABG] addRelayToPool() relayDbid: " + std::to_string(relayDbid) +
                     ", poolDbid: " + std::to_string(poolDbid));
    // Pool and relay are both looked up before anything changes, so an unknown dbid of either kind
    // leaves the pool's record as it was.
    auto pool = conn_.relayPoolState(poolDbid);
    if (!pool) {
      Qlog::log().fatal("[AABG] FATAL: addRelayToPool(), relay pool " + std::to_string(poolDbid) +
                        " not found");
      co_return false;
    }
    auto relay = conn_.relayState(relayDbid);
    if (!relay) {
      Qlog::log().fatal("[AABG] FATAL: addRelayToPool(), relay " + std::to_string(relayDbid) +
                        " not found");
      co_return false;
    }
    // The order is record, store, live pool. The relay is attached to the live pool only after the
    // store accepted the new member list; a refusal throws past addRelayLive().
    pool->relayPoolData->addRelay(relayDbid);
    written(store_.storeRelayPool(pool->relayPoolData), "relay pool record");
    pool->addRelayLive(relay);
    co_return true;
  } catch (const std::exception& e) {
    Qlog::log().error(std::string("[AABG] addRelayToPool() error:\n") + e.what());
  }
  co_return false;
}

// The two directions run in opposite order: switching on sets the flag and then connects,
// switching off disconnects and then clears the flag.
QCoro::Task<bool> AppActionsBGRelays::setRelayActive(int64_t relayDbid, bool active) {
  auto guard = scope_.enter();
  try {
    auto relay = conn_.relayState(relayDbid);
    if (!relay) {
      Qlog::log().error("[AABG] setRelayActive() relay not found: " + std::to_string(relayDbid));
      co_return false;
    }
    if (active) {
      // The relay's own connect refuses an inactive relay, so the flag comes first.
      relay->relayData->isActive = true;
      written(store_.storeRelay(relay->relayData), "relay record");
      // The connect result is not kept, so a true answer means that the flag was stored, not that
      // the relay is online. Without a connectRelay_ callback only the flag changes.
      if (connectRelay_) co_await connectRelay_(relayDbid);
      guard.check();
    } else {
      // Also an attempt under way: it must not connect a relay switched off.
      if (relay->status == RelayConnectionStatus::connected ||
          relay->status == RelayConnectionStatus::connecting) {
        co_await disconnectRelay(relayDbid);
        guard.check();
      }
      // disconnectRelay() cancels the retry too, but it is skipped for a relay that is neither
      // connected nor connecting. Such a relay may be waiting for its next retry, and without this
      // call the loop could still pick it up.
      conn_.cancelReconnect(*relay);
      relay->relayData->isActive = false;
      written(store_.storeRelay(relay->relayData), "relay record");
    }
    Qlog::log().info("[AABG] setRelayActive() relay " + std::to_string(relayDbid) +
                     " isActive: " + boolText(active));
    co_return true;
  } catch (const TaskScopeClosed&) {
    throw;
  } catch (const std::exception& e) {
    Qlog::log().error(std::string("[AABG] setRelayActive() error:\n") + e.what());
  }
  co_return false;
}

QCoro::Task<bool> AppActionsBGRelays::disconnectRelay(int64_t relayDbid) {
  auto guard = scope_.enter();
  try {
    auto relay = conn_.relayState(relayDbid);
    if (!relay) {
      Qlog::log().error("[AABG] disconnectRelay() relay not found: " + std::to_string(relayDbid));
      co_return false;
    }
    // The client is closed before the retry is cancelled and the report started, so the relay is
    // already disconnected when the pools hear of it. The false passed to procRelayOffline() asks
    // for no reconnect; updateRelay() passes the active flag there instead.
    co_await relay->disconnect();
    guard.check();
    // A relay waiting for its next retry would otherwise be connected again by the loop.
    conn_.cancelReconnect(*relay);
    // Not awaited: the reply may come before the UI hears of the relay's state.
    startDetached(conn_.procRelayOffline(*relay, false), logOfflineError, relay);
    co_return true;
  } catch (const TaskScopeClosed&) {
    throw;
  } catch (const std::exception& e) {
    Qlog::log().error(std::string("[AABG] disconnectRelay() error:\n") + e.what());
  }
  co_return false;
}

// Used by removeRelayPool() for relays that no other pool lists. Unlike disconnectRelay(), it
// awaits the offline report, and it has no catch of its own, so an error ends the pool removal in
// that caller's handler.
QCoro::Task<void> AppActionsBGRelays::closeRelay(std::shared_ptr<RelayState> relay) {
  auto guard = scope_.enter();
  // Read before disconnect(), which changes the status. The set of online dbids is consulted as
  // well, so a relay whose status has already moved on but which still counts as online is
  // reported too; one that was never online is closed without a report.
  const bool online = relay->status == RelayConnectionStatus::connected ||
                      conn_.onlineRelayDbids().count(relay->dbid()) > 0;
  co_await relay->disconnect();
  guard.check();
  conn_.cancelReconnect(*relay);
  if (online) {
    co_await conn_.procRelayOffline(*relay, false);
    guard.check();
  }
}

// Decides by the pools' records. If pools 1 and 2 both list relay 7 and pool 1 is being removed,
// the result for 7 is true and it stays open; a relay listed by pool 1 alone gives false and is
// closed. The excluded dbid is needed because the pool being removed is still in the live list at
// that point.
bool AppActionsBGRelays::listedByAnotherPool(int64_t relayDbid, int64_t exceptPoolDbid) const {
  return std::any_of(conn_.relayPools().begin(), conn_.relayPools().end(), [&](const auto& pool) {
    return pool->relayPoolData->dbid != exceptPoolDbid &&
           lists(pool->relayPoolData->relayDbIdList, relayDbid);
  });
}

QCoro::Task<bool> AppActionsBGRelays::removeRelay(int64_t relayDbid) {
  auto guard = scope_.enter();
  try {
    Qlog::log().info("[AABG] removeRelay() dbid: " + std::to_string(relayDbid));
    auto relay = conn_.relayState(relayDbid);
    if (!relay) {
      Qlog::log().fatal("[AABG] FATAL: removeRelay(), relay " + std::to_string(relayDbid) +
                        " not found");
      co_return false;
    }
    // Taken before the pools let go of the relay, since the steps below may disconnect it and its
    // status would then no longer show that an offline report is due.
    const bool online = relay->status == RelayConnectionStatus::connected ||
                        conn_.onlineRelayDbids().count(relayDbid) > 0;
    // The loop walks its own copy of the pool list. Its body waits, and another operation may add
    // or remove a pool meanwhile, which would invalidate iterators into the live list.
    for (auto pools = conn_.relayPools(); const auto& pool : pools) {
      if (!lists(pool->relayPoolData->relayDbIdList, relayDbid)) continue;
      co_await pool->removeRelayLive(relay);
      guard.check();
      // A refusal here throws and ends the removal early: later pools are not visited and the
      // relay's own record is not deleted.
      written(store_.storeRelayPool(pool->relayPoolData), "relay pool record");
    }
    // Also a relay in no pool: a removed relay must not stay connected, nor be retried.
    co_await relay->disconnect();
    guard.check();
    conn_.cancelReconnect(*relay);
    // Reported while the record still exists (the report stores the relay's last connection).
    if (online) {
      co_await conn_.procRelayOffline(*relay, false);
      guard.check();
    }
    // The outcome is held back and checked only after the live state has been dropped. A refused
    // deletion is therefore answered with false although the relay has already left the live
    // state.
    const bool deleted = store_.deleteRelay(relayDbid);
    co_await conn_.delRelay(relayDbid);
    guard.check();
    written(deleted, "relay record's removal");
    co_return true;
  } catch (const TaskScopeClosed&) {
    throw;
  } catch (const std::exception& e) {
    Qlog::log().error(std::string("[AABG] removeRelay() error:\n") + e.what());
  }
  co_return false;
}

QCoro::Task<bool> AppActionsBGRelays::updateRelay(RelayData record) {
  auto guard = scope_.enter();
  try {
    auto relay = conn_.relayState(record.dbid);
    if (!relay) {
      Qlog::log().error("[AABG] updateRelay() relay not found: " + std::to_string(record.dbid));
      co_return false;
    }
    // Read before disconnect() changes it; it decides both whether to disconnect and whether to
    // report afterwards. A relay that was not connected gets its new record and channel without an
    // offline report.
    const bool wasConnected = relay->status == RelayConnectionStatus::connected;
    if (wasConnected) {
      co_await relay->disconnect();
      guard.check();
    }
    // Puts a new record object in place instead of editing the old one. Code that reads through
    // relay->relayData sees the change, while a pointer to the earlier record taken before keeps
    // the old values. The argument is moved from here and must not be read below.
    relay->relayData = std::make_shared<RelayData>(std::move(record));
    // A client that is not connected still holds its channel to the old endpoint.
    relay->rpc->renewChannel();
    // The result is kept rather than checked at once, so that a relay already disconnected is
    // still reported offline, and retried if active, even when the store refuses the record. Only
    // then does the refusal become a false answer.
    const bool stored = store_.storeRelay(relay->relayData);
    if (wasConnected) {
      // The relay went offline: its pools, the engine and the UI learn it, and an active relay
      // goes to the reconnect loop, which dials the changed endpoint.
      co_await conn_.procRelayOffline(*relay, relay->relayData->isActive);
      guard.check();
    }
    written(stored, "relay record");
    co_return true;
  } catch (const TaskScopeClosed&) {
    throw;
  } catch (const std::exception& e) {
    Qlog::log().error(std::string("[AABG] updateRelay() error:\n") + e.what());
  }
  co_return false;
}

// ---- pools ----

QCoro::Task<std::shared_ptr<RelayPoolState>> AppActionsBGRelays::addRelayPool(
    RelayPoolData record) {
  auto guard = scope_.enter();
  try {
    auto stored = store_.addRelayPool(record);
    if (!stored) {
      Qlog::log().error("[AABG] addRelayPool() failed to add relay pool to DB: " +
                        record.toString());
      co_return std::shared_ptr<RelayPoolState>();
    }
    auto pool = std::make_shared<RelayPoolState>(stored);
    // The pool gets its relays, channels and connect context before it is published in conn_, so
    // that others never meet it half prepared, and before ensureConnectedIfReady(), which may
    // connect.
    pool->initState(conn_.relays(), conn_.channels());
    pool->prepareConnectContext(procMsg_, &conn_);
    // Joins the live lists first, so a relay that comes online meanwhile updates it too.
    conn_.addRelayPool(pool);
    // Awaited for its effect only: a pool that has nothing to connect yet is still returned as a
    // success.
    co_await pool->ensureConnectedIfReady();
    guard.check();
    Qlog::log().info("[AABG] addRelayPool() done, new relay pool dbid: " +
                     std::to_string(stored->dbid) + ", name: " + stored->name);
    co_return pool;
  } catch (const TaskScopeClosed&) {
    throw;
  } catch (const std::exception& e) {
    Qlog::log().error(std::string("[AABG] addRelayPool() error:\n") + e.what());
  }
  co_return std::shared_ptr<RelayPoolState>();
}

RelayPoolData AppActionsBGRelays::mergedPoolUpdate(const RelayPoolData& live,
                                                   const RelayPoolData& update) {
  // Starting from the live record means that any field not assigned below keeps its live value,
  // including fields added to the record later.
  RelayPoolData out = live;
  out.name = update.name;
  // Gives the Ultra data only when the mode says Ultra and the data is present, otherwise null.
  // The pointer refers into the argument, so it is valid only as long as that record is.
  const auto ultraOf = [](const RelayPoolData& pool) -> const OrchUltraModeData* {
    if (pool.relayMode != RelayMode::orchUltra || !pool.relayModeData) return nullptr;
    return pool.relayModeData->orchUltra ? &*pool.relayModeData->orchUltra : nullptr;
  };
  const OrchUltraModeData* liveUltra = ultraOf(live);
  const OrchUltraModeData* newUltra = ultraOf(update);
  // Both sides must be Ultra for the selective merge. With live members [4, 9] and an update
  // carrying [4, 7] and targetPoolSize 3, the result keeps [4, 9] and takes size 3. Had the update
  // another mode, its members [4, 7] would replace the live ones.
  if (liveUltra && newUltra) {
    OrchUltraModeData& kept = *out.relayModeData->orchUltra;
    kept.orchestratorDbid = newUltra->orchestratorDbid;
    kept.targetPoolSize = newUltra->targetPoolSize;
    kept.rotationLeadDays = newUltra->rotationLeadDays;
    kept.destroyGracePeriodHours = newUltra->destroyGracePeriodHours;
    return out;
  }
  // Mode, members and mode data are replaced together, because the mode determines how the mode
  // data is read.
  out.relayMode = update.relayMode;
  out.relayDbIdList = update.relayDbIdList;
  out.relayModeData = update.relayModeData;
  return out;
}

// Merges, assigns and stores without a wait, so the live record cannot change between being merged
// and being overwritten. It neither connects nor disconnects a relay.
QCoro::Task<bool> AppActionsBGRelays::updateRelayPool(RelayPoolData record) {
  try {
    Qlog::log().info("[AABG] updateRelayPool() poolData: " + record.name +
                     ", dbid: " + std::to_string(record.dbid) +
                     ", relays: " + std::to_string(record.relayDbIdList.size()));
    auto pool = conn_.relayPoolState(record.dbid);
    if (!pool) {
      Qlog::log().error("[AABG] updateRelayPool() failed, relay pool not found: " +
                        std::to_string(record.dbid));
      co_return false;
    }
    // Fields are assigned into the existing record rather than replacing the object, so other
    // holders of relayPoolData see the change and the fields not named here stay untouched.
    RelayPoolData& live = *pool->relayPoolData;
    RelayPoolData merged = mergedPoolUpdate(live, record);
    live.name = std::move(merged.name);
    live.relayMode = merged.relayMode;
    live.relayDbIdList = std::move(merged.relayDbIdList);
    live.relayModeData = std::move(merged.relayModeData);
    written(store_.storeRelayPool(pool->relayPoolData), "relay pool record");
    Qlog::log().info("[AABG] updateRelayPool() successfully updated pool " +
                     std::to_string(record.dbid));
    co_return true;
  } catch (const std::exception& e) {
    Qlog::log().error(std::string("[AABG] updateRelayPool() error: ") + e.what());
  }
  co_return false;
}

QCoro::Task<bool> AppActionsBGRelays::removeRelayPool(int64_t poolDbid) {
  auto guard = scope_.enter();
  try {
    Qlog::log().info("[AABG] removeRelayPool() poolId: " + std::to_string(poolDbid));
    auto pool = conn_.relayPoolState(poolDbid);
    if (!pool) {
      Qlog::log().error("[AABG] removeRelayPool() relay pool " + std::to_string(poolDbid) +
                        " not found");
      co_return false;
    }
    // Channels are detached before the first wait, so while the relays are being closed no channel
    // record names this pool any more.
    const int orphaned = orphanChannelsForDeletedRelayPool(
        conn_, *pool, [this](const ChannelData& channel) { return store_.storeChannel(channel); });
    if (orphaned > 0)
      Qlog::log().info("[AABG] removeRelayPool() orphaned " + std::to_string(orphaned) +
                       " channel(s) from pool " + std::to_string(poolDbid));
    // A relay that another pool still lists keeps carrying that pool's channels.
    for (const auto& relay : pool->relayStates()) {
      if (listedByAnotherPool(relay->dbid(), poolDbid)) {
        Qlog::log().info("[RPS] Keeping relay shared with another pool: " + relay->name());
        continue;
      }
      Qlog::log().info("[RPS] Closing relay: " + relay->name());
      co_await closeRelay(relay);
      guard.check();
    }
    // Whoever still holds the pool's shared pointer after it leaves the live list sees it as not
    // connected.
    pool->isConnected = false;
    conn_.delRelayPool(poolDbid);
    written(store_.deleteRelayPool(poolDbid), "relay pool record's removal");
    co_return true;
  } catch (const TaskScopeClosed&) {
    throw;
  } catch (const std::exception& e) {
    Qlog::log().error(std::string("[AABG] removeRelayPool() error:\n") + e.what());
  }
  co_return false;
}

int AppActionsBGRelays::orphanChannelsForDeletedRelayPool(ConnState& conn, RelayPoolState& pool,
                                                          const StoreChannel& storeChannel) {
  const int64_t poolDbid = pool.relayPoolData->dbid;
  // Matches are collected first because replaceChannel() below changes the very list being
  // searched. With channels naming pools 3, 2 and 3, removing pool 3 collects the first and last,
  // leaves the second alone and returns 2.
  std::vector<std::shared_ptr<ChannelState>> orphans;
  for (const auto& channel : conn.channels())
    if (channel && channel->channelData && channel->channelData->relayPoolDbid == poolDbid)
      orphans.push_back(channel);
  if (orphans.empty()) return 0;
  // The pool lets go of the original channel objects in a pass of its own, before new objects take
  // their place in the connection state.
  for (const auto& channel : orphans) pool.removeLocalChannelLive(channel);
  for (const auto& channel : orphans) {
    // A fresh record is made by copyWith(), and a new ChannelState with a null second member goes
    // with it. The -1 is the value for no pool.
    auto record = channel->channelData->copyWith({.isReadOnly = true, .relayPoolDbid = -1});
    conn.replaceChannel(std::make_shared<ChannelState>(ChannelState{record, nullptr}));
    storeChannel(*record);
  }
  return static_cast<int>(orphans.size());
}

// ---- handlers ----

QCoro::Task<void> AppActionsBGRelays::addRelayOnlyCmd(const AddRelayOnlyCmd& cmd, Send reply) {
  // Handlers copy the id, and any data needed later, before waiting: cmd is a reference and may
  // not outlive the suspension. If the operation throws, as on a closed scope, the reply line is
  // not reached.
  const int64_t id = cmd.id;
  RelayData relay = cmd.relayObject();
  const int64_t dbid = co_await addRelayToDBOnly(std::move(relay));
  reply(AddRelayOnlyResult(id, dbid));
}

QCoro::Task<void> AppActionsBGRelays::addRelayAddPoolsCmd(const AddRelayAddPoolsCmd& cmd,
                                                          Send reply) {
  const int64_t id = cmd.id;
  RelayData relay = cmd.relayObject();
  // The list is copied out of the const command so that the coroutine can own it, then moved on.
  std::vector<int64_t> poolDbids = cmd.poolDbids;
  const int64_t dbid = co_await addRelayAddPools(std::move(relay), std::move(poolDbids));
  reply(AddRelayAddPoolsResult(id, dbid));
}

QCoro::Task<void> AppActionsBGRelays::addRelayToPoolCmd(const AddRelayToPoolCmd& cmd, Send reply) {
  const int64_t id = cmd.id;
  const bool added = co_await addRelayToPool(cmd.relayDbid, cmd.poolDbid);
  reply(AddRelayToPoolResult(id, added));
}

QCoro::Task<void> AppActionsBGRelays::setRelayActiveCmd(const SetRelayActiveCmd& cmd, Send reply) {
  const int64_t id = cmd.id;
  const bool done = co_await setRelayActive(cmd.relayDbid, cmd.active);
  reply(SetRelayActiveResult(id, done));
}

QCoro::Task<void> AppActionsBGRelays::disconnectRelayCmd(const DisconnectRelayCmd& cmd,
                                                         Send reply) {
  const int64_t id = cmd.id;
  const bool done = co_await disconnectRelay(cmd.relayDbid);
  reply(DisconnectRelayResult(id, done));
}

QCoro::Task<void> AppActionsBGRelays::removeRelayCmd(const RemoveRelayCmd& cmd, Send reply) {
  const int64_t id = cmd.id;
  const bool done = co_await removeRelay(cmd.relayDbid);
  reply(RemoveRelayResult(id, done));
}

QCoro::Task<void> AppActionsBGRelays::updateRelayCmd(const UpdateRelayCmd& cmd, Send reply) {
  const int64_t id = cmd.id;
  RelayData relay = cmd.relayObject();
  const bool done = co_await updateRelay(std::move(relay));
  reply(UpdateRelayResult(id, done));
}

QCoro::Task<void> AppActionsBGRelays::addRelayPoolCmd(const AddRelayPoolCmd& cmd, Send reply) {
  const int64_t id = cmd.id;
  // A command without a pool throws before anything is stored, and this handler sends no reply of
  // its own for it.
  if (!cmd.pool) throw std::invalid_argument("no relay pool given");
  RelayPoolData record = *cmd.pool;
  auto pool = co_await addRelayPool(std::move(record));
  if (!pool) {
    // Failure carries no pool snapshot, so the receiver must look at the flag first.
    reply(AddRelayPoolResult(id, false, std::nullopt));
    co_return;
  }
  // Later connection changes reach the UI through the relay state notifications.
  reply(AddRelayPoolResult(id, true, UISnapshotMaps::relayPoolUI(*pool->relayPoolData, false)));
}

QCoro::Task<void> AppActionsBGRelays::updateRelayPoolCmd(const UpdateRelayPoolCmd& cmd,
                                                         Send reply) {
  const int64_t id = cmd.id;
  if (!cmd.pool) throw std::invalid_argument("no relay pool given");
  RelayPoolData record = *cmd.pool;
  const bool done = co_await updateRelayPool(std::move(record));
  reply(UpdateRelayPoolResult(id, done));
}

QCoro::Task<void> AppActionsBGRelays::removeRelayPoolCmd(const RemoveRelayPoolCmd& cmd,
                                                         Send reply) {
  const int64_t id = cmd.id;
  const bool done = co_await removeRelayPool(cmd.poolDbid);
  reply(RemoveRelayPoolResult(id, done));
}

// Static, because registration can happen before an instance exists; the getter is passed on
// rather than an object. It is copied into each call, so it must not be moved from. A new handler
// method takes effect only once it has a line here.
void AppActionsBGRelays::registerHandlers(ProcBgEntry& entry,
                                          std::function<AppActionsBGRelays*()> actions) {
  registerActionHandler(entry, actions, &AppActionsBGRelays::addRelayOnlyCmd);
  registerActionHandler(entry, actions, &AppActionsBGRelays::addRelayAddPoolsCmd);
  registerActionHandler(entry, actions, &AppActionsBGRelays::addRelayToPoolCmd);
  registerActionHandler(entry, actions, &AppActionsBGRelays::setRelayActiveCmd);
  registerActionHandler(entry, actions, &AppActionsBGRelays::disconnectRelayCmd);
  registerActionHandler(entry, actions, &AppActionsBGRelays::removeRelayCmd);
  registerActionHandler(entry, actions, &AppActionsBGRelays::updateRelayCmd);
  registerActionHandler(entry, actions, &AppActionsBGRelays::addRelayPoolCmd);
  registerActionHandler(entry, actions, &AppActionsBGRelays::updateRelayPoolCmd);
  registerActionHandler(entry, actions, &AppActionsBGRelays::removeRelayPoolCmd);
}
