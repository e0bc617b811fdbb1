// The messaging service of the test relay, behaving as a real relay does for what the client
// needs: clients get a stable relay id per user identifier, chat spaces a relay channel id per
// channel identifier; sent messages get a relay-wide sequence and are kept for every other
// member until that member acknowledges them; a GetMessages stream announces what is kept in
// its response headers ("total-count", "last-seq", "relay-id"), replays it, then carries live
// messages. Share packages are kept until they expire; attachments are kept per transfer id.
//
// Tests script it (RelayScript) and look into its state. All methods are thread-safe.
#pragma once

#include <grpcpp/server_context.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/gen/proto/vornel.grpc.pb.h"
#include "relay_fault_script.h"
#include "test_relay_script.h"

namespace vornel_test {

class TestRelayService final : public messaging::MessagingService::Service {
 public:
  // With a non-empty token: RegisterClient and KnockKnock must carry it in their fields, and
  // without client certificates every call must carry it as "authorization" metadata.
  TestRelayService(std::string accessToken, bool mutualTls);

  RelayScript& script() { return script_; }
  // Faults injected by chance on top of the script; none: no faults.
  void setFaults(std::shared_ptr<RelayFaultScript> faults);
  // Overrides of the GetMessages response headers; a header set to none is left out.
  void setStreamHeaders(std::map<std::string, std::optional<std::string>> overrides);
  // Ends every open GetMessages stream normally.
  void endStreams();
  // Answers RegisterClient and RegisterMoreChannels with at most this many channel ids (none:
  // one per subscription, as a relay should).
  void setChannelIdLimit(std::optional<int> limit);
  // The sequence the next stored message gets.
  void setNextSequence(uint64_t sequence);
  // The next GetMessages stream sends exactly these messages, as they stand, right after its
  // headers (in place of the retained ones), then carries live messages as usual.
  void scriptStream(std::vector<messaging::Message> messages);
  // The next GetMessages stream ends normally before its response headers.
  void endNextStreamBeforeHeaders();
  // The next GetMessages stream that announces retained messages ends normally right after
  // its response headers, before the first of them.
  void endNextStreamAfterHeaders();
  // GetAttachment of `transferId` sends these chunks as they stand, then ends with `end`.
  void serveAttachment(const std::string& transferId,
                       std::vector<messaging::AttachmentChunk> chunks,
                       grpc::Status end = grpc::Status::OK);
  // Wakes and ends every stream for good; called by the server before it shuts down.
  void stop();
  // Serves again after `stop`, with everything kept (a relay restarted on its own store).
  void reopen();
  // While stopped: a relay that restarts with its numbering lost. It drops every kept message
  // whose recipient asked to acknowledge it (also when a fault did not apply that) and numbers
  // from 1 again, keeping its clients and channels; a kept message not yet acknowledged (it may
  // not have reached its recipient: dropping it would lose it for good) is kept under a new
  // number from 1 on. Whether nothing was kept.
  bool startNumberingOver();

  int callCount(RelayMethod method) const;
  // Calls of every method together.
  int totalCalls() const;
  // Every channel identifier a client sent: subscriptions, the authenticating channel and
  // removals, in arrival order.
  std::vector<std::string> channelIdentifiersSeen() const;
  // The "authorization" metadata of the last call, none when it had none.
  std::optional<std::string> lastAuthorization() const;
  // The common name of the last client certificate seen, none without one.
  std::optional<std::string> lastPeerCommonName() const;
  std::optional<uint32_t> relayClientIdOf(const std::string& userUuid) const;
  std::optional<uint32_t> relayChannelIdOf(const std::string& channelUuid) const;
  // Messages kept for a client, oldest first.
  std::vector<messaging::Message> retainedFor(uint32_t relayClientId) const;
  std::optional<std::string> sharedPackage(const std::string& uuid) const;
  // The stored chunks of an upload, none when there is no such transfer.
  std::optional<std::vector<messaging::AttachmentChunk>> attachment(
      const std::string& transferId) const;
  // Every AckMessages request as (relay client id, last sequence), in arrival order.
  std::vector<std::pair<uint32_t, uint64_t>> acks() const;
  // Every chunk that any upload sent, in arrival order (cancelled and refused ones too).
  std::vector<messaging::AttachmentChunk> uploadedChunks() const;
  int openStreams() const { return openStreams_.load(); }
  // One line per GetMessages stream opened and ended, in order, each after its UTC time
  // ("stream 3 rlyUser=2 opened generation=2 peer=ipv4:127.0.0.1:40412 total-count=4
  // last-seq=17", "stream 3 rlyUser=2 replaced by generation 3 after 0 messages"): the peer
  // tells connections apart.
  std::vector<std::string> streamNotes() const;
  // Every byte the relay received: each request as it came over the wire and the metadata of
  // each call (what stored messages and shares hold is part of it). Tests search it for what
  // a relay operator must not learn.
  std::string receivedBytes() const;
  // Every message a SendMessage call made the relay keep, in arrival order (once each, also
  // when a fault kept it twice or lost the answer).
  std::vector<messaging::Message> acceptedMessages() const;

