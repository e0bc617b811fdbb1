// A relay state and its messaging client against the test relay: connect and registration in
// each TLS mode, the knock, sends, the channel calls, refusals and statuses, the bounded close,
// single-flight connects, short id answers and records that must never be dialled.
#include "core/relay/relay_state.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "core/async/clock.h"
#include "core/data/records/relay_orch_data.h"
#include "core/relay/relay_channel_name.h"
#include "tests/core/async/run_task.h"
#include "tests/core/proc/fakes/recording_proc_conn_state.h"
#include "tests/core/proc/fakes/recording_proc_msg.h"
#include "tests/core/qlog_capture.h"
#include "tests/core/relay/relay_state_fixture.h"
#include "tests/core/relay/relay_test_support.h"

namespace {

using vornel_test::channelState;
using vornel_test::delayScript;
using vornel_test::LoopbackRelay;
using vornel_test::Member;
using vornel_test::MethodScript;
using vornel_test::RecordingProcConnState;
using vornel_test::RecordingProcMsg;
using vornel_test::refusalScript;
using vornel_test::RelayMethod;
using vornel_test::runTask;
using vornel_test::spinUntil;
using vornel_test::startTask;
using vornel_test::statusScript;
using vornel_test::testChannel;
using vornel_test::TlsKind;
using namespace std::chrono_literals;

// Drives relay states through real loopback connections to an in-process test relay and compares
// what both ends saw: the state's status and maps, the recorded engine and offline reports, and
// the relay's call counts. Two kinds of time run side by side. Knocks, call deadlines and close
// bounds follow the virtual clock, while network work needs spinUntil to turn the event loop. A
// timed test therefore waits until the relay has counted the call, advances the clock, then waits
// for the result. Scripts must be set before the call they shape, and one with a count of 1 leaves
// later calls to the relay's normal answer.
constexpr auto kKnock = vornel_test::kTestKnockPeriod;

vessa::Bytes bytes(const std::string& s) { return vessa::Bytes(s.begin(), s.end()); }

// The parameter is the TLS mode. The test builds its own LoopbackRelay from it, because the
// server's certificates and the fields of the relay record both depend on the mode.
class RelayStateModes : public ::testing::TestWithParam<TlsKind> {};

TEST_P(RelayStateModes, ConnectsKnocksSendsAndReceivesWithoutShowingAChannelUuid) {
  vornel_test::qtApp();
  LoopbackRelay relay(GetParam());
  auto& service = relay.server.service();
  VirtualClock clock;
  Member alice(relay, "user-1", clock);
  // Bob knows the shared channel as 21 where alice knows it as 11, so a local id that leaked onto
  // the wire would show up as a wrong channel on the other side.
  Member bob(relay, "user-2", clock, {{21, "uuid-a"}});

  ASSERT_EQ(alice.connect(), RelayConnectResult::connected) << alice.state.lastError();
  ASSERT_EQ(bob.connect(), RelayConnectResult::connected) << bob.state.lastError();
  EXPECT_EQ(alice.state.status, RelayConnectionStatus::connected);
  // The state must hold the id the relay gave out at registration, since other members address it
  // by that number, as the send to bob does below.
  EXPECT_EQ(alice.state.relayUserID, *service.relayClientIdOf("user-1"));
  // Ids mapped both ways, under the relay's names of the channels.
  const int64_t chanA = *service.relayChannelIdOf(relayChannelName("uuid-a"));
  const int64_t chanB = *service.relayChannelIdOf(relayChannelName("uuid-b"));
  // Local ids are private to a member: 11 here and 21 for bob both lead to chanA. The reverse map
  // is what turns an incoming message's relay id back into a local channel, so the two maps must
  // stay exact mirrors.
  EXPECT_EQ(alice.state.dbidToRelayChanId, (std::map<int64_t, int64_t>{{11, chanA}, {12, chanB}}));
  EXPECT_EQ(alice.state.relayChanIdToDbid, (std::map<int64_t, int64_t>{{chanA, 11}, {chanB, 12}}));
  EXPECT_EQ(bob.state.dbidToRelayChanId, (std::map<int64_t, int64_t>{{21, chanA}}));
  // The token travels as metadata only in plaintext.
  if (GetParam() == TlsKind::plaintext) {
    EXPECT_EQ(service.lastAuthorization(), vornel_test::kRelayToken);
  } else {
    EXPECT_EQ(service.lastAuthorization(), std::nullopt);
  }
  // A finished connect does not prove that the message streams are open at the relay. Without this
  // wait, the sends below could go out before bob is listening.
  ASSERT_TRUE(
      spinUntil([&] { return service.openStreams() == 2 && !bob.engine.totalCounts.empty(); }));
  EXPECT_EQ(bob.engine.totalCounts.front(), (std::pair<int64_t, int64_t>{1, 0}));

  // The knock runs every period.
  clock.advance(kKnock);
  // Two members knock once per period, so the count goes from 2 to 4. Waiting for the first round
  // before moving the clock again keeps the two periods apart.
  ASSERT_TRUE(spinUntil([&] { return service.callCount(RelayMethod::KnockKnock) == 2; }));
  clock.advance(kKnock);
  ASSERT_TRUE(spinUntil([&] { return service.callCount(RelayMethod::KnockKnock) == 4; }));
  EXPECT_EQ(alice.state.status, RelayConnectionStatus::connected);

  // To the channel, and to one member (a recipient id of 0 or more).
  EXPECT_EQ(runTask(alice.state.sendMsgRPC(RelayMsgData(11, bytes("to all")))), std::nullopt);
  EXPECT_EQ(
      runTask(alice.state.sendMsgRPC(RelayMsgData(11, bytes("to bob"), 0, bob.state.relayUserID))),
      std::nullopt);
  // One client method serves two relay methods: the message without a recipient goes to
  // SendMessage, the one carrying bob's relay id to SendMessageOne, and neither is sent twice.
  EXPECT_EQ(service.callCount(RelayMethod::SendMessage), 1);
  EXPECT_EQ(service.callCount(RelayMethod::SendMessageOne), 1);
  ASSERT_TRUE(spinUntil([&] { return bob.engine.inbound.size() == 2; }));
  EXPECT_EQ(bob.engine.inbound[0].data, bytes("to all"));
  // The message left alice under her id 11, travelled as chanA and was resolved through bob's own
  // map to 21.
  EXPECT_EQ(bob.engine.inbound[0].channelState->channelData->dbid, 21);
  EXPECT_EQ(bob.engine.inbound[1].fromRelayUserId, alice.state.relayUserID);
  // A channel that has no id on this relay throws instead of sending.
  EXPECT_THROW(runTask(alice.state.sendMsgRPC(RelayMsgData(99, bytes("x")))), RelayMsgDataError);

  // Looks at the channel identifiers from the relay's side, so registration and both kinds of send
  // are covered together. The check after the loop matters: with an empty list the loop would pass
  // without having compared anything.
  for (const std::string& seen : service.channelIdentifiersSeen()) {
    EXPECT_NE(seen, "uuid-a");
    EXPECT_NE(seen, "uuid-b");
  }
  EXPECT_FALSE(service.channelIdentifiersSeen().empty());

  // A close waits for clock time as well as for the network, so the clock has to be stepped while
  // the task runs.
  vornel_test::runAdvancing(alice.state.disconnect(), clock);
  vornel_test::runAdvancing(bob.state.disconnect(), clock);
  EXPECT_EQ(alice.state.status, RelayConnectionStatus::disconnected);
  EXPECT_EQ(alice.state.rpc->grpcState(), GrpcState::disconnected);
  // A disconnect that was asked for must not be reported as offline, because such a report can
  // carry the wish to reconnect.
  EXPECT_TRUE(alice.connState.offline.empty());
  EXPECT_TRUE(bob.connState.offline.empty());
}

INSTANTIATE_TEST_SUITE_P(TlsModes, RelayStateModes,
                         ::testing::Values(TlsKind::plaintext, TlsKind::selfSigned, TlsKind::ca),
                         [](const auto& info) {
                           // GoogleTest accepts only letters, digits and underscores in these
                           // names, so the record's spelling "self-signed" from modeName cannot be
                           // used here.
                           return info.param == TlsKind::plaintext    ? std::string("plaintext")
                                  : info.param == TlsKind::selfSigned ? std::string("selfSigned")
                                                                      : std::string("ca");
                         });

using RelayStateTest = vornel_test::RelayStateFixture;

// The steps build on each other: channel 14 is added, updated, removed and removed again on one
// connection, so reordering them changes the expected answers.
TEST_F(RelayStateTest, ChannelCallsOnALiveRelay) {
  Member& m = member("user-1");
  ASSERT_EQ(m.connect(), RelayConnectResult::connected);

  auto more = testChannel(13, "uuid-c");
  EXPECT_EQ(runTask(m.state.registerMoreChannelsLive({more})), std::nullopt);
  const int64_t chanC = *service.relayChannelIdOf(relayChannelName("uuid-c"));
  // A channel registered after connect has to enter both maps, otherwise sends to 13 would throw
  // or messages from chanC would find no local channel.
  EXPECT_EQ(m.state.dbidToRelayChanId.at(13), chanC);
  EXPECT_EQ(m.state.relayChanIdToDbid.at(chanC), 13);

  auto added = channelState(14, "uuid-d");
  EXPECT_EQ(runTask(m.state.addChannelToRelayServerLive(added)), std::nullopt);
  EXPECT_EQ(m.state.dbidToRelayChanId.count(14), 1u);
  // The state keeps the plain uuid for itself, appended at the end; the name derived by
  // relayChannelName is what goes to the relay.
  EXPECT_EQ(m.state.channelUuids.back(), "uuid-d");

  EXPECT_EQ(runTask(m.state.updateChannelOnRelay(added)), std::nullopt);
  // Channel 99 has no mapping, so the client answers by itself. The count of 1 below belongs to
  // the update of channel 14 and shows that this one made no call.
  EXPECT_EQ(runTask(m.state.updateChannelOnRelay(channelState(99, "never"))),
            std::optional<std::string>("No relay channel ID"));
  EXPECT_EQ(service.callCount(RelayMethod::UpdateChannel), 1);

  EXPECT_EQ(runTask(m.state.removeChannelFromRelayServerLive(added)), std::nullopt);
  // A successful removal drops the local mapping. The next removal still goes to the relay, unlike
  // an update, which stops at the missing id.
  EXPECT_EQ(m.state.dbidToRelayChanId.count(14), 0u);
  // The relay refuses a second removal with its own text, which comes back as is.
  EXPECT_EQ(runTask(m.state.removeChannelFromRelayServerLive(added)),
            std::optional<std::string>("not a member of the channel"));
  // Searches for a part of the text instead of comparing whole strings, so a uuid embedded in a
  // longer identifier is found too. The derived names consist of hex digits and hyphens and cannot
  // match by chance.
  for (const std::string& seen : service.channelIdentifiersSeen()) {
    EXPECT_EQ(seen.find("uuid-"), std::string::npos) << seen;
  }
}

TEST_F(RelayStateTest, NoChannelCallTellsTheRelayANameOrAlias) {
  // Notifications on and off, registered at connect, later and updated live: the relay gets
  // the switches, never the chat space's name nor an alias.
  auto named = [](int64_t dbid, const std::string& uuid, bool notify) {
    // Name and alias end in the uuid but begin with a fixed phrase, so one search per phrase at
    // the end covers all five channels.
    auto channel = testChannel(dbid, uuid, "Secret Harbour " + uuid);
    channel->notifyEnable = notify;
    channel->notifyEnabledUser = notify;
    channel->notifyAlias = "Crew Alias " + uuid;
    return std::make_shared<ChannelState>(ChannelState{channel, nullptr});
  };
  // Starts without channels so that the two states with their own switches can be added by hand.
  // That must happen before connect, which refuses a relay with no channels.
  Member& m = member("user-1", {});
  m.state.addChannelState(named(11, "on-at-connect", true));
  m.state.addChannelState(named(12, "off-at-connect", false));
  ASSERT_EQ(m.connect(), RelayConnectResult::connected);
  EXPECT_EQ(runTask(m.state.registerMoreChannelsLive({named(13, "on-later", true)->channelData,
                                                      named(14, "off-later", false)->channelData})),
            std::nullopt);
  auto live = named(15, "live", true);
  EXPECT_EQ(runTask(m.state.addChannelToRelayServerLive(live)), std::nullopt);
  EXPECT_EQ(runTask(m.state.updateChannelOnRelay(live)), std::nullopt);
  EXPECT_EQ(service.callCount(RelayMethod::UpdateChannel), 1);

  // Searching the raw received bytes, not chosen fields, finds a name or alias in whatever field
  // it might have been put.
  const std::string bytes = service.receivedBytes();
  EXPECT_EQ(bytes.find("Secret Harbour"), std::string::npos);
  EXPECT_EQ(bytes.find("Crew Alias"), std::string::npos);
}

TEST_F(RelayStateTest, ShortIdAnswersMapTheCommonPrefixAndAreLogged) {
  // The capture has to exist before the connect, since the first of the two expected log lines is
  // written during it.
  vornel_test::QlogCapture log;
  service.setChannelIdLimit(1);
  Member& m = member("user-1");
  ASSERT_EQ(m.connect(), RelayConnectResult::connected);
  // Two channels were registered and one id came back. Ids are paired with channels by position,
  // so 11 gets the id and 12 stays unmapped, though the connect still succeeds.
  EXPECT_EQ(m.state.dbidToRelayChanId.size(), 1u);
  EXPECT_EQ(m.state.dbidToRelayChanId.count(11), 1u);

  EXPECT_EQ(runTask(m.state.registerMoreChannelsLive(
                {testChannel(13, "uuid-c"), testChannel(14, "uuid-d")})),
            std::nullopt);
  // The same rule holds for a later registration: 13 takes the single id and 14 gets none, without
  // an error to the caller.
  EXPECT_EQ(m.state.dbidToRelayChanId.count(13), 1u);
  EXPECT_EQ(m.state.dbidToRelayChanId.count(14), 0u);
  int mismatches = 0;
  for (const std::string& line : Qlog::logList()) {
    if (line.find("answered 1 channel ids for 2") != std::string::npos) ++mismatches;
  }
  // One line comes from the connect and one from the later registration, both with 1 id for 2
  // channels.
  EXPECT_EQ(mismatches, 2);
}

TEST_F(RelayStateTest, SendFailuresGiveTheirTextsAndCloseOnlyWhenTheConnectionIsGone) {
  struct Case {
    MethodScript script;
    const char* text;
    bool closes;
  };
  // UNAVAILABLE and CANCELLED count as a lost connection and close it. INTERNAL and a refusal are
  // answers from a relay that is still there, so they fail the one send and leave the connection
  // alone.
  const Case cases[] = {
      {statusScript(grpc::StatusCode::UNAVAILABLE, "gone", 1), "Service unavailable", true},
      {statusScript(grpc::StatusCode::CANCELLED, "stop", 1), "Request cancelled", true},
      {statusScript(grpc::StatusCode::INTERNAL, "bug", 1), "gRPC error: INTERNAL", false},
      {refusalScript("channel full", 1), "channel full", false},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // A new user for each case, because a case that closes leaves its member disconnected.
    Member& m = member("user-" + std::to_string(++n));
    ASSERT_EQ(m.connect(), RelayConnectResult::connected);
    // Set after the connect and for one call, so the second send in the branch below meets a relay
    // that answers normally.
    service.script().set(RelayMethod::SendMessage, c.script);
    EXPECT_EQ(runTask(m.state.sendMsgRPC(RelayMsgData(11, bytes("x")))),
              std::optional<std::string>(c.text));
    if (c.closes) {
      // The send returns its text before the close has ended, so the offline report has to be
      // waited for.
      ASSERT_TRUE(spinUntil([&] { return !m.connState.offline.empty(); }));
      EXPECT_EQ(m.state.status, RelayConnectionStatus::disconnected);
      EXPECT_EQ(m.state.rpc->grpcState(), GrpcState::disconnected);
      // Nobody asked for this close, so the report must request a reconnect.
      EXPECT_TRUE(m.connState.offline.front().reconnect);
    } else {
      // Still usable: the next send goes through.
      EXPECT_EQ(runTask(m.state.sendMsgRPC(RelayMsgData(11, bytes("y")))), std::nullopt);
      EXPECT_EQ(m.state.status, RelayConnectionStatus::connected);
      EXPECT_TRUE(m.connState.offline.empty());
    }
  }
}

TEST_F(RelayStateTest, ADeadlineExceededSendDoesNotClose) {
  Member& m = member("user-1");
  ASSERT_EQ(m.connect(), RelayConnectResult::connected);
  service.script().set(RelayMethod::SendMessage, delayScript(60s, 1));
  auto send = startTask(m.state.sendMsgRPC(RelayMsgData(11, bytes("x"))));
  // Time may move once the relay holds the call. The 60 s delay never runs out in the test; the
  // client's own deadline on the virtual clock ends the call first.
  ASSERT_TRUE(spinUntil([&] { return service.callCount(RelayMethod::SendMessage) == 1; }));
  clock.advance(GrpcService::kCallDeadline);
  ASSERT_TRUE(spinUntil([&] { return send->ended(); }));
  EXPECT_EQ(*send->value, std::optional<std::string>("Connection timeout (deadline exceeded)"));
  // A timeout fails that send alone. The connection stays in use, and the next send passes because
  // the delay was scripted for one call.
  EXPECT_EQ(runTask(m.state.sendMsgRPC(RelayMsgData(11, bytes("y")))), std::nullopt);
  EXPECT_TRUE(m.connState.offline.empty());
}

TEST_F(RelayStateTest, RegistrationOutcomesGiveStatusResultAndError) {
  // The server picks its port at run time, so the expected error texts have to be put together
  // here.
  const std::string endpoint = "127.0.0.1:" + std::to_string(relay.server.port());
  struct Case {
    MethodScript script;
    RelayConnectionStatus status;
    RelayConnectResult result;
    std::string error;
  };
  // A refusal is an authentication error with result error, and its own text is not shown. The
  // gRPC failures give error_connect with result disconnected. The status text is trimmed first: "
  // " leaves nothing and adds no colon, while " down " becomes ": down".
  const Case cases[] = {
      {refusalScript("no", 1), RelayConnectionStatus::fatal_error_auth, RelayConnectResult::error,
       "register failed: server rejected"},
      {statusScript(grpc::StatusCode::UNAVAILABLE, "   ", 1), RelayConnectionStatus::error_connect,
       RelayConnectResult::disconnected, "service unavailable at " + endpoint},
      {statusScript(grpc::StatusCode::UNAVAILABLE, " down ", 1),
       RelayConnectionStatus::error_connect, RelayConnectResult::disconnected,
       "service unavailable at " + endpoint + ": down"},
      {statusScript(grpc::StatusCode::PERMISSION_DENIED, "who", 1),
       RelayConnectionStatus::error_connect, RelayConnectResult::disconnected,
       "gRPC error: PERMISSION_DENIED - who"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    Member& m = member("user-" + std::to_string(++n));
    service.script().set(RelayMethod::RegisterClient, c.script);
    EXPECT_EQ(m.connect(), c.result);
    EXPECT_EQ(m.state.status, c.status);
    EXPECT_EQ(m.state.lastError(), c.error);
    // A failed registration must not leave a message stream open at the relay.
    EXPECT_EQ(service.openStreams(), 0);
  }

  // A registration that outlives its deadline.
  Member& slow = member("user-slow");
  service.script().set(RelayMethod::RegisterClient, delayScript(60s, 1));
  auto connect = startTask(slow.state.connect(&slow.engine, &slow.connState));
  // The four cases above made one registration each, so the fifth call is this one. Moving the
  // clock before it arrived would not prove that the deadline ended a call the relay was holding.
  ASSERT_TRUE(spinUntil([&] { return service.callCount(RelayMethod::RegisterClient) == 5; }));
  clock.advance(GrpcService::kCallDeadline);
  ASSERT_TRUE(spinUntil([&] { return connect->ended(); }));
  EXPECT_EQ(*connect->value, RelayConnectResult::disconnected);
  EXPECT_EQ(slow.state.status, RelayConnectionStatus::error_connect);
  EXPECT_EQ(slow.state.lastError(), "connection timed out (5s)");
}

TEST_F(RelayStateTest, ChecksRefuseWithoutAnyCall) {
  Member& reserved = member("user-1", {{11, "uuid-a"}}, [](RelayData& r) {
    r.orch = RelayOrchData(1, "orch-relay", "small");
    r.orch->actualState = "reserved";
  });
  // The reserved status is taken from the record and already stands before any connect.
  EXPECT_EQ(reserved.state.status, RelayConnectionStatus::reserved);
  Member& empty = member("user-2", {});
  Member& inactive = member("user-3", {{11, "uuid-a"}}, [](RelayData& r) { r.isActive = false; });

  EXPECT_EQ(reserved.connect(), RelayConnectResult::disconnected);
  EXPECT_EQ(reserved.state.status, RelayConnectionStatus::reserved);
  EXPECT_EQ(reserved.state.lastError(), "reserved");
  // Having no channels gives error, while a reserved or inactive relay gives disconnected. Callers
  // can tell the cases apart by the status and by lastError().
  EXPECT_EQ(empty.connect(), RelayConnectResult::error);
  EXPECT_EQ(empty.state.status, RelayConnectionStatus::fatal_error_no_channels);
  EXPECT_EQ(empty.state.lastError(), "no channels assigned to this relay");
  EXPECT_EQ(inactive.connect(), RelayConnectResult::disconnected);
  EXPECT_EQ(inactive.state.status, RelayConnectionStatus::not_active);
  EXPECT_EQ(inactive.state.lastError(), "relay is not active");
  // Zero calls shows that all three checks run before anything goes to the relay.
  EXPECT_EQ(service.totalCalls(), 0);
}

TEST_F(RelayStateTest, ConcurrentConnectsShareOneAttempt) {
  Member& m = member("user-1");
  // The delay runs in real time at the relay and keeps the first attempt pending while the second
  // connect starts, so the second has to join it.
  service.script().set(RelayMethod::RegisterClient, delayScript(300ms, 1));
  auto first = startTask(m.state.connect(&m.engine, &m.connState));
  auto second = startTask(m.state.connect(&m.engine, &m.connState));
  ASSERT_TRUE(spinUntil([&] { return first->ended() && second->ended(); }));
  EXPECT_EQ(*first->value, RelayConnectResult::connected);
  EXPECT_EQ(*second->value, RelayConnectResult::connected);
  // Both callers got connected from a single registration. A second one would mean that each
  // connect had started its own attempt.
  EXPECT_EQ(service.callCount(RelayMethod::RegisterClient), 1);
  // A later connect while connected makes no call either.
  EXPECT_EQ(m.connect(), RelayConnectResult::connected);
  EXPECT_EQ(service.callCount(RelayMethod::RegisterClient), 1);
}

TEST_F(RelayStateTest, CloseWithACallInFlightEndsWithinItsBound) {
  Member& m = member("user-1");
  ASSERT_EQ(m.connect(), RelayConnectResult::connected);
  service.script().set(RelayMethod::SendMessage, delayScript(60s, 1));
  auto send = startTask(m.state.sendMsgRPC(RelayMsgData(11, bytes("x"))));
  ASSERT_TRUE(spinUntil([&] { return service.callCount(RelayMethod::SendMessage) == 1; }));

  auto disconnect = startTask(m.state.disconnect());
  // The message subscription is given up early in the close, while the send is still pending, so
  // its end marks that the close is under way.
  ASSERT_TRUE(spinUntil([&] { return !m.state.rpc->hasMessageSubscription(); }));
  // The graceful part waits for the call; at its bound the call is cancelled.
  spinUntil([] { return false; }, 50ms);
  // The condition above never holds, so that spin is a plain 50 ms of event loop. The virtual
  // clock stood still meanwhile, and the close must still be waiting for the send.
  EXPECT_FALSE(disconnect->ended());
  clock.advance(GrpcService::kShutdownBound);
  ASSERT_TRUE(spinUntil([&] { return disconnect->ended() && send->ended(); }));
  // The caller of the pending send gets an answer when the bound cuts it off and is not left
  // waiting.
  EXPECT_EQ(*send->value, std::optional<std::string>("Request cancelled"));
  EXPECT_EQ(m.state.status, RelayConnectionStatus::disconnected);
  EXPECT_EQ(m.state.rpc->grpcState(), GrpcState::disconnected);
  // A cancelled send normally leads to an offline report, but here the disconnect was asked for
  // first, so none may appear.
  EXPECT_TRUE(m.connState.offline.empty());

  // After a close the next registration builds a new channel and works.
  EXPECT_EQ(m.connect(), RelayConnectResult::connected);
}

TEST_F(RelayStateTest, ARefusedKnockClosesAndReportsTheRelayOffline) {
  Member& m = member("user-1");
  ASSERT_EQ(m.connect(), RelayConnectResult::connected);
  // Without a count the refusal applies to every knock, so the probe's test further down is
  // refused by the same script.
  service.script().set(RelayMethod::KnockKnock, refusalScript("who?"));
  clock.advance(kKnock);
  ASSERT_TRUE(spinUntil([&] { return !m.connState.offline.empty(); }));
  EXPECT_EQ(m.state.status, RelayConnectionStatus::disconnected);
  // The knock timer must stop with the connection, or it would go on calling a relay the state has
  // left.
  EXPECT_FALSE(m.state.rpc->knockTimerRunning());
  // The add-relay screen's test of the same relay: a knock without registering.
  Member& probe = member("user-2");
  EXPECT_EQ(runTask(probe.state.testConnection()), RelayConnectionStatus::fatal_error_auth);
  // The result of the test goes to the caller alone; the state's own status stays as it was, since
  // no connection was made.
  EXPECT_EQ(probe.state.status, RelayConnectionStatus::disconnected);
}

// The add-relay screen's test of a relay that refuses the token at the door: the token is
// wrong, the address is right.
TEST_F(RelayStateTest, AKnockWithAWrongTokenIsAnAuthenticationError) {
  Member& m = member("user-1", {{11, "uuid-a"}}, [](RelayData& r) { r.authToken = "wrong"; });
  EXPECT_EQ(runTask(m.state.testConnection()), RelayConnectionStatus::fatal_error_auth);
  EXPECT_EQ(m.state.status, RelayConnectionStatus::disconnected);
}

// The client reports a closed connection when its close ends; a close it began on its own (a
// failed call) can end after a disconnect was asked for, and must not bring the relay back.
TEST_F(RelayStateTest, AClosedConnectionIsReportedLostOnlyWithoutADisconnectSinceItWasMade) {
  Member& m = member("user-1");
  ASSERT_EQ(m.connect(), RelayConnectResult::connected);
  vornel_test::runAdvancing(m.state.disconnect(), clock);
  // Calling the callback by hand plays the part of a close that ends late. After the disconnect it
  // must neither report offline nor change the status.
  m.state.streamCloseCallback();
  EXPECT_TRUE(m.connState.offline.empty());
  EXPECT_EQ(m.state.status, RelayConnectionStatus::disconnected);

  // Connected again, a stream the relay ends is a lost connection. (The relay notices the
  // closed stream a little later; the new one has opened once its headers arrived.)
  ASSERT_TRUE(spinUntil([&] { return service.openStreams() == 0; }));
  // Opening a stream adds an entry, and those of the first connection are still in the list.
  // Remembering the size lets the wait below recognise the new stream; ending streams before it is
  // open would miss it.
  const size_t streams = m.engine.totalCounts.size();
  ASSERT_EQ(m.connect(), RelayConnectResult::connected);
  ASSERT_TRUE(spinUntil([&] { return m.engine.totalCounts.size() > streams; }));
  service.endStreams();
  ASSERT_TRUE(spinUntil([&] { return !m.connState.offline.empty(); }));
  EXPECT_TRUE(m.connState.offline.front().reconnect);
  EXPECT_EQ(m.state.status, RelayConnectionStatus::disconnected);
}

TEST_F(RelayStateTest, BadHostsAndPortsFailClearlyWithoutTraffic) {
  struct Case {
    std::string host;
    int64_t port;
  };
  const int64_t port = relay.server.port();
  // Each case has one bad part: a wrong host with the working port, or a good host with a wrong
  // port. The large ports guard against narrowing: cut to 16 bits, 65536 becomes 0 and 99999999999
  // becomes 59391, which would look valid.
  const Case cases[] = {{"unix:/tmp/x", port}, {"ipv4:1.2.3.4", port},
                        {"host:99", port},     {"", port},
                        {"a b", port},         {"127.0.0.1", 0},
                        {"127.0.0.1", 65536},  {"127.0.0.1", 99999999999}};
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host + " " + std::to_string(c.port));
    Member& m = member("user-" + std::to_string(++n), {{11, "uuid-a"}}, [&](RelayData& r) {
      r.host = c.host;
      r.port = c.port;
    });
    EXPECT_EQ(m.connect(), RelayConnectResult::disconnected);
    EXPECT_NE(m.state.lastError().find("invalid relay"), std::string::npos) << m.state.lastError();
    // The same bad address gives error_connect from the test and disconnected from connect, both
    // without a call to the relay.
    EXPECT_EQ(runTask(m.state.testConnection()), RelayConnectionStatus::error_connect);
  }
  EXPECT_EQ(service.totalCalls(), 0);
}

