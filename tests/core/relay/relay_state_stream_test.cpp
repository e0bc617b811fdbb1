// The inbound stream of a relay state against the test relay: replays announced in the
// response headers and completed by sequence or by count, gaps that close without
// acknowledgement, live messages inside a replay, messages without a relay sequence, the
// two acknowledgement paths, and streams that end before their headers.
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>

#include "core/relay/grpc_status_error.h"
#include "core/relay/relay_channel_name.h"
#include "tests/core/qlog_capture.h"
#include "tests/core/relay/relay_state_fixture.h"

namespace {

using vornel_test::Member;
using vornel_test::RelayMethod;
using vornel_test::runTask;
using vornel_test::spinUntil;
using namespace std::chrono_literals;

using Headers = std::map<std::string, std::optional<std::string>>;
using Pair = std::pair<int64_t, int64_t>;

class RelayStreamTest : public vornel_test::RelayStateFixture {
 protected:
  RelayStreamTest() {
    // Someone else registers the channels first, so their relay ids are known up front.
    Member& other = member("user-0");
    EXPECT_EQ(other.connect(), RelayConnectResult::connected);
    // Its stream must not take the script meant for the next one.
    EXPECT_TRUE(spinUntil([&] { return service.openStreams() == 1; }));
    chanA = *service.relayChannelIdOf(relayChannelName("uuid-a"));
  }

  messaging::Message msg(uint64_t seq, const std::string& data, int64_t chan = -1) const {
    messaging::Message m;
    m.set_to_rly_chan_id(static_cast<uint32_t>(chan < 0 ? chanA : chan));
    m.set_from_rly_user_id(1);
    m.set_server_seq(seq);
    m.set_data(data);
    m.set_sender_uuid("sender-1");
    return m;
  }
  // Connects a member whose stream opens with these headers and messages.
  Member& connectWith(const std::string& user, Headers headers,
                      std::vector<messaging::Message> messages) {
    service.setStreamHeaders(std::move(headers));
    service.scriptStream(std::move(messages));
    Member& m = member(user);
    EXPECT_EQ(m.connect(), RelayConnectResult::connected);
    return m;
  }
  // Turns the event loop with the clock moving (a close drains its stream on the clock).
  bool spinAdvancing(const std::function<bool()>& done) {
    return spinUntil([&] {
      clock.advance(10ms);
      return done();
    });
  }
  static std::vector<int64_t> sequences(const Member& m) {
    std::vector<int64_t> out;
    for (const InMsgData& in : m.engine.inbound) out.push_back(in.relaySequence);
    return out;
  }
  static std::vector<bool> cached(const Member& m) {
    std::vector<bool> out;
    for (const InMsgData& in : m.engine.inbound) out.push_back(in.isCacheReplay);
    return out;
  }
  static Pair pendingAck(const Member& m) {
    const CacheMsgData& c = m.state.rpc->cacheMsgData();
    return {c.pendingAckRelayId, c.pendingAckSeq};
  }
  static int logged(const vornel_test::QlogCapture& log, const std::string& text) {
    const auto lines = log.lines();
    return static_cast<int>(std::count_if(lines.begin(), lines.end(), [&](const auto& line) {
      return line.find(text) != std::string::npos;
    }));
  }

