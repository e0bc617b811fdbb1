// The client of one relay's messaging service over one HTTP/2 channel: registration, the
// keep-alive knock, sends, the channel calls, the inbound message stream, and a bounded close.
// Its relay state owns it for the state's whole life and is the only caller of the connection
// operations. Runs on the worker that made it; every duration comes from its `Clock`.
//
// Failures are values: operations answer an error text (or a state) and log under "[GRPC]".
// A call that ends CANCELLED or UNAVAILABLE closes the whole client in the background, which
// reports the close to the relay state (`onClose`).
#pragma once

#include <QCoro/QCoroTask>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/async/clock.h"
#include "core/async/task_scope.h"
#include "core/gen/proto/vornel.grpc.pb.h"
#include "core/relay/cache_msg_data.h"
#include "core/relay/grpc_call.h"
#include "vessa/value.h"

class ChannelData;
class RelayData;
class RelayMsgData;
class RelayState;

enum class GrpcState {
  none,                   // never registered
  connecting,             // RegisterClient runs
  registered,             // the relay accepted the registration
  disconnected,           // closed; the channel was shut down
  reconnect,              // the message stream ended or failed; the channel stays
  error_register_client,  // the relay refused the registration
  error_timeout,          // the registration failed with a gRPC status
  error_exception,        // the registration failed in any other way
};
// "GrpcState.registered".
std::string grpcStateText(GrpcState state);

enum class KnockKnockStatus { success, failed_timeout, failed_auth };

// A relay's push-token status. Proto3 keeps an unknown enum number as it came; anything
// outside the known values reads as FCM_NONE.
messaging::FcmTokenStatus readFcmStatus(const messaging::RegisterResponse& response);

class GrpcService {
 public:
  static constexpr std::chrono::seconds kCallDeadline{5};
  static constexpr std::chrono::seconds kKnockPeriod{30};
  static constexpr std::chrono::seconds kConnectTimeout{5};
  static constexpr std::chrono::seconds kIdleTimeout{300};
  static constexpr std::chrono::minutes kMaxConnectionAge{50};
  static constexpr std::chrono::seconds kKeepAliveTime{30};
  static constexpr std::chrono::seconds kKeepAliveTimeout{10};
  static constexpr std::chrono::seconds kCloseBound{10};
  static constexpr std::chrono::seconds kCloseInternalBound{12};
  static constexpr std::chrono::seconds kStreamCancelBound{2};
  static constexpr std::chrono::seconds kShutdownBound{3};
  static constexpr std::chrono::seconds kTerminateBound{2};
  static constexpr std::chrono::milliseconds kDrainBound{200};
  static constexpr std::chrono::milliseconds kDrainStep{10};
  static constexpr std::chrono::milliseconds kDrainQuiet{50};
  // What a task of a closed client fails with: "The relay client is closed".
  static constexpr const char* kOwnerName = "The relay client";

  // Builds the channel and stub at once (the channel connects on its first call). The knock
  // period is a parameter so that tests can shorten it.
  explicit GrpcService(RelayState& relayState, Clock& clock = Clock::system(),
                       std::chrono::milliseconds knockPeriod = kKnockPeriod);
  ~GrpcService();
  GrpcService(const GrpcService&) = delete;
  GrpcService& operator=(const GrpcService&) = delete;

