/*
 * Holds the UI's model of chat spaces, relays, relay pools and orchestrators and changes it on the
 * worker's reports and on user actions. Reports arrive through the `proc` methods, user actions
 * through the add, update and remove methods; after a change to relays, pools or orchestrators,
 * `notifyRelayListWidgets` hands newly built lists to the registered notifiers and fires the
 * application-wide one. Relays live in two maps, and the one for online relays decides what the
 * send route may use. Chat spaces point to their pool and relays list their chat spaces, so code
 * that replaces one of these objects must also renew the links.
 */
#include "app/bloc/connection_state_ui.h"

#include <QtCore/QString>
#include <algorithm>
#include <sstream>

#include "app/ui_utilz/global_ui_alert.h"
#include "core/data/records/channel_data.h"
#include "core/data/records/relay_data.h"
#include "core/data/records/relay_pool_data.h"
#include "core/proc/cmd/iso_cmds.h"
#include "core/utilz/qlog.h"

namespace {

constexpr std::chrono::milliseconds kCsuiAlertDuration{1500};

void csuiInfo(const std::string& line) { Qlog::log().info(line); }

// Names compare as UTF-16 texts, case-sensitive; equal names keep their order.
bool csuiNameLess(const std::string& a, const std::string& b) {
  // The order differs from that of the stored UTF-8 bytes for some characters beyond U+FFFF, so
  // the texts are converted before they are compared.
  return QString::fromStdString(a).compare(QString::fromStdString(b), Qt::CaseSensitive) < 0;
}

// Sorts its own copy, so the maps keep their insertion order. `name` gives the text to compare and
// runs twice for each comparison.
template <typename T, typename Name>
std::vector<T> csuiSortedByName(std::vector<T> items, Name name) {
  std::stable_sort(items.begin(), items.end(),
                   [&](const T& a, const T& b) { return csuiNameLess(name(a), name(b)); });
  return items;
}

// Copies the values out in insertion order, so a list already handed out does not change when the
// map does.
template <typename V>
std::vector<V> csuiValues(const InsertionOrderedMap<V>& map) {
  std::vector<V> values;
  values.reserve(map.size());
  for (const auto& entry : map.entries()) values.push_back(entry.second);
  return values;
}

const std::string& csuiRelayName(const RelayStateUIPtr& relay) { return relay->relayData->name; }

QString csuiQText(const std::string& text) { return QString::fromStdString(text); }

}  // namespace

// The error alert puts this text after the relay's name, as in "name: connection failed". States
// that do not tell of a failure themselves get the general "connection error".
QString relayConnectionErrorText(RelayConnectionStatus status) {
  switch (status) {
    case RelayConnectionStatus::disconnected: return QStringLiteral("disconnected");
    case RelayConnectionStatus::reserved: return QStringLiteral("reserved");
    case RelayConnectionStatus::error_connect: return QStringLiteral("connection failed");
    case RelayConnectionStatus::fatal_error_auth: return QStringLiteral("authentication failed");
    case RelayConnectionStatus::fatal_error_no_channels:
      return QStringLiteral("no channels available");
    case RelayConnectionStatus::unknown: return QStringLiteral("unknown error");
    case RelayConnectionStatus::connecting:
    case RelayConnectionStatus::reconnecting:
    case RelayConnectionStatus::connected:
    case RelayConnectionStatus::disconnecting:
    case RelayConnectionStatus::not_active: return QStringLiteral("connection error");
  }
  // Serves a value outside the enum. The switch has no default case, so a compiler can point out a
  // state that it leaves out.
  return QStringLiteral("unknown error");
}

// Made on the first call and kept until the process ends. `reset` replaces only the content, so
// references to the instance stay valid.
ConnectionStateUI& ConnectionStateUI::instance() {
  static ConnectionStateUI state;
  return state;
}

void ConnectionStateUI::reset() {
  *this = ConnectionStateUI();
  // Runs after the content was replaced, so what the hook puts in place is not overwritten by the
  // reset.
  if (afterReset) afterReset();
}

void ConnectionStateUI::fireAppStateNotify() {
  // The hook is optional; without it the model still changes and only this signal is missing.
  if (appStateNotify) appStateNotify();
}

// --- chat spaces ---