  grpc::Status RegisterClient(grpc::ServerContext*, const messaging::RegisterRequest*,
                              messaging::RegisterResponse*) override;
  grpc::Status KnockKnock(grpc::ServerContext*, const messaging::KnockKnockRequest*,
                          messaging::KnockKnockResponse*) override;
  grpc::Status SendMessage(grpc::ServerContext*, const messaging::Message*,
                           messaging::SendResponse*) override;
  grpc::Status SendMessageOne(grpc::ServerContext*, const messaging::MessageOne*,
                              messaging::SendResponse*) override;
  grpc::Status GetMessages(grpc::ServerContext*, const messaging::GetMessagesRequest*,
                           grpc::ServerWriter<messaging::Message>*) override;
  grpc::Status AckMessages(grpc::ServerContext*, const messaging::AckRequest*,
                           messaging::AckResponse*) override;
  grpc::Status ShareChannel(grpc::ServerContext*, const messaging::ShareChannelRequest*,
                            messaging::ShareChannelResponse*) override;
  grpc::Status GetChannel(grpc::ServerContext*, const messaging::GetChannelRequest*,
                          messaging::GetChannelResponse*) override;
  grpc::Status RemoveChannel(grpc::ServerContext*, const messaging::RemoveChannelRequest*,
                             messaging::RemoveChannelResponse*) override;
  grpc::Status RegisterMoreChannels(grpc::ServerContext*,
                                    const messaging::RegisterMoreChannelsRequest*,
                                    messaging::RegisterMoreChannelsResponse*) override;
  grpc::Status UpdateChannel(grpc::ServerContext*, const messaging::UpdateChannelRequest*,
                             messaging::UpdateChannelResponse*) override;
  grpc::Status SendAttachment(grpc::ServerContext*, grpc::ServerReader<messaging::AttachmentChunk>*,
                              messaging::SendResponse*) override;
  grpc::Status GetAttachment(grpc::ServerContext*, const messaging::GetAttachmentRequest*,
                             grpc::ServerWriter<messaging::AttachmentChunk>*) override;
  grpc::Status CancelAttachment(grpc::ServerContext*, const messaging::CancelAttachmentRequest*,
                                messaging::SendResponse*) override;

 private:
  struct Client {
    uint32_t id = 0;
    std::string userUuid;
    std::deque<messaging::Message> retained;
    uint64_t streamGeneration = 0;
    uint64_t askedAckThrough = 0;  // the highest sequence it asked to acknowledge
  };
  struct Member {
    messaging::SomebodyChannelMetadata user;
    messaging::ChannelAdminMetadata admin;
  };
  struct Channel {
    uint32_t id = 0;
    std::string uuid;
    std::map<uint32_t, Member> members;
  };
  struct Share {
    std::string data;
    int32_t options = 0;
    std::chrono::steady_clock::time_point expires;
  };
  struct Upload {
    uint32_t channelId = 0;
    std::vector<messaging::AttachmentChunk> chunks;
  };
  struct Served {
    std::vector<messaging::AttachmentChunk> chunks;
    grpc::Status end;
  };

  // Records the call, applies the script's delay and status and the access check. Sets
  // `refusal` when the script asks for one.
  grpc::Status begin(RelayMethod method, grpc::ServerContext* context,
                     std::optional<std::string>& refusal);
  // A unary call whose refusal is its response's error text: begin, then `body` under the lock.
  template <typename Response, typename Body>
  grpc::Status answer(RelayMethod method, grpc::ServerContext* context, Response* response,
                      Body body);
  bool tokenMatches(const std::string& token) const;
  void noteReceived(const google::protobuf::MessageLite& request);
  bool faultFires(RelayFault fault);
  // Under the lock: the channel for a subscription, created on first use, with the member.
  uint32_t joinLocked(uint32_t clientId, const messaging::ChannelSubscription& subscription);
  void noteStreamLocked(uint64_t number, uint32_t clientId, const std::string& what);
  // Under the lock: keeps a copy for `recipient` and wakes its stream.
  void keepLocked(uint32_t recipient, const messaging::Message& message);

  const std::string accessToken_;
  const bool mutualTls_;
  RelayScript script_;
  std::shared_ptr<RelayFaultScript> faults_;

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::map<RelayMethod, int> calls_;
  std::optional<std::string> lastAuthorization_;
  std::optional<std::string> lastPeerCommonName_;
  std::map<std::string, std::optional<std::string>> headerOverrides_;
  std::optional<int> channelIdLimit_;
  std::vector<std::string> channelIdentifiersSeen_;
  std::map<uint32_t, Client> clients_;
  std::map<std::string, uint32_t> clientIdsByUser_;
  std::map<uint32_t, Channel> channels_;
  std::map<std::string, uint32_t> channelIdsByUuid_;
  std::map<std::string, Share> shares_;
  std::map<std::string, Upload> uploads_;
  std::map<std::string, Served> served_;
  std::optional<std::vector<messaging::Message>> scriptedStream_;
  std::vector<std::pair<uint32_t, uint64_t>> acks_;
  bool endBeforeHeaders_ = false;
  bool endAfterHeaders_ = false;
  std::vector<messaging::AttachmentChunk> uploadedChunks_;
  std::string received_;
  std::vector<messaging::Message> accepted_;
  uint32_t nextClientId_ = 1;
  uint32_t nextChannelId_ = 1;
  uint64_t nextSequence_ = 1;
  uint64_t streamEpoch_ = 0;
  uint64_t streamsOpened_ = 0;
  std::vector<std::string> streamNotes_;
  bool stopping_ = false;
  std::atomic<int> openStreams_{0};
};

}  // namespace vornel_test
