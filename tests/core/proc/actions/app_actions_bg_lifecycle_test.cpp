// Suspend, wake, close and reset of the background actions over a real store on a temporary
// folder, time on a virtual clock, relays that refuse every connection (a reconnect loop that
// keeps trying), sleep and wake around a registration that live test relays hold (a peer's
// text to the sleeper arrives once), and the acknowledgement ranges of a replay.
#include <gtest/gtest.h>

#include <QtCore/QElapsedTimer>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "core/bloc/conn_state.h"
#include "core/data/my_vessa_fixture.h"
#include "core/data/records/channel_data.h"
#include "core/data/records/msg_data.h"
#include "core/data/records/relay_data.h"
#include "core/data/records/relay_pool_data.h"
#include "core/data/records/somebody_data.h"
#include "core/proc/actions/ack_pending_replay.h"
#include "core/proc/actions/app_actions_bg.h"
#include "core/proc/cmd/iso_cmds.h"
#include "core/proc/conn/proc_bg_conn.h"
#include "core/proc/engine/proc_bg_msg.h"
#include "core/proc/msg/proc_lifecycle_serial_executor.h"
#include "core/proc/msg/proc_processing_coordinator.h"
#include "core/proc/seams/in_msg_data.h"
#include "core/relay/relay_state.h"
#include "tests/core/proc/actions/app_actions_bg_fixture.h"
#include "tests/core/proc/fakes/fake_msg_crypto.h"
#include "tests/core/async/end_waits.h"
#include "tests/core/relay/relay_test_support.h"

namespace {

using namespace std::chrono_literals;
using vornel_test::RelayMethod;
using vornel_test::runAdvancing;
using vornel_test::runTask;

const std::vector<std::string> kSuspendSteps = {
    "beginSuspendPreparation", "cancelReconnects", "pauseProcessing", "closeRelays",
    "drainDurableWork",        "ackPendingReplay", "closeStorage",    "markSuspended"};
const std::vector<std::string> kResumeSteps = {"beginResumeReplay",      "reopenStorage",
                                               "processPendingMessages", "reconnectRelays",
                                               "resumeProcessing",       "markLifecycleOnline"};

class AppActionsBGLifecycleTest : public MyVessaTest {
 protected:
  AppActionsBGLifecycleTest() {
    start();
    dropFirstRunSeed();  // no seed relays that would dial out
    // Two relays on a closed port, both in the pool of the channel "Quay".
    for (const char* name : {"north", "south"})
      relays.push_back(
          store->addRelay(RelayData(-1, name, "127.0.0.1", 1, "t", 60, "user-1"))->dbid);
    auto pool = RelayPoolData::blank("pool", RelayMode::mirror);
    pool.relayDbIdList = relays;
    const int64_t poolDbid = store->addRelayPool(pool)->dbid;
    harbour = store->addChannel(*newChannel("Harbour"))->dbid;
    auto channel = newChannel("Quay");
    channel->relayPoolDbid = poolDbid;
    quay = store->addChannel(*channel)->dbid;
    stop();
  }
  ~AppActionsBGLifecycleTest() override { destroy(); }

  void destroy() {
    if (actions) {
      // A pool's background connect reports to the connection state when it ends: let the
      // attempts under way end before the state goes.
      vornel_test::spinUntil([&] {
        clock.advance(100ms);
        for (const auto& r : actions->connState->relays())
          if (r->status == RelayConnectionStatus::connecting) return false;
        return true;
      });
      for (const auto& r : actions->connState->relays())
        runAdvancing(r->disconnect(), clock, 100ms);
    }
    actions.reset();
    vornel_test::endWaitsLeftOn(clock);
  }

  void create() {
    AppActionsBGOptions options;
    options.storeKeys = keys;
    options.clock = &clock;
    options.openLogFile = false;
    options.initCipherLibrary = false;
    options.crypto = std::make_shared<vornel_test::FakeMsgCrypto>();
    actions = runTask(AppActionsBG::create(
        dir, [](const IsoCmd&) {}, options));
  }

