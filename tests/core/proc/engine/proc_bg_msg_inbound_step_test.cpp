// The inbound step between two engines with the real message crypto: every message decrypts
// across ratchet steps, duplicates are stored once, failures roll back, report, ask for keys
// and retry in virtual time, and a broken chain is rebuilt from the root.
#include <gtest/gtest.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QEventLoop>
#include <QtCore/QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <thread>

#include "core/crypto/crypto_pool_handoff.h"
#include "core/crypto/enc_dec_json.h"
#include "core/data/my_vessa_msg_box_manager.h"
#include "core/data/records/msg_data_enc.h"
#include "core/proc/engine/proc_bg_msg_decrypt_diagnostics.h"
#include "core/zaq/ratchet_engine.h"
#include "core/zaq/ratchet_state_manager.h"
#include "tests/core/proc/engine/engine_pair_fixture.h"
#include "tests/core/relay/relay_test_support.h"

namespace vornel_test {
namespace {

class InboundStepTest : public EnginePairTest {
 protected:
  // Sync requests and answers that reached a peer's network (counter 0, no notification).
  static std::vector<RelayMsgData> syncMessages(const EnginePeer& p) {
    std::vector<RelayMsgData> out;
    for (const auto& m : p.net.sent)
      if (m.senderCounter == 0 && m.msgOptions == 1) out.push_back(m);
    return out;
  }
  static size_t count(const std::vector<std::string>& texts, const std::string& text) {
    return static_cast<size_t>(std::count(texts.begin(), texts.end(), text));
  }

  // `a` sends a note; `b` steps two copies of it at once (relay sequences 8 and 9 through two
  // relays), the first started first. The copies live in the fixture as the steps need.
  std::pair<std::shared_ptr<Running<InboundStepResult>>,
            std::shared_ptr<Running<InboundStepResult>>>
  stepTwoCopiesAtOnce() {
    startBoth(5);
    const RelayMsgData sent = send(a, "once");
    firstCopy = b.inbound(sent, 8);
    secondCopy = b.inbound(sent, 9, 40);
    auto first = startTask(b.engine->inbound()->procMsgInStep(firstCopy));
    return {first, startTask(b.engine->inbound()->procMsgInStep(secondCopy))};
  }
  InMsgData firstCopy;
  InMsgData secondCopy;

