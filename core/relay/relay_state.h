// The live connection of the background worker to one relay: the relay's record, the channels
// it carries for this installation, the two-way map between local channel dbids and the
// relay's channel ids, the relay's number for this client, the status shown to the user, and
// its messaging client `rpc`. Runs the connect sequence, reports a lost connection to the
// connection state, routes inbound messages to the message engine, and carries the per-relay
// sends and channel changes. Everything runs on the owning worker; nothing here locks.
#pragma once

#include <QCoro/QCoroTask>
#include <chrono>
#include <coroutine>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/async/clock.h"
#include "core/bloc/channel_state.h"
#include "core/bloc/relay_connection_status.h"
#include "core/gen/proto/vornel.pb.h"
#include "core/proc/seams/attachment_upload_data.h"
#include "core/proc/seams/relay_msg_data.h"
#include "core/relay/grpc_service.h"

class ChannelData;
class ProcConnStateAbstract;
class ProcMsgAbstract;
class RelayData;

class RelayState : public std::enable_shared_from_this<RelayState> {
 public:
  // Disconnected (reserved for a reserved orchestrator relay); the client is made last.
  explicit RelayState(std::shared_ptr<RelayData> relayData, Clock& clock = Clock::system(),
                      std::chrono::milliseconds knockPeriod = GrpcService::kKnockPeriod);
  ~RelayState();
  RelayState(const RelayState&) = delete;
  RelayState& operator=(const RelayState&) = delete;

  // Joins a running attempt; else runs `reconnect`. Both seams are kept for later reports.
  QCoro::Task<RelayConnectResult> connect(ProcMsgAbstract* procMsg,
                                          ProcConnStateAbstract* connState);
  // One attempt, without joining (the reconnect loop calls it directly). The client takes one
  // registration at a time: an attempt that finds an earlier one still waiting for the relay's
  // answer (one a disconnect overtook) waits for it to end, then registers anew.
  QCoro::Task<RelayConnectResult> reconnect();
  // Never reports the relay offline. An attempt under way when it is called is overtaken: it
  // opens nothing (a registration answered later is closed again), see `overtaken`.
  QCoro::Task<void> disconnect();
  // Its owner (the connection state) is going: the seams to it and its engine are cut, and an
  // attempt under way is overtaken as by a disconnect, so it opens no stream nobody would read
  // and closes a registration answered later.
  void abandon();
  // How many disconnects were asked for: read before an attempt, handed to `overtaken` after.
  uint64_t disconnectCount() const { return disconnects_; }
  // Whether a disconnect came since `disconnectsBefore` and left the relay unconnected: the
  // attempt's outcome is then not the relay's, and nobody reports or retries it. Logs so.
  bool overtaken(uint64_t disconnectsBefore, const std::string& by) const;
  // Empty while connected; else the relay state's own error, else the client's.
  std::string lastError() const;
  std::string authChannelUuid() const;

  // Fills in this relay's ids and sends. Throws RelayMsgDataError when this relay has no
  // relay user id or the channel no relay channel id here.
  QCoro::Task<std::optional<std::string>> sendMsgRPC(RelayMsgData msg);
  QCoro::Task<std::optional<std::string>> registerMoreChannelsLive(
      std::vector<std::shared_ptr<ChannelData>> channels);
  QCoro::Task<std::optional<std::string>> addChannelToRelayServerLive(
      std::shared_ptr<ChannelState> channel);
  QCoro::Task<std::optional<std::string>> removeChannelFromRelayServerLive(
      std::shared_ptr<ChannelState> channel);
  QCoro::Task<std::optional<std::string>> updateChannelOnRelay(
      std::shared_ptr<ChannelState> channel);
  void removeChannelRoutingMappings(int64_t channelDbid);
  // An upload on this relay with its ids filled in: error text, or none when the relay
  // accepted it. A set cancel token ends it before its next chunk ("Upload gRPC error:
  // CANCELLED", which closes the client as every cancelled call does). The relay knows the
  // transfer by its relay transfer name (relay_channel_name.h), never by its id; an upload
  // larger than `kMaxAttachmentUploadBytes` is refused before anything is sent. Pass the
  // upload moved: a copy would hold its chunks twice.
  QCoro::Task<std::optional<std::string>> sendAttachmentRPC(AttachmentUploadData upload);
  // The wire announces an upload's total in 32 bits.
  static constexpr int64_t kMaxAttachmentUploadBytes = 0xFFFFFFFFLL;
  // The chunks of a download, in order. `expectedBytes` is the transfer's encrypted total
  // (the sum of its files' encrypted sizes); none when the metadata lacks one, which bounds
  // the download by `kAttachmentDownloadCeilingBytes`. Throws GrpcStatusError: the relay's
  // failure unchanged, CANCELLED when the token was set, OUT_OF_RANGE once more bytes arrive
  // than expected, DATA_LOSS for a chunk out of order or a stream that ends before its last
  // chunk. Nothing partial is returned.
  QCoro::Task<std::vector<vessa::Bytes>> getAttachmentRPC(
      std::string transferId, AttachmentTransferCancelToken cancelToken,
      AttachmentProgress onProgress, std::optional<int64_t> expectedBytes = std::nullopt);
  QCoro::Task<std::optional<std::string>> cancelAttachmentRPC(std::string transferId);
  // The largest attachment set the app sends (10 files of at most 100 MiB) plus, per file, an
  // allowance well above the cipher chain's nonces, tags and padding.
  static constexpr int64_t kAttachmentDownloadCeilingBytes = 10 * (100 * 1024 * 1024 + 1024 * 1024);

