// The connection state of the background worker: one live state for every channel, relay pool
// and relay of the user, built from the store's in-memory records (the very objects of its
// maps, so a change made here is a change of the store's records). It connects the pools,
// follows relays coming online, going offline and failing, hands the queued outgoing messages
// of a relay's channels to the message engine when the relay comes online, and is the network
// side of the engine: sends, routes, attachment downloads and replay acknowledgements.
// Everything runs on the background worker's event loop; nothing here locks.
#pragma once

#include <QCoro/QCoroTask>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/async/clock.h"
#include "core/async/task_scope.h"
#include "core/bloc/channel_state.h"
#include "core/proc/seams/network_send_abstract.h"
#include "core/proc/seams/proc_conn_state_abstract.h"

class MyVessa;
class ProcConnAbstract;
class ProcMsgAbstract;
class RelayPoolState;
class RelayState;
class UISendAbstract;

class ConnState : public NetworkSendAbstract, public ProcConnStateAbstract {
 public:
  // How long closing every pool may take before the close goes on without them.
  static constexpr std::chrono::seconds kCloseAllRelaysBound{12};

  // Builds the states from the store's maps, repairing (and storing) stale priority lists.
  // The store and the clock outlive the connection state.
  static QCoro::Task<std::unique_ptr<ConnState>> initFromStorage(MyVessa& store,
                                                                 Clock& clock = Clock::system());
  ~ConnState() override;
  ConnState(const ConnState&) = delete;
  ConnState& operator=(const ConnState&) = delete;

  // Binds the reconnect loop, the message engine and the UI bridge (all outlive this object),
  // then starts connecting every pool in the background.
  void init2(ProcConnAbstract* procConn, ProcMsgAbstract* procMsg, UISendAbstract* uiSend);
  QCoro::Task<void> connectAllRelayPools(bool connectSequentially = false,
                                         std::set<int64_t> preferredRelayDbids = {});
  std::vector<int64_t> lastConnectAttemptPlan() const { return lastConnectAttemptPlan_; }

  // ---- relay events (never throw); an event of a relay this state no longer holds (removed
  // while it connected) is dropped: nothing stored or reported, and a relay that connected is
  // closed again ----
  QCoro::Task<void> procRelayOnline(RelayState& relay) override;
  QCoro::Task<void> procRelayOffline(RelayState& relay, bool reconnect = true) override;
  QCoro::Task<void> procRelayError(RelayState& relay) override;
  void requestFcmTokenRefresh(int64_t relayDbid) override;
  // Takes the relay out of the reconnect loop (disconnected, switched off or removed).
  void cancelReconnect(RelayState& relay);
  // Set before the data is erased and never cleared: every connect attempt (pools, the
  // reconnect loop, a relay's own) checks it, so nothing reconnects into the wiped folder.
  void beginShutdown() { *shuttingDown_ = true; }
  bool isShuttingDown() const override { return *shuttingDown_; }
  std::shared_ptr<const bool> shutdownFlag() const override { return shuttingDown_; }
  std::weak_ptr<const void> lifetime() const override { return lifetime_; }

  // ---- the network side of the message engine ----
  QCoro::Task<SendOutResult> sendOutDetailed(RelayMsgData msg) override;
  QCoro::Task<bool> sendOut(RelayMsgData msg) override;
  std::set<int64_t> getRouteRelayDbidsForChannel(int64_t channelDbid) override;
  QCoro::Task<std::vector<vessa::Bytes>> getAttachmentChunks(
      int64_t channelDbid, std::string transferId, AttachmentTransferCancelToken cancelToken,
      AttachmentProgress onProgress, std::optional<int64_t> preferredRelayDbid,
      std::optional<int64_t> expectedBytes = std::nullopt) override;

  // ---- replay acknowledgement across relays (an error of one relay is logged; the others
  // are still handled) ----
  using AckPairs = std::vector<std::pair<int64_t, int64_t>>;  // (relay dbid, sequence)
  // Each relay's deferred acknowledgement, in list order: the pairs the relays confirmed.
  QCoro::Task<AckPairs> ackPendingReplayIfAny();
  // Acknowledges each relay through its boundary; unknown relay dbids are skipped.
  QCoro::Task<AckPairs> ackReplayThroughBoundaries(std::map<int64_t, int64_t> boundaries);

