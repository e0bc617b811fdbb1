// The live state of one relay pool in the background worker: the pool record (the very object
// of the store's in-memory map), its relays in priority order, the channels it carries and its
// connected flag. Decides which relay or relays carry an outgoing message under each relay mode,
// which relays a send would use now, and which relay serves an attachment; connects its relays
// and follows relays and channels joining and leaving while it runs. Runs on the background
// worker's event loop; nothing here locks.
#pragma once

#include <QCoro/QCoroTask>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/async/task_scope.h"
#include "core/bloc/channel_state.h"
#include "core/bloc/relay_connection_status.h"
#include "core/proc/seams/attachment_transfer_cancel_token.h"
#include "core/proc/seams/attachment_upload_data.h"
#include "core/proc/seams/relay_msg_data.h"
#include "core/proc/seams/send_out_result.h"

class ProcConnStateAbstract;
class ProcMsgAbstract;
class RelayPoolData;
class RelayState;

class RelayPoolState {
 public:
  explicit RelayPoolState(std::shared_ptr<RelayPoolData> relayPoolData);

  // The send rule of the pool's mode. Never throws for a relay that raises: that relay counts
  // as failed and the rule goes on, so the result names only what was really sent.
  QCoro::Task<SendOutResult> sendMsgRelayDetailed(RelayMsgData msg);
  std::set<int64_t> currentSendRouteRelayDbids() const;
  std::shared_ptr<RelayState> selectRelayForAttachment() const;
  // Downloads one transfer through one relay: the preferred relay when it is here and
  // connected, else the mode's attachment relay. Throws "Relay pool not connected", "No
  // connected relays found" or the relay's own download failure (no other relay is tried).
  // `expectedBytes` bounds the download (see RelayState::getAttachmentRPC).
  QCoro::Task<std::vector<vessa::Bytes>> getAttachmentRelay(
      std::string transferId, AttachmentTransferCancelToken cancelToken,
      AttachmentProgress onProgress, std::optional<int64_t> preferredRelayDbid = std::nullopt,
      std::optional<int64_t> expectedBytes = std::nullopt);
  int connectedRelayCount() const;
  void procRelayPoolStatus();
  void updateRelayPoolStatus();
  std::vector<std::shared_ptr<RelayState>> relayStates() const;
  const std::vector<std::shared_ptr<RelayState>>& sortedRelaysByPriority() const { return sorted_; }

  // Takes this pool's channels and relays from the worker's lists. Throws QexWtfException when
  // called twice.
  bool initState(const std::vector<std::shared_ptr<RelayState>>& relays,
                 const std::vector<std::shared_ptr<ChannelState>>& channels);
  // Throws QexWtfException before initState.
  QCoro::Task<bool> connect(ProcMsgAbstract* procMsg, ProcConnStateAbstract* connState,
                            bool connectSequentially = false,
                            std::set<int64_t> preferredRelayDbids = {});
  QCoro::Task<bool> ensureConnectedIfReady(std::set<int64_t> preferredRelayDbids = {});
  std::vector<int64_t> orderedRelayDbidsForConnect(const std::set<int64_t>& preferred) const;
  void prepareConnectContext(ProcMsgAbstract* procMsg, ProcConnStateAbstract* connState);
  bool reconcileLiveMembership(const std::vector<std::shared_ptr<ChannelState>>& channels,
                               const std::vector<std::shared_ptr<RelayState>>& relays);
  void addRelayAndInit(std::shared_ptr<RelayState> relay);
  void addRelayLive(std::shared_ptr<RelayState> relay);
  QCoro::Task<void> removeRelayLive(std::shared_ptr<RelayState> relay);
  void addImportChannelLive(std::shared_ptr<ChannelState> channel);
  QCoro::Task<std::optional<std::string>> addNewChannelLive(std::shared_ptr<ChannelState> channel);
  QCoro::Task<void> ensureChannelsRegistered(std::vector<std::shared_ptr<ChannelState>> channels);
  QCoro::Task<bool> updateChannelLive(std::shared_ptr<ChannelState> channel);
  QCoro::Task<void> removeAdminChannelLive(std::shared_ptr<ChannelState> channel);
  void removeLocalChannelLive(std::shared_ptr<ChannelState> channel);
  // Disconnects every relay in turn; they stay in the pool.
  QCoro::Task<void> close();

  // "RelayPoolState{ isConnected: <flag>, relayPoolData: <record>, relays: <n> }".
  std::string toString() const;
  const std::string& name() const;

  // How one relay downloads a transfer: the chunks in arrival order; throws on failure. The
  // relay's own download unless a test puts another in its place.
  using RelayDownload = std::function<QCoro::Task<std::vector<vessa::Bytes>>(
      RelayState& relay, std::string transferId, AttachmentTransferCancelToken cancelToken,
      AttachmentProgress onProgress, std::optional<int64_t> expectedBytes)>;
  RelayDownload relayDownload;

  bool initialized = false;
  bool isConnected = false;
  bool connectSequentially = false;
  ProcMsgAbstract* procMsg = nullptr;
  ProcConnStateAbstract* connState = nullptr;
  std::shared_ptr<RelayPoolData> relayPoolData;
  std::vector<std::shared_ptr<ChannelState>> channelStates;

 private:
  using RelayWalk = std::function<std::shared_ptr<RelayState>()>;

  void rebuildSortedRelaysByPriority();
  // A lazy walk: each call gives the next relay that is connected when it is reached.
  RelayWalk connectedRelaysByPriority() const;
  std::optional<int64_t> activeRelayDbid() const;
  std::shared_ptr<RelayState> relayByDbid(int64_t dbid) const;
  std::vector<std::shared_ptr<RelayState>> relaysForConnect(
      const std::set<int64_t>& preferred) const;
  void mapPoolChannelsOn(RelayState& relay) const;
  bool belongs(const ChannelState& channel) const;
  bool listsRelay(int64_t dbid) const;

  QCoro::Task<SendOutResult> sendFromOneConnectedRelayForNow(RelayMsgData msg);
  QCoro::Task<SendOutResult> sendMsgMirror(RelayMsgData msg);
  QCoro::Task<SendOutResult> sendWithPriorityFailover(RelayMsgData msg);
  // One attempt; what the relay raises comes back as its error text.
  static QCoro::Task<std::optional<std::string>> attempt(RelayState& relay, RelayMsgData msg);

  bool shouldSkipConnectAttempt(const RelayState& relay, const std::string& label) const;
  QCoro::Task<void> connectSync(std::shared_ptr<RelayState> relay);
  void connectBG(std::shared_ptr<RelayState> relay);
  QCoro::Task<void> connectStep(std::shared_ptr<RelayState> relay);
  void procConnectResult(RelayState& relay, RelayConnectResult result);
  static void dispatchResult(RelayState& relay, RelayConnectResult result,
                             ProcConnStateAbstract* state);

  std::vector<std::shared_ptr<RelayState>> relays_;  // insertion order (the pool map)
  std::vector<std::shared_ptr<RelayState>> sorted_;
  // Last: closed first when the pool goes, so a relay call that ends afterwards never walks
  // or updates the freed pool.
  TaskScope scope_{"RelayPoolState"};
};