  using RegisterOutcome = std::pair<GrpcState, std::optional<messaging::RegisterResponse>>;
  QCoro::Task<RegisterOutcome> registerClient();
  QCoro::Task<KnockKnockStatus> knockKnock();
  // Error text, or none when the relay took the message. `msg` carries the relay's ids.
  QCoro::Task<std::optional<std::string>> sendMessage(const RelayMsgData& msg);
  // (relay channel ids in the order of `channels`, error text or none).
  QCoro::Task<std::pair<std::vector<int64_t>, std::optional<std::string>>> registerMoreChannels(
      std::vector<std::shared_ptr<ChannelData>> channels);
  QCoro::Task<std::optional<std::string>> updateChannel(int64_t relayChanId,
                                                        std::shared_ptr<ChannelData> channel);
  QCoro::Task<std::optional<std::string>> removeChannel(std::string channelUuid);
  // Work on a client that never registered. (error text or none, data or none).
  QCoro::Task<std::pair<std::optional<std::string>, std::optional<vessa::Bytes>>> getChannel(
      std::string shareUuid);
  QCoro::Task<std::optional<std::string>> shareChannel(std::string shareUuid, vessa::Bytes data,
                                                       int options, int lifetimeMinutes);
  // The next registration builds a new channel from the relay record (its endpoint or TLS
  // material changed); a registration under way and a live connection keep theirs.
  void renewChannel() { renewChannel_ = true; }
  // Ends within its bound, also with calls in flight.
  QCoro::Task<void> close();
  // close, bounded, then `onClose`.
  QCoro::Task<void> closeInternal();

  // One upload chunk at a time; none after the last. Each next chunk is asked for while the
  // call sends the one before, so making it (reading it from disk) costs the upload no time.
  using AttachmentChunkSource = std::function<std::optional<messaging::AttachmentChunk>()>;
  // Called with each chunk just before it is handed to the call (progress counts it then);
  // throws GrpcStatusError to end the upload with that status before it goes (the user's
  // cancel).
  using AttachmentWriteCheck = std::function<void(const messaging::AttachmentChunk&)>;
  // One second for every started tenth of a mebibyte, plus 30 s.
  static std::chrono::seconds uploadDeadline(int64_t totalBytes);
  // Error text, or none when the relay accepted the upload.
  QCoro::Task<std::optional<std::string>> sendAttachment(AttachmentChunkSource chunks,
                                                         AttachmentWriteCheck beforeWrite,
                                                         int64_t totalBytes);
  // The download stream, without deadline. Throws GrpcStatusError UNAVAILABLE "Not connected"
  // when not connected. The error reaction never runs for downloads.
  std::shared_ptr<GrpcServerStream<messaging::AttachmentChunk>> getAttachment(
      const std::string& transferId);
  // Error text, or none when the relay dropped the transfer.
  QCoro::Task<std::optional<std::string>> cancelAttachment(std::string transferId);

  // Opens the inbound stream with the relay state's handlers.
  void createMessageStream(std::function<void()> closeHandler,
                           std::function<void(int64_t)> totalCountHandler,
                           std::function<void(const messaging::Message&)> messageHandler);

  // Sends the pending replay acknowledgement when there is one and the client is registered:
  // (relay number, sequence) once the relay confirmed it, else none (it stays pending).
  // Throws GrpcStatusError when the call fails.
  QCoro::Task<std::optional<std::pair<int64_t, int64_t>>> ackPendingReplayIfAny();
  // Acknowledges everything through `sequence`; true when the relay confirmed. False without
  // a call for ids or sequences below 1 or while not registered. Throws GrpcStatusError when
  // the call fails.
  QCoro::Task<bool> ackReplayThrough(int64_t relayUserId, int64_t sequence);

  const CacheMsgData& cacheMsgData() const { return cacheMsgData_; }
  // Whether the last message of the stream was part of the replay.
  bool lastMsgCached() const { return lastMsgCached_; }
  GrpcState grpcState() const { return grpcState_; }
  bool connectedFlag() const { return connectedFlag_; }
  const std::string& lastError() const { return lastError_; }
  bool knockTimerRunning() const { return knockTimer_ != nullptr; }
  bool hasMessageSubscription() const { return messageSubscription_ != nullptr; }
  // How many message streams this client opened; the number of the newest one.
  uint64_t streamGeneration() const { return streamGeneration_; }
  // host:port.
  std::string relayEndpoint() const;
  // "tls=<mode> ca=<b> serverCert=<b> clientCert=<b> clientKey=<b> relayId=<id> orchState=<s>".
  std::string relayTlsSummary() const;

