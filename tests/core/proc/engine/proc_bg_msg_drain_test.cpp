// The suspend drain and the replay of parked inbound messages, on the engine over a real store
// in a temporary folder, in virtual time.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <chrono>
#include <functional>

#include "core/bloc/channel_state.h"
#include "core/data/records/msg_data_out_cache.h"
#include "core/data/records/pending_msg_data.h"
#include "tests/core/proc/engine/engine_fixture.h"

namespace {

using std::chrono::milliseconds;

class DrainTest : public EngineTest {
 protected:
  DrainTest() {
    state = std::make_shared<ChannelState>();
    state->channelData = store->channelDataMap().at(channel);
  }

  InMsgData inbound(int64_t sequence) {
    InMsgData m;
    m.channelState = state;
    m.relayChanId = 3;
    m.fromRelayUserId = 44;
    m.data = vessa::Bytes{1, 2, uint8_t(sequence)};
    m.relayDbid = kRelay;
    m.relaySequence = sequence;
    m.senderCounter = sequence;
    m.senderUuid = "peer";
    return m;
  }

  // Runs the drain with the virtual clock moving in 10 ms steps (`each` runs before every
  // step); the virtual time it took.
  milliseconds drain(const std::function<void()>& each = {}) {
    engine->beginSuspendPreparation();
    bool done = false;
    const auto start = clock.steadyNow();
    auto task = [](ProcBgMsg& e, bool& d) -> QCoro::Task<void> {
      co_await e.drainMessageQueuesToVessa();
      d = true;
    }(*engine, done);
    for (int i = 0; i < 1000 && !done; ++i) {
      if (each) each();
      for (int turn = 0; turn < 5; ++turn) QCoreApplication::processEvents();
      if (!done) clock.advance(milliseconds(10));
    }
    EXPECT_TRUE(done);
    return clock.steadyNow() - start;
  }

  int64_t pending() {
    auto counts = store->getPendingMsgCountsByChannel();
    return counts.count(channel) ? counts.at(channel) : 0;
  }

