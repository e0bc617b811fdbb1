// Suspend, wake, close and reset of the background actions over a real store on a temporary
// folder, time on a virtual clock, relays that refuse every connection (a reconnect loop that
// keeps trying), and the acknowledgement ranges of a replay.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "core/bloc/conn_state.h"
#include "core/data/my_vessa_fixture.h"
#include "core/data/records/channel_data.h"
#include "core/data/records/relay_data.h"
#include "core/data/records/relay_pool_data.h"
#include "core/proc/actions/ack_pending_replay.h"
#include "core/proc/actions/app_actions_bg.h"
#include "core/proc/engine/proc_bg_msg.h"
#include "core/proc/msg/proc_lifecycle_serial_executor.h"
#include "core/proc/msg/proc_processing_coordinator.h"
#include "core/proc/seams/in_msg_data.h"
#include "core/relay/relay_state.h"
#include "tests/core/proc/fakes/fake_msg_crypto.h"
#include "tests/core/relay/relay_test_support.h"

namespace {

using namespace std::chrono_literals;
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
  }

  void create() {
    AppActionsBGOptions options;
    options.storeKeys = keys;
    options.clock = &clock;
    options.openLogFile = false;
    options.initCipherLibrary = false;
    options.crypto = std::make_shared<vornel_test::FakeMsgCrypto>();
    actions = runTask(AppActionsBG::create(dir, [](const IsoCmd&) {}, options));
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
  static std::vector<std::string> prefixed(const char* flow, const std::vector<std::string>& steps) {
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
  EXPECT_TRUE(loggedNow("[PMSG] Reprocessing 1 pending messages for channelDbid=" +
                        std::to_string(quay)));
  EXPECT_FALSE(loggedNow("after 2000ms"));
  pass(1300ms);
  EXPECT_TRUE(loggedNow("[AABG] post-resume pending replay after 2000ms" + counts));
  pass(3000ms);
  EXPECT_TRUE(loggedNow("[AABG] post-resume pending replay after 5000ms" + counts));
}

TEST_F(AppActionsBGLifecycleTest, CloseAlwaysAnswersWithIdZeroAndLeavesQueuedMessagesStored) {
  create();
  MsgData msg("kept", MsgType::text, actions->connState->channelState(harbour)->channelData->me->uuid);
  const auto ack =
      runAdvancing(actions->sendMessageFromUI(SendMsgCmd(3, SendMsgData(harbour, msg.toMap()))),
                   clock, 100ms);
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
  ASSERT_FALSE(actions->procConn->retryRelays().empty() && actions->procConn->failedRelays().empty());
  std::ofstream(dir + "/qex_ui.log") << "ui\n";
  std::ofstream(dir + "/qex_bg.log") << "bg\n";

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
  EXPECT_EQ(relay(0)->connectAttempts + relay(1)->connectAttempts, attempts);
  EXPECT_EQ(lifecycle(), ProcessingLifecycleState::shuttingDown);
  EXPECT_TRUE(actions->procConn->retryRelays().empty());
  EXPECT_FALSE(actions->procMsg->loopRunning());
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