void ConnectionStateUI::setChannelStates(std::vector<ChannelStateUIPtr> channels) {
  channelStates_ = std::move(channels);
  // Both indexes are rebuilt from the new list. If two chat spaces share a dbid or uuid, lookups
  // return the later one. Nothing is notified here.
  channelByDbid_.clear();
  channelByUuid_.clear();
  for (const auto& channel : channelStates_) insertChannelMaps(channel);
}

// The indexes hold the same objects as `channelStates_`, so code that adds to the list or takes
// from it must keep all three in step.
void ConnectionStateUI::insertChannelMaps(const ChannelStateUIPtr& channel) {
  channelByDbid_[channel->dbid] = channel;
  channelByUuid_[channel->uuid] = channel;
}

ChannelStateUIPtr ConnectionStateUI::getChannelByUuid(const std::string& uuid) const {
  auto it = channelByUuid_.find(uuid);
  return it == channelByUuid_.end() ? nullptr : it->second;
}

ChannelStateUIPtr ConnectionStateUI::getChannelByDbid(int64_t dbid) const {
  auto it = channelByDbid_.find(dbid);
  return it == channelByDbid_.end() ? nullptr : it->second;
}

ChannelStateUIPtr ConnectionStateUI::addChannel(const ChannelData& record) {
  csuiInfo("[CSUI] addChannel()  name: " + record.name + ", dbid: " + std::to_string(record.dbid));
  // Adding a known dbid returns the chat space as it stands: it takes no fields from `record`, and
  // nobody is notified.
  if (auto known = getChannelByDbid(record.dbid)) return known;
  auto channel = ChannelStateUI::fromChannelData(record);
  // The pool may be unknown; the chat space then joins the list with a null pool and is attached
  // to no relay here.
  RelayPoolUIPtr pool = getRelayPool(record.relayPoolDbid);
  channel->relayPoolUI = pool;
  if (pool) {
    auto& channelIds = pool->relayPoolData->channelDbIdList;
    // The pool's record may already name this chat space, so the dbid is added only when absent.
    if (std::find(channelIds.begin(), channelIds.end(), channel->dbid) == channelIds.end()) {
      channelIds.push_back(channel->dbid);
    }
    // Relays that the pool names but neither map holds are passed over.
    for (int64_t relayDbid : pool->relayPoolData->relayDbIdList) {
      if (auto relay = getRelayById(relayDbid)) attachChannels(*relay, {channel});
    }
  }
  channelStates_.push_back(channel);
  insertChannelMaps(channel);
  notifyRelayListWidgets();
  return channel;
}

bool ConnectionStateUI::deleteChannel(int64_t dbid) {
  csuiInfo("[CSUI] deleteChannel()  dbid: " + std::to_string(dbid));
  auto channel = getChannelByDbid(dbid);
  if (!channel) {
    Qlog::log().warning("[CSUI] deleteChannel() failed, channel not found: " + std::to_string(dbid));
    return false;
  }
  // `channel` still holds the object after it leaves the list, which is why its uuid can be read
  // for the second index below.
  std::erase_if(channelStates_, [dbid](const ChannelStateUIPtr& c) { return c->dbid == dbid; });
  channelByDbid_.erase(dbid);
  channelByUuid_.erase(channel->uuid);
  fireAppStateNotify();
  return true;
}

// --- lists ---

RelayStateUIPtr ConnectionStateUI::getRelayById(int64_t dbid) {
  // The online map is asked first and wins if both hold the dbid. The result is a pointer of its
  // own, so it outlives a later erase from the map.
  if (auto* on = relayStateOnMap_.find(dbid)) return *on;
  if (auto* off = relayStateOffMap_.find(dbid)) return *off;
  return nullptr;
}

RelayPoolUIPtr ConnectionStateUI::getRelayPool(int64_t dbid) {
  auto* pool = relayPoolMap_.find(dbid);
  return pool ? *pool : nullptr;
}

// Online relays come first, each part sorted by name: with "b" and "d" online and "a" and "c"
// offline the list is b, d, a, c, where `relayStatesAB` gives a, b, c, d.
RelayStateUIList ConnectionStateUI::relayStates() const {
  RelayStateUIList list = csuiSortedByName(csuiValues(relayStateOnMap_), csuiRelayName);
  RelayStateUIList off = csuiSortedByName(csuiValues(relayStateOffMap_), csuiRelayName);
  list.insert(list.end(), off.begin(), off.end());
  return list;
}

