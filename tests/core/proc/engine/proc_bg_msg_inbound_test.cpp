// The engine's side of inbound messages: seen marks, the inbound step of a pass with its
// dedup and retry rules, stored relay origins, the acknowledgement release and the callbacks
// that end a pass.
#include <gtest/gtest.h>

#include "core/bloc/channel_state.h"
#include "tests/core/proc/engine/engine_fixture.h"

namespace {

class InboundTest : public EngineTest {
 protected:
  InMsgData inbound(int64_t relay, int64_t seq, int retryCount = 0) {
    InMsgData msg;
    msg.channelState = std::make_shared<ChannelState>();
    msg.channelState->channelData = store->channelDataMap().at(channel);
    msg.relayDbid = relay;
    msg.relaySequence = seq;
    msg.retryCount = retryCount;
    msg.data = vessa::Bytes{1, 2, 3};
    return msg;
  }
  // A message of relay kRelay from `sender` with its ratchet counter.
  InMsgData from(int64_t seq, const std::string& sender, int64_t counter) {
    auto msg = inbound(kRelay, seq);
    msg.senderUuid = sender;
    msg.senderCounter = counter;
    return msg;
  }
  std::optional<InboundReplayItemState> item(int64_t relay, int64_t seq) {
    return engine->coordinator().inboundReplayItemState({relay, seq});
  }
};

TEST_F(InboundTest, SeenMarksAcceptEachRelayOriginOnce) {
  engine->preActivateSyncGuard(kRelay);
  EXPECT_TRUE(engine->markInboundSeen(inbound(kRelay, 5)));
  EXPECT_EQ(item(kRelay, 5), InboundReplayItemState::accepted);
  EXPECT_FALSE(engine->markInboundSeen(inbound(kRelay, 5)));
  EXPECT_TRUE(logged("[PMSG] inbound DEDUP - skipping already-seen relay=7 seq=5 channelDbid=" +
                     std::to_string(channel) + " state=InboundReplayItemState.accepted"));

  // Without a relay origin: never tracked.
  EXPECT_TRUE(engine->markInboundSeen(inbound(-1, 5)));
  EXPECT_TRUE(engine->markInboundSeen(inbound(kRelay, 0)));
  EXPECT_TRUE(engine->markInboundSeen(inbound(kRelay, 0)));
  auto local = inbound(kRelay, 9);
  local.relaySequenceIsLocal = true;
  EXPECT_FALSE(engine->inboundKey(local));

  // A failed item may be taken again.
  engine->coordinator().noteInboundReplayFailed({kRelay, 5}, channel,
                                                InboundReplayFailureKind::cryptographic);
  EXPECT_TRUE(engine->markInboundSeen(inbound(kRelay, 5)));
}

TEST_F(InboundTest, PassDedupsRepeatsButProcessesRetries) {
  engine->preActivateSyncGuard(kRelay);
  engine->procMsgIn(inbound(kRelay, 1));
  engine->procMsgIn(inbound(kRelay, 1));  // the same message twice in one batch
  settle();
  EXPECT_EQ(inStep.processed.size(), 1u);
  EXPECT_EQ(item(kRelay, 1), InboundReplayItemState::committed);
  EXPECT_EQ(engine->coordinator().pendingInboundWorkCount(), 0);

  // A retry whose item is still accepted is processed again, not skipped.
  engine->coordinator().noteInboundReplayAccepted({kRelay, 2}, channel);
  engine->procMsgIn(inbound(kRelay, 2, 1));
  settle();
  EXPECT_EQ(inStep.processed.size(), 2u);
}

TEST_F(InboundTest, FailuresAreRetriedOrMarkedFailedWithTheirKind) {
  engine->preActivateSyncGuard(kRelay);
  inStep.results = {{false, InboundReplayFailureKind::local}};
  inStep.retry = true;
  engine->procMsgIn(inbound(kRelay, 1));
  settle();
  EXPECT_EQ(inStep.retried.size(), 1u);
  EXPECT_EQ(engine->coordinator().pendingInboundWorkCount(), 1);  // still pending work

  // Out of retries: a local failure is parked, and no longer holds the acknowledgement.
  inStep.results = {{false, InboundReplayFailureKind::local}};
  inStep.retry = false;
  engine->procMsgIn(inbound(kRelay, 2));
  settle();
  EXPECT_TRUE(engine->coordinator().inboundReplayItem({kRelay, 2})->isParked());
  EXPECT_FALSE(engine->coordinator().isRelayAckHeld(kRelay));
}

TEST_F(InboundTest, LateInboundIsStoredBeforeTheSentMessagesLocalCopy) {
  // An inbound message that arrives while the pass sends is taken before the flush.
  net.onSend = [&](const RelayMsgData&) { engine->procMsgIn(inbound(-1, 0)); };
  int64_t copiesWhenInboundRan = -1;
  inStep.onProcess = [&] { copiesWhenInboundRan = localCopies(channel); };
  send(text(1));
  ASSERT_EQ(inStep.processed.size(), 1u);
  EXPECT_EQ(copiesWhenInboundRan, 0);
  EXPECT_TRUE(
      logged("[PMSG] step 3.5: draining 1 late inbound before flushing 1 deferred "
             "outbound stores"));
  EXPECT_TRUE(logged("late inbound committed (3.5)"));
  EXPECT_EQ(localCopies(channel), 1);
}

TEST_F(InboundTest, StoredRelayOriginsAreReadOnceAndThenKeptInMemory) {
  vornel_test::runTask(store->msgBoxManager().storeMessage(channel, {9}, 1, "peer", kRelay, 17));
  const auto stored = [&](int64_t seq, const std::string& sender, int64_t counter) {
    return vornel_test::runTask(engine->isInboundAlreadyStored(from(seq, sender, counter)));
  };
  EXPECT_TRUE(stored(17, "peer", 1));
  EXPECT_FALSE(stored(18, "peer", 1));
  EXPECT_FALSE(stored(0, "peer", 1));
  const std::string identity = ProcBgMsg::inboundIdentity("peer", 2);
  EXPECT_TRUE(engine->noteInboundStored(channel, kRelay, 18, identity).empty());
  EXPECT_TRUE(stored(18, "peer", 2));

  // A relay that started over numbers another message 17 or 18: not stored yet.
  EXPECT_FALSE(stored(17, "peer", 5));
  EXPECT_FALSE(stored(18, "other", 2));
  // A message without a counter is told apart by its time stamp, once decrypted.
  EXPECT_FALSE(stored(17, "peer", 0));
  // Stored under a key another message holds: the other one is answered.
  EXPECT_EQ(engine->noteInboundStored(channel, kRelay, 17, ProcBgMsg::inboundIdentity("peer", 5)),
            std::vector<std::string>{ProcBgMsg::inboundIdentity("peer", 1)});
  EXPECT_TRUE(stored(17, "peer", 5));
  EXPECT_TRUE(stored(17, "peer", 1));
}

// A relay that restarts empty numbers from 1 again. What the replay window holds of its old
// numbering neither turns a new message away nor is acknowledged to the relay, and each start
// over is logged once.
TEST_F(InboundTest, ARelayThatStartsItsNumberingOverGetsAFreshReplayWindow) {
  vornel_test::runTask(store->msgBoxManager().storeMessage(channel, {9}, 3, "peer", kRelay, 40));
  const auto startsOver = [&] {
    auto lines = log.lines();
    return std::count_if(lines.begin(), lines.end(), [](const std::string& l) {
      return l.find("started its numbering over") != std::string::npos;
    });
  };
  // A replay through 42, above what is stored: the relay goes on numbering.
  engine->preActivateSyncGuard(kRelay);
  engine->noteRelayRegistered(kRelay);
  engine->noteRelayStreamHeaders(kRelay, 2, 42);
  engine->procMsgOutTotalCount(kRelay, 2);
  engine->procMsgIn(from(41, "peer", 4));
  engine->procMsgIn(from(42, "peer", 5));
  settle();
  engine->procMsgOutTotalCount(kRelay, 0);
  settle();
  EXPECT_EQ(startsOver(), 0);
  const std::map<int64_t, int64_t> through42{{kRelay, 42}};
  ASSERT_EQ(engine->ackPendingReplayBoundaries(), through42);

  // Registered again: until the new stream's headers tell whether the relay started over,
  // nothing is acknowledged through its old numbers.
  engine->noteRelayRegistered(kRelay);
  EXPECT_TRUE(engine->ackPendingReplayBoundaries().empty());
  EXPECT_EQ(engine->coordinator().ackPendingReplayBoundaries(), through42);

  // Back online, the relay keeps messages through 2 only: until the first of them is checked
  // against the store, nothing is acknowledged.
  engine->preActivateSyncGuard(kRelay);
  engine->noteRelayStreamHeaders(kRelay, 2, 2);
  EXPECT_EQ(engine->coordinator().ackPendingReplayBoundaries(), through42);
  EXPECT_TRUE(engine->ackPendingReplayBoundaries().empty());
  EXPECT_FALSE(engine->canAckPendingReplay());
  // It started over.
  engine->procMsgOutTotalCount(kRelay, 2);
  engine->procMsgIn(from(1, "peer", 6));
  engine->procMsgIn(from(2, "peer", 7));
  settle();
  EXPECT_EQ(startsOver(), 1);
  EXPECT_TRUE(logged("its stream announces retained messages through seq=2, below seq=40"));
  EXPECT_FALSE(item(kRelay, 41));
  EXPECT_FALSE(item(kRelay, 42));
  EXPECT_EQ(item(kRelay, 2), InboundReplayItemState::committed);

  // It starts over again and has numbered past 42 before this device is back: its seq 2 comes
  // for another message while the window holds seq 2. Taken, once; the same message again is
  // a repeat.
  engine->preActivateSyncGuard(kRelay);
  engine->noteRelayStreamHeaders(kRelay, 50, 50);
  engine->procMsgIn(from(2, "other", 1));
  engine->procMsgIn(from(2, "other", 1));
  settle();
  EXPECT_EQ(startsOver(), 2);
  EXPECT_TRUE(logged("inbound DEDUP - skipping already-seen relay=7 seq=2"));
  EXPECT_EQ(inStep.processed.size(), 5u);

  // A replay none of whose messages reached the engine leaves the window open, started anew.
  engine->preActivateSyncGuard(kRelay);
  engine->noteRelayStreamHeaders(kRelay, 1, 60);
  engine->procMsgOutTotalCount(kRelay, 1);
  EXPECT_TRUE(item(kRelay, 2));
  engine->procMsgOutTotalCount(kRelay, 0);
  EXPECT_FALSE(item(kRelay, 2));
  EXPECT_EQ(startsOver(), 2);

  // A stream that keeps nothing, then a live message numbered at or below what was stored.
  auto stored = from(3, "peer", 8);
  stored.relayStream = 4;  // the fourth stream delivered it
  engine->noteRelaySequenceStored(stored);  // as the inbound step does once it stored it
  engine->procMsgIn(from(3, "peer", 8));
  settle();
  ASSERT_TRUE(item(kRelay, 3));
  engine->preActivateSyncGuard(kRelay);
  engine->noteRelayStreamHeaders(kRelay, 0, 0);
  EXPECT_FALSE(item(kRelay, 3));  // nothing kept: nothing of the window waits for the relay
  engine->procMsgIn(from(1, "peer", 9));
  settle();
  EXPECT_EQ(startsOver(), 3);
  EXPECT_TRUE(logged("its stream opens with seq=1"));
  EXPECT_EQ(item(kRelay, 1), InboundReplayItemState::committed);
}

// A wake replaces the store's message boxes while the inbound step waits on them: the message
// fails locally (and is retried), the loop ends its pass and its activity, and runs again.
TEST_F(InboundTest, AStepInterruptedByReplacedBoxesFailsLocallyAndTheLoopGoesOn) {
  engine->preActivateSyncGuard(kRelay);
  auto hold = holdChannelTurn();
  inStep.awaitFirst = [this] { return storeInBoxes(); };
  inStep.retry = true;
  engine->procMsgIn(inbound(kRelay, 1));
  runUntil([&] { return !inStep.processed.empty(); });
  ASSERT_EQ(inStep.processed.size(), 1u);
  resumeStore();
  runUntil([&] { return !engine->loopRunning(); });
  EXPECT_FALSE(engine->loopRunning());
  EXPECT_FALSE(ui.activities.count(ProcBgMsg::kActivityId)) << "the loop's activity ended";
  EXPECT_EQ(inStep.retried.size(), 1u);

  // The purge ends (cancelled); the retry and new messages are taken as ever.
  inStep.awaitFirst = nullptr;
  clock.advance(std::chrono::hours(1));
  settle();
  EXPECT_TRUE(hold->ended());
  engine->requeueInboundRetry(inbound(kRelay, 1, 1));
  engine->procMsgIn(inbound(kRelay, 2));
  settle();
  EXPECT_EQ(inStep.processed.size(), 3u);
  EXPECT_EQ(item(kRelay, 1), InboundReplayItemState::committed);
  EXPECT_EQ(item(kRelay, 2), InboundReplayItemState::committed);
}

TEST_F(InboundTest, AckReleaseDropsTheWindowOrKeepsLateItemsPending) {
  engine->preActivateSyncGuard(kRelay);
  engine->procMsgOutTotalCount(kRelay, 2);
  engine->procMsgIn(inbound(kRelay, 1));
  engine->procMsgIn(inbound(kRelay, 2));
  settle();
  engine->procMsgOutTotalCount(kRelay, 0);
  settle();
  EXPECT_EQ(engine->ackPendingReplayBoundaries(), (std::map<int64_t, int64_t>{{kRelay, 2}}));

  // A late item of the relay keeps it ack-pending after a release through 2.
  engine->procMsgIn(inbound(kRelay, 3));
  settle();
  engine->releaseInboundSeenThrough(kRelay, 2);
  EXPECT_TRUE(
      logged("[PMSG] released inbound dedup window relay=7 through seq=2; late replay "
             "items remain ack-pending"));
  EXPECT_EQ(item(kRelay, 3), InboundReplayItemState::ackPending);

  engine->releaseInboundSeenThrough(kRelay, 3);
  EXPECT_TRUE(engine->coordinator().isRelayReleased(kRelay));
  EXPECT_TRUE(engine->markInboundSeen(inbound(kRelay, 3)));  // no tracking after release
  EXPECT_FALSE(item(kRelay, 3));
}

TEST_F(InboundTest, ParkedItemDoesNotKeepADrainingRelayOpen) {
  engine->preActivateSyncGuard(kRelay);
  engine->procMsgOutTotalCount(kRelay, 2);
  auto& c = engine->coordinator();
  c.noteInboundReplayAccepted({kRelay, 1}, channel);
  c.noteInboundReplayFailed({kRelay, 1}, channel, InboundReplayFailureKind::local);
  c.noteInboundReplayParked({kRelay, 1}, channel);  // reads as committed, waits in the box
  ASSERT_TRUE(c.inboundReplayItem({kRelay, 1})->isParked());
  engine->beginSuspendPreparation();        // keeps the loop from running meanwhile
  engine->procMsgOutTotalCount(kRelay, 0);  // the replay ended: draining
  c.consumeRelaysReadyForOutboundRelease();
  engine->procMsgIn(inbound(kRelay, 0));  // a message of the relay without a replay key
  engine->markSuspended();
  engine->beginResumeReplay();
  engine->resumeProcessing();
  settle();
  ASSERT_EQ(inStep.processed.size(), 1u);
  // Nothing of the relay is in flight: it joins the acknowledgement.
  EXPECT_EQ(c.snapshot().relayStates.at(0).second.state, RelaySyncState::ackPending);
}

// A message that failed locally after its retries is parked in the pending box and only then
// passed by its relay's acknowledgement; the pending replay keeps the parked record, also after
// a restart of the store.
TEST_F(InboundTest, ALocalFailureIsParkedDurablyThenAcknowledgedAndItsRecordIsKept) {
  engine->preActivateSyncGuard(kRelay);
  engine->procMsgOutTotalCount(kRelay, 2);
  inStep.results = {{true}, {false, InboundReplayFailureKind::local}};
  engine->procMsgIn(inbound(kRelay, 1));
  engine->procMsgIn(inbound(kRelay, 2));
  settle();
  engine->procMsgOutTotalCount(kRelay, 0);  // the replay ended
  settle();
  const auto parked = engine->coordinator().inboundReplayItem({kRelay, 2});
  ASSERT_TRUE(parked);
  EXPECT_TRUE(parked->isParked());
  EXPECT_FALSE(engine->coordinator().isRelayAckHeld(kRelay));
  EXPECT_EQ(engine->coordinator().ackPendingReplayBoundaries(),
            (std::map<int64_t, int64_t>{{kRelay, 2}}));
  auto records = store->getAllPendingMsgs(channel);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0]->relaySequence, std::optional<int64_t>(2));
  EXPECT_EQ(records[0]->data, (vessa::Bytes{1, 2, 3}));

  // The replay meets the parked item, which reads as committed: its record stays.
  auto state = inbound(kRelay, 2).channelState;
  vornel_test::runTask(engine->processPendingMessages({{channel, state}}));
  EXPECT_EQ(inStep.processed.size(), 2u);
  EXPECT_EQ(store->getAllPendingMsgs(channel).size(), 1u);
  EXPECT_TRUE(logged("Pending message parked after a local failure; keeping durable pending"));
  engine.reset();
  restart();
  EXPECT_EQ(store->getAllPendingMsgs(channel).size(), 1u);
}

