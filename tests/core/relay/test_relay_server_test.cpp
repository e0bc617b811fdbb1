// The test relay behaves as a relay does for what the client needs; other networking tests
// rely on it.
#include "relay/test_relay_server.h"

#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <grpcpp/create_channel.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

#include "core/gen/proto/vornel.grpc.pb.h"

namespace {

using ::testing::ElementsAre;
using vornel_test::MethodScript;
using vornel_test::RelayMethod;
using vornel_test::TestRelayOptions;
using vornel_test::TestRelayServer;
using namespace std::chrono_literals;

// The same value goes into the relay's options, the authorization metadata and the token fields of
// the requests, so a default Client is let in and a test gets a refusal only by passing another
// token.
constexpr const char* kToken = "relay-token";

// Makes blocking calls over its own channel to one relay, with a new ClientContext for each call
// because gRPC does not allow a context to be reused. A failed status in registerFor and ack is
// reported by EXPECT and the test goes on; send and knock hand the outcome back, so tests that
// provoke failures use those.
class Client {
 public:
  explicit Client(TestRelayServer& server, std::string token = kToken)
      : stub_(messaging::MessagingService::NewStub(
            grpc::CreateChannel(server.target(), grpc::InsecureChannelCredentials()))),
        token_(std::move(token)) {}

  // The deadline turns a relay that does not answer into a failed call instead of a hanging test.
  // For a stream it covers the whole life of the stream, so all reads must be done within the
  // limit. An empty token sends no authorization entry at all, which is a different case from
  // sending a wrong one.
  void prepare(grpc::ClientContext& context, std::chrono::milliseconds limit = 5000ms) const {
    context.set_deadline(std::chrono::system_clock::now() + limit);
    if (!token_.empty()) context.AddMetadata("authorization", token_);
  }

  // The channel ids in the response stand in the order of the uuids passed in, so channels(i)
  // belongs to channels[i]. The request carries kToken even when this Client was built with
  // another token; only the metadata varies.
  messaging::RegisterResponse registerFor(const std::string& user,
                                          std::vector<std::string> channels) {
    messaging::RegisterRequest request;
    request.set_user_uuid(user);
    request.set_auth_token(kToken);
    for (const std::string& uuid : channels) request.add_channel_subscriptions()->set_uuid(uuid);
    messaging::RegisterResponse response;
    grpc::ClientContext context;
    prepare(context);
    EXPECT_TRUE(stub_->RegisterClient(&context, request, &response).ok());
    return response;
  }

  // Folds three outcomes into one string: empty for an accepted message, the relay's own error
  // text when the call succeeded but the message was refused, and "status ..." when the call
  // itself failed.
  std::string send(uint32_t from, uint32_t channel, const std::string& data) {
    messaging::Message m;
    m.set_from_rly_user_id(from);
    m.set_to_rly_chan_id(channel);
    m.set_data(data);
    m.set_sender_uuid("sender");
    messaging::SendResponse response;
    grpc::ClientContext context;
    prepare(context);
    grpc::Status status = stub_->SendMessage(&context, m, &response);
    return status.ok() ? response.error() : "status " + status.error_message();
  }

  // The acknowledgement is cumulative: last_seq stands for that message and those before it, so
  // acknowledging 2 clears 1 and 2.
  messaging::AckResponse ack(uint32_t client, uint64_t seq) {
    messaging::AckRequest request;
    request.set_rly_user_id(client);
    request.set_last_seq(seq);
    messaging::AckResponse response;
    grpc::ClientContext context;
    prepare(context);
    EXPECT_TRUE(stub_->AckMessages(&context, request, &response).ok());
    return response;
  }

  grpc::Status knock(messaging::KnockKnockResponse* response,
                     std::chrono::milliseconds limit = 5000ms) {
    messaging::KnockKnockRequest request;
    request.set_user_uuid("u");
    request.set_token(kToken);
    grpc::ClientContext context;
    prepare(context, limit);
    return stub_->KnockKnock(&context, request, response);
  }