RelayStateUIList ConnectionStateUI::relayStatesAB() const {
  RelayStateUIList all = csuiValues(relayStateOnMap_);
  RelayStateUIList off = csuiValues(relayStateOffMap_);
  all.insert(all.end(), off.begin(), off.end());
  return csuiSortedByName(std::move(all), csuiRelayName);
}

RelayPoolUIList ConnectionStateUI::relayPools() const { return csuiValues(relayPoolMap_); }

RelayPoolUIList ConnectionStateUI::relayPoolsAB() const {
  return csuiSortedByName(csuiValues(relayPoolMap_), [](const RelayPoolUIPtr& pool) -> const std::string& {
    return pool->relayPoolData->name;
  });
}

OrchestratorList ConnectionStateUI::orchestrators() const {
  return csuiSortedByName(csuiValues(orchestratorMap_),
                          [](const OrchestratorPtr& o) -> const std::string& { return o->name; });
}

// Stores plain pointers and owns nothing: the caller must hand the returned id to
// `removeAllNotify` before its notifiers are destroyed. A notifier may be null and is then
// skipped.
ConnectionStateUI::NotifySetId ConnectionStateUI::setAllNotify(RelayABCNotify* relayABC,
                                                               RelayPoolNotify* relayPool,
                                                               RelayOnlineNotify* relayOnline,
                                                               OrchestratorNotify* orchNotify) {
  notifySets_.push_back({++lastNotifySetId_, relayABC, relayPool, relayOnline, orchNotify});
  return lastNotifySetId_;
}

// An id that is not registered, or was removed before, changes nothing.
void ConnectionStateUI::removeAllNotify(NotifySetId id) {
  std::erase_if(notifySets_, [id](const NotifySet& set) { return set.id == id; });
}

void ConnectionStateUI::notifyRelayListWidgets() {
  // A listener may end a page (and so its set) while the sets are fed: each set is looked up
  // again before it is fed.
  std::vector<NotifySetId> ids;
  // Only the ids are copied, so listeners may add or remove sets meanwhile; a set added during the
  // round is not fed in it.
  for (const NotifySet& set : notifySets_) ids.push_back(set.id);
  const auto current = [this](NotifySetId id) -> const NotifySet* {
    for (const NotifySet& set : notifySets_)
      if (set.id == id) return &set;
    return nullptr;
  };
  // `list` is a callable, so a list is built only for a notifier that exists, and from the model
  // as it is at that moment.
  const auto feed = [&](NotifySetId id, auto member, auto list) {
    const NotifySet* set = current(id);
    if (!set || !(set->*member)) return;
    (set->*member)->setList(list());
    (set->*member)->notify();
  };
  // The lookup is repeated for each of the four notifiers and not once for each set, since the
  // first listener may already remove the set.
  for (NotifySetId id : ids) {
    feed(id, &NotifySet::relayABC, [this] { return relayStatesAB(); });
    feed(id, &NotifySet::relayPool, [this] { return relayPoolsAB(); });
    feed(id, &NotifySet::relayOnline, [this] { return relayStates(); });
    feed(id, &NotifySet::orch, [this] { return orchestrators(); });
  }
  fireAppStateNotify();
}

// --- worker notifications ---