// A RegisterResponse as the wire carries it, with only `fcm_status` (field 5) set.
messaging::RegisterResponse responseWithFcmStatus(int64_t raw) {
  // A protobuf tag is the field number shifted left by three plus the wire type: 5 << 3 is 40, or
  // 0x28, with type 0 for a varint.
  std::string wire = "\x28";
  // Writes seven bits per byte, lowest first, with the high bit set on all but the last byte. The
  // value must be unsigned so that the shift brings in zeros and the loop ends: -1 becomes nine
  // bytes of 0xff and a final 0x01.
  for (uint64_t v = static_cast<uint64_t>(raw);; v >>= 7) {
    if (v < 0x80) {
      wire.push_back(static_cast<char>(v));
      break;
    }
    wire.push_back(static_cast<char>((v & 0x7f) | 0x80));
  }
  messaging::RegisterResponse response;
  EXPECT_TRUE(response.ParseFromString(wire));
  return response;
}

TEST(ReadFcmStatus, ReadsNumbersOutsideTheListAsNone) {
  // The numbers 0 to 2 are read as they are. 3 and -1 parse without failure, so it is left to
  // readFcmStatus to turn them into FCM_NONE.
  for (auto [raw, expected] :
       std::vector<std::pair<int64_t, messaging::FcmTokenStatus>>{{0, messaging::FCM_NONE},
                                                                  {1, messaging::FCM_VALID},
                                                                  {2, messaging::FCM_ERROR},
                                                                  {3, messaging::FCM_NONE},
                                                                  {-1, messaging::FCM_NONE}}) {
    EXPECT_EQ(readFcmStatus(responseWithFcmStatus(raw)), expected) << raw;
  }
}

}  // namespace
