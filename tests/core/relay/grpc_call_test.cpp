// The adapter from gRPC's callback API to coroutines: every shape resumes on the worker that
// started it, deadlines follow the given clock, and a call set refuses, waits for and cancels
// calls.
#include "core/relay/grpc_call.h"

#include <grpcpp/create_channel.h>
#include <gtest/gtest.h>

#include <QtCore/QThread>

#include "core/async/clock.h"
#include "core/gen/proto/vornel.grpc.pb.h"
#include "tests/core/async/run_task.h"
#include "tests/core/relay/relay_test_support.h"

namespace {

using messaging::MessagingService;
using vornel_test::RelayMethod;
using vornel_test::runTask;
using vornel_test::spinUntil;
using vornel_test::startTask;
using namespace std::chrono_literals;

constexpr const char* kToken = vornel_test::kRelayToken;

class GrpcCallTest : public ::testing::Test {
 protected:
  GrpcCallTest()
      : server_(vornel_test::TestRelayOptions{"127.0.0.1", 0, std::nullopt, kToken}),
        stub_(MessagingService::NewStub(
            grpc::CreateChannel(server_.target(), grpc::InsecureChannelCredentials()))) {
    vornel_test::qtApp();
  }

  GrpcCallOptions options(std::optional<std::chrono::milliseconds> deadline = 5s) {
    GrpcCallOptions o;
    o.clock = &clock_;
    o.deadline = deadline;
    o.metadata = {{"authorization", kToken}};
    o.calls = calls_;
    return o;
  }

  QCoro::Task<GrpcReply<messaging::KnockKnockResponse>> knock(GrpcCallOptions o) {
    messaging::KnockKnockRequest request;
    request.set_user_uuid("user-a");
    request.set_token(kToken);
    auto* stub = stub_.get();
    return grpcUnary<messaging::KnockKnockResponse>(
        std::move(o), request, [stub](auto* ctx, auto* req, auto* resp, auto done) {
          stub->async()->KnockKnock(ctx, req, resp, std::move(done));
        });
  }

  // Registers `user` in `channel` through the blocking stub; gives its relay client id.
  uint32_t registerUser(const std::string& user, const std::string& channel) {
    messaging::RegisterRequest request;
    request.set_user_uuid(user);
    request.set_auth_token(kToken);
    request.add_channel_subscriptions()->set_uuid(channel);
    messaging::RegisterResponse response;
    grpc::ClientContext context;
    context.AddMetadata("authorization", kToken);
    EXPECT_TRUE(stub_->RegisterClient(&context, request, &response).ok());
    return response.relay_client_id();
  }