  // Moves virtual time in small slices, letting real network answers in between.
  void pass(std::chrono::milliseconds span) {
    for (auto t = 0ms; t < span; t += 100ms) {
      clock.advance(100ms);
      vornel_test::spinUntil([] { return false; }, 2ms);
    }
  }

  // Log lines from here on are the ones that `completedSteps` and `loggedNow` read.
  void markLog() { mark = log.lines().size(); }
  std::vector<std::string> linesSinceMark() const {
    auto lines = log.lines();
    return std::vector<std::string>(lines.begin() + std::min(mark, lines.size()), lines.end());
  }
  bool loggedNow(const std::string& part) const {
    for (const auto& line : linesSinceMark())
      if (line.find(part) != std::string::npos) return true;
    return false;
  }
  // The steps that completed since the mark, in order, as "<flow>:<step>".
  std::vector<std::string> completedSteps() const {
    std::vector<std::string> out;
    for (const auto& line : linesSinceMark()) {
      if (line.find("lifecycle flow=") == std::string::npos ||
          line.find(" complete") == std::string::npos)
        continue;
      const bool suspend = line.find("flow=ProcLifecycleFlow.suspend") != std::string::npos;
      const auto at = line.find("step=ProcLifecycleStep.") + 23;
      out.push_back(std::string(suspend ? "suspend:" : "resume:") +
                    line.substr(at, line.find(' ', at) - at));
    }
    return out;
  }
  static std::vector<std::string> prefixed(const char* flow,
                                           const std::vector<std::string>& steps) {
    std::vector<std::string> out;
    for (const auto& s : steps) out.push_back(std::string(flow) + ":" + s);
    return out;
  }
  ProcessingLifecycleState lifecycle() const {
    return actions->procMsg->coordinator().lifecycleState();
  }
  std::shared_ptr<RelayState> relay(size_t i) const {
    return actions->connState->relayState(relays[i]);
  }
  std::vector<std::string> filesLeft() const {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir))
      if (!e.is_directory()) out.push_back(e.path().filename().string());
    return out;
  }

  VirtualClock clock;
  size_t mark = 0;
  std::vector<int64_t> relays;
  int64_t harbour = -1;
  int64_t quay = -1;
  std::unique_ptr<AppActionsBG> actions;
};

TEST_F(AppActionsBGLifecycleTest, SleepThenWakeRunEveryStepInOrderAndSyncingRelaysComeFirst) {
  create();
  actions->procMsg->preActivateSyncGuard(relays[1]);  // "south" is syncing when the sleep begins
  runAdvancing(actions->desktopSuspend(), clock, 100ms);
  EXPECT_EQ(completedSteps(), prefixed("suspend", kSuspendSteps));
  EXPECT_EQ(lifecycle(), ProcessingLifecycleState::suspended);
  EXPECT_EQ(actions->suspendSyncingRelayDbids, std::set<int64_t>{relays[1]});
  EXPECT_TRUE(logged("[AABG] desktopSuspend() complete"));
  EXPECT_TRUE(logged("[PMSG] drainMessageQueuesToVessa() complete"));

  runAdvancing(actions->desktopWake(), clock, 100ms);
  auto expected = prefixed("suspend", kSuspendSteps);
  for (const auto& s : prefixed("resume", kResumeSteps)) expected.push_back(s);
  EXPECT_EQ(completedSteps(), expected);
  EXPECT_EQ(lifecycle(), ProcessingLifecycleState::online);
  EXPECT_EQ(actions->lastResumePreferredRelayDbids, std::set<int64_t>{relays[1]});
  EXPECT_TRUE(actions->suspendSyncingRelayDbids.empty());
  EXPECT_EQ(actions->connState->lastConnectAttemptPlan(),
            (std::vector<int64_t>{relays[1], relays[0]}));
  EXPECT_TRUE(logged("[AABG] desktopWake() complete"));
  // The reopened store works: a channel written now is there after a restart.
  auto channel = actions->connState->channelState(harbour)->channelData;
  channel->name = "Harbour after wake";
  actions->myVessa->storeChannel(*channel);
  destroy();
  restart();
  EXPECT_EQ(store->channelDataMap().at(harbour)->name, "Harbour after wake");
}