  std::function<void(const messaging::Message&)> onMessage;
  std::function<void()> onClose;
  std::function<void(int64_t)> onTotalCount;
  // The headers of each stream: its "total-count" and "last-seq" as read.
  std::function<void(int64_t totalCount, int64_t lastSeq)> onHeaders;

 private:
  // Builds channel and stub from the relay record; an address or TLS material that cannot be
  // used leaves no channel and the reason in `channelError_`.
  void createChannel();
  GrpcCallOptions callOptions(std::optional<std::chrono::milliseconds> deadline) const;
  const RelayData& relay() const;
  // The relay's reaction to a failed call's status code.
  void handleGrpcError(grpc::StatusCode code);
  void startCloseInBackground();
  template <typename Request, typename Response>
  using UnaryMethod = void (messaging::MessagingService::StubInterface::async_interface::*)(
      grpc::ClientContext*, const Request*, Response*, std::function<void(grpc::Status)>);
  // One call of the stub with the 5 s deadline.
  template <typename Response, typename Request>
  QCoro::Task<GrpcReply<Response>> unary(UnaryMethod<Request, Response> method, Request request);
  // A channel call's failure text: for a gRPC status "<failureText>: <code name>" (after the
  // error reaction), for a refusal the relay's own text; none when the relay accepted.
  template <typename Response>
  std::optional<std::string> channelCallError(const GrpcReply<Response>& reply,
                                              const std::string& call,
                                              const std::string& failureText);
  void startKnockTimer();
  void stopKnockTimer();
  void scheduleKnock();
  QCoro::Task<void> knockTick();
  QCoro::Task<void> closeWithTimeout(std::shared_ptr<GrpcCallSet> calls);
  QCoro::Task<void> drainStreamBeforeClose();
  QCoro::Task<void> runMessageStream(std::shared_ptr<GrpcServerStream<messaging::Message>> stream,
                                     uint64_t generation);
  // "#<stream number> relay=<name> relayDbid=<dbid> rlyUser=<relay's number for this client>":
  // what tells the streams of several workers and relays apart in a shared log.
  std::string streamTag(uint64_t generation) const;
  void procMetadata(const std::multimap<std::string, std::string>& headers, uint64_t generation);
  void procMessage(const messaging::Message& message);
  QCoro::Task<bool> ackMessages(int64_t relayId, int64_t sequence);
  void failInitialSync(const std::string& reason);
  void clearConnState();
  QCoro::Task<void> terminateChannel(std::shared_ptr<GrpcCallSet> calls,
                                     const std::string& timeoutLog);

  RelayState& relayState_;
  Clock& clock_;
  std::chrono::milliseconds knockPeriod_;
  // Tells callbacks that arrive after the client is gone to drop their event.
  std::shared_ptr<int> lifetime_ = std::make_shared<int>(0);
  // The close steps that wait on timers; closed first when the client goes.
  TaskScope scope_{kOwnerName};

  std::shared_ptr<GrpcServerStream<messaging::Message>> messageSubscription_;
  std::unique_ptr<TimerHandle> knockTimer_;
  uint64_t knockGeneration_ = 0;
  uint64_t streamGeneration_ = 0;
  bool initialSyncHandled_ = false;
  std::shared_ptr<grpc::Channel> client_;
  std::unique_ptr<messaging::MessagingService::Stub> stub_;
  std::shared_ptr<GrpcCallSet> calls_;
  std::string channelError_;
  GrpcState grpcState_ = GrpcState::none;
  bool connectedFlag_ = false;
  bool closing_ = false;  // a close runs
  bool renewChannel_ = false;
  std::optional<std::chrono::milliseconds> lastMsgReceivedAt_;
  CacheMsgData cacheMsgData_;
  bool lastMsgCached_ = false;
  std::string lastError_;
};
