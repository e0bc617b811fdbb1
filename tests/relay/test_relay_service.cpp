/*
 * Plays an in-memory message relay over gRPC for tests: clients register and join channels, sent
 * messages get a number and are queued per recipient, and an open GetMessages stream delivers them
 * while AckMessages clears the queue. Calls normally pass through begin, which counts them, waits
 * out delays and checks access; most unary methods reach it through answer, which then runs their
 * body under the lock. One mutex guards the maps, queues and flags, and a condition variable wakes
 * the streams when a message is kept or they must end. Registration has to come first, since
 * queues and memberships hang on the client id it hands out.
 */
#include "test_relay_service.h"

#include <grpcpp/security/auth_context.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <thread>

namespace vornel_test {
namespace {

using Clock = std::chrono::steady_clock;

// Upper bound on one wait in the GetMessages loop. A client's cancellation does not notify
// changed_, so this is also how long it can go unnoticed by an idle stream.
constexpr auto kStreamPoll = std::chrono::milliseconds(20);
// Lifetime of a share whose request gives zero or negative minutes.
constexpr int32_t kDefaultShareMinutes = 60;

// Copies by length, because a string_ref need not end in a null character and does not own its
// bytes.
std::string text(const grpc::string_ref& ref) { return std::string(ref.data(), ref.size()); }

grpc::Status unknownClient() {
  return grpc::Status(grpc::StatusCode::FAILED_PRECONDITION, "unknown relay client");
}

}  // namespace

TestRelayService::TestRelayService(std::string accessToken, bool mutualTls)
    : accessToken_(std::move(accessToken)), mutualTls_(mutualTls) {}

// Replaces the whole set of overrides. Streams read it while they open, so one that is already
// open keeps the headers it sent.
void TestRelayService::setStreamHeaders(std::map<std::string, std::optional<std::string>> o) {
  std::lock_guard lock(mutex_);
  headerOverrides_ = std::move(o);
}

// Each stream remembers the epoch it opened in and ends once the two differ. A stream opened after
// this call takes the new epoch and is not affected, so there is no flag to reset.
void TestRelayService::endStreams() {
  std::lock_guard lock(mutex_);
  ++streamEpoch_;
  changed_.notify_all();
}

void TestRelayService::setChannelIdLimit(std::optional<int> limit) {
  std::lock_guard lock(mutex_);
  channelIdLimit_ = limit;
}

// Open streams send only numbers above the highest one they have sent, so a sequence at or below
// that keeps new messages off them. Queues are also expected to stay in ascending order, which a
// lower number would break while older messages are kept.
void TestRelayService::setNextSequence(uint64_t sequence) {
  std::lock_guard lock(mutex_);
  nextSequence_ = sequence;
}

// Taken by the next stream that opens for a known client. An empty vector still counts as a
// script: that stream sends nothing at first and skips the retained messages.
void TestRelayService::scriptStream(std::vector<messaging::Message> messages) {
  std::lock_guard lock(mutex_);
  scriptedStream_ = std::move(messages);
}

void TestRelayService::endNextStreamBeforeHeaders() {
  std::lock_guard lock(mutex_);
  endBeforeHeaders_ = true;
}

void TestRelayService::endNextStreamAfterHeaders() {
  std::lock_guard lock(mutex_);
  endAfterHeaders_ = true;
}

// Stays in place for repeated downloads until the same transfer id is set again, and takes
// precedence over an upload with that id.
void TestRelayService::serveAttachment(const std::string& transferId,
                                       std::vector<messaging::AttachmentChunk> chunks,
                                       grpc::Status end) {
  std::lock_guard lock(mutex_);
  served_[transferId] = {std::move(chunks), std::move(end)};
}

std::vector<std::pair<uint32_t, uint64_t>> TestRelayService::acks() const {
  std::lock_guard lock(mutex_);
  return acks_;
}

std::vector<messaging::AttachmentChunk> TestRelayService::uploadedChunks() const {
  std::lock_guard lock(mutex_);
  return uploadedChunks_;
}

// Streams see the flag when they wake and end themselves; this does not wait for them. It also
// cuts short the delays in begin and makes an upload that is still being read fail.
void TestRelayService::stop() {
  std::lock_guard lock(mutex_);
  stopping_ = true;
  changed_.notify_all();
}

void TestRelayService::reopen() {
  std::lock_guard lock(mutex_);
  stopping_ = false;
}

// Numbers run on across clients, in order of client id. With client 1 keeping 4, 5, 6 and having
// asked through 5, and client 2 keeping 5, 7 with nothing asked, 6 becomes 1, 5 becomes 2 and 7
// becomes 3; the next number is 4 and the result is false. Each queue stays ascending, as
// GetMessages and AckMessages need.
bool TestRelayService::startNumberingOver() {
  std::lock_guard lock(mutex_);
  uint64_t next = 1;
  for (auto& [id, client] : clients_) {
    std::deque<messaging::Message> kept;
    for (auto& m : client.retained) {
      if (m.server_seq() <= client.askedAckThrough) continue;
      kept.push_back(std::move(m));
      kept.back().set_server_seq(next++);
    }
    client.retained = std::move(kept);
    // Old acknowledgements refer to the old numbers. Left in place, a mark of 5 would make a
    // second restart drop new messages 1 to 5 that nobody acknowledged.
    client.askedAckThrough = 0;
  }
  nextSequence_ = next;
  return next == 1;
}

void TestRelayService::setFaults(std::shared_ptr<RelayFaultScript> faults) {
  std::lock_guard lock(mutex_);
  faults_ = std::move(faults);
}

// Copies the pointer under the lock and asks the script after releasing it, so setFaults may swap
// the script meanwhile. The mutex is not recursive: calling this with mutex_ held would deadlock,
// which is why methods draw their faults outside the body they give to answer.
bool TestRelayService::faultFires(RelayFault fault) {
  std::shared_ptr<RelayFaultScript> faults;
  {
    std::lock_guard lock(mutex_);
    faults = faults_;
  }
  return faults && faults->fires(fault);
}

// Takes the lock itself, so it must be called without it. Methods call it ahead of begin so that
// the bytes of a refused call are recorded too.
void TestRelayService::noteReceived(const google::protobuf::MessageLite& request) {
  std::lock_guard lock(mutex_);
  received_ += request.SerializeAsString();
}

std::string TestRelayService::receivedBytes() const {
  std::lock_guard lock(mutex_);
  return received_;
}

std::vector<messaging::Message> TestRelayService::acceptedMessages() const {
  std::lock_guard lock(mutex_);
  return accepted_;
}

int TestRelayService::callCount(RelayMethod method) const {
  std::lock_guard lock(mutex_);
  auto it = calls_.find(method);
  return it == calls_.end() ? 0 : it->second;
}

int TestRelayService::totalCalls() const {
  std::lock_guard lock(mutex_);
  int total = 0;
  for (const auto& [method, count] : calls_) total += count;
  return total;
}

std::vector<std::string> TestRelayService::channelIdentifiersSeen() const {
  std::lock_guard lock(mutex_);
  return channelIdentifiersSeen_;
}

std::optional<std::string> TestRelayService::lastAuthorization() const {
  std::lock_guard lock(mutex_);
  return lastAuthorization_;
}

std::optional<std::string> TestRelayService::lastPeerCommonName() const {
  std::lock_guard lock(mutex_);
  return lastPeerCommonName_;
}

std::optional<uint32_t> TestRelayService::relayClientIdOf(const std::string& userUuid) const {
  std::lock_guard lock(mutex_);
  auto it = clientIdsByUser_.find(userUuid);
  if (it == clientIdsByUser_.end()) return std::nullopt;
  return it->second;
}

std::optional<uint32_t> TestRelayService::relayChannelIdOf(const std::string& uuid) const {
  std::lock_guard lock(mutex_);
  auto it = channelIdsByUuid_.find(uuid);
  if (it == channelIdsByUuid_.end()) return std::nullopt;
  return it->second;
}

std::vector<messaging::Message> TestRelayService::retainedFor(uint32_t relayClientId) const {
  std::lock_guard lock(mutex_);
  auto it = clients_.find(relayClientId);
  if (it == clients_.end()) return {};
  return {it->second.retained.begin(), it->second.retained.end()};
}

// An expired share stays in the map but reads as absent, the same rule as in GetChannel.
std::optional<std::string> TestRelayService::sharedPackage(const std::string& uuid) const {
  std::lock_guard lock(mutex_);
  auto it = shares_.find(uuid);
  if (it == shares_.end() || it->second.expires < Clock::now()) return std::nullopt;
  return it->second.data;
}

std::optional<std::vector<messaging::AttachmentChunk>> TestRelayService::attachment(
    const std::string& transferId) const {
  std::lock_guard lock(mutex_);
  auto it = uploads_.find(transferId);
  if (it == uploads_.end()) return std::nullopt;
  return it->second.chunks;
}

// The checks run in a fixed order: cancellation, scripted status, refusal by fault, then the
// access token. A scripted status is therefore returned even to a caller with a wrong token. The
// refusal is set last, so a caller sees it only together with an OK status and has to turn it into
// its own kind of answer.
grpc::Status TestRelayService::begin(RelayMethod method, grpc::ServerContext* context,
                                     std::optional<std::string>& refusal) {
  std::optional<std::string> authorization;
  auto found = context->client_metadata().find("authorization");
  if (found != context->client_metadata().end()) authorization = text(found->second);
  std::optional<std::string> peerName;
  if (auto auth = context->auth_context()) {
    auto names = auth->FindPropertyValues("x509_common_name");
    if (!names.empty()) peerName = text(names.front());
  }
  std::shared_ptr<RelayFaultScript> faults;
  {
    std::lock_guard lock(mutex_);
    ++calls_[method];
    // Overwritten even when this call carried no authorization, whereas the peer name below keeps
    // its last value when a call has no certificate name.
    lastAuthorization_ = authorization;
    if (peerName) lastPeerCommonName_ = peerName;
    for (const auto& [key, value] : context->client_metadata()) {
      received_ += text(key) + "=" + text(value) + "\n";
    }
    faults = faults_;
  }

  // Takes the script entry for this call, if there is one, before waiting, so the entry is used up
  // even if the client cancels during the delay.
  std::optional<MethodScript> scripted = script_.take(method);
  auto delay = scripted ? scripted->delay : std::chrono::milliseconds(0);
  if (faults && faults->fires(RelayFault::delayCall)) delay += faults->delay();
  const auto until = Clock::now() + delay;
  // Waits until the delay has passed and the method is no longer held. It polls in short sleeps
  // without the lock, so other calls go on and both cancellation and stop are noticed.
  while ((Clock::now() < until || script_.held(method)) && !context->IsCancelled()) {
    {
      std::lock_guard lock(mutex_);
      // Stopping ends only the wait; the call still goes through the checks below.
      if (stopping_) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (context->IsCancelled()) return grpc::Status(grpc::StatusCode::CANCELLED, "cancelled");
  if (scripted && scripted->status) return *scripted->status;
  if (faults && faults->fires(RelayFault::refuseCall)) {
    return grpc::Status(grpc::StatusCode::UNAVAILABLE, "relay refused the call");
  }
  // An absent header is an empty optional, which never equals the token, so missing and wrong
  // values are refused alike.
  if (!mutualTls_ && !accessToken_.empty() && authorization != accessToken_) {
    return grpc::Status(grpc::StatusCode::UNAUTHENTICATED, "missing or wrong authorization");
  }
  if (scripted) refusal = scripted->refusal;
  return grpc::Status::OK;
}

// A refusal travels as error text in a response with OK status, while failures from begin come
// back as the gRPC status itself. The body runs with mutex_ held: it may use the Locked helpers,
// but must not call noteReceived or faultFires, which lock again.
template <typename Response, typename Body>
grpc::Status TestRelayService::answer(RelayMethod method, grpc::ServerContext* context,
                                      Response* response, Body body) {
  std::optional<std::string> refusal;
  grpc::Status status = begin(method, context, refusal);
  if (!status.ok()) return status;
  if (refusal) {
    response->set_error(*refusal);
  } else {
    std::lock_guard lock(mutex_);
    body();
  }
  return grpc::Status::OK;
}

// With no token configured every value passes, an empty one included.
bool TestRelayService::tokenMatches(const std::string& token) const {
  return accessToken_.empty() || token == accessToken_;
}

// A channel identifier seen before keeps its relay id, and the counter moves only when a channel
// is really created. Joining again replaces the member's metadata instead of adding a second
// entry. Both channel maps are filled here together, so an id found by identifier always has its
// channel.
uint32_t TestRelayService::joinLocked(uint32_t clientId,
                                      const messaging::ChannelSubscription& subscription) {
  channelIdentifiersSeen_.push_back(subscription.uuid());
  auto [it, added] = channelIdsByUuid_.emplace(subscription.uuid(), nextChannelId_);
  if (added) {
    Channel channel;
    channel.id = nextChannelId_++;
    channel.uuid = subscription.uuid();
    channels_[channel.id] = channel;
  }
  Member& member = channels_[it->second].members[clientId];
  member.user = subscription.user_metadata();
  member.admin = subscription.admin_metadata();
  return it->second;
}

// An unknown recipient is skipped silently. Appending keeps the queue ascending as long as callers
// pass freshly drawn numbers.
void TestRelayService::keepLocked(uint32_t recipient, const messaging::Message& message) {
  auto it = clients_.find(recipient);
  if (it == clients_.end()) return;
  it->second.retained.push_back(message);
  changed_.notify_all();
}

grpc::Status TestRelayService::RegisterClient(grpc::ServerContext* context,
                                              const messaging::RegisterRequest* request,
                                              messaging::RegisterResponse* response) {
  noteReceived(*request);
  std::optional<std::string> refusal;
  grpc::Status status = begin(RelayMethod::RegisterClient, context, refusal);
  if (!status.ok()) return status;
  // A refusal, an empty user identifier and a wrong token all give success=false with an OK
  // status, so the client has to look at the response and not just at the status.
  if (refusal || request->user_uuid().empty() || !tokenMatches(request->auth_token())) {
    response->set_success(false);
    return grpc::Status::OK;
  }
  std::lock_guard lock(mutex_);
  // emplace leaves an existing entry alone, so a user who registers again gets the same id along
  // with the messages still kept under it.
  auto [it, added] = clientIdsByUser_.emplace(request->user_uuid(), nextClientId_);
  if (added) {
    Client client;
    client.id = nextClientId_++;
    client.userUuid = request->user_uuid();
    clients_[client.id] = std::move(client);
  }
  const uint32_t id = it->second;
  response->set_success(true);
  response->set_token("session-" + std::to_string(id));
  response->set_relay_client_id(id);
  if (!request->auth_channel().empty()) channelIdentifiersSeen_.push_back(request->auth_channel());
  for (const auto& subscription : request->channel_subscriptions()) {
    const uint32_t channelId = joinLocked(id, subscription);
    // The limit shortens the answer, not the membership. With a limit of 1 and three subscriptions
    // the client joins all three channels but is told one id.
    if (!channelIdLimit_ || response->channels_size() < *channelIdLimit_) {
      response->add_channels(channelId);
    }
  }
  return grpc::Status::OK;
}

grpc::Status TestRelayService::KnockKnock(grpc::ServerContext* context,
                                          const messaging::KnockKnockRequest* request,
                                          messaging::KnockKnockResponse* response) {
  noteReceived(*request);
  std::optional<std::string> refusal;
  grpc::Status status = begin(RelayMethod::KnockKnock, context, refusal);
  if (!status.ok()) return status;
  const bool ok = !refusal && tokenMatches(request->token());
  response->set_success(ok);
  response->set_message(ok ? "welcome" : refusal.value_or("unknown token"));
  response->set_timestamp(std::chrono::duration_cast<std::chrono::milliseconds>(
                              std::chrono::system_clock::now().time_since_epoch())
                              .count());
  return grpc::Status::OK;
}

// Stores one copy per other member of the channel, and all recipients of a copy see the same
// number. The faults cover three moments: lost before the relay handles it, kept twice, and kept
// with the answer lost.
grpc::Status TestRelayService::SendMessage(grpc::ServerContext* context,
                                           const messaging::Message* request,
                                           messaging::SendResponse* response) {
  noteReceived(*request);
  // A message dropped here does not reach begin, so it is missing from the call counts although
  // its bytes were recorded above.
  if (faultFires(RelayFault::dropMessage)) {
    return grpc::Status(grpc::StatusCode::UNAVAILABLE, "message lost on the way");
  }
  const bool twice = faultFires(RelayFault::duplicateMessage);
  grpc::Status status = answer(RelayMethod::SendMessage, context, response, [&] {
    auto channel = channels_.find(request->to_rly_chan_id());
    if (channel == channels_.end()) {
      response->set_error("unknown channel");
    } else if (!channel->second.members.count(request->from_rly_user_id())) {
      response->set_error("sender is not a member of the channel");
    } else {
      // Recorded once and as it arrived, without a relay number, whatever the duplicate fault does
      // next.
      accepted_.push_back(*request);
      // A duplicate gets a number of its own. If the next number is 7 and the fault fires, every
      // other member is left with the same message as 7 and 8.
      for (int copy = 0; copy < (twice ? 2 : 1); ++copy) {
        messaging::Message kept = *request;
        kept.set_server_seq(nextSequence_++);
        for (const auto& [member, meta] : channel->second.members) {
          if (member != request->from_rly_user_id()) keepLocked(member, kept);
        }
      }
    }
  });
  // Drawn only when the message was really accepted. It stays queued although the sender sees a
  // failure, so a sender that retries puts it there a second time under a new number.
  if (status.ok() && response->error().empty() && faultFires(RelayFault::dropSendReply)) {
    return grpc::Status(grpc::StatusCode::UNAVAILABLE, "answer lost on the way");
  }
  return status;
}

// Queues the message for one named member, rebuilt as an ordinary Message so that GetMessages can
// deliver it from the same queue. It draws from the same numbering as SendMessage but is not added
// to accepted_.
grpc::Status TestRelayService::SendMessageOne(grpc::ServerContext* context,
                                              const messaging::MessageOne* request,
                                              messaging::SendResponse* response) {
  noteReceived(*request);
  return answer(RelayMethod::SendMessageOne, context, response, [&] {
    auto channel = channels_.find(request->to_rly_chan_id());
    if (channel == channels_.end()) {
      response->set_error("unknown channel");
    } else if (!channel->second.members.count(request->from_rly_user_id()) ||
               !channel->second.members.count(request->to_rly_user_id())) {
      response->set_error("sender or recipient is not a member of the channel");
    } else {
      messaging::Message kept;
      kept.set_from_rly_user_id(request->from_rly_user_id());
      kept.set_to_rly_chan_id(request->to_rly_chan_id());
      kept.set_data(request->data());
      kept.set_sender_uuid(request->sender_uuid());
      kept.set_sender_counter(request->sender_counter());
      kept.set_server_seq(nextSequence_++);
      keepLocked(request->to_rly_user_id(), kept);
    }
  });
}

// Opens in one locked step that fixes the generation, the epoch and the headers, then sends the
// headers and loops, copying new messages under the lock and writing them outside it. Sending a
// message does not remove it; that is left to AckMessages, so a client that reconnects without
// acknowledging gets it again.
grpc::Status TestRelayService::GetMessages(grpc::ServerContext* context,
                                           const messaging::GetMessagesRequest* request,
                                           grpc::ServerWriter<messaging::Message>* writer) {
  noteReceived(*request);
  std::optional<std::string> refusal;
  grpc::Status status = begin(RelayMethod::GetMessages, context, refusal);
  if (!status.ok()) return status;
  if (refusal) return grpc::Status(grpc::StatusCode::PERMISSION_DENIED, *refusal);

  const uint32_t clientId = request->rly_user_id();
  uint64_t generation = 0;
  uint64_t epoch = 0;
  uint64_t number = 0;
  std::map<std::string, std::string> headers;
  std::optional<std::vector<messaging::Message>> scripted;
  uint64_t sentThrough = 0;
  bool announced = false;
  {
    std::lock_guard lock(mutex_);
    auto client = clients_.find(clientId);
    if (client == clients_.end()) return unknownClient();
    number = ++streamsOpened_;
    // exchange reads and clears the flag in one step, so a single stream is affected. An unknown
    // client has already been turned away above and does not use it up.
    if (std::exchange(endBeforeHeaders_, false)) {
      noteStreamLocked(number, clientId, "ended before its headers (scripted)");
      return grpc::Status::OK;
    }
    generation = ++client->second.streamGeneration;  // a newer stream replaces an older one
    epoch = streamEpoch_;
    changed_.notify_all();
    const auto& retained = client->second.retained;
    scripted = std::exchange(scriptedStream_, std::nullopt);
    // A scripted replay stands in for the retained messages.
    if (scripted && !retained.empty()) sentThrough = retained.back().server_seq();
    announced = !retained.empty();
    // The queue is ascending, so its last entry has the highest number; an empty queue reports 0.
    const std::string lastSeq = std::to_string(retained.empty() ? 0 : retained.back().server_seq());
    headers["total-count"] = std::to_string(retained.size());
    headers["last-seq"] = lastSeq;
    headers["relay-id"] = std::to_string(clientId);
    // Applied after the computed values so that overrides win; they can also add headers of other
    // names. The stream note below still records the computed values.
    for (const auto& [name, value] : headerOverrides_) {
      if (value) {
        headers[name] = *value;
      } else {
        headers.erase(name);
      }
    }
    noteStreamLocked(
        number, clientId,
        "opened generation=" + std::to_string(generation) + " peer=" + context->peer() +
            " total-count=" + std::to_string(retained.size()) + " last-seq=" + lastSeq);
  }
  for (const auto& [name, value] : headers) context->AddInitialMetadata(name, value);
  // Sends the headers now. Otherwise gRPC would hold them back until the first write, which on an
  // empty queue may be a long time coming.
  writer->SendInitialMetadata();
  // A stream that announced nothing leaves endAfterHeaders_ set for a later one that does.
  if (announced) {
    bool endNow = false;
    {
      std::lock_guard lock(mutex_);
      endNow = std::exchange(endAfterHeaders_, false);
    }
    if (endNow || faultFires(RelayFault::endStreamAfterHeaders)) {
      std::lock_guard lock(mutex_);
      noteStreamLocked(number, clientId, "ended after its headers, before the first message");
      return grpc::Status::OK;
    }
  }

  ++openStreams_;
  std::string end;  // why the stream ends; empty while it runs
  size_t sent = 0;
  // Written outside the lock and without touching sentThrough, so the numbers inside scripted
  // messages have no influence on which live messages follow.
  for (const messaging::Message& m : scripted.value_or(std::vector<messaging::Message>())) {
    if (!writer->Write(m)) {
      end = "a write failed";
      break;
    }
    ++sent;
  }
  while (end.empty() && !context->IsCancelled()) {
    std::vector<messaging::Message> batch;
    {
      std::unique_lock lock(mutex_);
      // The wait has no predicate, so waking early or by timeout is harmless: the state is checked
      // afresh each time. A notification missed while writing costs at most one poll interval.
      changed_.wait_for(lock, kStreamPoll);
      auto client = clients_.find(clientId);
      if (stopping_) {
        end = "the relay stopped";
      } else if (epoch != streamEpoch_) {
        // The epoch differs from the one noted at opening, so endStreams was called since.
        end = "ended with every stream";
      } else if (client == clients_.end()) {
        end = "its client is gone";
      } else if (client->second.streamGeneration != generation) {
        end = "replaced by generation " + std::to_string(client->second.streamGeneration);
      } else {
        for (const messaging::Message& m : client->second.retained) {
          // Copied so that the writes below need no lock; a slow reader then holds up no other
          // call, and an acknowledgement may shrink the queue meanwhile.
          if (m.server_seq() > sentThrough) batch.push_back(m);
        }
      }
      if (!end.empty()) break;
    }
    if (batch.size() > 1 && faultFires(RelayFault::reorderMessages)) {
      std::shared_ptr<RelayFaultScript> faults;
      {
        std::lock_guard lock(mutex_);
        faults = faults_;
      }
      // Shuffles from the back, swapping each place with one at or before it. For three messages,
      // i=2 picks among places 0 to 2 and i=1 among 0 and 1. The pointer is fetched again above
      // and may be null if the faults were removed since the draw.
      for (size_t i = batch.size() - 1; i > 0 && faults; --i) {
        std::swap(batch[i], batch[faults->draw(RelayFault::reorderMessages) % (i + 1)]);
      }
    }
    for (const messaging::Message& m : batch) {
      if (!writer->Write(m)) {
        end = "a write failed";
        break;
      }
      ++sent;
      // After a shuffle the last message written need not have the highest number. For the order
      // 7, 5, 6 the maximum stays 7; taking the latest number would leave 6 and send 7 again.
      sentThrough = std::max(sentThrough, m.server_seq());
    }
    if (!end.empty()) break;
    // Asked only after something was sent. The messages stay retained, so the next stream replays
    // whatever was not acknowledged.
    if (!batch.empty() && faultFires(RelayFault::endStream)) {
      end = "ended by fault after a batch";
      break;
    }
  }
  --openStreams_;
  // Every other way out of the loop sets a reason, so an empty one means the client cancelled.
  if (end.empty()) end = "cancelled by the client";
  std::lock_guard lock(mutex_);
  noteStreamLocked(number, clientId, end + " after " + std::to_string(sent) + " messages");
  return grpc::Status::OK;
}

void TestRelayService::noteStreamLocked(uint64_t number, uint32_t clientId,
                                        const std::string& what) {
  // Wall-clock time (UTC, to the millisecond), to line the notes up with the workers' logs.
  const auto now = std::chrono::system_clock::now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  // The remainder is the part within the current second: 123456 ms gives 456.
  const auto millis =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm utc{};
  // Fills the caller's own struct, unlike gmtime, which shares a static buffer between threads.
  gmtime_r(&seconds, &utc);
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "%02d:%02d:%02d.%03d ", utc.tm_hour, utc.tm_min, utc.tm_sec,
                int(millis));
  streamNotes_.push_back(stamp + std::string("stream ") + std::to_string(number) +
                         " rlyUser=" + std::to_string(clientId) + " " + what);
}

std::vector<std::string> TestRelayService::streamNotes() const {
  std::lock_guard lock(mutex_);
  return streamNotes_;
}

grpc::Status TestRelayService::AckMessages(grpc::ServerContext* context,
                                           const messaging::AckRequest* request,
                                           messaging::AckResponse* response) {
  noteReceived(*request);
  {
    std::lock_guard lock(mutex_);
    // Recorded before begin, so acknowledgements that are later refused or dropped are listed too.
    acks_.emplace_back(request->rly_user_id(), request->last_seq());
  }
  const bool dropped = faultFires(RelayFault::dropAck);
  return answer(RelayMethod::AckMessages, context, response, [&] {
    auto client = clients_.find(request->rly_user_id());
    if (client == clients_.end()) {
      response->set_error("unknown relay client");
      return;
    }
    response->set_success(true);
    // Raised even when the fault drops the acknowledgement, because startNumberingOver relies on
    // what the client asked for, not on what was cleared. The maximum keeps a late, lower
    // acknowledgement from moving it back.
    client->second.askedAckThrough =
        std::max<uint64_t>(client->second.askedAckThrough, request->last_seq());
    // The client is told success, but the messages stay queued and the cleared count stays unset,
    // so its next stream receives them again.
    if (dropped) return;
    auto& retained = client->second.retained;
    uint32_t cleared = 0;
    // Clears from the front, which relies on ascending numbers. With 3, 4, 6 kept and last_seq 4,
    // it removes 3 and 4, reports 2 and leaves 6; repeating the request clears 0.
    while (!retained.empty() && retained.front().server_seq() <= request->last_seq()) {
      retained.pop_front();
      ++cleared;
    }
    response->set_success(true);
    response->set_cleared_count(cleared);
  });
}

grpc::Status TestRelayService::ShareChannel(grpc::ServerContext* context,
                                            const messaging::ShareChannelRequest* request,
                                            messaging::ShareChannelResponse* response) {
  noteReceived(*request);
  return answer(RelayMethod::ShareChannel, context, response, [&] {
    if (request->uuid().empty()) {
      response->set_error("missing share id");
      return;
    }
    const int32_t minutes =
        request->expiration_minutes() > 0 ? request->expiration_minutes() : kDefaultShareMinutes;
    // Sharing under the same id again replaces the package and restarts its time. The steady clock
    // keeps expiry independent of changes to the system time.
    shares_[request->uuid()] = {request->data(), request->options(),
                                Clock::now() + std::chrono::minutes(minutes)};
    response->set_success(true);
  });
}

grpc::Status TestRelayService::GetChannel(grpc::ServerContext* context,
                                          const messaging::GetChannelRequest* request,
                                          messaging::GetChannelResponse* response) {
  noteReceived(*request);
  return answer(RelayMethod::GetChannel, context, response, [&] {
    auto share = shares_.find(request->uuid());
    // Expired and unknown shares get the same answer, so a client cannot tell them apart.
    if (share == shares_.end() || share->second.expires < Clock::now()) {
      response->set_error("channel not found");
    } else {
      response->set_success(true);
      response->set_data(share->second.data);
    }
  });
}

grpc::Status TestRelayService::RemoveChannel(grpc::ServerContext* context,
                                             const messaging::RemoveChannelRequest* request,
                                             messaging::RemoveChannelResponse* response) {
  noteReceived(*request);
  return answer(RelayMethod::RemoveChannel, context, response, [&] {
    // Recorded before the membership check, so identifiers of failed removals are seen too.
    channelIdentifiersSeen_.push_back(request->channel_uuid());
    auto id = channelIdsByUuid_.find(request->channel_uuid());
    // Only the membership goes: the channel keeps its relay id even when empty, and messages
    // already queued for the client stay queued. erase returns 0 for a non-member, which makes a
    // second removal an error.
    if (id == channelIdsByUuid_.end() ||
        !channels_[id->second].members.erase(request->rly_user_id())) {
      response->set_error("not a member of the channel");
    } else {
      response->set_success(true);
    }
  });
}

grpc::Status TestRelayService::RegisterMoreChannels(
    grpc::ServerContext* context, const messaging::RegisterMoreChannelsRequest* request,
    messaging::RegisterMoreChannelsResponse* response) {
  noteReceived(*request);
  return answer(RelayMethod::RegisterMoreChannels, context, response, [&] {
    // Checked before joining, because joinLocked would add a member under any id, and keepLocked
    // would then discard that member's messages.
    if (!clients_.count(request->relay_client_id())) {
      response->set_error("unknown relay client");
      return;
    }
    for (const auto& subscription : request->channel_subscriptions()) {
      const uint32_t channelId = joinLocked(request->relay_client_id(), subscription);
      if (!channelIdLimit_ || response->channel_ids_size() < *channelIdLimit_) {
        response->add_channel_ids(channelId);
      }
    }
    response->set_success(true);
  });
}

grpc::Status TestRelayService::UpdateChannel(grpc::ServerContext* context,
                                             const messaging::UpdateChannelRequest* request,
                                             messaging::UpdateChannelResponse* response) {
  noteReceived(*request);
  return answer(RelayMethod::UpdateChannel, context, response, [&] {
    auto channel = channels_.find(request->channel_id());
    auto member = channel == channels_.end()
                      ? std::map<uint32_t, Member>::iterator()
                      : channel->second.members.find(request->relay_client_id());
    // The channel has to be tested first. Without one, member is a default iterator and there is
    // no member map to compare it with.
    if (channel == channels_.end() || member == channel->second.members.end()) {
      response->set_error("not a member of the channel");
    } else {
      member->second.user = request->user_metadata();
      member->second.admin = request->admin_metadata();
      response->set_success(true);
    }
  });
}

// Reads the stream to its end even after a problem, so uploadedChunks_ lists everything that
// arrived, and gives its verdict afterwards. Nothing goes into uploads_ unless the transfer is
// complete and its uploader belongs to the channel.
grpc::Status TestRelayService::SendAttachment(
    grpc::ServerContext* context, grpc::ServerReader<messaging::AttachmentChunk>* reader,
    messaging::SendResponse* response) {
  std::optional<std::string> refusal;
  grpc::Status status = begin(RelayMethod::SendAttachment, context, refusal);
  if (!status.ok()) return status;

  std::vector<messaging::AttachmentChunk> chunks;
  messaging::AttachmentChunk chunk;
  std::string problem;
  while (reader->Read(&chunk)) {
    noteReceived(chunk);
    {
      std::lock_guard lock(mutex_);
      uploadedChunks_.push_back(chunk);
    }
    // Numbers start at 0 and must equal the count of chunks read so far. If 0 and then 2 arrive,
    // the second is compared with 1 and fails. The first problem found is the one reported.
    if (problem.empty() && chunk.sequence_number() != chunks.size()) {
      problem = "chunk out of order";
    }
    if (problem.empty() && !chunks.empty() &&
        (chunk.transfer_id() != chunks[0].transfer_id() ||
         chunk.total_chunks() != chunks[0].total_chunks())) {
      problem = "chunk of another transfer";
    }
    chunks.push_back(chunk);
  }
  // Read also returns false when the client cancels, so this has to be ruled out before the chunks
  // are judged as a finished upload.
  if (context->IsCancelled()) return grpc::Status(grpc::StatusCode::CANCELLED, "upload cancelled");
  {
    // A relay that stops mid-upload keeps nothing of it, as a relay process that ends would.
    std::lock_guard lock(mutex_);
    if (stopping_) return grpc::Status(grpc::StatusCode::UNAVAILABLE, "relay stopped");
  }
  if (refusal) {
    response->set_error(*refusal);
    return grpc::Status::OK;
  }
  // Must come before the next check, which reads chunks[0]. That check catches a stream that ends
  // early, such as two chunks of a declared three.
  if (problem.empty() && chunks.empty()) problem = "no chunks";
  if (problem.empty() && chunks.size() != chunks[0].total_chunks()) problem = "incomplete upload";
  std::lock_guard lock(mutex_);
  if (problem.empty()) {
    auto channel = channels_.find(chunks[0].to_rly_chan_id());
    if (channel == channels_.end() ||
        !channel->second.members.count(chunks[0].from_rly_user_id())) {
      problem = "uploader is not a member of the channel";
    } else {
      // Copied out before the chunks are moved, since the id lives inside the first of them. A new
      // upload with the same id replaces the stored one.
      const std::string transferId = chunks[0].transfer_id();
      uploads_[transferId] = {channel->first, std::move(chunks)};
    }
  }
  // An empty text reports success, as in the other calls that answer with SendResponse.
  response->set_error(problem);
  return grpc::Status::OK;
}

grpc::Status TestRelayService::GetAttachment(
    grpc::ServerContext* context, const messaging::GetAttachmentRequest* request,
    grpc::ServerWriter<messaging::AttachmentChunk>* writer) {
  noteReceived(*request);
  std::optional<std::string> refusal;
  grpc::Status status = begin(RelayMethod::GetAttachment, context, refusal);
  if (!status.ok()) return status;
  if (refusal) return grpc::Status(grpc::StatusCode::PERMISSION_DENIED, *refusal);
  std::vector<messaging::AttachmentChunk> chunks;
  grpc::Status end = grpc::Status::OK;
  bool serving = false;
  {
    std::lock_guard lock(mutex_);
    // Scripted chunks are served without looking at uploads or membership, so a test can use any
    // transfer id and any final status.
    if (auto it = served_.find(request->transfer_id()); it != served_.end()) {
      chunks = it->second.chunks;
      end = it->second.end;
      serving = true;
    }
  }
  if (!serving) {
    std::lock_guard lock(mutex_);
    auto upload = uploads_.find(request->transfer_id());
    if (upload == uploads_.end()) {
      return grpc::Status(grpc::StatusCode::NOT_FOUND, "unknown transfer");
    }
    // Judged by membership at download time: someone who joined after the upload may fetch it, and
    // someone removed since may not.
    if (!channels_[upload->second.channelId].members.count(request->rly_user_id())) {
      return grpc::Status(grpc::StatusCode::PERMISSION_DENIED, "not a member of the channel");
    }
    chunks = upload->second.chunks;
  }
  for (const messaging::AttachmentChunk& chunk : chunks) {
    // A failed write means the client is no longer receiving, so the remaining chunks are skipped.
    if (!writer->Write(chunk)) break;
  }
  return end;
}

grpc::Status TestRelayService::CancelAttachment(grpc::ServerContext* context,
                                                const messaging::CancelAttachmentRequest* request,
                                                messaging::SendResponse* response) {
  noteReceived(*request);
  return answer(RelayMethod::CancelAttachment, context, response, [&] {
    // Forgets the stored upload, so cancelling twice gives an error the second time. The record in
    // uploadedChunks_ and any scripted chunks stay.
    if (!uploads_.erase(request->transfer_id())) response->set_error("unknown transfer");
  });
}

}  // namespace vornel_test