  // ---- membership ----
  QCoro::Task<void> addRelay(std::shared_ptr<RelayState> relay);
  // The relay stays in its pools: the caller removes it there.
  QCoro::Task<void> delRelay(int64_t relayDbid);
  void addRelayPool(std::shared_ptr<RelayPoolState> pool);
  // Every entry whose record has this dbid leaves the list, and the map entry goes.
  void delRelayPool(int64_t poolDbid);
  void addChannel(std::shared_ptr<ChannelState> channel);
  // Drops every state of the channel from the lists; its pool and relays are not touched.
  void delChannel(int64_t channelDbid);
  // Puts the state in the place of the one with the same channel dbid (same list position,
  // same map key); false when there is none.
  bool replaceChannel(std::shared_ptr<ChannelState> channel);

  // Clears the online set and closes every pool at once; returns when they are closed or
  // after kCloseAllRelaysBound, whichever comes first. The states stay.
  QCoro::Task<void> closeAllRelays();

  // "ConnState{ relays: <n>, channels: <n> }".
  std::string toString() const;
  static std::string channelStateText(const ChannelState& channel);

  bool initialized() const { return initialized_; }
  const std::set<int64_t>& onlineRelayDbids() const { return onlineRelayDbids_; }
  const std::vector<std::shared_ptr<ChannelState>>& channels() const { return channels_; }
  const std::vector<std::shared_ptr<RelayPoolState>>& relayPools() const { return relayPools_; }
  const std::vector<std::shared_ptr<RelayState>>& relays() const { return relays_; }
  std::shared_ptr<ChannelState> channelState(int64_t channelDbid) const;
  std::shared_ptr<RelayPoolState> relayPoolState(int64_t poolDbid) const;
  std::shared_ptr<RelayState> relayState(int64_t relayDbid) const;

 private:
  ConnState(MyVessa& store, Clock& clock);

  QCoro::Task<void> initAllConnectionState();
  std::vector<std::shared_ptr<RelayPoolState>> orderedRelayPoolsForConnect(
      const std::set<int64_t>& preferred) const;
  // Recomputes the connected flag of every pool that holds the relay.
  void procRelayConn(const RelayState& relay);
  // Logs the relay as gone ("offline" / "error"), drops it from the online set, updates its
  // pools.
  void markRelayDown(const RelayState& relay, const char* what);
  // Hands the queued outgoing messages of the relay's channels to the message engine.
  void relayOnlineSendMsgOutCache(int64_t relayDbid);
  QCoro::Task<void> reportRelay(RelayState& relay);
  // Whether the relay is the one this state holds under its dbid; logs the dropped event when
  // not.
  bool holds(const RelayState& relay, const char* event) const;

  MyVessa& store_;
  Clock& clock_;
  bool initialized_ = false;
  std::shared_ptr<bool> shuttingDown_ = std::make_shared<bool>(false);
  // Held by nothing else, so it expires with this object.
  std::shared_ptr<char> lifetime_ = std::make_shared<char>(0);
  std::set<int64_t> onlineRelayDbids_;
  std::vector<int64_t> lastConnectAttemptPlan_;
  std::vector<std::shared_ptr<ChannelState>> channels_;
  std::vector<std::shared_ptr<RelayPoolState>> relayPools_;
  std::vector<std::shared_ptr<RelayState>> relays_;
  std::map<int64_t, std::shared_ptr<ChannelState>> channelStateMap_;
  std::map<int64_t, std::shared_ptr<RelayPoolState>> relayPoolStateMap_;
  std::map<int64_t, std::shared_ptr<RelayState>> relayStateMap_;
  ProcMsgAbstract* procMsg_ = nullptr;
  ProcConnAbstract* procConn_ = nullptr;
  UISendAbstract* uiSend_ = nullptr;
  TaskScope scope_{"ConnState"};
};