  messaging::MessagingService::Stub& stub() { return *stub_; }

 private:
  std::unique_ptr<messaging::MessagingService::Stub> stub_;
  std::string token_;
};

// An open GetMessages stream with its response headers.
struct Stream {
  // Declared before the reader, so it is destroyed after it: the reader works on this context for
  // as long as it lives.
  grpc::ClientContext context;
  std::unique_ptr<grpc::ClientReader<messaging::Message>> reader;
  // Valid only once the initial metadata has arrived, which openStream waits for. A missing header
  // gives "(absent)", so it can be told from an empty one. The value is built from pointer and
  // size because gRPC's string_ref need not end in a null byte.
  std::string header(const std::string& name) const {
    const auto& headers = context.GetServerInitialMetadata();
    auto it = headers.find(name);
    return it == headers.end() ? "(absent)" : std::string(it->second.data(), it->second.size());
  }
  // Blocks until count messages have arrived or the stream ends, so a shorter result means the
  // stream ended or ran into its deadline. The count is checked before Read; the other way round,
  // the last round would wait for a message nobody sends.
  std::vector<uint64_t> read(size_t count) {
    std::vector<uint64_t> seqs;
    messaging::Message m;
    while (seqs.size() < count && reader->Read(&m)) seqs.push_back(m.server_seq());
    return seqs;
  }
  // Runs before the members are destroyed, so a stream that a test leaves open is cancelled while
  // its context and reader still exist.
  ~Stream() { context.TryCancel(); }
};

// Returns a pointer because a ClientContext can be neither copied nor moved. Once the headers are
// here the relay has taken up the call, so a test can check them and then send live messages.
std::unique_ptr<Stream> openStream(Client& client, uint32_t relayClientId) {
  auto stream = std::make_unique<Stream>();
  client.prepare(stream->context);
  messaging::GetMessagesRequest request;
  request.set_rly_user_id(relayClientId);
  stream->reader = client.stub().GetMessages(&stream->context, request);
  stream->reader->WaitForInitialMetadata();
  return stream;
}

TEST(TestRelay, RegistersKeepsFansOutReplaysAndDropsWhatIsAcknowledged) {
  TestRelayServer server(TestRelayOptions{"127.0.0.1", 0, std::nullopt, kToken});
  Client client(server);
  messaging::RegisterResponse alice = client.registerFor("alice", {"chan-a", "chan-b"});
  ASSERT_TRUE(alice.success());
  messaging::RegisterResponse bob = client.registerFor("bob", {"chan-b"});
  ASSERT_EQ(alice.channels_size(), 2);
  // "chan-b" is second in alice's list and first in bob's; one uuid must give both the same id.
  EXPECT_EQ(bob.channels(0), alice.channels(1));
  // Registering a known user again, even without channels, returns the id given before.
  EXPECT_EQ(client.registerFor("alice", {}).relay_client_id(), alice.relay_client_id());
  EXPECT_NE(bob.relay_client_id(), alice.relay_client_id());

  const uint32_t chanB = alice.channels(1);
  EXPECT_EQ(client.send(alice.relay_client_id(), chanB, "one"), "");
  EXPECT_EQ(client.send(alice.relay_client_id(), chanB, "two"), "");
  // Bob joined only "chan-b", so a known channel id is not enough: the sender must be a member
  // too.
  EXPECT_EQ(client.send(bob.relay_client_id(), alice.channels(0), "x"),
            "sender is not a member of the channel");
  EXPECT_EQ(client.send(alice.relay_client_id(), 999, "x"), "unknown channel");
  EXPECT_TRUE(server.service().retainedFor(alice.relay_client_id()).empty());  // no echo

  {
    auto stream = openStream(client, bob.relay_client_id());
    // Numbering starts at 1, so after two messages the count and the last number are both 2.
    EXPECT_EQ(stream->header("total-count"), "2");
    EXPECT_EQ(stream->header("last-seq"), "2");
    EXPECT_EQ(stream->header("relay-id"), std::to_string(bob.relay_client_id()));
    EXPECT_THAT(stream->read(2), ElementsAre(1u, 2u));
    // Live messages follow the replay.
    EXPECT_EQ(client.send(alice.relay_client_id(), chanB, "three"), "");
    EXPECT_THAT(stream->read(1), ElementsAre(3u));
    // Clears 1 and 2 but leaves 3, although the stream has already delivered it: delivery alone
    // removes nothing.
    messaging::AckResponse ack = client.ack(bob.relay_client_id(), 2);
    EXPECT_TRUE(ack.success());
    EXPECT_EQ(ack.cleared_count(), 2u);
  }
  // What was not acknowledged is replayed on the next stream.
  auto again = openStream(client, bob.relay_client_id());
  // Here the two headers part: one message is still retained, but its number is 3.
  EXPECT_EQ(again->header("total-count"), "1");
  EXPECT_EQ(again->header("last-seq"), "3");
  EXPECT_THAT(again->read(1), ElementsAre(3u));
  // No client was registered under this id, so the call succeeds while the answer reports failure.
  EXPECT_FALSE(client.ack(12345, 1).success());
}

TEST(TestRelay, SharesChannelsAndMovesAttachments) {
  TestRelayServer server(TestRelayOptions{"127.0.0.1", 0, std::nullopt, kToken});
  Client client(server);
  messaging::RegisterResponse alice = client.registerFor("alice", {"chan"});
  messaging::RegisterResponse bob = client.registerFor("bob", {"chan"});
  messaging::RegisterResponse eve = client.registerFor("eve", {"elsewhere"});

  {
    messaging::ShareChannelRequest share;
    share.set_uuid("invite-1");
    share.set_data("package");
    share.set_expiration_minutes(5);
    messaging::ShareChannelResponse shared;
    grpc::ClientContext context;
    client.prepare(context);
    ASSERT_TRUE(client.stub().ShareChannel(&context, share, &shared).ok());
    EXPECT_TRUE(shared.success());
  }
  // "invite-2" was never shared. The call still ends with an OK status, and only the success flag
  // and the empty data tell that nothing was found.
  for (std::string uuid : {"invite-1", "invite-2"}) {
    messaging::GetChannelRequest get;
    get.set_uuid(uuid);
    messaging::GetChannelResponse got;
    grpc::ClientContext context;
    client.prepare(context);
    ASSERT_TRUE(client.stub().GetChannel(&context, get, &got).ok());
    EXPECT_EQ(got.success(), uuid == "invite-1");
    EXPECT_EQ(got.data(), uuid == "invite-1" ? "package" : "");
  }

  {
    grpc::ClientContext context;
    client.prepare(context);
    // The writer fills this in when the call finishes, so it must outlive the writer and means
    // nothing before Finish.
    messaging::SendResponse response;
    auto writer = client.stub().SendAttachment(&context, &response);
    // Sends "a", "b" and "c" as chunks 0 to 2. Only the first one names sender, channel, metadata
    // and total size; the later ones are tied to it by the transfer id.
    for (uint32_t i = 0; i < 3; ++i) {
      messaging::AttachmentChunk chunk;
      chunk.set_transfer_id("t-1");
      chunk.set_sequence_number(i);
      chunk.set_total_chunks(3);
      chunk.set_chunk_data(std::string(1, char('a' + i)));
      if (i == 0) {
        chunk.set_from_rly_user_id(alice.relay_client_id());
        chunk.set_to_rly_chan_id(alice.channels(0));
        chunk.set_metadata_json("{}");
        chunk.set_total_bytes(3);
      }
      ASSERT_TRUE(writer->Write(chunk));
    }
    writer->WritesDone();
    ASSERT_TRUE(writer->Finish().ok());
    EXPECT_EQ(response.error(), "");
  }
  // Joins the chunks in the order they arrive. Whether the download worked is known only from
  // Finish, after Read has returned false, so a refusal shows up as the status code and not as
  // empty data.
  auto download = [&](uint32_t who) {
    grpc::ClientContext context;
    client.prepare(context);
    messaging::GetAttachmentRequest request;
    request.set_transfer_id("t-1");
    request.set_rly_user_id(who);
    auto reader = client.stub().GetAttachment(&context, request);
    std::string data;
    messaging::AttachmentChunk chunk;
    while (reader->Read(&chunk)) data += chunk.chunk_data();
    grpc::Status status = reader->Finish();
    return status.ok() ? data : "status " + std::to_string(status.error_code());
  };
  EXPECT_EQ(download(bob.relay_client_id()), "abc");
  // Eve is registered, but in another channel; 7 is gRPC's PERMISSION_DENIED.
  EXPECT_EQ(download(eve.relay_client_id()), "status 7");  // not a member

  messaging::CancelAttachmentRequest cancel;
  cancel.set_transfer_id("t-1");
  messaging::SendResponse cancelled;
  grpc::ClientContext context;
  client.prepare(context);
  ASSERT_TRUE(client.stub().CancelAttachment(&context, cancel, &cancelled).ok());
  EXPECT_EQ(cancelled.error(), "");
  EXPECT_EQ(server.service().attachment("t-1"), std::nullopt);
}

TEST(TestRelay, ScriptsRefusalsStatusesDelaysAndHeaders) {
  TestRelayServer server(TestRelayOptions{"127.0.0.1", 0, std::nullopt, kToken});
  Client client(server);
  messaging::KnockKnockResponse knocked;

  EXPECT_EQ(Client(server, "").knock(&knocked).error_code(), grpc::StatusCode::UNAUTHENTICATED);
  EXPECT_EQ(Client(server, "wrong").knock(&knocked).error_code(),
            grpc::StatusCode::UNAUTHENTICATED);

  MethodScript unavailable;
  unavailable.status = grpc::Status(grpc::StatusCode::UNAVAILABLE, "scripted");
  // Limits the script to one call: the first knock fails and the second gets the normal answer.
  unavailable.times = 1;
  server.service().script().set(RelayMethod::KnockKnock, unavailable);
  EXPECT_EQ(client.knock(&knocked).error_code(), grpc::StatusCode::UNAVAILABLE);
  ASSERT_TRUE(client.knock(&knocked).ok());
  EXPECT_TRUE(knocked.success());

  MethodScript slow;
  // The relay holds its answer for 2000 ms while the client waits 200 ms. Staying under 1500 ms
  // shows that the client's deadline ended the call, with room for a slow machine.
  slow.delay = 2000ms;
  server.service().script().set(RelayMethod::KnockKnock, slow);
  auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(client.knock(&knocked, 200ms).error_code(), grpc::StatusCode::DEADLINE_EXCEEDED);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 1500ms);