void ConnectionStateUI::procIsoRelayState(const IsoRelayState& state) {
  // Everything is read before anything is replaced: a map that cannot be read leaves the
  // lists as they were.
  std::vector<OrchestratorPtr> orchestrators;
  for (const auto& map : state.orchestrators)
    orchestrators.push_back(std::make_shared<OrchestratorData>(OrchestratorData::fromMap(map)));
  std::vector<RelayStateUIPtr> relays;
  for (const auto& map : state.relays) relays.push_back(RelayStateUI::fromMap(map));
  std::vector<RelayPoolUIPtr> pools;
  for (const auto& map : state.relayPools) pools.push_back(RelayPoolUI::fromMap(map));

  // The report stands for the whole state: relays, pools and orchestrators that it does not name
  // vanish from the model. The chat spaces stay and are only linked anew.
  relayPoolMap_.clear();
  relayStateOnMap_.clear();
  relayStateOffMap_.clear();
  orchestratorMap_.clear();
  for (const auto& orchestrator : orchestrators) orchestratorMap_.put(orchestrator->dbid, orchestrator);
  // Both relay maps must be filled before the chat spaces are linked below, because `getRelayById`
  // searches them.
  for (const auto& relay : relays) {
    if (relay->isConnected()) relayStateOnMap_.put(relay->relayData->dbid, relay);
  }
  for (const auto& relay : relays) {
    if (!relay->isConnected()) relayStateOffMap_.put(relay->relayData->dbid, relay);
  }
  for (const auto& pool : pools) relayPoolMap_.put(pool->relayPoolData->dbid, pool);
  for (const auto& channel : channelStates_) {
    // Looked up by id, because an earlier `relayPoolUI` points to an object that is no longer in
    // the map.
    auto pool = getRelayPool(channel->relayPoolID);
    if (!pool) {
      Qlog::log().error("[CSUI] procIsoRelayState: ERROR: Relay pool " +
                        std::to_string(channel->relayPoolID) + " not found for channel " +
                        std::to_string(channel->dbid));
      // A missing pool skips this chat space alone; the others are still linked.
      continue;
    }
    csuiInfo("[CSUI] procIsoRelayState: channel relay pool ID " + std::to_string(channel->relayPoolID));
    channel->relayPoolUI = pool;
    auto connected = state.channelPoolConnected.find(channel->dbid);
    // A chat space without an entry in the report counts as not connected.
    pool->isConnected = connected != state.channelPoolConnected.end() && connected->second;
    for (int64_t relayDbid : pool->relayPoolData->relayDbIdList) {
      if (auto relay = getRelayById(relayDbid)) relay->channels.push_back(channel);
    }
  }
  notifyRelayListWidgets();
}

// The caller must pass a pointer of its own, as `getRelayById` returns. A reference into the map
// that is erased first would dangle before `put` reads it.
void ConnectionStateUI::moveRelay(int64_t dbid, const RelayStateUIPtr& relay, bool online) {
  (online ? relayStateOffMap_ : relayStateOnMap_).erase(dbid);
  (online ? relayStateOnMap_ : relayStateOffMap_).put(dbid, relay);
}

void ConnectionStateUI::procRelayConnectionState(const RelayConnectionStateResult& result) {
  const int64_t dbid = result.relayDbid;
  csuiInfo("[CSUI] procRelayConnectionState: " + std::to_string(dbid) +
           "  state: " + relayConnectionStatusText(result.state));
  // The pool flags are taken over before the relay is handled, so a notification sent by the
  // relay's handling already shows them.
  bool poolChanged = false;
  for (const auto& [poolDbid, connected] : result.relayPoolConnected) {
    auto pool = getRelayPool(poolDbid);
    if (!pool) continue;
    if (pool->isConnected != connected) poolChanged = true;
    pool->isConnected = connected;
  }
  auto relay = getRelayById(dbid);
  // An unknown relay takes this way too, and both methods then return without touching the maps.
  if (!relay || relay->connState != result.state) {
    if (result.state != RelayConnectionStatus::connected) {
      procRelayDisconnect(dbid, result.state);
    } else {
      procRelayConnect(result);
    }
    return;
  }
  // A repeated "connected" may bring a new time; it is stored, but does not cause a notification
  // by itself.
  if (result.state == RelayConnectionStatus::connected && result.lastConnected) {
    relay->relayData->lastConnected = result.lastConnected;
  }
  csuiInfo("[CSUI] procRelayConnectionState duplicate ignored: " + std::to_string(dbid) +
           "  state: " + relayConnectionStatusText(result.state));
  // The relay's state is the same as before, so the lists are fed again only if a pool's flag
  // changed. Repeated reports would otherwise refresh the views for nothing.
  if (poolChanged) notifyRelayListWidgets();
}

// Handles each state other than connected, so a relay that is still connecting is filed in the
// offline map as well.
void ConnectionStateUI::procRelayDisconnect(int64_t dbid, RelayConnectionStatus status) {
  auto relay = getRelayById(dbid);
  if (!relay) return;
  csuiInfo("[CSUI] _procRelayDisconnect: " + std::to_string(dbid) + " disconnected");
  relay->connState = status;
  moveRelay(dbid, relay, false);
  notifyRelayListWidgets();
  // A reserved relay changes maps and feeds the lists like the others, but raises no alert.
  if (status != RelayConnectionStatus::reserved && alertsOn()) {
    GlobalUIAlert::showWarning(csuiQText(relay->relayData->name) + QStringLiteral(" offline"),
                               kCsuiAlertDuration);
  }
}