  vornel_test::TestRelayServer server_;
  std::unique_ptr<MessagingService::Stub> stub_;
  VirtualClock clock_;
  std::shared_ptr<GrpcCallSet> calls_ = std::make_shared<GrpcCallSet>();
};

TEST_F(GrpcCallTest, UnaryAnswerResumesOnTheStartingThread) {
  QThread* worker = QThread::currentThread();
  QThread* resumedOn = nullptr;
  auto reply = runTask([&]() -> QCoro::Task<GrpcReply<messaging::KnockKnockResponse>> {
    auto r = co_await knock(options());
    resumedOn = QThread::currentThread();
    co_return r;
  }());
  ASSERT_TRUE(reply.status.ok()) << reply.status.error_message();
  EXPECT_TRUE(reply.response.success());
  EXPECT_EQ(resumedOn, worker);
  EXPECT_EQ(calls_->inFlight(), 0);
}

TEST_F(GrpcCallTest, DeadlineFollowsTheGivenClock) {
  server_.service().script().set(RelayMethod::KnockKnock, vornel_test::delayScript(60s));
  auto running = startTask(knock(options(5s)));
  ASSERT_TRUE(spinUntil([&] { return server_.service().callCount(RelayMethod::KnockKnock) == 1; }));
  EXPECT_FALSE(running->ended());
  clock_.advance(4999ms);
  EXPECT_FALSE(running->ended());
  clock_.advance(1ms);
  ASSERT_TRUE(spinUntil([&] { return running->ended(); }));
  EXPECT_EQ(running->value->status.error_code(), grpc::StatusCode::DEADLINE_EXCEEDED);
}

TEST_F(GrpcCallTest, CallSetRefusesWaitsForAndCancelsCalls) {
  server_.service().script().set(RelayMethod::KnockKnock, vornel_test::delayScript(60s));
  auto first = startTask(knock(options(std::nullopt)));
  ASSERT_TRUE(spinUntil([&] { return calls_->inFlight() == 1; }));
  auto idle = startTask(calls_->whenIdle());
  calls_->close();
  // A closed set refuses at once, without a call reaching the relay.
  auto refused = runTask(knock(options()));
  EXPECT_EQ(refused.status.error_code(), grpc::StatusCode::UNAVAILABLE);
  ASSERT_TRUE(spinUntil([&] { return server_.service().callCount(RelayMethod::KnockKnock) == 1; }));
  EXPECT_FALSE(idle->ended());

  calls_->cancelAll();
  ASSERT_TRUE(spinUntil([&] { return first->ended() && idle->ended(); }));
  EXPECT_EQ(first->value->status.error_code(), grpc::StatusCode::CANCELLED);
  EXPECT_EQ(server_.service().callCount(RelayMethod::KnockKnock), 1);
}

using Events = std::vector<GrpcStreamEvent<messaging::Message>>;

QCoro::Task<Events> readAll(std::shared_ptr<GrpcServerStream<messaging::Message>> stream,
                            size_t cancelAfterMessages) {
  Events events;
  size_t messages = 0;
  for (;;) {
    auto event = co_await stream->next();
    const auto kind = event.kind;
    events.push_back(std::move(event));
    if (kind == GrpcStreamEvent<messaging::Message>::Kind::done) co_return events;
    if (kind == GrpcStreamEvent<messaging::Message>::Kind::message &&
        ++messages == cancelAfterMessages) {
      stream->cancel();
    }
  }
}

TEST_F(GrpcCallTest, ServerStreamGivesHeadersThenMessagesThenItsEnd) {
  const uint32_t sender = registerUser("user-a", "chan");
  const uint32_t reader = registerUser("user-b", "chan");
  for (const char* text : {"one", "two"}) {
    messaging::Message m;
    m.set_from_rly_user_id(sender);
    m.set_to_rly_chan_id(1);
    m.set_data(text);
    messaging::SendResponse response;
    grpc::ClientContext context;
    context.AddMetadata("authorization", kToken);
    ASSERT_TRUE(stub_->SendMessage(&context, m, &response).ok());
    ASSERT_EQ(response.error(), "");
  }
  messaging::GetMessagesRequest request;
  request.set_rly_user_id(reader);
  auto* stub = stub_.get();
  auto stream = GrpcServerStream<messaging::Message>::start(
      options(std::nullopt), request,
      [stub](auto* ctx, auto* req, auto* r) { stub->async()->GetMessages(ctx, req, r); });
  Events events = runTask(readAll(stream, 2));

  using Kind = GrpcStreamEvent<messaging::Message>::Kind;
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[0].kind, Kind::headers);
  EXPECT_EQ(events[0].headers.find("total-count")->second, "2");
  EXPECT_EQ(events[1].message.data(), "one");
  EXPECT_EQ(events[2].message.data(), "two");
  EXPECT_EQ(events[3].kind, Kind::done);
  EXPECT_EQ(events[3].status.error_code(), grpc::StatusCode::CANCELLED);
  EXPECT_TRUE(stream->finished());
  EXPECT_EQ(calls_->inFlight(), 0);
}

TEST_F(GrpcCallTest, ServerStreamEndingBeforeItsHeadersHasNoHeadersEvent) {
  server_.service().script().set(RelayMethod::GetMessages,
                                 vornel_test::statusScript(grpc::StatusCode::UNAVAILABLE, "x"));
  auto* stub = stub_.get();
  auto stream = GrpcServerStream<messaging::Message>::start(
      options(std::nullopt), messaging::GetMessagesRequest(),
      [stub](auto* ctx, auto* req, auto* r) { stub->async()->GetMessages(ctx, req, r); });
  Events events = runTask(readAll(stream, 0));
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].kind, GrpcStreamEvent<messaging::Message>::Kind::done);
  EXPECT_EQ(events[0].status.error_code(), grpc::StatusCode::UNAVAILABLE);
}

// A message stream of a registered reader whose events go nowhere once `owner` is gone.
std::shared_ptr<GrpcServerStream<messaging::Message>> ownedStream(
    GrpcCallOptions o, const std::shared_ptr<int>& owner, uint32_t reader,
    MessagingService::Stub* stub) {
  o.owner = std::weak_ptr<void>(owner);
  messaging::GetMessagesRequest request;
  request.set_rly_user_id(reader);
  return GrpcServerStream<messaging::Message>::start(
      o, request,
      [stub](auto* ctx, auto* req, auto* r) { stub->async()->GetMessages(ctx, req, r); });
}