  // A refusal is an answer and not a failed call: registerFor still expects an OK status, and only
  // success is false.
  MethodScript refuse;
  refuse.refusal = "closed for maintenance";
  server.service().script().set(RelayMethod::RegisterClient, refuse);
  EXPECT_FALSE(client.registerFor("alice", {"chan"}).success());
  server.service().script().clear();
  messaging::RegisterResponse alice = client.registerFor("alice", {"chan"});
  ASSERT_TRUE(alice.success());

  // Replaces the true count (nothing was sent, yet the header says 7) and leaves out the header
  // given as nullopt. A header not named here, such as relay-id, keeps its real value.
  server.service().setStreamHeaders({{"total-count", "7"}, {"last-seq", std::nullopt}});
  auto stream = openStream(client, alice.relay_client_id());
  EXPECT_EQ(stream->header("total-count"), "7");
  EXPECT_EQ(stream->header("last-seq"), "(absent)");
  EXPECT_EQ(stream->header("relay-id"), std::to_string(alice.relay_client_id()));
  // Ends the open stream from the relay's side with an OK status, so the client sees a plain end
  // and no error.
  server.service().endStreams();
  messaging::Message m;
  EXPECT_FALSE(stream->reader->Read(&m));
  EXPECT_TRUE(stream->reader->Finish().ok());
}

}  // namespace