TEST_F(AppActionsBGLifecycleTest, PendingMessagesAreReplayedAtEachPostWakeTimerOnlyWhileAnyWait) {
  create();
  runAdvancing(actions->desktopSuspend(), clock, 100ms);
  runAdvancing(actions->desktopWake(), clock, 100ms);
  pass(6s);
  EXPECT_FALSE(loggedNow("post-resume pending replay"));  // nothing pending: counts read only

  runAdvancing(actions->desktopSuspend(), clock, 100ms);
  runAdvancing(actions->desktopWake(), clock, 100ms);
  actions->myVessa->storePendingMsg(quay, 4, 5, 0, vessa::Bytes{1, 2}, relays[0], 9, 1, "peer");
  markLog();
  pass(700ms);
  EXPECT_FALSE(loggedNow("post-resume pending replay"));
  pass(100ms);
  const std::string counts = ": {" + std::to_string(quay) + ": 1}";
  EXPECT_TRUE(loggedNow("[AABG] post-resume pending replay after 750ms" + counts));
  // The replay finds the parked message's channel among the live ones.
  EXPECT_TRUE(
      loggedNow("[PMSG] Reprocessing 1 pending messages for channelDbid=" + std::to_string(quay)));
  EXPECT_FALSE(loggedNow("after 2000ms"));
  pass(1300ms);
  EXPECT_TRUE(loggedNow("[AABG] post-resume pending replay after 2000ms" + counts));
  pass(3000ms);
  EXPECT_TRUE(loggedNow("[AABG] post-resume pending replay after 5000ms" + counts));
}

TEST_F(AppActionsBGLifecycleTest, CloseAlwaysAnswersWithIdZeroAndLeavesQueuedMessagesStored) {
  create();
  MsgData msg("kept", MsgType::text,
              actions->connState->channelState(harbour)->channelData->me->uuid);
  const auto ack = runAdvancing(
      actions->sendMessageFromUI(SendMsgCmd(3, SendMsgData(harbour, msg.toMap()))), clock, 100ms);
  ASSERT_TRUE(ack.success);
  ASSERT_TRUE(ack.queued);

  std::vector<vessa::Map> replies;
  auto collect = [&](const IsoCmd& m) { replies.push_back(m.toMap()); };
  runAdvancing(actions->closeCmd(CloseCmd(41), collect), clock, 100ms);
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0].find(vessa::Value("isoCmd"))->asText(), "CloseResult");
  EXPECT_EQ(CloseResult::fromMap(replies[0]).id, 0);
  EXPECT_EQ(lifecycle(), ProcessingLifecycleState::suspended);
  EXPECT_TRUE(logged("[PBGi] Background isolate closed."));

  // A second close finds the store closed already; whatever its suspend does, it answers.
  replies.clear();
  runAdvancing(actions->closeCmd(CloseCmd(42), collect), clock, 100ms);
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(CloseResult::fromMap(replies[0]).id, 0);

  destroy();
  restart();
  const auto queued = store->takeMsgOutQueue(harbour);
  ASSERT_EQ(queued.size(), 1u);
  EXPECT_EQ(queued[0]->timestamp, msg.timestampMillis());
}

