// The UI worker's one model of the chat spaces, relay pools, relays (online and offline) and
// orchestrators. The start-up snapshot sets the chat spaces; the worker's relay notifications
// rebuild or update the relay side; user actions change it after the worker has. After every
// change of the relay side the registered list notifiers get fresh sorted lists and the
// application state is told.
#pragma once

#include <QCoro/QCoroTask>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/notify/relay_list_notifiers.h"
#include "core/bloc/channel_state_ui.h"
#include "core/bloc/relay_state_ui.h"
#include "core/data/records/orchestrator_data.h"

class ChannelData;
class IsoRelayState;
class IsoSharePkgResult;
class RelayConnectionErrorResult;
class RelayConnectionStateResult;
class RelayData;
class RelayPoolData;

using ChannelStateUIPtr = std::shared_ptr<ChannelStateUI>;
using RelayStateUIPtr = std::shared_ptr<RelayStateUI>;
using RelayPoolUIPtr = std::shared_ptr<RelayPoolUI>;
using OrchestratorPtr = std::shared_ptr<OrchestratorData>;

// A map by dbid that also keeps the order of first insertion.
template <typename V>
class InsertionOrderedMap {
 public:
  V* find(int64_t key) {
    auto it = index_.find(key);
    return it == index_.end() ? nullptr : &entries_[it->second].second;
  }
  const V* find(int64_t key) const {
    auto it = index_.find(key);
    return it == index_.end() ? nullptr : &entries_[it->second].second;
  }
  bool contains(int64_t key) const { return index_.count(key) > 0; }
  void put(int64_t key, V value) {
    if (V* existing = find(key)) {
      *existing = std::move(value);
      return;
    }
    index_[key] = entries_.size();
    entries_.emplace_back(key, std::move(value));
  }
  bool erase(int64_t key) {
    auto it = index_.find(key);
    if (it == index_.end()) return false;
    entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(it->second));
    index_.clear();
    for (size_t i = 0; i < entries_.size(); ++i) index_[entries_[i].first] = i;
    return true;
  }
  void clear() {
    entries_.clear();
    index_.clear();
  }
  size_t size() const { return entries_.size(); }
  const std::vector<std::pair<int64_t, V>>& entries() const { return entries_; }

 private:
  std::vector<std::pair<int64_t, V>> entries_;
  std::map<int64_t, size_t> index_;
};

class ConnectionStateUI {
 public:
  // The process's one instance.
  static ConnectionStateUI& instance();

  // What the model needs of the rest of the UI, set by the application state: the change
  // notice of the whole UI model, the user's relay-alert setting, and the worker's removals.
  std::function<void()> appStateNotify;
  std::function<bool()> showRelayAlerts;
  std::function<QCoro::Task<bool>(int64_t relayDbid)> removeRelayInWorker;
  std::function<QCoro::Task<bool>(int64_t poolDbid)> removeRelayPoolInWorker;

  // For tests: empty maps, no notifiers, no hooks; then `afterReset`.
  void reset();
  // Called at the end of every `reset` and kept across it: the application state sets its
  // hooks again there.
  static inline std::function<void()> afterReset;

  // --- chat spaces ---
  const std::vector<ChannelStateUIPtr>& channelStates() const { return channelStates_; }
  void setChannelStates(std::vector<ChannelStateUIPtr> channels);
  ChannelStateUIPtr getChannelByUuid(const std::string& uuid) const;
  ChannelStateUIPtr getChannelByDbid(int64_t dbid) const;
  ChannelStateUIPtr addChannel(const ChannelData& channel);
  bool deleteChannel(int64_t dbid);

  // --- relays, pools, orchestrators ---
  RelayStateUIPtr getRelayById(int64_t dbid);
  RelayStateUIList relayStates() const;
  RelayStateUIList relayStatesAB() const;
  RelayPoolUIList relayPools() const;
  RelayPoolUIList relayPoolsAB() const;
  OrchestratorList orchestrators() const;
  RelayPoolUIPtr getRelayPool(int64_t dbid);

  // Registers one page's four list notifiers (any may be none) as a set of their own and gives
  // the set's id; every refresh feeds every registered set. Each page removes exactly its own
  // set when it ends, so two open relay pages never silence each other.
  using NotifySetId = uint64_t;
  NotifySetId setAllNotify(RelayABCNotify* relayABC, RelayPoolNotify* relayPool,
                           RelayOnlineNotify* relayOnline, OrchestratorNotify* orchNotify);
  void removeAllNotify(NotifySetId id);
  size_t notifySetCount() const { return notifySets_.size(); }
  void notifyRelayListWidgets();

  void procIsoRelayState(const IsoRelayState& state);
  void procRelayConnectionState(const RelayConnectionStateResult& result);
  void procRelayConnectionError(const RelayConnectionErrorResult& result);
  void procIsoSharePkgResult(const IsoSharePkgResult& result);

  // The relays a new message of the channel would go through now.
  std::set<int64_t> currentSendRouteRelayDbidsForChannel(const ChannelStateUI& channel);

  RelayStateUIPtr addRelayOnly(const RelayData& relay);
  RelayStateUIPtr addRelayToPools(const RelayData& relay, const std::vector<int64_t>& poolDbids);
  RelayStateUIPtr addExistingRelayToPool(int64_t relayDbid, int64_t poolDbid);
  QCoro::Task<bool> removeRelay(int64_t relayDbid);

  void addRelayPool(RelayPoolUIPtr pool);
  void updateRelayPool(const RelayPoolData& pool);
  QCoro::Task<bool> removeRelayPool(int64_t poolDbid);

  void addOrchestrator(const OrchestratorData& orchestrator);
  void updateOrchestrator(const OrchestratorData& orchestrator);
  void removeOrchestrator(int64_t dbid);

  std::string toString() const;

  const InsertionOrderedMap<RelayStateUIPtr>& relayStateOnMap() const { return relayStateOnMap_; }
  const InsertionOrderedMap<RelayStateUIPtr>& relayStateOffMap() const { return relayStateOffMap_; }
  const InsertionOrderedMap<RelayPoolUIPtr>& relayPoolMap() const { return relayPoolMap_; }

 private:
  void fireAppStateNotify();
  bool alertsOn() const { return showRelayAlerts && showRelayAlerts(); }
  void procRelayDisconnect(int64_t dbid, RelayConnectionStatus status);
  void procRelayConnect(const RelayConnectionStateResult& result);
  void moveRelay(int64_t dbid, const RelayStateUIPtr& relay, bool online);
  static void attachChannels(RelayStateUI& relay, const std::vector<ChannelStateUIPtr>& channels);
  void insertChannelMaps(const ChannelStateUIPtr& channel);

  std::vector<ChannelStateUIPtr> channelStates_;
  std::map<int64_t, ChannelStateUIPtr> channelByDbid_;
  std::map<std::string, ChannelStateUIPtr> channelByUuid_;
  InsertionOrderedMap<RelayPoolUIPtr> relayPoolMap_;
  InsertionOrderedMap<RelayStateUIPtr> relayStateOnMap_;
  InsertionOrderedMap<RelayStateUIPtr> relayStateOffMap_;
  InsertionOrderedMap<OrchestratorPtr> orchestratorMap_;
  struct NotifySet {
    NotifySetId id;
    RelayABCNotify* relayABC;
    RelayPoolNotify* relayPool;
    RelayOnlineNotify* relayOnline;
    OrchestratorNotify* orch;
  };
  std::vector<NotifySet> notifySets_;
  NotifySetId lastNotifySetId_ = 0;
};

// The alert text of a connection error's status.
QString relayConnectionErrorText(RelayConnectionStatus status);