namespace {

using vornel_test::RelayFault;
using vornel_test::RelayFaultRates;
using vornel_test::RelayFaultScript;

RelayFaultRates only(RelayFault fault, double chance = 1.0) {
  RelayFaultRates rates;
  rates[fault] = chance;
  return rates;
}

}  // namespace

TEST(RelayFaultScript, ASeedGivesTheSameDecisionsAndOnlyEnabledFaultsFire) {
  RelayFaultRates rates;
  rates.chance.fill(0.3);
  rates[RelayFault::refuseCall] = 0;
  auto decisions = [&](uint64_t seed) {
    RelayFaultScript script(seed, rates);
    std::string out;
    for (int i = 0; i < 64; ++i) {
      // Another fault asked in between does not shift this one's answers.
      if (i % 3 == 0) script.fires(RelayFault::dropAck);
      out += script.fires(RelayFault::dropMessage) ? '1' : '0';
      out += script.fires(RelayFault::refuseCall) ? '1' : '0';
    }
    return out + " " + std::to_string(script.draw(RelayFault::reorderMessages));
  };
  EXPECT_EQ(decisions(7), decisions(7));
  EXPECT_NE(decisions(7), decisions(8));
  RelayFaultScript one(7, rates);
  int fired = 0;
  // At a chance of 0.3, 200 questions give 60 hits on average with a deviation of about 6.5, so
  // the bounds below are loose. The seed is fixed, so the count does not change from run to run.
  for (int i = 0; i < 200; ++i) fired += one.fires(RelayFault::dropMessage);
  EXPECT_GT(fired, 30);  // about 60 of 200
  EXPECT_LT(fired, 100);
  EXPECT_EQ(one.firedCount(RelayFault::dropMessage), fired);
  EXPECT_EQ(one.firedSummary(), "dropMessage=" + std::to_string(fired));
  one.setEnabled(false);
  for (int i = 0; i < 50; ++i) EXPECT_FALSE(one.fires(RelayFault::dropMessage));
}