TEST_F(AppActionsBGLifecycleTest, ResetDuringReconnectsEmptiesTheFolderAndNothingComesBack) {
  create();
  // The first attempts fail and the reconnect loop takes the relays over.
  pass(12s);
  ASSERT_GT(relay(0)->connectAttempts, 0);
  ASSERT_FALSE(actions->procConn->retryRelays().empty() &&
               actions->procConn->failedRelays().empty());
  std::ofstream(dir + "/qex_ui.log") << "ui\n";
  std::ofstream(dir + "/qex_bg.log") << "bg\n";
  // An attachment exported for viewing: a decrypted copy.
  std::filesystem::create_directories(dir + "/tmp");
  std::ofstream(dir + "/tmp/123_photo.jpg") << "plain\n";

  auto reset = vornel_test::startTask(actions->resetApp());
  // Inbound messages keep arriving while the reset runs.
  InMsgData in;
  in.channelState = actions->connState->channelState(quay);
  in.relayDbid = relays[0];
  in.relaySequence = 77;
  in.data = vessa::Bytes{7};
  actions->procMsg->procMsgIn(in);
  vornel_test::spinUntil([&] {
    clock.advance(100ms);
    return reset->ended();
  });
  ASSERT_TRUE(reset->ended());
  ASSERT_FALSE(reset->failure);
  EXPECT_TRUE(*reset->value);
  const int attempts = relay(0)->connectAttempts + relay(1)->connectAttempts;

  in.relaySequence = 78;
  actions->procMsg->procMsgIn(in);
  actions->procConn->reConnect(*relay(0));
  runTask(actions->connState->connectAllRelayPools(true));
  runTask(actions->connectRelay(relays[1]));
  pass(60s);
  EXPECT_EQ(filesLeft(), std::vector<std::string>{});
  EXPECT_FALSE(std::filesystem::exists(dir + "/tmp"));
  EXPECT_EQ(relay(0)->connectAttempts + relay(1)->connectAttempts, attempts);
  EXPECT_EQ(lifecycle(), ProcessingLifecycleState::shuttingDown);
  EXPECT_TRUE(actions->procConn->retryRelays().empty());
  EXPECT_FALSE(actions->procMsg->loopRunning());
}

// A mirror pool over two live test relays, one of which is slow to answer a registration.
class AppActionsBGSleepRelaysTest : public MyVessaTest {
 protected:
  void SetUp() override {
    start();
    dropFirstRunSeed();
    auto pool = RelayPoolData::blank("pool", RelayMode::mirror);
    for (auto [name, server] : {std::pair{"east", &east}, std::pair{"west", &west}})
      pool.relayDbIdList.push_back(store
                                       ->addRelay(RelayData(-1, name, "127.0.0.1", server->port(),
                                                            vornel_test::kRelayToken, 60, "user-1"))
                                       ->dbid);
    relays = pool.relayDbIdList;
    auto channel = newChannel("Quay");
    channel->relayPoolDbid = store->addRelayPool(pool)->dbid;
    store->addChannel(*channel);
    stop();
  }
  void TearDown() override {
    if (actions)
      for (const auto& r : actions->connState->relays()) runAdvancing(r->disconnect(), clock);
    actions.reset();
    vornel_test::endWaitsLeftOn(clock);
  }

  // Waits for `done`, moving the clock about as fast as real time (relay call deadlines run
  // on it while the relays answer in real time).
  bool settle(const std::function<bool()>& done) {
    return vornel_test::spinUntil([&] {
      clock.advance(1ms);
      return done();
    });
  }
  void run(QCoro::Task<void> step) {
    auto running = vornel_test::startTask(std::move(step));
    ASSERT_TRUE(settle([&] { return running->ended(); }));
    ASSERT_FALSE(running->failure);
  }
  void pause(std::chrono::milliseconds span) {
    QElapsedTimer timer;
    timer.start();
    settle([&] { return timer.elapsed() >= span.count(); });
  }
  bool online(size_t i) const {
    return actions->connState->onlineRelayDbids().count(relays[i]) > 0;
  }
  ProcessingLifecycleState lifecycle() const {
    return actions->procMsg->coordinator().lifecycleState();
  }
  std::shared_ptr<RelayState> relay(size_t i) const {
    return actions->connState->relayState(relays[i]);
  }