TEST_F(InboundTest, StatusCallbacksRunWhenTheQueuesEmpty) {
  int acks = 0, outs = 0;
  engine->setInMsgQueCallback([&] { ++acks; });
  engine->setInMsgQueCallback([&] { acks += 100; });  // refused: set once
  EXPECT_TRUE(logged("[PMSG] inMsgQueCallback is being overwritten"));
  engine->setOutMsgQueCallback([&] { ++outs; });
  engine->preActivateSyncGuard(kRelay);
  engine->procMsgOutTotalCount(kRelay, 1);
  engine->procMsgIn(inbound(kRelay, 1));
  settle();
  engine->procMsgOutTotalCount(kRelay, 0);
  settle();
  EXPECT_GE(acks, 1);
  EXPECT_LT(acks, 100);
  EXPECT_GE(outs, 1);
  // The ack poll reruns the loop after 100 ms while the gate stays open.
  const int before = acks;
  clock.advance(ProcBgMsg::kAckRetryPoll);
  settle();
  EXPECT_GT(acks, before);
}

TEST_F(InboundTest, PausedLifecycleHoldsInboundUntilResume) {
  engine->beginSuspendPreparation();
  engine->procMsgIn(inbound(kRelay, 1));
  EXPECT_FALSE(engine->loopRunning());
  EXPECT_EQ(engine->inQueueLength(), 1u);
  EXPECT_EQ(engine->coordinator().pendingInboundWorkCount(), 1);
  engine->markSuspended();
  engine->beginResumeReplay();
  engine->resumeProcessing();
  settle();
  EXPECT_EQ(inStep.processed.size(), 1u);
  EXPECT_TRUE(
      logged("[PMSG] resumeProcessing — inQ=1 outQ=0 retryQ=0 pendingStore=0 "
             "syncDrain=0"));
}

TEST_F(InboundTest, DebugSummaryShowsQueuesAndStates) {
  engine->preActivateSyncGuard(kRelay);
  const auto text = vornel_test::runTask(engine->debugQueueSummary(channel));
  EXPECT_NE(text.find("channel=" + std::to_string(channel) + " lifecycle=online run=blocked"),
            std::string::npos);
  EXPECT_NE(text.find(" syncing={7} "), std::string::npos);
  EXPECT_NE(text.find(" route={7} relayStates={7: replaying}"), std::string::npos);
  EXPECT_NE(vornel_test::runTask(engine->debugQueueSummary(std::nullopt)).find("route={}"),
            std::string::npos);
}

}  // namespace