TEST(TestRelay, InjectsEachFaultAndKeepsItsStoreAcrossARestart) {
  TestRelayServer server(TestRelayOptions{"127.0.0.1", 0, std::nullopt, kToken});
  Client client(server);
  const auto alice = client.registerFor("alice", {"chan"});
  const auto bob = client.registerFor("bob", {"chan"});
  const uint32_t a = alice.relay_client_id();
  const uint32_t b = bob.relay_client_id();
  const uint32_t chan = alice.channels(0);
  auto& service = server.service();
  // Installs a fresh script in place of the previous one, so faults do not pile up from step to
  // step. The script is shared with the service, which lets the test read its counters afterwards.
  auto fault = [&](RelayFault kind) {
    auto script = std::make_shared<RelayFaultScript>(1, only(kind));
    service.setFaults(script);
    return script;
  };
  auto retained = [&] { return service.retainedFor(b).size(); };

  fault(RelayFault::dropMessage);
  EXPECT_EQ(client.send(a, chan, "lost"), "status message lost on the way");
  EXPECT_EQ(retained(), 0u);
  // The client sees a failure as with dropMessage, but the message is stored: a failed send does
  // not prove that the relay has nothing.
  fault(RelayFault::dropSendReply);
  EXPECT_EQ(client.send(a, chan, "kept"), "status answer lost on the way");
  EXPECT_EQ(retained(), 1u);
  // One send stores two copies with equal data and different numbers. With "kept" at index 0, the
  // copies are at 1 and 2.
  fault(RelayFault::duplicateMessage);
  EXPECT_EQ(client.send(a, chan, "twice"), "");
  ASSERT_EQ(retained(), 3u);
  EXPECT_EQ(service.retainedFor(b)[1].data(), service.retainedFor(b)[2].data());
  EXPECT_NE(service.retainedFor(b)[1].server_seq(), service.retainedFor(b)[2].server_seq());
  auto refused = fault(RelayFault::refuseCall);
  messaging::KnockKnockResponse knock;
  EXPECT_EQ(client.knock(&knock).error_code(), grpc::StatusCode::UNAVAILABLE);
  EXPECT_EQ(refused->firedSummary(), "refuseCall=1");
  fault(RelayFault::dropAck);
  EXPECT_TRUE(client.ack(b, 3).success());
  EXPECT_EQ(retained(), 3u);  // answered, not applied

  // A reordered stream still carries each message once; an ended stream ends after a batch.
  fault(RelayFault::reorderMessages);
  {
    auto stream = openStream(client, b);
    auto seqs = stream->read(3);
    // Sorted because only the set of numbers is fixed, not the order of arrival.
    std::sort(seqs.begin(), seqs.end());
    EXPECT_THAT(seqs, ElementsAre(1u, 2u, 3u));
  }
  fault(RelayFault::endStream);
  {
    auto stream = openStream(client, b);
    // Asks for more than there is: the read comes back with 3 only because the relay ends the
    // stream.
    EXPECT_EQ(stream->read(10).size(), 3u);
    EXPECT_TRUE(stream->reader->Finish().ok());
  }

  service.setFaults(nullptr);
  // Ids, memberships and retained messages outlive the restart: bob gets his old id, and alice can
  // send without registering again.
  server.restart();
  Client after(server);
  EXPECT_EQ(after.registerFor("bob", {"chan"}).relay_client_id(), b);
  EXPECT_EQ(retained(), 3u);
  EXPECT_EQ(after.send(a, chan, "after restart"), "");
  EXPECT_EQ(retained(), 4u);
  // Holds "lost" too, so traffic is recorded even when a fault then drops the message, and the
  // record spans the restart.
  const std::string bytes = service.receivedBytes();
  for (const char* seen : {"lost", "kept", "after restart", "authorization=relay-token"})
    EXPECT_NE(bytes.find(seen), std::string::npos) << seen;
}