  std::shared_ptr<ChannelState> state;
};

TEST_F(DrainTest, EmptyQueuesFinishAfterTheQuietTime) {
  EXPECT_EQ(drain(), milliseconds(150));
  EXPECT_TRUE(logged("drainMessageQueuesToVessa() complete: 0 messages across 0 channels"));
  EXPECT_FALSE(logged("emergency"));
}

TEST_F(DrainTest, EverythingHeldInMemoryEndsInTheStore) {
  // A special message held while the relay syncs (a draft, already encrypted).
  engine->preActivateSyncGuard(kRelay);
  engine->procMsgOut(message(MsgType::typing, 1));
  settle();
  ASSERT_EQ(engine->draftCount(channel), 1u);

  engine->beginSuspendPreparation();
  engine->procMsgIn(inbound(11));
  engine->procMsgIn(inbound(12));
  auto waiting = text(2);  // not encrypted yet
  std::optional<OutMsgProcessResult> told;
  waiting->completer = [&](const OutMsgProcessResult& r) { told = r; };
  engine->procMsgOut(waiting);
  // Two resends: one still in the store's in-memory queue, one taken out of it.
  auto queued = store->storeMsgOut(channel, 0, {9}, timestampOf(3), 3, "me", true);
  auto taken = store->storeMsgOut(channel, 0, {9}, timestampOf(4), 4, "me", true);
  store->removeMsgOutFromMemory(channel, {taken->serial});
  engine->queueOutboundRetry({queued, taken});

  drain();
  EXPECT_TRUE(logged("moved 1 drafts to outMsgQue (storedLocally=false)"));
  EXPECT_TRUE(logged("complete: 2 messages across 1 channels pending reprocess"));
  ASSERT_TRUE(told);
  EXPECT_TRUE(told->success);
  EXPECT_TRUE(told->queued);
  EXPECT_EQ(told->releaseSignal, DeferredOutboundReleaseResultSignal::queuedForRetry);
  EXPECT_EQ(crypto->contexts.size(), 2u) << "the draft was not encrypted again";
  EXPECT_EQ(engine->inQueueLength() + engine->outQueueLength() + engine->retryQueueLength(), 0u);
  EXPECT_TRUE(net.sent.empty()) << "the drain never sends";

  // Durable: a later run finds the parked inbound and every outgoing message.
  engine.reset();
  restart();
  EXPECT_EQ(pending(), 2);
  std::map<int64_t, std::pair<int64_t, bool>> out;  // timestamp -> (options, storedLocally)
  for (const auto& e : mirrors(channel)) out[e->timestamp] = {e->msgOptions, e->storedLocally};
  EXPECT_EQ(out, (std::map<int64_t, std::pair<int64_t, bool>>{{timestampOf(1), {1, false}},
                                                               {timestampOf(2), {0, false}},
                                                               {timestampOf(3), {0, true}},
                                                               {timestampOf(4), {0, true}}}));
}

TEST_F(DrainTest, ABusyQueueHitsTheBoundAndTheEmergencyPassParksTheRest) {
  // New messages keep arriving while each round waits for an encryption.
  int64_t next = 1;
  const auto took = drain([&] {
    engine->procMsgIn(inbound(next));
    engine->procMsgOut(text(int(next)));
    ++next;
  });
  EXPECT_GE(took, milliseconds(2000));
  // The emergency pass has no pauses; the harness moves the clock while its encryptions wait.
  EXPECT_LT(took, milliseconds(2200));
  EXPECT_TRUE(logged("drainMessageQueuesToVessa() timeout: "));
  EXPECT_TRUE(logged("Performing final emergency drain: inMsgQue="));
  EXPECT_TRUE(logged("emergency drain complete: " + std::to_string(pending()) + " pending"));
  // Only what arrived while the emergency pass encrypted is left in memory.
  EXPECT_GE(pending(), next - 10);
  EXPECT_EQ(size_t(next - 1 - pending()), engine->inQueueLength());
}

TEST_F(DrainTest, WhatARunningPassHasNotBegunIsStoredWhenTheDrainStopsWaitingForIt) {
  // A pass takes an inbound message, a reaction (its sender was told it is queued) and a
  // text, then waits on an inbound step longer than the drain waits for the pass.
  inStep.awaitFirst = [this]() -> QCoro::Task<void> {
    co_await clock.sleep(std::chrono::seconds(30));
  };
  engine->beginSuspendPreparation();
  engine->procMsgIn(inbound(1));
  engine->procMsgOut(message(MsgType::reaction, 1));
  auto waiting = text(2);
  std::optional<OutMsgProcessResult> told;
  waiting->completer = [&](const OutMsgProcessResult& r) { told = r; };
  engine->procMsgOut(waiting);
  engine->markLifecycleOnline();
  engine->resumeProcessing();
  ASSERT_EQ(inStep.processed.size(), 1u);
  ASSERT_EQ(engine->outQueueLength(), 0u) << "the pass holds both outgoing messages";

  drain();
  EXPECT_TRUE(logged("drainMessageQueuesToVessa() timeout: "));
  EXPECT_TRUE(logged("Drain takes 2 outgoing message(s) the running pass has not begun"));
  ASSERT_TRUE(told);
  EXPECT_TRUE(told->queued);
  EXPECT_TRUE(net.sent.empty());

  // The worker closes with the pass still waiting (it ends when its step wakes, the engine
  // gone); the next start finds both to send.
  engine.reset();
  clock.advance(std::chrono::seconds(30));
  for (int turn = 0; turn < 5; ++turn) QCoreApplication::processEvents();
  restart();
  std::map<int64_t, int64_t> out;  // timestamp -> options
  for (const auto& e : mirrors(channel)) out[e->timestamp] = e->msgOptions;
  EXPECT_EQ(out, (std::map<int64_t, int64_t>{{timestampOf(1), 1}, {timestampOf(2), 0}}));
}

TEST_F(DrainTest, WhatTheStoreRefusesIsNeverReportedAsQueued) {
  auto withBytes = text(1);
  withBytes->encData = vessa::Bytes{5, 5};
  auto toEncrypt = text(2);
  std::map<int, OutMsgProcessResult> told;
  withBytes->completer = [&](const OutMsgProcessResult& r) { told[1] = r; };
  toEncrypt->completer = [&](const OutMsgProcessResult& r) { told[2] = r; };
  engine->beginSuspendPreparation();
  engine->procMsgOut(withBytes);
  engine->procMsgOut(toEncrypt);
  engine->procMsgIn(inbound(1));
  crypto->failNext = 1;    // the second message's encryption
  store->closeAllBoxes();  // and every write of the store
  drain();
  store->resume();
  ASSERT_EQ(told.size(), 2u);
  EXPECT_FALSE(told[1].success);
  EXPECT_FALSE(told[1].queued);
  EXPECT_NE(told[1].reason.value_or("").find("not stored"), std::string::npos);
  EXPECT_FALSE(told[2].success);
  EXPECT_NE(told[2].reason.value_or("").find("encryption failed"), std::string::npos);
  ASSERT_FALSE(ui.sentStatuses.empty());
  EXPECT_FALSE(ui.sentStatuses.back().success);
  // The inbound message could not be parked: it stays in memory, its only copy.
  EXPECT_EQ(engine->inQueueLength(), 1u);
  EXPECT_TRUE(logged("emergency drain complete: 0 pending"));
}

// ---- pending replay -------------------------------------------------------------------------

class ReplayTest : public DrainTest {
 protected:
  void park(int64_t sequence, int64_t channelDbid = -1) {
    ASSERT_TRUE(store->storePendingMsg(channelDbid < 0 ? channel : channelDbid, 3, 44, 0,
                                       vessa::Bytes{uint8_t(sequence)}, kRelay, sequence,
                                       sequence, "peer"));
  }
  std::map<int64_t, std::shared_ptr<ChannelState>> states() { return {{channel, state}}; }
  void replay() { vornel_test::runTask(engine->processPendingMessages(states())); }
  std::vector<int64_t> pendingSequences() {
    std::vector<int64_t> out;
    for (const auto& p : store->getAllPendingMsgs(channel)) out.push_back(*p.get()->relaySequence);
    return out;
  }
};

TEST_F(ReplayTest, DeletesOnlyWhatWasCommitted) {
  park(1);
  park(2);
  park(3);
  park(4, 999);  // a channel that no longer exists
  // 1 was committed before the resume; 2 is still in flight; 3 fails now; the 4th fails.
  auto key = [&](int64_t s) { return *engine->inboundKey(inbound(s)); };
  engine->coordinator().noteInboundReplayAccepted(key(1), channel);
  engine->coordinator().noteInboundReplayCommitted(key(1), channel);
  engine->coordinator().noteInboundReplayAccepted(key(2), channel);
  inStep.results = {InboundStepResult{false}};
  replay();
  EXPECT_EQ(inStep.processed.size(), 1u);
  EXPECT_EQ(inStep.processed.at(0).relaySequence, 3);
  EXPECT_EQ(inStep.processed.at(0).data, vessa::Bytes{3});
  EXPECT_EQ(pendingSequences(), (std::vector<int64_t>{2, 3}));
  EXPECT_EQ(store->getAllPendingMsgs(999).size(), 1u);
  EXPECT_TRUE(logged("removed duplicate pending"));
  EXPECT_TRUE(logged("Channel 999 no longer exists, skipping 1 pending messages"));
  EXPECT_TRUE(ui.activities.empty()) << "the replay's activity ended";

  // The next replay tries the failed one again and commits it.
  replay();
  EXPECT_EQ(inStep.processed.size(), 2u);
  EXPECT_EQ(pendingSequences(), (std::vector<int64_t>{2}));
}

// A wake replaces the store's message boxes while the replay's inbound step waits on them: the
// record stays for the next replay, and the replay's activity ends.
TEST_F(ReplayTest, AReplayInterruptedByReplacedBoxesKeepsTheRecordAndEndsItsActivity) {
  park(1);
  auto hold = holdChannelTurn();
  inStep.awaitFirst = [this] { return storeInBoxes(); };
  auto replaying = vornel_test::startTask(engine->processPendingMessages(states()));
  ASSERT_EQ(inStep.processed.size(), 1u);
  resumeStore();
  runUntil([&] { return replaying->ended(); });
  ASSERT_TRUE(replaying->ended());
  EXPECT_FALSE(replaying->failure);
  EXPECT_EQ(pendingSequences(), (std::vector<int64_t>{1}));
  EXPECT_TRUE(ui.activities.empty()) << "the replay's activity ended";

  inStep.awaitFirst = nullptr;
  clock.advance(std::chrono::hours(1));
  settle();
  EXPECT_TRUE(hold->ended());
  replay();
  EXPECT_EQ(inStep.processed.size(), 2u);
  EXPECT_TRUE(pendingSequences().empty());
}

TEST_F(ReplayTest, ARecordOutlivesACrashBetweenCommitAndDeletion) {
  park(1);
  // The inbound step commits the message, then the engine dies before the record goes.
  inStep.onProcess = [&] { engine.reset(); };
  replay();
  inStep.onProcess = nullptr;
  restart();
  EXPECT_EQ(pendingSequences(), (std::vector<int64_t>{1}));
  state->channelData = store->channelDataMap().at(channel);
  makeEngine();
  replay();
  EXPECT_EQ(inStep.processed.size(), 2u);
  EXPECT_TRUE(pendingSequences().empty());
  restart();
  EXPECT_TRUE(pendingSequences().empty());
}

TEST_F(ReplayTest, NothingPendingEndsAtOnce) {
  replay();
  EXPECT_TRUE(logged("processPendingMessages() - no pending messages"));
  EXPECT_TRUE(inStep.processed.empty());
}

}  // namespace
