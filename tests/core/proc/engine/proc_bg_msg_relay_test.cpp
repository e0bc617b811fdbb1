// The message engine sending through the real connection state to a test relay on loopback:
// each outcome of a send and how the message comes back (the relay going offline and online
// again hands the durable queue back to the engine), a crash between the durable mirror and
// the local copy, and attachment notices built beside the loop on the same chain. What
// reached the relay is read from the messages it keeps for a second member of the channel.
#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>

#include "core/bloc/conn_state.h"
#include "core/data/records/msg_data_out_cache.h"
#include "core/data/records/relay_pool_data.h"
#include "core/data/records/zaq_data.h"
#include "core/proc/engine/proc_bg_msg.h"
#include "core/relay/relay_channel_name.h"
#include "core/relay/relay_state.h"
#include "core/zaq/ratchet_state_manager.h"
#include "core/zaq/zaq_key_schedule.h"
#include "tests/core/data/my_vessa_fixture.h"
#include "tests/core/proc/engine/engine_handle.h"
#include "tests/core/proc/fakes/fake_msg_crypto.h"
#include "tests/core/proc/fakes/recording_in_step.h"
#include "tests/core/proc/fakes/recording_proc_conn.h"
#include "tests/core/proc/fakes/recording_ui_send.h"
#include "tests/core/relay/relay_test_support.h"

namespace {

using namespace std::chrono_literals;
using vornel_test::EngineHandle;
using vornel_test::FakeMsgCrypto;
using vornel_test::RelayMethod;
using vornel_test::runTask;

// One relay in a pool carrying one encrypted channel (combo 3, an asymmetric step every 3
// messages); the engine and the connection state over a store in a temporary folder, with a
// readable fake message crypto and a virtual clock.
class RelayEngineTest : public MyVessaTest {
 public:  // the table of cases below arranges through the fixture
  using MyVessaTest::store;
  static constexpr int64_t kBaseMicros = 1'700'000'000'000'000;

  RelayEngineTest()
      : relay(
            vornel_test::TestRelayOptions{"127.0.0.1", 0, std::nullopt, vornel_test::kRelayToken}) {
    start();
    dropFirstRunSeed();

    relayDbid = store
                    ->addRelay(RelayData(-1, "r", "127.0.0.1", relay.port(),
                                         vornel_test::kRelayToken, 60, "user-1"))
                    ->dbid;
    auto pool = RelayPoolData::blank("p", RelayMode::single);
    pool.relayDbIdList = {relayDbid};
    ZAQDataOptions options;
    options.ratchetFrequency = 3;
    auto c = ChannelData::blank({.name = "c"});
    c->relayPoolDbid = store->addRelayPool(pool)->dbid;
    c->zaq = std::make_shared<ZAQData>(3, 1, options);
    channel = store->addChannel(*c)->dbid;
    peer = registerPeer(store->channelDataMap().at(channel)->uuid);
    up();
  }
  ~RelayEngineTest() override { down(); }

  // Starts the engine and the connection state over the open store; returns once the relay
  // is online and its (empty) replay has ended.
  void up() {
    conn = runTask(ConnState::initFromStorage(*store, clock));
    engine = ProcBgMsg::init(*store, *conn, ui, inStep, clock, crypto);
    engine->markLifecycleOnline();
    handle.engine = engine.get();
    conn->init2(&loop, &handle, &ui);
    ASSERT_TRUE(waitFor([&] { return online() && engine->syncingRelays().empty(); }));
  }
  // The engine first (a crash leaves its work where it stood), then the relays and the state.
  void down() {
    handle.engine = nullptr;
    engine.reset();
    if (conn) {
      for (const auto& r : conn->relays()) vornel_test::runAdvancing(r->disconnect(), clock);
    }
    loop.queued.clear();
    conn.reset();
  }

  // A second member of the channel, registered straight on the relay.
  uint32_t registerPeer(const std::string& channelUuid) {
    auto stub = messaging::MessagingService::NewStub(
        grpc::CreateChannel(relay.target(), grpc::InsecureChannelCredentials()));
    messaging::RegisterRequest request;
    request.set_user_uuid("peer");
    request.set_auth_token(vornel_test::kRelayToken);
    request.add_channel_subscriptions()->set_uuid(relayChannelName(channelUuid));
    messaging::RegisterResponse response;
    grpc::ClientContext context;
    context.AddMetadata("authorization", vornel_test::kRelayToken);
    EXPECT_TRUE(stub->RegisterClient(&context, request, &response).ok());
    return response.relay_client_id();
  }