  VirtualClock clock;
  vornel_test::TestRelayServer east{
      vornel_test::TestRelayOptions{"127.0.0.1", 0, std::nullopt, vornel_test::kRelayToken}};
  vornel_test::TestRelayServer west{
      vornel_test::TestRelayOptions{"127.0.0.1", 0, std::nullopt, vornel_test::kRelayToken}};
  std::vector<int64_t> relays;
  std::unique_ptr<AppActionsBG> actions;
};

TEST_F(AppActionsBGSleepRelaysTest, ARelayStillRegisteringAtSleepStaysClosedAndWakeReconnectsBoth) {
  west.service().script().hold(RelayMethod::RegisterClient);
  actions = runTask(AppActionsBG::create(
      dir, [](const IsoCmd&) {},
      vornel_test::inProcessActionsOptions(keys, clock,
                                           std::make_shared<vornel_test::FakeMsgCrypto>())));
  ASSERT_TRUE(settle([&] { return online(0); }));
  ASSERT_EQ(relay(1)->status, RelayConnectionStatus::connecting);

  run(actions->desktopSuspend());
  ASSERT_EQ(lifecycle(), ProcessingLifecycleState::suspended);
  // The registration's late answer opens no stream and brings nothing online or back into
  // the reconnect loop while the worker sleeps.
  west.service().script().release(RelayMethod::RegisterClient);
  ASSERT_TRUE(settle([&] { return logged("connect() west dropped: disconnected meanwhile"); }));
  pause(100ms);
  EXPECT_EQ(west.service().openStreams(), 0);
  EXPECT_EQ(west.service().callCount(RelayMethod::GetMessages), 0);
  EXPECT_NE(relay(1)->status, RelayConnectionStatus::connected);
  EXPECT_TRUE(actions->connState->onlineRelayDbids().empty());
  EXPECT_TRUE(actions->procConn->retryRelays().empty());
  EXPECT_TRUE(actions->procConn->failedRelays().empty());

  // Awake, both relays of the mirror pool are back, each with one stream.
  run(actions->desktopWake());
  // (A relay notices the stream the sleep closed a little later.)
  EXPECT_TRUE(settle([&] {
    return online(0) && online(1) && east.service().openStreams() == 1 &&
           west.service().openStreams() == 1;
  }));
}