  int64_t chanA = 0;
};

TEST_F(RelayStreamTest, AReplayCompletesBySequenceAndItsAcknowledgementWaitsForTheEngine) {
  vornel_test::QlogCapture log;
  // One replayed message is for a channel this client does not know: dropped, still counted.
  Member& m = connectWith("user-1", {{"total-count", "4"}, {"last-seq", "10"}},
                          {msg(7, "unknown", 999), msg(8, "a"), msg(9, "b"), msg(10, "c")});
  ASSERT_TRUE(spinUntil([&] { return m.engine.totalCounts.size() == 2; }));
  EXPECT_EQ(m.engine.totalCounts, (std::vector<Pair>{{1, 4}, {1, 0}}));
  // The engine learns of the registration before the stream's headers.
  EXPECT_EQ(m.engine.streamNotes, (std::vector<std::string>{"registered 1", "headers 1 4 10"}));
  EXPECT_EQ(sequences(m), (std::vector<int64_t>{8, 9, 10}));
  EXPECT_EQ(cached(m), (std::vector<bool>{true, true, true}));
  EXPECT_EQ(m.engine.inbound[0].channelState->channelData->dbid, 11);
  EXPECT_EQ(m.engine.inbound[0].relaySequenceIsLocal, false);
  EXPECT_EQ(logged(log,
                   "DROPPED msg — no chanDbid for relayChanId=999  relay=loop  known relay "
                   "chan IDs: [1, 2]"),
            1);
  EXPECT_EQ(logged(log,
                   "Deferred replay ACK until BG inbound processing drains relay=loop "
                   "relayDbid=1 ackSeq=10"),
            1);
  const int64_t relayId = m.state.relayUserID;
  EXPECT_EQ(pendingAck(m), (Pair{relayId, 10}));
  EXPECT_TRUE(service.acks().empty());  // nothing sent until asked

  // A live message after the replay.
  ASSERT_EQ(runTask(members[0]->state.sendMsgRPC(RelayMsgData(11, vessa::Bytes{'x'}))),
            std::nullopt);
  ASSERT_TRUE(spinUntil([&] { return m.engine.inbound.size() == 4; }));
  EXPECT_FALSE(m.engine.inbound[3].isCacheReplay);

  EXPECT_EQ(runTask(m.state.ackPendingReplayIfAny()), std::optional<Pair>(Pair{1, 10}));
  EXPECT_EQ(service.acks(), (std::vector<std::pair<uint32_t, uint64_t>>{{relayId, 10}}));
  EXPECT_EQ(pendingAck(m), (Pair{-1, -1}));
  EXPECT_EQ(runTask(m.state.ackPendingReplayIfAny()), std::nullopt);
  EXPECT_EQ(service.acks().size(), 1u);
}

TEST_F(RelayStreamTest, AGapClosesTheClientWithoutAcknowledgement) {
  vornel_test::QlogCapture log;
  Member& m = connectWith("user-1", {{"total-count", "3"}, {"last-seq", "10"}},
                          {msg(8, "a"), msg(10, "c")});
  ASSERT_TRUE(spinAdvancing([&] { return !m.connState.offline.empty(); }));
  // The last replayed message is still handed over.
  EXPECT_EQ(sequences(m), (std::vector<int64_t>{8, 10}));
  EXPECT_EQ(logged(log,
                   "Cached replay gap detected before ACK: received=2/3 lastSeq=10 "
                   "currSeq=10. Closing stream without ACK"),
            1);
  EXPECT_EQ(pendingAck(m), (Pair{-1, -1}));
  EXPECT_EQ(m.engine.totalCounts, (std::vector<Pair>{{1, 3}}));
  EXPECT_EQ(m.state.status, RelayConnectionStatus::disconnected);
  EXPECT_TRUE(m.connState.offline.front().reconnect);
  EXPECT_EQ(m.state.rpc->cacheMsgData().totalCount, 0);
  EXPECT_TRUE(service.acks().empty());
}

TEST_F(RelayStreamTest, ReplaysCompleteByCountOrLetLiveMessagesThrough) {
  struct Case {
    const char* name;
    Headers headers;
    std::vector<uint64_t> seqs;
    std::vector<bool> cached;
    int64_t ackSeq;  // -1: none
    int countFallbackWarnings;
  };
  const Case cases[] = {
      {"no last-seq: by count",
       {{"total-count", "2"}, {"last-seq", std::nullopt}},
       {5, 6},
       {true, true},
       6,
       1},
      {"no sequences: by count, nothing to acknowledge",
       {{"total-count", "2"}, {"last-seq", std::nullopt}},
       {0, 0},
       {true, true},
       -1,
       1},
      {"live message inside the replay",
       {{"total-count", "2"}, {"last-seq", "10"}},
       {9, 11, 10},
       {true, false, true},
       10,
       0},
      {"last-seq not a number", {{"total-count", "1"}, {"last-seq", "ten"}}, {4}, {true}, 4, 1},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    vornel_test::QlogCapture log;
    std::vector<messaging::Message> messages;
    for (uint64_t seq : c.seqs) messages.push_back(msg(seq, "m"));
    Member& m = connectWith("user-" + std::to_string(++n), c.headers, messages);
    ASSERT_TRUE(spinUntil([&] { return m.engine.inbound.size() == c.seqs.size(); }));
    ASSERT_TRUE(spinUntil([&] { return m.engine.totalCounts.size() == 2; }));
    EXPECT_EQ(m.engine.totalCounts.back(), (Pair{1, 0}));
    EXPECT_EQ(cached(m), c.cached);
    EXPECT_EQ(pendingAck(m), (c.ackSeq < 0 ? Pair{-1, -1} : Pair{m.state.relayUserID, c.ackSeq}));
    EXPECT_EQ(logged(log, "Completing cached sync by count fallback"), c.countFallbackWarnings);
    EXPECT_EQ(m.state.rpc->cacheMsgData().totalCount, 0);
  }
}

TEST_F(RelayStreamTest, MessagesWithoutASequenceGetLocalOnesThatAreNeverAcknowledged) {
  vornel_test::QlogCapture log;
  // No replay: every message is live.
  Member& m = connectWith("user-1", {{"total-count", "0"}},
                          {msg(0, "a"), msg(0, "b"), msg(12, "c"), msg(0, "d")});
  ASSERT_TRUE(spinUntil([&] { return m.engine.inbound.size() == 4; }));
  EXPECT_EQ(sequences(m), (std::vector<int64_t>{1, 2, 12, 13}));
  std::vector<bool> local;
  for (const InMsgData& in : m.engine.inbound) local.push_back(in.relaySequenceIsLocal);
  EXPECT_EQ(local, (std::vector<bool>{true, true, false, true}));
  EXPECT_EQ(cached(m), (std::vector<bool>{false, false, false, false}));
  EXPECT_EQ(
      logged(log, "Missing serverSeq from relay stream relay=loop relayDbid=1 chanId=" +
                      std::to_string(chanA) + " sender=sender-1 fallbackSeq=13 missingCount=3"),
      1);
  EXPECT_EQ(m.engine.totalCounts, (std::vector<Pair>{{1, 0}}));
  EXPECT_EQ(pendingAck(m), (Pair{-1, -1}));
  EXPECT_EQ(runTask(m.state.ackPendingReplayIfAny()), std::nullopt);
  EXPECT_TRUE(service.acks().empty());

  // A reconnect starts the stand-ins again.
  vornel_test::runAdvancing(m.state.disconnect(), clock);
  service.scriptStream({msg(0, "e")});
  ASSERT_EQ(m.connect(), RelayConnectResult::connected);
  ASSERT_TRUE(spinUntil([&] { return m.engine.inbound.size() == 5; }));
  EXPECT_EQ(m.engine.inbound.back().relaySequence, 1);
}

TEST_F(RelayStreamTest, NoStandInIsMadeAboveTheHighestSequenceThereIs) {
  vornel_test::QlogCapture log;
  constexpr auto kTop = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  Member& m = connectWith("user-1", {{"total-count", "0"}},
                          {msg(kTop, "a"), msg(0, "b"), msg(0, "c")});
  ASSERT_TRUE(spinUntil([&] { return logged(log, "DROPPED msg — no relay sequence") == 2; }));
  EXPECT_EQ(sequences(m), (std::vector<int64_t>{std::numeric_limits<int64_t>::max()}));
  EXPECT_EQ(m.state.highestRelaySeq, std::numeric_limits<int64_t>::max());
  EXPECT_EQ(logged(log,
                   "[RLY] _streamMsgCallback() DROPPED msg — no relay sequence: serverSeq missing "
                   "after the highest sequence 9223372036854775807  relay=loop  relayChanId=" +
                       std::to_string(chanA)),
            2);
}

TEST_F(RelayStreamTest, APendingAcknowledgementSurvivesACloseAndIsSentWhenRegistered) {
  vornel_test::QlogCapture log;
  Member& m = connectWith("user-1", {{"total-count", "1"}, {"last-seq", "5"}}, {msg(5, "a")});
  ASSERT_TRUE(spinUntil([&] { return pendingAck(m).second == 5; }));
  vornel_test::runAdvancing(m.state.disconnect(), clock);
  EXPECT_EQ(pendingAck(m), (Pair{*service.relayClientIdOf("user-1"), 5}));

  // Not registered: deferred without a call.
  EXPECT_EQ(runTask(m.state.ackPendingReplayIfAny()), std::nullopt);
  EXPECT_EQ(logged(log,
                   "ackPendingReplayIfAny() deferred - relay not connected relay=loop "
                   "relayDbid=1 ackSeq=5 state=GrpcState.disconnected connected=false"),
            1);
  EXPECT_EQ(runTask(m.state.ackReplayThrough(5)), false);
  EXPECT_TRUE(service.acks().empty());

  service.setStreamHeaders({{"total-count", "0"}});
  ASSERT_EQ(m.connect(), RelayConnectResult::connected);
  // A refusal keeps it pending for the next request.
  service.script().set(RelayMethod::AckMessages, vornel_test::refusalScript("busy", 1));
  EXPECT_EQ(runTask(m.state.ackPendingReplayIfAny()), std::nullopt);
  EXPECT_EQ(pendingAck(m).second, 5);
  EXPECT_EQ(runTask(m.state.ackPendingReplayIfAny()), std::optional<Pair>(Pair{1, 5}));
  EXPECT_EQ(pendingAck(m), (Pair{-1, -1}));
  EXPECT_EQ(service.acks().size(), 2u);

  // A failed call is raised to the caller.
  service.script().set(RelayMethod::AckMessages,
                       vornel_test::statusScript(grpc::StatusCode::INTERNAL, "bug", 1));
  EXPECT_THROW(runTask(m.state.ackReplayThrough(5)), GrpcStatusError);
}

TEST_F(RelayStreamTest, WithoutARelayIdOnlyTheSequencePathAcknowledges) {
  Member& m =
      connectWith("user-1", {{"total-count", "2"}, {"last-seq", "10"}, {"relay-id", std::nullopt}},
                  {msg(9, "a"), msg(10, "b")});
  ASSERT_TRUE(spinUntil([&] { return pendingAck(m).second == 10; }));
  EXPECT_EQ(pendingAck(m).first, -1);
  EXPECT_EQ(runTask(m.state.ackPendingReplayIfAny()), std::nullopt);
  EXPECT_TRUE(service.acks().empty());

  EXPECT_EQ(runTask(m.state.ackReplayThrough(0)), false);
  EXPECT_TRUE(service.acks().empty());
  EXPECT_EQ(runTask(m.state.ackReplayThrough(10)), true);
  const uint32_t relayId = static_cast<uint32_t>(m.state.relayUserID);
  EXPECT_EQ(service.acks(), (std::vector<std::pair<uint32_t, uint64_t>>{{relayId, 10}}));
  // Not the pending one (another relay number): it stays.
  EXPECT_EQ(pendingAck(m).second, 10);

  // The same relay number and sequence clear the pending one.
  Member& n = connectWith("user-2", {{"total-count", "1"}, {"last-seq", "4"}}, {msg(4, "a")});
  ASSERT_TRUE(spinUntil([&] { return pendingAck(n).second == 4; }));
  EXPECT_EQ(runTask(n.state.ackReplayThrough(4)), true);
  EXPECT_EQ(pendingAck(n), (Pair{-1, -1}));

  Member& never = member("user-3");
  EXPECT_EQ(runTask(never.state.ackReplayThrough(4)), false);
  EXPECT_EQ(service.acks().size(), 2u);
}

TEST_F(RelayStreamTest, AStreamThatFailsBeforeItsHeadersIsAProtocolViolation) {
  vornel_test::QlogCapture log;
  service.script().set(RelayMethod::GetMessages,
                       vornel_test::statusScript(grpc::StatusCode::PERMISSION_DENIED, "no", 1));
  Member& m = member("user-1");
  ASSERT_EQ(m.connect(), RelayConnectResult::connected);
  ASSERT_TRUE(spinUntil([&] { return !m.connState.offline.empty(); }));
  EXPECT_EQ(logged(log,
                   "[GRPC] Protocol violation in getMessages(): Stream error before initial "
                   "metadata: PERMISSION_DENIED - no"),
            1);
  EXPECT_EQ(m.state.rpc->grpcState(), GrpcState::reconnect);
  EXPECT_FALSE(m.state.rpc->connectedFlag());
  EXPECT_TRUE(m.engine.totalCounts.empty());
  EXPECT_EQ(m.state.status, RelayConnectionStatus::disconnected);
}

TEST_F(RelayStreamTest, AStreamThatEndsBeforeItsHeadersIsReportedAndClosedTwice) {
  vornel_test::QlogCapture log;
  service.endNextStreamBeforeHeaders();
  Member& m = member("user-1");
  ASSERT_EQ(m.connect(), RelayConnectResult::connected);
  ASSERT_TRUE(spinUntil([&] { return m.connState.offline.size() == 2; }));
  EXPECT_EQ(logged(log,
                   "[GRPC] Protocol violation in getMessages(): Stream closed before initial "
                   "metadata"),
            1);
  EXPECT_EQ(m.state.rpc->grpcState(), GrpcState::reconnect);
  EXPECT_TRUE(m.engine.totalCounts.empty());
}

// A close (a failed call's) that drains the stream while the relay ends it, and a reconnect
// whose registration is still running when the close shuts the channel: the registration
// answers, and the new stream is refused at once ("channel is shut down"). The relay must end
// up disconnected, and the next attempt must get a working stream on a new channel, not the
// shut one again.
TEST_F(RelayStreamTest, AStreamRefusedByAClosingClientIsNotTakenForAConnection) {
  vornel_test::QlogCapture log;
  Member& m = connectWith("user-1", {}, {msg(1, "a")});
  ASSERT_TRUE(spinUntil([&] { return m.engine.inbound.size() == 1; }));
  // A message just came: the close waits on the clock for the stream to go quiet.
  auto closing = vornel_test::startTask(m.state.rpc->closeInternal());
  service.endStreams();
  ASSERT_TRUE(spinUntil([&] { return m.state.status == RelayConnectionStatus::disconnected; }));
  service.script().set(RelayMethod::RegisterClient, vornel_test::delayScript(300ms, 1));
  auto again = vornel_test::startTask(m.state.reconnect());
  // The drain ends and the close shuts the channel under the running registration.
  clock.advance(100ms);
  ASSERT_TRUE(spinUntil([&] { return again->ended() && closing->ended(); }));
  ASSERT_EQ(logged(log,
                   "[GRPC] Protocol violation in getMessages(): Stream error before initial "
                   "metadata: UNAVAILABLE - channel is shut down"),
            1);
  EXPECT_EQ(*again->value, RelayConnectResult::disconnected);
  EXPECT_EQ(m.state.status, RelayConnectionStatus::disconnected);

  ASSERT_EQ(runTask(m.state.reconnect()), RelayConnectResult::connected);
  ASSERT_TRUE(spinUntil([&] { return service.openStreams() == 1; }));
  Member& other = *members.front();
  ASSERT_EQ(runTask(other.state.reconnect()), RelayConnectResult::connected);
  ASSERT_EQ(runTask(other.state.sendMsgRPC(RelayMsgData(11, vessa::Bytes{'b'}))), std::nullopt);
  ASSERT_TRUE(spinUntil([&] { return m.engine.inbound.size() == 2; }));
  EXPECT_EQ(m.engine.inbound.back().data, vessa::Bytes{'b'});
  EXPECT_EQ(m.state.status, RelayConnectionStatus::connected);
}

// A close (a failed call's) that drains the stream while the relay ends it, then waits for a
// call still running on the channel it shut, while the relay is connected again on a new
// channel: when that close ends, it has closed nothing still in use and must not report the
// relay lost a second time. Reported, the live connection was taken offline and "online"
// again with no new stream, and an engine waiting for that stream's replay held the relay's
// channels back for good.
TEST_F(RelayStreamTest, ACloseThatEndsAfterANewConnectionDoesNotReportItLost) {
  vornel_test::QlogCapture log;
  Member& m = connectWith("user-1", {}, {msg(1, "a")});
  ASSERT_TRUE(spinUntil([&] { return m.engine.inbound.size() == 1; }));
  service.script().hold(RelayMethod::SendMessage);
  auto sending = vornel_test::startTask(m.state.sendMsgRPC(RelayMsgData(11, vessa::Bytes{'x'})));
  ASSERT_TRUE(spinUntil([&] { return service.callCount(RelayMethod::SendMessage) == 1; }));

  // A message just came: the close waits on the clock for the stream to go quiet, and the
  // relay ends the stream meanwhile (the loss is reported once).
  auto closing = vornel_test::startTask(m.state.rpc->closeInternal());
  service.endStreams();
  ASSERT_TRUE(spinUntil([&] { return m.state.status == RelayConnectionStatus::disconnected; }));
  ASSERT_EQ(m.connState.offline.size(), 1u);
  // The drain ends; the close shuts the channel and waits for the held call.
  clock.advance(100ms);
  ASSERT_TRUE(spinUntil([&] { return m.state.rpc->grpcState() == GrpcState::disconnected; }));
  ASSERT_EQ(runTask(m.state.reconnect()), RelayConnectResult::connected);
  ASSERT_FALSE(closing->ended());

  service.script().release(RelayMethod::SendMessage);
  ASSERT_TRUE(spinAdvancing([&] { return closing->ended() && sending->ended(); }));
  EXPECT_EQ(logged(log, "[GRPC] closed connection to relay: "), 1);
  EXPECT_EQ(m.connState.offline.size(), 1u);
  EXPECT_EQ(m.state.status, RelayConnectionStatus::connected);
  EXPECT_EQ(m.state.rpc->grpcState(), GrpcState::registered);

  // The new stream carries what is sent now (the relay ended the sender's stream too).
  Member& other = *members.front();
  ASSERT_EQ(runTask(other.state.reconnect()), RelayConnectResult::connected);
  ASSERT_EQ(runTask(other.state.sendMsgRPC(RelayMsgData(11, vessa::Bytes{'b'}))), std::nullopt);
  ASSERT_TRUE(spinUntil([&] { return m.engine.inbound.size() == 2; }));
  EXPECT_EQ(m.engine.inbound.back().data, vessa::Bytes{'b'});
}

}  // namespace