// An owner that goes abandons its stream: the reader resumes once with `done` CANCELLED (from
// the event loop), and reader and stream both go. Before, the reader of a gone owner was never
// resumed and kept the stream, and the stream its reader.
TEST_F(GrpcCallTest, StreamOfAGoneOwnerEndsItsReaderAndGoes) {
  auto owner = std::make_shared<int>(0);
  auto stream =
      ownedStream(options(std::nullopt), owner, registerUser("user-b", "chan"), stub_.get());
  std::weak_ptr<GrpcServerStream<messaging::Message>> weak = stream;
  auto reading = startTask(readAll(std::exchange(stream, nullptr), 0));
  ASSERT_TRUE(
      spinUntil([&] { return server_.service().callCount(RelayMethod::GetMessages) == 1; }));

  owner.reset();
  weak.lock()->abandon();
  EXPECT_FALSE(reading->ended());  // never inside the owner's closing call
  ASSERT_TRUE(spinUntil([&] { return reading->ended(); }));
  ASSERT_TRUE(reading->value);
  using Kind = GrpcStreamEvent<messaging::Message>::Kind;
  EXPECT_EQ(reading->value->back().kind, Kind::done);
  EXPECT_EQ(reading->value->back().status.error_code(), grpc::StatusCode::CANCELLED);
  EXPECT_EQ(calls_->inFlight(), 0);
  // The stream goes once gRPC has let go of the cancelled call.
  EXPECT_TRUE(spinUntil([&] { return weak.expired(); }));
}

// A stream that someone else cancelled (a close under way holds it) still ends after its owner
// went: the close waiting for that end resumes, and the call leaves its set.
TEST_F(GrpcCallTest, StreamOfAGoneOwnerStillEndsForWhoeverWaitsForItsEnd) {
  auto owner = std::make_shared<int>(0);
  auto stream =
      ownedStream(options(std::nullopt), owner, registerUser("user-b", "chan"), stub_.get());
  ASSERT_TRUE(
      spinUntil([&] { return server_.service().callCount(RelayMethod::GetMessages) == 1; }));
  auto finished = startTask(stream->whenFinished());
  owner.reset();
  stream->cancel();
  ASSERT_TRUE(spinUntil([&] { return finished->ended(); }));
  EXPECT_TRUE(stream->finished());
  EXPECT_EQ(calls_->inFlight(), 0);
}

using Upload = GrpcClientStream<messaging::AttachmentChunk, messaging::SendResponse>;

messaging::AttachmentChunk chunk(uint32_t from, uint32_t seq, uint32_t total) {
  messaging::AttachmentChunk c;
  c.set_transfer_id("t-1");
  c.set_sequence_number(seq);
  c.set_total_chunks(total);
  c.set_chunk_data("data-" + std::to_string(seq));
  c.set_from_rly_user_id(from);
  c.set_to_rly_chan_id(1);
  return c;
}

TEST_F(GrpcCallTest, ClientStreamWritesThenAnswersOrEndsCancelled) {
  const uint32_t sender = registerUser("user-a", "chan");
  auto* stub = stub_.get();
  auto start = [stub](auto* ctx, auto* resp, auto* r) {
    stub->async()->SendAttachment(ctx, resp, r);
  };

  auto upload = Upload::start(options(std::nullopt), start);
  auto whole = runTask([&]() -> QCoro::Task<GrpcReply<messaging::SendResponse>> {
    for (uint32_t i = 0; i < 3; ++i) EXPECT_TRUE(co_await upload->write(chunk(sender, i, 3)));
    co_return co_await upload->finish();
  }());
  ASSERT_TRUE(whole.status.ok()) << whole.status.error_message();
  EXPECT_EQ(whole.response.error(), "");
  ASSERT_TRUE(server_.service().attachment("t-1"));
  EXPECT_EQ(server_.service().attachment("t-1")->size(), 3u);

  auto cancelled = Upload::start(options(std::nullopt), start);
  bool writeAfterCancel = true;
  auto ended = runTask([&]() -> QCoro::Task<GrpcReply<messaging::SendResponse>> {
    EXPECT_TRUE(co_await cancelled->write(chunk(sender, 0, 3)));
    cancelled->cancel();
    auto reply = co_await cancelled->finish();
    writeAfterCancel = co_await cancelled->write(chunk(sender, 1, 3));
    co_return reply;
  }());
  EXPECT_EQ(ended.status.error_code(), grpc::StatusCode::CANCELLED);
  EXPECT_FALSE(writeAfterCancel);
  EXPECT_EQ(calls_->inFlight(), 0);
}

}  // namespace