namespace {

// Whether a plain socket of this process can take the loopback port now.
bool portIsFree(int port) {
  // If no socket can be made, fd is -1, bind fails and the port counts as not free.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_port = htons(static_cast<uint16_t>(port));
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0;
  ::close(fd);
  return bound;
}

}  // namespace

// Relays are killed and brought back on their port while other servers (of this process or
// of tests running beside it) ask for free ports: a relay's port is never shared, and while the
// relay is down it stays bound (refusing connections), so that it is not handed out.
TEST(TestRelay, APortIsOneRelaysAlsoWhileItIsDown) {
  TestRelayServer server(TestRelayOptions{"127.0.0.1", 0, std::nullopt, kToken});
  const int port = server.port();
  // Asking for a port that a running relay holds must throw at construction, not share the port.
  EXPECT_THROW(TestRelayServer(TestRelayOptions{"127.0.0.1", port, std::nullopt, kToken}),
               std::runtime_error);

  server.stop();
  EXPECT_FALSE(portIsFree(port));
  {
    Client down(server);
    messaging::KnockKnockResponse knock;
    // The bound port refuses the connection, so the client gets UNAVAILABLE and not a timeout.
    EXPECT_EQ(down.knock(&knock).error_code(), grpc::StatusCode::UNAVAILABLE);
  }

  server.restart();
  EXPECT_EQ(server.port(), port);
  Client back(server);
  EXPECT_GT(back.registerFor("alice", {"chan"}).relay_client_id(), 0u);
}