  // `a`'s second message with its counter forged to `counter` (`b` has the first).
  RelayMsgData forgedSecond(int64_t counter) {
    startBoth(5);
    relay(a, b, "m1");
    RelayMsgData forged = send(a, "m2");
    forged.senderCounter = counter;
    return forged;
  }
  // `b`'s chain for `a` is where the first message left it: the next one decrypts.
  void expectChainAfterFirst() {
    EXPECT_EQ(b.store->ratchetStateManager().load(kPairChannelUuid, a.me())->lastReceivedCounter,
              1);
    relay(a, b, "m3");
    EXPECT_EQ(b.shownTexts().back(), "m3");
  }
};

class ExchangeTest : public InboundStepTest, public ::testing::WithParamInterface<int64_t> {};

TEST_P(ExchangeTest, InterleavedMessagesDecryptOnBothSidesLiveAndAtColdStart) {
  startBoth(GetParam());
  // Asymmetric steps every 3 messages on both chains, sends interleaved.
  const std::vector<std::pair<char, std::string>> script = {
      {'a', "a1"}, {'a', "a2"}, {'a', "a3"}, {'a', "a4"}, {'b', "b1"}, {'a', "a5"},
      {'b', "b2"}, {'b', "b3"}, {'a', "a6"}, {'a', "a7"}, {'b', "b4"}};
  std::vector<std::string> fromA, fromB;
  for (const auto& [who, text] : script) {
    if (who == 'a') {
      relay(a, b, text);
      fromA.push_back(text);
    } else {
      relay(b, a, text);
      fromB.push_back(text);
    }
  }
  EXPECT_EQ(b.shownTexts(), fromA);
  EXPECT_EQ(a.shownTexts(), fromB);
  EXPECT_EQ(b.storedCount(), 11);
  EXPECT_EQ(a.storedCount(), 11);

  // A later run of the program reads the page from the store alone.
  b.restart();
  auto page = runTask(b.store->msgBoxManager().getRecentMsgsEnc(b.channel, 20));
  ASSERT_EQ(page.size(), 11u);
  const auto decoded = runTask(b.engine->decryptStoredMsgs(b.channel, page));
  std::vector<std::string> texts;
  for (const auto& m : decoded) texts.push_back(m.content());
  std::vector<std::string> expected;
  for (const auto& [who, text] : script) expected.push_back(text);
  std::reverse(expected.begin(), expected.end());  // newest first
  EXPECT_EQ(texts, expected);
  for (size_t i = 0; i < decoded.size(); ++i)
    EXPECT_EQ(decoded[i].ingestOrderLocal(), page[i]->serial);
}

INSTANTIATE_TEST_SUITE_P(Combos, ExchangeTest, ::testing::Values(0, 1, 5, 9));

TEST_F(InboundStepTest, ACopyThroughTheSameOrAnotherRelayIsStoredAndShownOnce) {
  startBoth(5);
  const RelayMsgData first = send(a, "once");
  deliver(b, b.inbound(first, 1));
  deliver(b, b.inbound(first, 1));      // the same relay replays it
  deliver(b, b.inbound(first, 40, 8));  // a mirror relay of the pool
  EXPECT_EQ(b.storedCount(), 1);
  EXPECT_EQ(b.shownTexts(), std::vector<std::string>{"once"});
  EXPECT_EQ(b.engine->inbound()->mirrorDuplicatesDropped(), 1);

  // After a restart the stored index still recognises both forms.
  b.restart();
  b.ui.shown.clear();
  deliver(b, b.inbound(first, 1));
  deliver(b, b.inbound(first, 77, 9));
  EXPECT_EQ(b.storedCount(), 1);
  EXPECT_TRUE(b.ui.shown.empty());
  // And the chain goes on.
  deliver(b, b.inbound(send(a, "next"), 2));
  EXPECT_EQ(b.shownTexts(), std::vector<std::string>{"next"});
}

// Two copies of one message stepped at once (the loop and a replay of parked messages run side
// by side; the copies came through two relays, or one relay stored the message twice): the
// second waits for the first and finds it stored.
TEST_F(InboundStepTest, TwoCopiesSteppedAtOnceAreStoredOnce) {
  const auto [stepping, alsoStepping] = stepTwoCopiesAtOnce();
  runUntil([&] { return stepping->ended() && alsoStepping->ended(); });
  ASSERT_TRUE(stepping->value && alsoStepping->value);
  EXPECT_TRUE(stepping->value->handled);
  EXPECT_TRUE(alsoStepping->value->handled);
  EXPECT_EQ(b.storedCount(), 1);
  EXPECT_EQ(b.shownTexts(), std::vector<std::string>{"once"});
  EXPECT_EQ(b.engine->inbound()->mirrorDuplicatesDropped(), 1);
}

TEST_F(InboundStepTest, ACounterlessCopyIsRecognisedByItsTimeStampAlsoAfterARestart) {
  startBoth(0);
  const RelayMsgData first = send(a, "once");
  const RelayMsgData second = send(a, "twice");
  ASSERT_EQ(first.senderCounter, 0);
  deliver(b, b.inbound(first, 1));
  deliver(b, b.inbound(first, 50, 8));  // a mirror relay, same run
  EXPECT_EQ(b.engine->inbound()->mirrorDuplicatesDropped(), 1);

  // A later run knows the stored copy only from the box.
  b.restart();
  b.ui.shown.clear();
  deliver(b, b.inbound(first, 51, 9));
  EXPECT_EQ(b.storedCount(), 1);
  EXPECT_TRUE(b.ui.shown.empty());
  EXPECT_EQ(b.engine->inbound()->mirrorDuplicatesDropped(), 1);
  // Another message of the sender is not taken for a copy; its own copy then is.
  deliver(b, b.inbound(second, 2));
  deliver(b, b.inbound(second, 52, 9));
  EXPECT_EQ(b.storedCount(), 2);
  EXPECT_EQ(b.shownTexts(), std::vector<std::string>{"twice"});
  EXPECT_EQ(b.engine->inbound()->mirrorDuplicatesDropped(), 2);
}

TEST_F(InboundStepTest, AFailingMessageIsReportedAskedForAndRetriedSixTimesInVirtualTime) {
  startBoth(5);
  relay(a, b, "before");
  RelayMsgData tampered = send(a, "tampered");
  tampered.encData.back() ^= 0x5a;
  deliver(b, b.inbound(tampered, 5));
  const std::string failed = "!Message could not be decrypted";
  EXPECT_EQ(count(b.shownTexts(), failed), 1u);
  ASSERT_EQ(syncMessages(b).size(), 1u);
  EXPECT_EQ(syncMessages(b)[0].toRelayUserId, a.relayUserId);
  EXPECT_EQ(syncMessages(b)[0].senderUuid, b.me());

  // Attempt n + 1 comes 300 ms x n after attempt n, never earlier.
  for (int attempt = 1; attempt <= ProcBgMsgInbound::kMaxInboundRetries; ++attempt) {
    SCOPED_TRACE(attempt);
    clock.advance(std::chrono::milliseconds(300 * attempt - 1));
    settle();
    EXPECT_EQ(count(b.shownTexts(), failed), static_cast<size_t>(attempt));
    clock.advance(std::chrono::milliseconds(1));
    settle();
    EXPECT_EQ(count(b.shownTexts(), failed), static_cast<size_t>(attempt + 1));
  }
  clock.advance(std::chrono::seconds(30));
  settle();
  EXPECT_EQ(count(b.shownTexts(), failed), 7u);  // failed for good
  EXPECT_EQ(b.engine->inbound()->pendingRetries(), 0u);
  EXPECT_EQ(syncMessages(b).size(), 7u);  // a live message asks every time
  EXPECT_TRUE(logged("scheduling inbound retry relay=7 seq=5 channelDbid=" +
                     std::to_string(b.channel) + " retry=6 delayMs=1800"));
  EXPECT_TRUE(logged("[PMSG][RESYNC] Resync attempt failed"));

  // The roll-backs left the chain where it was: the next message still decrypts.
  relay(a, b, "after");
  EXPECT_EQ(b.shownTexts().back(), "after");
  EXPECT_EQ(b.storedCount(), 2);
}

TEST_F(InboundStepTest, ReplayedFailuresAskOncePerSenderPerRelaySyncAndLocalOnesAreNotRetried) {
  startBoth(5);
  RelayMsgData bad = send(a, "x");
  bad.encData.front() ^= 0x01;
  auto replayed = [&](int64_t seq) {
    InMsgData in = b.inbound(bad, seq);
    in.isCacheReplay = true;
    in.relaySequenceIsLocal = true;  // without a relay sequence: never retried
    return in;
  };
  deliver(b, replayed(-1));
  deliver(b, replayed(-2));
  EXPECT_EQ(syncMessages(b).size(), 1u);
  EXPECT_TRUE(logged("sendRatchetSyncRequest suppressed (cache-replay dedup) channel=" +
                     std::to_string(b.channel) + " fromRelayUser=11"));
  // A new relay sync starts the set again; a live failure always asks.
  b.engine->procMsgOutTotalCount(kPairRelay, 3);
  deliver(b, replayed(-3));
  InMsgData live = b.inbound(bad, -4);
  live.relaySequenceIsLocal = true;
  deliver(b, live);
  EXPECT_EQ(syncMessages(b).size(), 3u);
  EXPECT_EQ(b.engine->inbound()->pendingRetries(), 0u);
  EXPECT_EQ(b.storedCount(), 0);
}

TEST_F(InboundStepTest, ACounterBeyondTheWalkBoundFailsAtOnceAndLeavesTheChain) {
  InMsgData in = b.inbound(forgedSecond(50'000'000), 2);
  in.relaySequenceIsLocal = true;
  deliver(b, in);
  EXPECT_EQ(b.shownTexts().back(), "!Message could not be decrypted");
  expectChainAfterFirst();
}

// A forged counter far ahead: the chain is walked in slices, and a timer of the event loop
// fires between them while the message is still being walked.
TEST_F(InboundStepTest, ALongWalkLetsTheEventLoopRunBetweenItsSlices) {
  const int64_t counter = 10 * RatchetEngine::kWalkSliceSteps;
  InMsgData in = b.inbound(forgedSecond(counter), 2);
  in.relaySequenceIsLocal = true;  // one attempt
  const std::string walkBegins = "senderCounter=" + std::to_string(counter) + "  incomingCounter=";
  const std::string walkEnds = "RECV result counter=" + std::to_string(counter);
  int turnsWhileWalking = 0;
  QTimer ticker;
  QObject::connect(&ticker, &QTimer::timeout, [&] {
    if (logged(walkBegins) && !logged(walkEnds)) ++turnsWhileWalking;
  });
  ticker.start(0);
  deliver(b, in);
  ticker.stop();
  EXPECT_TRUE(logged(walkEnds));
  EXPECT_GE(turnsWhileWalking, 2);
  EXPECT_EQ(b.shownTexts().back(), "!Message could not be decrypted");
  expectChainAfterFirst();
}

// The engine goes while a long walk waits between two slices: the walk ends on its own, and
// the step ends with TaskScopeClosed at its next check without touching the engine.
TEST_F(InboundStepTest, EngineDestroyedWhileALongWalkIsBetweenSlices) {
  const int64_t counter = 40 * RatchetEngine::kWalkSliceSteps;
  InMsgData in = b.inbound(forgedSecond(counter), 2);
  auto step = startTask(b.engine->inbound()->procMsgInStep(in));
  runUntil(
      [&] { return logged("senderCounter=" + std::to_string(counter) + "  incomingCounter="); });
  ASSERT_FALSE(step->ended());
  b.engine.reset();
  runUntil([&] { return step->ended(); });
  ASSERT_TRUE(step->failure);
  EXPECT_THROW(std::rethrow_exception(step->failure), TaskScopeClosed);
  EXPECT_EQ(b.storedCount(), 1);  // the first message only
}

// A forged counter that takes more than half of the walk budget: walked once; the resync from
// the root and the six retries find too little left and fail without walking again.
TEST_F(InboundStepTest, OneWalkBudgetCoversAMessagesWalkResyncAndRetries) {
  const int64_t counter = RatchetEngine::kMaxWalkSteps / 2 + 1000;
  deliver(b, b.inbound(forgedSecond(counter), 2));  // with a relay sequence: retried
  for (int attempt = 1; attempt <= ProcBgMsgInbound::kMaxInboundRetries; ++attempt) {
    clock.advance(std::chrono::milliseconds(300 * attempt));
    settle();
  }
  EXPECT_EQ(b.engine->inbound()->pendingRetries(), 0u);
  const auto lines = log.lines();
  auto linesWith = [&](const std::string& part) {
    return std::count_if(lines.begin(), lines.end(),
                         [&](const std::string& l) { return l.find(part) != std::string::npos; });
  };
  EXPECT_EQ(linesWith("RECV result counter=" + std::to_string(counter)), 1);
  EXPECT_TRUE(logged("[PMSG][RESYNC] Resync attempt failed: Ratchet walk of " +
                     std::to_string(counter) + " steps refused"));
  EXPECT_GE(linesWith("Ratchet walk of " + std::to_string(counter - 1) + " steps refused"),
            ProcBgMsgInbound::kMaxInboundRetries);
  EXPECT_EQ(count(b.shownTexts(), "!Message could not be decrypted"),
            static_cast<size_t>(ProcBgMsgInbound::kMaxInboundRetries + 1));
  expectChainAfterFirst();
}

// A failure report lists a state's checkpoint counters; a walk to a far counter leaves
// thousands, and the report keeps its ends and the count.
TEST(DecryptDiagnosticsCounterList, ShowsShortTablesWholeAndLongOnesByTheirEnds) {
  auto table = [](int64_t n) {
    std::map<int64_t, vessa::Bytes> keys;
    for (int64_t i = 0; i < n; ++i) keys[i * 500] = {1};
    return keys;
  };
  const std::vector<std::pair<int64_t, std::string>> cases = {
      {0, "[]"},
      {2, "[0, 500]"},
      {16,
       "[0, 500, 1000, 1500, 2000, 2500, 3000, 3500, 4000, 4500, 5000, 5500, 6000, 6500, 7000, "
       "7500]"},
      {17,
       "[0, 500, 1000, 1500, 2000, 2500, 3000, 3500, ..., 4500, 5000, 5500, 6000, 6500, 7000, "
       "7500, 8000] (17 counters)"},
      {2000,
       "[0, 500, 1000, 1500, 2000, 2500, 3000, 3500, ..., 996000, 996500, 997000, 997500, "
       "998000, 998500, 999000, 999500] (2000 counters)"},
  };
  for (const auto& [n, expected] : cases)
    EXPECT_EQ(ProcBgMsgDecryptDiagnostics::counterList(table(n)), expected) << n;
}

TEST_F(InboundStepTest, APeersLogicalClockIsTakenOnlyWhenAhead) {
  startBoth(1);
  auto setClock = [](EnginePeer& p, int64_t value) {
    auto channel = p.channelData();
    channel->maxSeenClock = value;
    p.store->storeChannel(*channel);
  };
  setClock(b, 57);
  setClock(a, 40);
  relay(a, b, "lc 41");
  EXPECT_EQ(b.channelData()->maxSeenClock, 57);
  setClock(a, 59);
  relay(a, b, "lc 60");
  EXPECT_EQ(b.channelData()->maxSeenClock, 60);
}

TEST_F(InboundStepTest, ABrokenReceivingChainIsRebuiltFromTheRootOnce) {
  startBoth(5);
  relay(a, b, "m1");
  relay(a, b, "m2");
  // B's chain for A goes wrong (its key no longer what A used).
  auto state = b.store->ratchetStateManager().load(kPairChannelUuid, a.me());
  ASSERT_TRUE(state);
  state->chainKey.assign(32, 0x42);
  b.store->ratchetStateManager().save(state);

  relay(a, b, "m3");  // a boundary: its key is applied by the rebuilt chain
  relay(a, b, "m4");
  EXPECT_EQ(b.shownTexts(),
            (std::vector<std::string>{"m1", "m2", "m3", "!Encryption ratchet resynced", "m4"}));
  EXPECT_TRUE(logged("[PMSG][RESYNC] Ratchet resync succeeded"));
}

TEST_F(InboundStepTest, ARejectedRatchetKeyIsReportedWithAdviceAndNeverResynced) {
  startBoth(5);
  relay(a, b, "m1");
  relay(a, b, "m2");
  // Counter 3 is a boundary; a stored test message carries no published key.
  const auto serial = runTask(
      a.engine->encryptAndStoreTestMessage(a.channel, MsgData("no key", MsgType::text, a.me())));
  ASSERT_TRUE(serial);
  auto stored = runTask(a.store->msgBoxManager().getRecentMsgsEnc(a.channel, 1));
  ASSERT_EQ(stored.size(), 1u);
  ASSERT_EQ(stored[0]->counter, 3);
  deliver(b, b.inbound(RelayMsgData(a.channel, stored[0]->data, 0, -1, 3, a.me()), 9));

  ASSERT_FALSE(b.ui.shown.empty());
  const MsgData& entry = b.ui.shown.back().msgData;
  EXPECT_EQ(entry.type(), MsgType::decrypt_error);
  EXPECT_EQ(entry.content(), "Ratchet transition rejected");
  EXPECT_EQ(entry.content2()->rfind(ProcBgMsgDecryptDiagnostics::kRecoveryAdvice, 0), 0u);
  EXPECT_TRUE(logged("[PMSG][RATCHET] [RatchetTransitionErrorCode.missingRk]"));
  EXPECT_TRUE(logged("autoResync=false"));
  EXPECT_FALSE(logged("[PMSG][RESYNC] Attempting"));
  EXPECT_EQ(syncMessages(b).size(), 1u);
  EXPECT_EQ(b.storedCount(), 2);
  // Rolled back: the receiving chain is still at counter 2.
  EXPECT_EQ(b.store->ratchetStateManager().load(kPairChannelUuid, a.me())->lastReceivedCounter, 2);
}

TEST_F(InboundStepTest, SyncAnswerCarriesThePublishedKeysAndGoesToTheControlHandler) {
  startBoth(5);
  for (int i = 1; i <= 7; ++i) relay(a, b, "m" + std::to_string(i));
  b.xtra.answer = MsgXtraProcessResult::remove_message;
  // Each own asymmetric step (3, 6) pushed the keys to the whole channel.
  ASSERT_EQ(syncMessages(a).size(), 2u);
  EXPECT_EQ(syncMessages(a)[0].toRelayUserId, -1);
  ASSERT_TRUE(runTask(a.engine->sendRatchetSync(a.channel, b.relayUserId)));
  const RelayMsgData answer = syncMessages(a).back();
  EXPECT_EQ(answer.toRelayUserId, b.relayUserId);
  const size_t shownBefore = b.ui.shown.size();
  deliver(b, b.inbound(answer, 100));

  ASSERT_EQ(b.xtra.messages.size(), 1u);
  const MsgData& sync = b.xtra.messages[0];
  EXPECT_EQ(sync.type(), MsgType::ratchet_sync_response);
  const vessa::Map keys = EncDecJson::parseObject(sync.content());
  ASSERT_EQ(keys.size(), 2u);
  EXPECT_EQ(keys.entries()[0].first, vessa::Value("3"));
  EXPECT_EQ(keys.entries()[1].first, vessa::Value("6"));
  EXPECT_EQ(keys.entries()[0].second.asText().size(), 43u);
  EXPECT_EQ(sync.content2(), "7");
  // Handled and removed again: not kept, not shown.
  EXPECT_EQ(b.storedCount(), 7);
  EXPECT_EQ(b.ui.shown.size(), shownBefore);

  // A request needs no state of its own and reads with the counter-0 key too.
  ASSERT_TRUE(runTask(b.engine->sendRatchetSyncRequest(b.channel, a.relayUserId)));
  deliver(a, a.inbound(syncMessages(b).back(), 101));
  ASSERT_EQ(a.xtra.messages.size(), 1u);
  EXPECT_EQ(a.xtra.messages[0].type(), MsgType::ratchet_sync_request);
}

TEST_F(InboundStepTest, PlaintextChannelsSendNoSyncAndHoldNoRatchetStates) {
  startBoth(0);
  EXPECT_FALSE(runTask(a.engine->sendRatchetSync(a.channel)));
  EXPECT_FALSE(runTask(a.engine->sendRatchetSyncRequest(a.channel, 22)));
  EXPECT_TRUE(a.net.sent.empty());
  runTask(a.engine->initializeChannelRatchet(a.channelData()->zaq, kPairChannelUuid));
  EXPECT_EQ(runTask(a.engine->getChannelRatchetStateCount(kPairChannelUuid)), 0);
}

TEST_F(InboundStepTest, ChannelRatchetIsInitialisedOnce) {
  startBoth(5);
  auto& ratchets = a.store->ratchetStateManager();
  EXPECT_EQ(runTask(a.engine->getChannelRatchetStateCount(kPairChannelUuid)), 0);
  runTask(a.engine->initializeChannelRatchet(a.channelData()->zaq, kPairChannelUuid));
  auto state = ratchets.load(kPairChannelUuid, a.me());
  ASSERT_TRUE(state);
  state->lastSentCounter = 9;  // as if it had been used
  ratchets.save(state);
  runTask(a.engine->initializeChannelRatchet(a.channelData()->zaq, kPairChannelUuid));
  EXPECT_EQ(ratchets.load(kPairChannelUuid, a.me())->lastSentCounter, 9);
  EXPECT_EQ(runTask(a.engine->getChannelRatchetStateCount(kPairChannelUuid)), 1);
  relay(b, a, "from b");
  EXPECT_EQ(runTask(a.engine->getChannelRatchetStateCount(kPairChannelUuid)), 2);
}

TEST_F(InboundStepTest, EngineDestroyedWhileAMessageDecryptsOrWaitsForItsRetry) {
  startBoth(5);
  RelayMsgData bad = send(a, "x");
  bad.encData.back() ^= 0x01;
  deliver(b, b.inbound(bad, 3));
  ASSERT_EQ(b.engine->inbound()->pendingRetries(), 1u);
  const int timers = clock.pendingTimers();
  // A retry pending and a decryption on the pool when the engine goes.
  b.engine->procMsgIn(b.inbound(send(a, "y"), 4));
  runUntil([&] { return b.engine->loopRunning(); });
  b.engine.reset();
  EXPECT_LT(clock.pendingTimers(), timers);
  clock.advance(std::chrono::seconds(10));
  // The pool's answer arrives and finds nobody (the sanitizer run checks what it touches).
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
  runUntil([&] { return std::chrono::steady_clock::now() > until; });
  EXPECT_EQ(b.storedCount(), 0);
}

// The engine goes while one copy holds its sender's turn (decrypting on the pool) and the
// other waits for it: both steps end without touching the engine, and nothing is stored.
TEST_F(InboundStepTest, EngineDestroyedWhileACopyWaitsForItsSendersTurn) {
  const auto [stepping, waiting] = stepTwoCopiesAtOnce();
  ASSERT_FALSE(stepping->ended());
  ASSERT_FALSE(waiting->ended());
  b.engine.reset();
  runUntil([&] { return stepping->ended() && waiting->ended(); });
  ASSERT_TRUE(waiting->failure);
  EXPECT_THROW(std::rethrow_exception(waiting->failure), TaskScopeClosed);
  EXPECT_TRUE(stepping->ended());
  EXPECT_EQ(b.storedCount(), 0);
}

TEST_F(InboundStepTest, EngineDestroyedWhileSyncMessagesAreSealedOrSent) {
  startBoth(5);
  for (int i = 1; i <= 3; ++i) relay(a, b, "m" + std::to_string(i));  // a key to share
  a.net.sendGate = std::make_shared<bool>(false);
  const size_t before = a.net.sent.size();
  auto keys = startTask(a.engine->sendRatchetSync(a.channel, b.relayUserId));
  auto request = startTask(a.engine->sendRatchetSyncRequest(a.channel, b.relayUserId));
  runUntil([&] { return a.net.sent.size() == before + 2; });
  ASSERT_EQ(a.net.sent.size(), before + 2);  // both held in the send
  // A third one still on the crypto pool when the engine goes.
  auto sealing = startTask(a.engine->sendRatchetSyncRequest(a.channel, b.relayUserId));
  a.engine.reset();
  *a.net.sendGate = true;
  runUntil([&] { return keys->ended() && request->ended() && sealing->ended(); });
  for (const auto* task : {keys.get(), request.get(), sealing.get()}) {
    ASSERT_TRUE(task->ended());
    // Either refused as closed or never resumed into the engine: nothing reports it sent.
    if (!task->failure) {
      EXPECT_FALSE(*task->value);
    } else {
      EXPECT_THROW(std::rethrow_exception(task->failure), TaskScopeClosed);
    }
  }
  EXPECT_EQ(a.net.sent.size(), before + 2);
}

// Work the engine hands to the crypto pool: the last reference to a value is dropped on a
// worker, a value still shared is only let go here, and a derivation runs on a worker.
TEST(CryptoPoolHandoff, FreesTheLastReferenceOnAWorkerAndDerivesThere) {
  qtApp();
  CryptoWorkerPool::instance().start(2);
  ASSERT_GT(CryptoWorkerPool::instance().workerCount(), 0);
  const std::thread::id here = std::this_thread::get_id();
  std::atomic<bool> freed{false};
  std::thread::id freedOn;
  std::shared_ptr<int> owned(new int(7), [&](int* p) {
    freedOn = std::this_thread::get_id();
    delete p;
    freed.store(true, std::memory_order_release);
  });
  std::shared_ptr<int> other = owned;
  crypto_pool_handoff::release(std::move(owned));
  EXPECT_FALSE(freed.load());
  EXPECT_EQ(*other, 7);
  crypto_pool_handoff::release(std::move(other));
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!freed.load(std::memory_order_acquire) && std::chrono::steady_clock::now() < until)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
  ASSERT_TRUE(freed.load(std::memory_order_acquire));
  EXPECT_NE(freedOn, here);

  std::function<std::thread::id()> where = [] { return std::this_thread::get_id(); };
  EXPECT_NE(runTask(crypto_pool_handoff::runOrHere(std::move(where), CryptoJobPriority::normal)),
            here);
}

}  // namespace
}  // namespace vornel_test