  bool online() const { return conn->onlineRelayDbids().count(relayDbid) > 0; }
  // The relay's stream ends; the connection state takes the relay offline.
  void takeRelayOffline() {
    relay.service().endStreams();
    ASSERT_TRUE(waitFor([&] { return !online(); }));
  }
  // The reconnect loop's next pass: the relay comes online, its replay runs and ends.
  void bringRelayOnline() {
    auto reconnecting = vornel_test::startTask(loop.reconnectQueued(*conn));
    ASSERT_TRUE(waitFor([&] { return reconnecting->ended(); }));
    ASSERT_TRUE(waitFor([&] { return online() && engine->syncingRelays().empty(); }));
  }

  // Turns the event loop until `done` holds, running the timers that are due (the engine's
  // kick). Virtual time stands still: no time limit can cut a call that the relay, in real
  // time, has not answered yet.
  bool waitFor(const std::function<bool()>& done) {
    return vornel_test::spinUntil([&] {
      clock.runDue();
      return done();
    });
  }
  // Until the engine has nothing left to do (seen twice in a row).
  void settle() {
    int quiet = 0;
    EXPECT_TRUE(waitFor([&] {
      const bool idle = !engine->loopRunning() && engine->outQueueLength() == 0 &&
                        engine->retryQueueLength() == 0 && engine->pendingStoreCount() == 0;
      quiet = idle ? quiet + 1 : 0;
      return quiet >= 2;
    }));
  }

  std::shared_ptr<OutMsgData> message(MsgType type, int n) {
    return std::make_shared<OutMsgData>(
        channel, MsgData("m" + std::to_string(n), type, engine->myIdentifier(),
                         MsgDataOptions{.timestamp = vessa::DateTime{kBaseMicros + n * 1000}}));
  }
  OutMsgProcessResult send(std::shared_ptr<OutMsgData> msg) {
    auto result = std::make_shared<std::optional<OutMsgProcessResult>>();
    msg->completer = [result](const OutMsgProcessResult& r) { *result = r; };
    engine->procMsgOut(msg);
    EXPECT_TRUE(waitFor([&] { return result->has_value(); }));
    settle();
    return result->value_or(OutMsgProcessResult{});
  }

  // What the relay keeps for the peer, in arrival order.
  std::vector<messaging::Message> atRelay() { return relay.service().retainedFor(peer); }
  static vessa::Bytes dataOf(const messaging::Message& m) {
    return vessa::Bytes(m.data().begin(), m.data().end());
  }
  std::vector<int64_t> countersAtRelay() {
    std::vector<int64_t> counters;
    for (const auto& m : atRelay()) {
      const int64_t c = FakeMsgCrypto::counterOf(dataOf(m));
      EXPECT_EQ(static_cast<int64_t>(m.sender_counter()), c);
      counters.push_back(c);
    }
    return counters;
  }
  int sendCalls() { return relay.service().callCount(RelayMethod::SendMessage); }
  const MyVessa::MsgOutList& mirrors() {
    static const MyVessa::MsgOutList none;
    auto it = store->msgDataOutMap().find(channel);
    return it == store->msgDataOutMap().end() ? none : it->second;
  }
  int64_t localCopies() { return store->getOrCreateMsgBoxManagerData(channel)->totalMsgs; }