void ConnectionStateUI::procRelayConnect(const RelayConnectionStateResult& result) {
  auto relay = getRelayById(result.relayDbid);
  if (!relay) return;
  csuiInfo("[CSUI] _procRelayConnect: " + std::to_string(result.relayDbid) + " connected");
  relay->relayData->lastConnected = result.lastConnected;
  // Set before the lists are fed, so listeners find the relay with its new state.
  relay->connState = result.state;
  moveRelay(result.relayDbid, relay, true);
  notifyRelayListWidgets();
  if (alertsOn()) {
    GlobalUIAlert::showSuccess(csuiQText(relay->relayData->name) + QStringLiteral(" online"),
                               kCsuiAlertDuration);
  }
}

// Does not compare with the relay's earlier state: the same error reported twice feeds the lists
// twice and, with alerts on, shows two alerts.
void ConnectionStateUI::procRelayConnectionError(const RelayConnectionErrorResult& result) {
  csuiInfo("[CSUI] procRelayConnectionError: " + std::to_string(result.relayDbid) + "  " +
           relayConnectionStatusText(result.status));
  auto relay = getRelayById(result.relayDbid);
  if (!relay) return;
  relay->connState = result.status;
  moveRelay(result.relayDbid, relay, false);
  notifyRelayListWidgets();
  if (alertsOn()) {
    GlobalUIAlert::showError(csuiQText(relay->relayData->name) + QStringLiteral(": ") +
                                 relayConnectionErrorText(result.status),
                             kCsuiAlertDuration);
  }
}

void ConnectionStateUI::attachChannels(RelayStateUI& relay,
                                       const std::vector<ChannelStateUIPtr>& channels) {
  for (const auto& channel : channels) {
    // Compares dbids and not pointers, so a relay never gains a second entry for a chat space it
    // already lists, even when the objects differ.
    const bool present = std::any_of(relay.channels.begin(), relay.channels.end(),
                                     [&](const auto& c) { return c->dbid == channel->dbid; });
    if (!present) relay.channels.push_back(channel);
  }
}