// Two workers' actions in this process on one test relay (a pool of that relay alone): the one
// under test on the fixture's folder, a peer on a folder and store root of its own.
class AppActionsBGWakeTest : public AppActionsBGSleepRelaysTest {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/vornel-peer-XXXXXX";
    peerDir = ::mkdtemp(tmpl);
    auto channel = newChannel("Quay");
    start();
    dropFirstRunSeed();
    channelDbid = seedSinglePool(*store, "user-self", *channel);
    stop();
    auto forPeer = channel->copyWith();
    forPeer->me = std::make_shared<SomebodyData>(-1, "peer");
    peerMe = forPeer->me->uuid;
    vessa::VessaImpl root;
    auto peerStore = runTask(MyVessa::init1(peerDir, root, nullptr, peerKeys));
    peerStore->init2();
    removeStoreSeed(*peerStore);
    peerChannelDbid = seedSinglePool(*peerStore, "user-peer", *forPeer);
    peerStore.reset();
    root.close();
  }
  void TearDown() override {
    for (auto* side : {&actions, &peer}) {
      if (!*side) continue;
      for (const auto& r : (*side)->connState->relays()) runAdvancing(r->disconnect(), clock);
      side->reset();
    }
    vornel_test::endWaitsLeftOn(clock);
    peerRoot.close();
    std::filesystem::remove_all(peerDir);
  }

  int64_t seedSinglePool(MyVessa& into, const std::string& user, const ChannelData& channel) {
    auto pool = RelayPoolData::blank("pool", RelayMode::single);
    pool.relayDbIdList.push_back(into.addRelay(RelayData(-1, "quay", "127.0.0.1", east.port(),
                                                         vornel_test::kRelayToken, 60, user))
                                     ->dbid);
    relays = pool.relayDbIdList;
    auto record = channel.copyWith();
    record->relayPoolDbid = into.addRelayPool(pool)->dbid;
    return into.addChannel(*record)->dbid;
  }
  void startSelf() {
    actions = runTask(AppActionsBG::create(
        dir,
        [this](const IsoCmd& cmd) {
          if (cmd.toMap().find(vessa::Value("isoCmd"))->asText() == "UINewMsgCountCmd") ++notices;
        },
        options(keys)));
  }
  // Starts the actions under test while the relay holds its registration answer; returns
  // once that registration has reached the relay, with the count of those made before it.
  void startSelfWithHeldRegistration(int& registrationsBefore) {
    auto& service = east.service();
    service.script().hold(RelayMethod::RegisterClient);
    registrationsBefore = service.callCount(RelayMethod::RegisterClient);
    startSelf();
    ASSERT_TRUE(settle(
        [&] { return service.callCount(RelayMethod::RegisterClient) == registrationsBefore + 1; }));
  }
  void startPeer() {
    auto peerOptions = options(peerKeys);
    peerOptions.storeRoot = &peerRoot;
    peer = runTask(AppActionsBG::create(
        peerDir, [](const IsoCmd&) {}, peerOptions));
  }
  // The cipher chain itself: the two sides really encrypt to each other.
  AppActionsBGOptions options(std::shared_ptr<StoreKeyProvider> storeKeys) {
    auto made = vornel_test::inProcessActionsOptions(std::move(storeKeys), clock, nullptr);
    made.initCipherLibrary = true;
    return made;
  }
  static bool up(const AppActionsBG& side) { return !side.connState->onlineRelayDbids().empty(); }
  // How often `text` is in the store of the actions under test.
  int stored(const std::string& text) {
    auto records = runAdvancing(actions->myVessa->getChannelRecentMsgs(channelDbid, 1000), clock);
    auto messages = runAdvancing(actions->procMsg->decryptStoredMsgs(channelDbid, records), clock);
    return int(std::count_if(messages.begin(), messages.end(),
                             [&](const MsgData& m) { return m.content() == text; }));
  }

  std::string peerDir;
  std::shared_ptr<MemoryStoreKeyProvider> peerKeys = std::make_shared<MemoryStoreKeyProvider>();
  vessa::VessaImpl peerRoot;
  int64_t channelDbid = -1;
  int64_t peerChannelDbid = -1;
  std::string peerMe;
  int notices = 0;
  std::unique_ptr<AppActionsBG> peer;
};

TEST_F(AppActionsBGWakeTest, AWakeDuringAHeldRegistrationBringsTheRelayBackAndTheTextArrivesOnce) {
  auto& service = east.service();
  // Both join the relay once, so that it keeps texts for each; then the worker under test
  // starts again and finds the relay slow to answer its registration.
  startPeer();
  startSelf();
  ASSERT_TRUE(settle([&] { return up(*peer) && up(*actions); }));
  runAdvancing(relay(0)->disconnect(), clock);
  actions.reset();
  vessa::Vessa().close();
  int registrations = 0;
  ASSERT_NO_FATAL_FAILURE(startSelfWithHeldRegistration(registrations));

  // Asleep while the registration waits; the peer's text is kept for the sleeper.
  run(actions->desktopSuspend());
  const std::string text = "sent to the sleeper";
  // The clock moves no faster than real time here: the held registration must not reach its
  // call deadline while the peer's cipher work takes long on a busy machine.
  auto sending = vornel_test::startTask(peer->sendMessageFromUI(
      SendMsgCmd(1, SendMsgData(peerChannelDbid, MsgData(text, MsgType::text, peerMe).toMap()))));
  ASSERT_TRUE(settle([&] { return sending->ended(); }));
  ASSERT_FALSE(sending->failure);
  ASSERT_TRUE(sending->value->success && !sending->value->queued);
  const uint32_t self = *service.relayClientIdOf("user-self");
  ASSERT_EQ(service.retainedFor(self).size(), 1u);

  // Woken while that registration is still held: the wake's connect must not fail on it.
  auto waking = vornel_test::startTask(actions->desktopWake());
  pause(200ms);
  EXPECT_EQ(service.callCount(RelayMethod::RegisterClient), registrations + 1);
  service.script().release(RelayMethod::RegisterClient);
  ASSERT_TRUE(settle([&] { return waking->ended(); }));
  ASSERT_FALSE(waking->failure);
  EXPECT_TRUE(settle([&] { return up(*actions) && service.openStreams() == 2; }));
  EXPECT_TRUE(settle([&] { return service.retainedFor(self).empty(); }));
  EXPECT_EQ(stored(text), 1);
  EXPECT_EQ(notices, 1);
  EXPECT_EQ(relay(0)->status, RelayConnectionStatus::connected);
}

