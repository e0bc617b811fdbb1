// The message simulator over the fake background port, with a scripted random source: bursts,
// the two send paths, the continuous loop's pauses and its single generation, and the chat
// page's switch.
#include "app/devtools/relay_simulator_ui.h"

#include <gtest/gtest.h>

#include "app/bloc/connection_state_ui.h"
#include "core/proc/cmd/send_msg_data.h"
#include "tests/app/bloc/app_state_fixture.h"
#include "tests/app/devtools/scripted_random.h"

using namespace std::chrono_literals;
using vornel_test::pumpEvents;
using vornel_test::spinUntil;
using vornel_test::startTask;

namespace {

class RelaySimulatorTest : public vornel_test::AppStateFixture {
 public:
  RelaySimulatorTest() {
    runInit(vornel_test::astSnapshot(vornel_test::astSettingsMap(0, false)));
    // Its probes would interleave with the pauses' virtual time.
    state().proc->pauseHealthCheck();
    viewed = state().connectionState.getChannelByDbid(1);
    viewed->isViewed = true;
    unviewed = state().connectionState.getChannelByDbid(2);
  }

  RelaySimulatorUI& sim() { return *state().relaySimulator; }
  int sends() { return worker().countOf("SendMsgCmd"); }
  // Waits for the n-th send and answers every send not answered yet.
  void answerUpTo(int n) {
    ASSERT_TRUE(spinUntil([&] { return sends() >= n; })) << "waiting for send " << n;
    const auto sent = worker().commandsOf("SendMsgCmd");
    for (size_t i = answered_; i < sent.size(); ++i) {
      worker().reply(SendMsgResult(commandId(sent[i]), true, std::nullopt, std::nullopt, false));
    }
    answered_ = sent.size();
    pumpEvents();
  }
  std::vector<SendMsgData> sent() {
    std::vector<SendMsgData> out;
    for (const auto& cmd : worker().commandsOf("SendMsgCmd"))
      out.push_back(SendMsgData::fromMap(cmd.find(vessa::Value("data"))->asMap()));
    return out;
  }

  vornel_test::ScriptedRandomScope random;
  ChannelStateUIPtr viewed, unviewed;

 private:
  size_t answered_ = 0;
};

TEST_F(RelaySimulatorTest, BurstSendsNumberedMessagesIntoTheFirstChannel) {
  sim().init({viewed, unviewed});
  auto run = startTask(sim().burst(3));
  for (int i = 1; i <= 3; ++i) {
    answerUpTo(i);
    // The next message waits 10 ms after the answer.
    EXPECT_EQ(sends(), i);
    clock.advance(RelaySimulatorUI::kBurstPause);
  }
  ASSERT_TRUE(spinUntil([&] { return run->ended(); }));
  std::vector<std::string> texts;
  for (const SendMsgData& data : sent()) {
    EXPECT_EQ(data.channelDbid, 1);
    EXPECT_EQ(data.msgData().type(), MsgType::text);
    EXPECT_EQ(data.msgData().userUuid(), viewed->me->uuid);
    texts.push_back(data.msgData().content());
  }
  const std::string qex = "\nQEX QEX QEX QEX QEX QEX\nQEX QEX QEX QEX QEX QEX";
  EXPECT_EQ(texts, (std::vector<std::string>{"Burst message #1" + qex, "Burst message #2" + qex,
                                             "Burst message #3" + qex}));
  // A viewed chat space shows them at once, as sent own messages.
  ASSERT_EQ(viewed->messagesLength(), 3u);
  for (const auto& m : viewed->messages()) {
    EXPECT_TRUE(m->me);
    EXPECT_TRUE(m->isSent);
  }

  auto none = startTask(sim().burst(0));
  ASSERT_TRUE(spinUntil([&] { return none->ended(); }));
  EXPECT_EQ(sends(), 3);
}

TEST_F(RelaySimulatorTest, UnviewedChannelSendsStraightToTheWorker) {
  sim().init({unviewed});
  auto run = startTask(sim().burst(1));
  answerUpTo(1);
  clock.advance(RelaySimulatorUI::kBurstPause);
  ASSERT_TRUE(spinUntil([&] { return run->ended(); }));
  ASSERT_EQ(sent().size(), 1u);
  EXPECT_EQ(sent()[0].channelDbid, 2);
  // Nothing shows until the chat space's messages are loaded.
  EXPECT_EQ(unviewed->messagesLength(), 0u);
}

TEST_F(RelaySimulatorTest, NoChannelsMeansAWarningAndNothingSent) {
  sim().init({});
  auto run = startTask(sim().burst(5));
  ASSERT_TRUE(spinUntil([&] { return run->ended(); }));
  sim().start();
  EXPECT_FALSE(sim().isRunning());
  clock.advance(10s);
  pumpEvents();
  EXPECT_EQ(sends(), 0);
  EXPECT_TRUE(log.contains("[RelaySimulatorUI] initialized with 0 channels"));
  EXPECT_TRUE(log.contains("[RelaySimulatorUI] no channels to simulate"));
}

TEST_F(RelaySimulatorTest, RandomContentIsEmojiOnOneAndTextOnZero) {
  random.source->script = {1, 0, 0};
  EXPECT_EQ(RelaySimulatorUI::genMsgRando(viewed->me)->msgData.type(), MsgType::emoji_large);
  EXPECT_EQ(RelaySimulatorUI::genMsgRando(viewed->me)->msgData.type(), MsgType::text);
}

TEST_F(RelaySimulatorTest, AStopDuringAPauseLetsThatPausesMessageOut) {
  random.source->script = {2};  // a pause of 3 s
  sim().init({viewed});
  sim().start();
  EXPECT_TRUE(sim().isRunning());
  EXPECT_TRUE(log.contains("[LOOP] waiting 3 seconds..."));
  clock.advance(2s);
  pumpEvents();
  EXPECT_EQ(sends(), 0);
  sim().stop();
  clock.advance(1s);
  answerUpTo(1);
  for (int i = 0; i < 5; ++i) clock.advance(8s);
  pumpEvents();
  EXPECT_EQ(sends(), 1);
  EXPECT_FALSE(sim().isRunning());
}

TEST_F(RelaySimulatorTest, StopAndStartWithinOnePauseLeaveOneLoop) {
  random.source->script = {4, 4};  // both loops pause 5 s, then every pause is 1 s
  sim().init({viewed});
  sim().start();
  sim().stop();
  sim().start();
  clock.advance(5s);
  // The old loop still sends the message of its pause, then ends.
  answerUpTo(2);
  EXPECT_EQ(sends(), 2);
  for (int second = 1; second <= 4; ++second) {
    clock.advance(1s);
    answerUpTo(2 + second);
    EXPECT_EQ(sends(), 2 + second) << "one message per second: a single loop";
  }
  sim().stop();
}

TEST_F(RelaySimulatorTest, ToggleSwitchesContinuousModeForTheChannel) {
  TestActions::toggleSimulator(unviewed);
  EXPECT_TRUE(state().isSimulatorOn);
  EXPECT_TRUE(sim().isRunning());
  EXPECT_EQ(sim().channels(), std::vector<ChannelStateUIPtr>{unviewed});
  TestActions::toggleSimulator(unviewed);
  EXPECT_FALSE(state().isSimulatorOn);
  EXPECT_FALSE(sim().isRunning());
  EXPECT_EQ(GlobalUIAlert::alertList.join(QLatin1Char('|')).toStdString(),
            "[OK  ] Simulator mode enabled|[WARN] Simulator mode disabled");
}

}  // namespace