// Merges an imported package into the model. Unlike `procIsoRelayState` it clears no map, so pools
// and chat spaces that the package does not name stay.
void ConnectionStateUI::procIsoSharePkgResult(const IsoSharePkgResult& result) {
  if (!result.relayPoolUI) {
    Qlog::log().warning(
        "[CSUI] INFO: procIsoSharePkgResult: relayPoolUI is null in share package result");
    return;
  }
  // Everything is read before the model changes: a map that cannot be read leaves it as it
  // was (and the waiting acceptance fails with the error).
  std::vector<ChannelStateUIPtr> rebuilt;
  for (const auto& map : result.channels) rebuilt.push_back(ChannelStateUI::fromMap(map));
  const std::vector<OrchestratorData> orchestrators = result.orchestratorsObjects();
  auto incoming = RelayPoolUI::fromMap(*result.relayPoolUI);
  std::vector<RelayStateUIPtr> incomingRelays;
  for (const auto& map : result.relays) incomingRelays.push_back(RelayStateUI::fromMap(map));

  for (const auto& orchestrator : orchestrators) {
    orchestratorMap_.put(orchestrator.dbid, std::make_shared<OrchestratorData>(orchestrator));
  }
  const int64_t poolDbid = incoming->relayPoolData->dbid;
  // A known pool is updated in place, so chat spaces that point to it see the new fields without
  // being linked again.
  if (auto existing = getRelayPool(poolDbid)) {
    existing->updateFromMap(*result.relayPoolUI);
    csuiInfo("[CSUI] procIsoSharePkgResult: Updating existing Relay Pool " +
             std::to_string(poolDbid) + " after share pkg import");
  } else {
    relayPoolMap_.put(poolDbid, incoming);
    csuiInfo("[CSUI] procIsoSharePkgResult: Adding new Relay Pool " + std::to_string(poolDbid) +
             " after share pkg import");
  }
  // Fetched again, since for a known pool `incoming` was only read for its dbid. The chat spaces
  // must point to the object in the map.
  RelayPoolUIPtr pool = getRelayPool(poolDbid);

  // A chat space the UI already holds stays the same object (its columns, loaded messages and
  // view state go on), taking the package's fields; a new one joins the list.
  std::vector<ChannelStateUIPtr> channels;
  for (auto& channel : rebuilt) {
    ChannelStateUIPtr kept = getChannelByDbid(channel->dbid);
    if (kept) {
      kept->adoptMapFields(*channel);
    } else {
      kept = channel;
    }
    kept->relayPoolUI = pool;
    insertChannelMaps(kept);
    const bool listed = std::any_of(channelStates_.begin(), channelStates_.end(),
                                    [&](const auto& c) { return c->dbid == kept->dbid; });
    if (!listed) channelStates_.push_back(kept);
    // Collects the objects the model really holds, not the rebuilt copies, so the relays below are
    // attached to the right ones.
    channels.push_back(kept);
  }

  // `incomingRelays` was filled from `result.relays` in order, so index i means the same relay in
  // both.
  for (size_t i = 0; i < incomingRelays.size(); ++i) {
    const vessa::Map& map = result.relays[i];
    const RelayStateUIPtr& relay = incomingRelays[i];
    const int64_t dbid = relay->relayData->dbid;
    const bool online = relay->isConnected();
    auto& home = online ? relayStateOnMap_ : relayStateOffMap_;
    const std::string kind = online ? "connected" : "disconnected";
    // Searches only the map that fits the new state. If relay 7 was held as offline and now
    // arrives connected, it is not found here: the incoming object goes into the online map and
    // the offline entry is erased below.
    if (auto* existing = home.find(dbid)) {
      csuiInfo("[CSUI] procIsoSharePkgResult: Updating existing " + kind + " Relay " +
               std::to_string(dbid) + " after share pkg import");
      (*existing)->updateFromMap(map);
      attachChannels(**existing, channels);
    } else {
      attachChannels(*relay, channels);
      home.put(dbid, relay);
      csuiInfo("[CSUI] procIsoSharePkgResult: Adding new " + kind + " Relay " +
               std::to_string(dbid) + " after share pkg import");
    }
    // Keeps the relay out of the opposite map. A leftover online entry would let the send route
    // choose a relay that is offline.
    if (online) {
      relayStateOffMap_.erase(dbid);
    } else {
      Qlog::log().warning("[CSUI] procIsoSharePkgResult: WARN: Relay " + std::to_string(dbid) +
                          " not connected after share pkg import");
      relayStateOnMap_.erase(dbid);
    }
  }
  notifyRelayListWidgets();
}

// --- send route ---

std::set<int64_t> ConnectionStateUI::currentSendRouteRelayDbidsForChannel(
    const ChannelStateUI& channel) {
  // The linked pool is preferred, with the lookup by id for a chat space not linked yet. Without a
  // pool or members the set is empty, which means no route.
  RelayPoolUIPtr pool = channel.relayPoolUI ? channel.relayPoolUI : getRelayPool(channel.relayPoolID);
  if (!pool || pool->relayPoolData->relayDbIdList.empty()) return {};
  const auto& members = pool->relayPoolData->relayDbIdList;
  auto online = [this](int64_t dbid) { return relayStateOnMap_.contains(dbid); };
  auto member = [&](int64_t dbid) {
    return std::find(members.begin(), members.end(), dbid) != members.end();
  };
  // Keeps the order of the pool's member list, which decides the last fallback below.
  std::vector<int64_t> candidates;
  for (int64_t dbid : members) {
    if (online(dbid)) candidates.push_back(dbid);
  }
  if (candidates.empty()) return {};
  const auto& modeData = pool->relayPoolData->relayModeData;
  switch (pool->relayPoolData->relayMode) {
    // Mirror mode uses all online members: with members 3, 5 and 8 and only 5 and 8 online, the
    // route is 5 and 8.
    case RelayMode::mirror: return {candidates.begin(), candidates.end()};
    case RelayMode::orchUltra: {
      // This mode has no fallback: if the active relay is not set, not a member or not online, the
      // route is empty even though other members are online.
      std::optional<int64_t> active;
      if (modeData && modeData->orchUltra) active = modeData->orchUltra->activeRelayDbid;
      if (active && member(*active) && online(*active)) return {*active};
      return {};
    }
    default: break;
  }
  // The other modes send over one relay, the first in the priority list that is both a member and
  // online. With 5 and 8 online and the priorities 3, 8, 5, that is 8.
  if (modeData && modeData->relayDbIdPriorityList) {
    for (int64_t dbid : *modeData->relayDbIdPriorityList) {
      if (member(dbid) && online(dbid)) return {dbid};
    }
  }
  // Reached without a priority list or when none of its relays qualifies. `candidates` is not
  // empty here, as that case returned earlier.
  return {candidates.front()};
}