TEST_F(AppActionsBGWakeTest, ClosingWhileAWakeWaitsForAHeldRegistrationLeavesNothingBehind) {
  auto& service = east.service();
  startPeer();
  ASSERT_TRUE(settle([&] { return up(*peer) && service.openStreams() == 1; }));
  int registrations = 0;
  ASSERT_NO_FATAL_FAILURE(startSelfWithHeldRegistration(registrations));
  run(actions->desktopSuspend());
  auto waking = vornel_test::startTask(actions->desktopWake());
  pause(200ms);
  ASSERT_FALSE(waking->ended());

  // The worker goes while its wake still waits for the earlier registration: when the relay
  // answers, the wake ends without resuming into the lifecycle steps of the worker that went,
  // and neither that registration nor the wake's own opens a stream nobody reads. The relay's
  // state is kept here as a connect attempt or a close may keep it.
  const std::shared_ptr<RelayState> left = relay(0);
  actions.reset();
  service.script().release(RelayMethod::RegisterClient);
  EXPECT_TRUE(settle([&] { return waking->ended(); }));
  EXPECT_TRUE(waking->failure);
  pause(300ms);
  EXPECT_NE(left->status, RelayConnectionStatus::connected);
  EXPECT_EQ(left->status, RelayConnectionStatus::disconnected);
  EXPECT_EQ(service.openStreams(), 1);  // the peer's
  EXPECT_EQ(service.callCount(RelayMethod::RegisterClient), registrations + 1);
}

TEST(ResolveAckPendingReplayRanges, AcknowledgesOnlyWhenAllowedAndAnswersWhatTheRelaysAccepted) {
  struct Row {
    const char* name;
    bool canAck;
    std::map<int64_t, int64_t> boundaries;
    AckReplayPairs accepted;  // what the relays confirm
    bool asked;
    AckReplayPairs expected;
  };
  const Row rows[] = {
      {"not allowed", false, {{1, 10}}, {{1, 10}}, false, {}},
      {"nothing pending", true, {}, {}, false, {}},
      {"all accepted", true, {{1, 10}, {2, 4}}, {{1, 10}, {2, 4}}, true, {{1, 10}, {2, 4}}},
      {"one refused", true, {{1, 10}, {2, 4}}, {{2, 4}}, true, {{2, 4}}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    std::optional<std::map<int64_t, int64_t>> asked;
    const auto result = runTask(resolveAckPendingReplayRanges(
        [&] { return row.boundaries; },
        [&](std::map<int64_t, int64_t> b) -> QCoro::Task<AckReplayPairs> {
          asked = b;
          co_return row.accepted;
        },
        [&] { return row.canAck; }));
    EXPECT_EQ(result, row.expected);
    EXPECT_EQ(asked.has_value(), row.asked);
    if (asked) {
      EXPECT_EQ(*asked, row.boundaries);
    }
  }
}

}  // namespace