  // Knocks without touching the status (the add-relay screen's connection test).
  QCoro::Task<RelayConnectionStatus> testConnection();

  // The channels this relay carries, in insertion order; kept by the pool state.
  std::vector<std::shared_ptr<ChannelState>> channelStates() const;
  std::shared_ptr<ChannelState> channelStateByUuid(const std::string& uuid) const;
  std::shared_ptr<ChannelState> channelStateByDbid(int64_t dbid) const;
  void addChannelState(std::shared_ptr<ChannelState> channel);
  void removeChannelState(const std::string& uuid);

  // Sends the client's pending replay acknowledgement: (relay dbid, sequence) once the relay
  // confirmed it, else none. Throws GrpcStatusError when the call fails.
  QCoro::Task<std::optional<std::pair<int64_t, int64_t>>> ackPendingReplayIfAny();
  // Acknowledges through `sequence` under this relay's number for the client; false before
  // registration. `sequence` must be one the relay gave, never a local stand-in. Throws
  // GrpcStatusError when the call fails.
  QCoro::Task<bool> ackReplayThrough(int64_t sequence);

  // The client's handlers.
  void streamCloseCallback();
  void totalMsgCallback(int64_t count);
  void streamMsgCallback(const messaging::Message& message);

  // "RelayState{ relayUserID: <id>, <dbid>, <name>, <toStringAll>, channels: <n>}".
  std::string toString() const;
  int64_t dbid() const;
  const std::string& name() const;
  std::string endpoint() const;
  bool isReservedOrchRelay() const;
  Clock& clock() const { return clock_; }

  int reconnectPasses = 0;
  std::shared_ptr<RelayData> relayData;
  std::unique_ptr<GrpcService> rpc;
  int64_t relayUserID = -1;
  std::map<int64_t, int64_t> dbidToRelayChanId;
  std::map<int64_t, int64_t> relayChanIdToDbid;
  int connectAttempts = 0;
  ProcMsgAbstract* procMsg = nullptr;
  ProcConnStateAbstract* connState = nullptr;
  RelayConnectionStatus status = RelayConnectionStatus::disconnected;
  std::optional<std::chrono::milliseconds> connectedAt;  // steady time
  int64_t highestRelaySeq = 0;
  int64_t missingSeqCount = 0;
  std::string relayError;
  std::vector<std::string> channelUuids;

 private:
  // One running connect attempt that later callers join.
  struct ConnectFlight {
    std::optional<RelayConnectResult> result;
    std::vector<std::coroutine_handle<>> waiters;
  };
  struct FlightAwaiter {
    ConnectFlight* flight;
    bool await_ready() const noexcept { return flight->result.has_value(); }
    void await_suspend(std::coroutine_handle<> h) { flight->waiters.push_back(h); }
    void await_resume() const noexcept {}
  };

  // The message's relay sequence, or the next local stand-in when it came without one (set
  // in `local`); none when no stand-in is left above the highest sequence seen.
  std::optional<int64_t> resolveRelaySequence(const messaging::Message& message, bool& local);
  // Whether the checks let a connect attempt go on; sets status and error when not.
  bool connectChecks();
  bool shuttingDown() const;
  RelayConnectionStatus processGrpcState(GrpcState state) const;
  void processResponse(const messaging::RegisterResponse& response);
  static RelayConnectResult convertStatusToConnectResult(RelayConnectionStatus status);
  // `disconnectsBefore`: the count when the attempt was asked for.
  QCoro::Task<RelayConnectResult> runConnect(uint64_t disconnectsBefore);
  // Ends the flight with `result` and resumes the callers that joined it.
  static void land(ConnectFlight& flight, RelayConnectResult result);
  // Pairs a channel dbid with its relay channel id both ways.
  void mapChannel(int64_t dbid, int64_t relayChanId);

  Clock& clock_;
  // The attempt that `connect` callers join; a disconnect lets it go.
  std::shared_ptr<ConnectFlight> connectFuture_;
  // The attempt that runs, kept until it has ended also when a disconnect overtook it: its
  // registration may still be waiting for the relay's answer.
  std::shared_ptr<ConnectFlight> attempt_;
  bool disconnectRunning_ = false;
  // Counts `disconnect` and `abandon` calls, so an attempt can tell that one came while it
  // waited.
  uint64_t disconnects_ = 0;
  // The count when the relay last connected: a disconnect since then was asked for.
  uint64_t disconnectsAtConnect_ = 0;
  std::vector<std::shared_ptr<ChannelState>> channelStatesByUuid_;  // insertion order
  std::map<int64_t, std::shared_ptr<ChannelState>> channelStatesByDbid_;
};