// --- user changes ---

RelayStateUIPtr ConnectionStateUI::addRelayOnly(const RelayData& relay) {
  csuiInfo("[CSUI] addRelayOnly()  relay \"" + relay.name + "\" dbid: " + std::to_string(relay.dbid));
  // Holds a copy of the record, so later changes to the caller's object do not reach the model.
  auto snapshot = std::make_shared<RelayStateUI>(std::make_shared<RelayData>(relay),
                                                 RelayConnectionStatus::disconnected, "");
  relayStateOffMap_.put(relay.dbid, snapshot);
  notifyRelayListWidgets();
  return snapshot;
}

RelayStateUIPtr ConnectionStateUI::addRelayToPools(const RelayData& relay,
                                                   const std::vector<int64_t>& poolDbids) {
  // Builds the text for the log line: pools 4 and 7 give "[4, 7]", with the closing bracket added
  // by the log call.
  std::string list = "[";
  for (size_t i = 0; i < poolDbids.size(); ++i) {
    list += (i ? ", " : "") + std::to_string(poolDbids[i]);
  }
  csuiInfo("[CSUI] addRelayToPools()  relay \"" + relay.name + "\" to pools " + list + "]");
  auto snapshot = std::make_shared<RelayStateUI>(std::make_shared<RelayData>(relay),
                                                 RelayConnectionStatus::disconnected, "");
  relayStateOnMap_.put(relay.dbid, snapshot);
  for (int64_t poolDbid : poolDbids) {
    auto pool = getRelayPool(poolDbid);
    if (!pool) {
      Qlog::log().fatal("[CSUI] FATAL: addRelayToPools() ERROR: Relay pool " +
                        std::to_string(poolDbid) + " not found");
      // An unknown pool is logged and passed over; the remaining pools still get the relay.
      continue;
    }
    pool->relayPoolData->addRelay(relay.dbid);
  }
  notifyRelayListWidgets();
  return snapshot;
}

RelayStateUIPtr ConnectionStateUI::addExistingRelayToPool(int64_t relayDbid, int64_t poolDbid) {
  csuiInfo("[CSUI] addExistingRelayToPool() relay=" + std::to_string(relayDbid) +
           " pool=" + std::to_string(poolDbid));
  auto pool = getRelayPool(poolDbid);
  auto relay = getRelayById(relayDbid);
  // Both must be known; otherwise the result is null and the model stays unchanged.
  if (!pool || !relay) {
    Qlog::log().error("[CSUI] addExistingRelayToPool() missing pool or relay");
    return nullptr;
  }
  pool->relayPoolData->addRelay(relayDbid);
  moveRelay(relayDbid, relay, true);
  notifyRelayListWidgets();
  return relay;
}

QCoro::Task<bool> ConnectionStateUI::removeRelay(int64_t relayDbid) {
  // Without the hook there is no worker to ask, so the removal counts as refused.
  if (!removeRelayInWorker) co_return false;
  const bool removed = co_await removeRelayInWorker(relayDbid);
  // The worker decides first. After a refusal the model is left alone, so the UI does not drop a
  // relay that the worker still has.
  if (!removed) co_return false;
  relayStateOnMap_.erase(relayDbid);
  relayStateOffMap_.erase(relayDbid);
  // Also takes the dbid out of the pools' member lists, where it would otherwise remain as a relay
  // that no lookup finds.
  for (const auto& [dbid, pool] : relayPoolMap_.entries()) {
    std::erase(pool->relayPoolData->relayDbIdList, relayDbid);
  }
  notifyRelayListWidgets();
  co_return true;
}