  vornel_test::TestRelayServer relay;
  VirtualClock clock;
  vornel_test::RecordingUISend ui;
  vornel_test::RecordingInStep inStep;
  vornel_test::RecordingProcConn loop;
  std::shared_ptr<FakeMsgCrypto> crypto = std::make_shared<FakeMsgCrypto>();
  EngineHandle handle;
  int64_t relayDbid = -1;
  int64_t channel = -1;
  uint32_t peer = 0;
  std::unique_ptr<ConnState> conn;
  std::unique_ptr<ProcBgMsg> engine;
};

// One text message under each condition of the send; then the condition ends, the relay goes
// offline and online again (which hands the durable queue back), and one more text follows.
struct OutcomeCase {
  const char* name;
  std::function<void(RelayEngineTest&)> arrange;
  std::function<void(RelayEngineTest&)> undo;
  bool success;
  bool queued;
  DeferredOutboundReleaseResultSignal signal;
  std::string reasonStart;  // empty: no reason
  size_t encryptions;       // calls of the message crypto
  bool reachesRelay;        // the relay is called (and keeps it unless it refuses)
  size_t keptAfterSend;
  size_t mirrorsAfterSend;
  std::vector<int64_t> countersAtTheEnd;  // in arrival order
};

void PrintTo(const OutcomeCase& c, std::ostream* os) { *os << c.name; }

void noop(RelayEngineTest&) {}

void withCipherSettings(RelayEngineTest& t, bool present) {
  ZAQDataOptions options;
  options.ratchetFrequency = 3;
  t.store->channelDataMap().at(t.channel)->zaq =
      present ? std::make_shared<ZAQData>(3, 1, options) : nullptr;
}

const OutcomeCase kOutcomes[] = {
    {"sent",
     noop,
     noop,
     true,
     false,
     DeferredOutboundReleaseResultSignal::sent,
     "",
     1,
     true,
     1,
     0,
     {1, 2}},
    {"noRoute",
     [](RelayEngineTest& t) { t.takeRelayOffline(); },
     noop,
     true,
     true,
     DeferredOutboundReleaseResultSignal::queuedForRetry,
     "",
     1,
     false,
     0,
     1,
     {1, 2}},
    {"refused",
     [](RelayEngineTest& t) {
       auto script = vornel_test::refusalScript("relay is full", 1);
       script.delay = 30ms;
       t.relay.service().script().set(RelayMethod::SendMessage, script);
     },
     noop,
     true,
     true,
     DeferredOutboundReleaseResultSignal::queuedForRetry,
     "relay send failed; queued for retry: SendOutDisposition.failed relay is full",
     1,
     true,
     0,
     1,
     {1, 2}},
    {"encryptFails",
     [](RelayEngineTest& t) { t.crypto->failNext = 1; },
     noop,
     false,
     false,
     DeferredOutboundReleaseResultSignal::failed,
     "exception not queued: CryptoZaq encrypt failed: test failure",
     1,
     false,
     0,
     0,
     {1}},
    {"noCipherSettings",
     [](RelayEngineTest& t) { withCipherSettings(t, false); },
     [](RelayEngineTest& t) { withCipherSettings(t, true); },
     false,
     false,
     DeferredOutboundReleaseResultSignal::failed,
     "exception not queued: ",
     0,
     false,
     0,
     0,
     {1}},
};

class RelayOutcomeTest : public RelayEngineTest,
                         public ::testing::WithParamInterface<OutcomeCase> {};

TEST_P(RelayOutcomeTest, SendThenTheRelayComesBack) {
  const OutcomeCase& c = GetParam();
  // The relay holds each answer a moment, so the test sees the state during the send.
  relay.service().script().set(RelayMethod::SendMessage, vornel_test::delayScript(30ms, 1));
  c.arrange(*this);
  std::optional<size_t> mirrorsDuringSend;
  auto msg = message(MsgType::text, 1);
  auto result = std::make_shared<std::optional<OutMsgProcessResult>>();
  msg->completer = [result](const OutMsgProcessResult& r) { *result = r; };
  engine->procMsgOut(msg);
  ASSERT_TRUE(waitFor([&] {
    if (!mirrorsDuringSend && sendCalls() > 0) mirrorsDuringSend = mirrors().size();
    return result->has_value();
  }));
  settle();

  EXPECT_EQ((*result)->success, c.success);
  EXPECT_EQ((*result)->queued, c.queued);
  EXPECT_EQ((*result)->releaseSignal, c.signal);
  if (c.reasonStart.empty()) {
    EXPECT_EQ((*result)->reason, std::nullopt);
  } else {
    EXPECT_EQ((*result)->reason.value_or("").rfind(c.reasonStart, 0), 0u)
        << (*result)->reason.value_or("");
  }
  EXPECT_EQ(crypto->contexts.size(), c.encryptions);
  EXPECT_EQ(sendCalls() > 0, c.reachesRelay);
  if (c.reachesRelay) {
    EXPECT_EQ(mirrorsDuringSend, std::optional<size_t>(1));  // durable before it left
  }
  EXPECT_EQ(atRelay().size(), c.keptAfterSend);
  ASSERT_EQ(mirrors().size(), c.mirrorsAfterSend);
  if (c.mirrorsAfterSend) {
    EXPECT_FALSE(mirrors()[0]->storedLocally);
  }
  EXPECT_EQ(localCopies(), static_cast<int64_t>(c.keptAfterSend));
  if (c.queued) {  // told at once that it did not leave yet
    ASSERT_FALSE(ui.sentStatuses.empty());
    EXPECT_FALSE(ui.sentStatuses.back().success);
  }

  c.undo(*this);
  if (online()) takeRelayOffline();
  bringRelayOnline();
  settle();
  EXPECT_TRUE(send(message(MsgType::text, 2)).success);

  // Each message arrived exactly once with its own counter; one that failed before the send
  // left its counter to the next.
  EXPECT_EQ(countersAtRelay(), c.countersAtTheEnd);
  EXPECT_EQ(localCopies(), static_cast<int64_t>(c.countersAtTheEnd.size()));
  EXPECT_TRUE(mirrors().empty());
  ASSERT_FALSE(ui.sentStatuses.empty());
  EXPECT_TRUE(ui.sentStatuses.back().success);
  EXPECT_TRUE(ui.sentStatuses.back().localSerial.has_value());
}

INSTANTIATE_TEST_SUITE_P(Outcomes, RelayOutcomeTest, ::testing::ValuesIn(kOutcomes),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(RelayEngineTest, CrashBetweenMirrorAndLocalCopyResendsExactlyOnce) {
  relay.service().script().set(RelayMethod::SendMessage, vornel_test::delayScript(200ms, 1));
  engine->procMsgOut(message(MsgType::text, 1));
  ASSERT_TRUE(waitFor([&] { return sendCalls() == 1; }));
  ASSERT_EQ(mirrors().size(), 1u);
  handle.engine = nullptr;
  engine.reset();  // the worker dies while the relay takes the message
  ASSERT_TRUE(waitFor([&] { return atRelay().size() == 1; }));
  down();
  stop();
  start();  // a later run finds the mirror, and no local copy
  ASSERT_EQ(mirrors().size(), 1u);
  EXPECT_FALSE(mirrors()[0]->storedLocally);
  EXPECT_EQ(localCopies(), 0);

  up();  // the relay comes online: the queue goes to the engine, held until the replay ends
  settle();
  ASSERT_TRUE(waitFor([&] { return atRelay().size() >= 2; }));
  settle();
  const auto kept = atRelay();
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept[0].data(), kept[1].data());  // the same bytes again, not a new encryption
  EXPECT_EQ(crypto->contexts.size(), 1u);
  EXPECT_EQ(localCopies(), 1);
  EXPECT_TRUE(mirrors().empty());
  down();
  stop();
  start();
  EXPECT_TRUE(mirrors().empty());  // gone from the box too
  up();
  settle();
  EXPECT_EQ(atRelay().size(), 2u);
}

TEST_F(RelayEngineTest, AttachmentNoticesAndTheLoopShareTheChainAtTheRelay) {
  // Text messages through the loop while attachment notices are built beside it and sent as
  // the attachment sender does, across several asymmetric steps.
  constexpr int kTexts = 8, kNotices = 4;
  for (int i = 0; i < kTexts; ++i) engine->procMsgOut(message(MsgType::text, i));
  auto notices = std::make_shared<int>(0);
  auto build = [](RelayEngineTest& t, int i, std::shared_ptr<int> done) -> QCoro::Task<void> {
    auto relayMsg = co_await t.engine->buildRelayMsgForOut(t.message(MsgType::attachment, 100 + i));
    EXPECT_TRUE(relayMsg);
    if (relayMsg) {
      const SendOutResult sent = co_await t.conn->sendOutDetailed(*relayMsg);
      EXPECT_TRUE(sent.sent());
    }
    ++*done;
  };
  for (int i = 0; i < kNotices; ++i) build(*this, i, notices);
  ASSERT_TRUE(waitFor([&] { return *notices == kNotices; }));
  settle();

  const auto kept = atRelay();
  ASSERT_EQ(kept.size(), static_cast<size_t>(kTexts + kNotices));
  std::map<int64_t, vessa::Map> byCounter;
  std::vector<int64_t> textCounters;
  for (const auto& m : kept) {
    const int64_t c = FakeMsgCrypto::counterOf(dataOf(m));
    EXPECT_EQ(static_cast<int64_t>(m.sender_counter()), c);
    EXPECT_FALSE(byCounter.contains(c)) << "counter " << c << " used twice";
    byCounter[c] = FakeMsgCrypto::messageOf(dataOf(m));
    if (byCounter[c].find("type")->asText() == "text") textCounters.push_back(c);
  }
  ASSERT_EQ(byCounter.size(), static_cast<size_t>(kTexts + kNotices));
  EXPECT_EQ(byCounter.begin()->first, 1);
  EXPECT_EQ(byCounter.rbegin()->first, kTexts + kNotices);
  EXPECT_TRUE(std::is_sorted(textCounters.begin(), textCounters.end()));  // the loop's order

  // Each published key is the one the chain recorded at that counter, so a member who walks
  // the chain meets the keys in the order they were made.
  const auto state = store->ratchetStateManager().load(engine->resolveChannelUuid(channel),
                                                       engine->myIdentifier());
  ASSERT_TRUE(state);
  int published = 0;
  for (const auto& [c, map] : byCounter) {
    EXPECT_EQ(map.contains("rk"), c % 3 == 0) << "counter " << c;
    if (!map.contains("rk")) continue;
    ++published;
    EXPECT_EQ(map.find("rkc")->asInt(), c);
    ASSERT_TRUE(state->asymmetricRatchetPublicKeys.contains(c));
    EXPECT_EQ(map.find("rk")->asText(),
              ZaqKeySchedule::keyText(state->asymmetricRatchetPublicKeys.at(c)));
  }
  EXPECT_EQ(published, (kTexts + kNotices) / 3);
  EXPECT_EQ(state->lastSentCounter, kTexts + kNotices);
}

}  // namespace