// `pool` must not be null. A pool already stored under the same dbid is replaced.
void ConnectionStateUI::addRelayPool(RelayPoolUIPtr pool) {
  csuiInfo("[CSUI] addRelayPool()  name: " + pool->relayPoolData->name +
           ", dbid: " + std::to_string(pool->relayPoolData->dbid));
  relayPoolMap_.put(pool->relayPoolData->dbid, pool);
  notifyRelayListWidgets();
}

void ConnectionStateUI::updateRelayPool(const RelayPoolData& record) {
  csuiInfo("[CSUI] updateRelayPool()  name: " + record.name + ", dbid: " + std::to_string(record.dbid));
  auto pool = getRelayPool(record.dbid);
  if (!pool) {
    pool = std::make_shared<RelayPoolUI>(std::make_shared<RelayPoolData>(record), false);
    relayPoolMap_.put(record.dbid, pool);
  } else {
    // Swaps only the record and keeps the pool object, so its `isConnected` flag and the pointers
    // that others hold to it stay good.
    pool->relayPoolData = std::make_shared<RelayPoolData>(record);
  }
  // Gives a pool that is new to the map to the chat spaces that already name its id.
  for (const auto& [dbid, channel] : channelByDbid_) {
    if (channel->relayPoolID == record.dbid) channel->relayPoolUI = pool;
  }
  notifyRelayListWidgets();
}

QCoro::Task<bool> ConnectionStateUI::removeRelayPool(int64_t poolDbid) {
  if (!removeRelayPoolInWorker) co_return false;
  const bool removed = co_await removeRelayPoolInWorker(poolDbid);
  if (!removed) co_return false;
  relayPoolMap_.erase(poolDbid);
  for (const auto& [dbid, channel] : channelByDbid_) {
    // The pool's chat spaces are kept but cut loose: id -1, no pool object and read-only, as they
    // have no relays left to send through.
    if (channel->relayPoolID != poolDbid) continue;
    channel->relayPoolID = -1;
    channel->relayPoolUI.reset();
    channel->isReadOnly = true;
  }
  notifyRelayListWidgets();
  co_return true;
}

void ConnectionStateUI::addOrchestrator(const OrchestratorData& orchestrator) {
  csuiInfo("[CSUI] addOrchestrator()  dbid=" + std::to_string(orchestrator.dbid) +
           "  name=" + orchestrator.name);
  orchestratorMap_.put(orchestrator.dbid, std::make_shared<OrchestratorData>(orchestrator));
  notifyRelayListWidgets();
}

// Stores a new object instead of changing the old one, so a list handed out earlier keeps the old
// record until it is fed again.
void ConnectionStateUI::updateOrchestrator(const OrchestratorData& orchestrator) {
  csuiInfo("[CSUI] updateOrchestrator()  dbid=" + std::to_string(orchestrator.dbid));
  orchestratorMap_.put(orchestrator.dbid, std::make_shared<OrchestratorData>(orchestrator));
  notifyRelayListWidgets();
}

void ConnectionStateUI::removeOrchestrator(int64_t dbid) {
  csuiInfo("[CSUI] removeOrchestrator()  dbid=" + std::to_string(dbid));
  // Nothing is asked of the worker here, unlike the removal of relays and pools; an unknown dbid
  // still feeds the lists.
  orchestratorMap_.erase(dbid);
  notifyRelayListWidgets();
}

std::string ConnectionStateUI::toString() const {
  std::ostringstream out;
  out << "channelStates:\n[";
  for (size_t i = 0; i < channelStates_.size(); ++i) {
    out << (i ? ", " : "") << channelStates_[i]->toString();
  }
  out << "]\nrelayPoolMap:\n{";
  bool first = true;
  for (const auto& [dbid, pool] : relayPoolMap_.entries()) {
    out << (first ? "" : ", ") << dbid << ": " << pool->toString();
    first = false;
  }
  // Each round first closes the brace that the map before it left open; the last one is closed
  // after the loop.
  for (const auto* map : {&relayStateOnMap_, &relayStateOffMap_}) {
    out << "}\n" << (map == &relayStateOnMap_ ? "relayStateOnMap" : "relayStateOffMap") << ":\n{";
    first = true;
    for (const auto& [dbid, relay] : map->entries()) {
      out << (first ? "" : ", ") << dbid << ": " << relay->toString();
      first = false;
    }
  }
  out << "}";
  return out.str();
}
