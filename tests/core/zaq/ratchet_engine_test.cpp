// The per-sender ratchet: known answers of the first keys, sender and receiver agreeing in
// order and out of order, asymmetric steps, checkpoints and old-message keys, the budget of
// steps one peer-supplied counter may cost, and late states walking a long history.
#include "core/zaq/ratchet_engine.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <QtCore/QTimer>
#include <algorithm>
#include <limits>
#include <map>
#include <memory>
#include <string>

#include "core/data/records/zaq_data.h"
#include "core/zaq/zaq_errors.h"
#include "core/zaq/zaq_key_schedule.h"
#include "tests/core/async/run_task.h"
#include "tests/core/zaq/zaq_test_support.h"

namespace {

using Bytes = vessa::Bytes;
using zaqtest::fromHex;
using zaqtest::toHex;

const std::string kChannel = "k3x9m2p7q1w8e5r4t6y0u2i8";
const std::string kSender = "s7d8f9g0h1j2k3l4z5x6c7v8";

ZAQData ratchetSettings(int64_t frequency = 50, int64_t checkpointInterval = 500,
                        bool symmetric = true, int64_t kdf = 1) {
  ZAQDataOptions o;
  o.ratchetFrequency = frequency;
  o.checkpointInterval = checkpointInterval;
  o.symmetricRatchetEveryMessage = symmetric;
  o.kdfFunction = kdf;
  return ZAQData(5, 1, o);
}

std::shared_ptr<RatchetState> freshState(const ZAQData& zaq, const std::string& sender = kSender) {
  return RatchetEngine::initializeFromRoot(zaq, kChannel,
                                           ZaqKeySchedule::deriveRootKey(&zaq, kChannel), sender);
}

// The sender's keys by counter, with the public keys it published.
struct Sent {
  std::map<int64_t, Bytes> keys;
  std::map<int64_t, Bytes> publicKeys;
};

Sent sendMessages(const ZAQData& zaq, RatchetState& state, int64_t count) {
  Sent sent;
  for (int64_t i = 0; i < count; ++i) {
    RatchetAdvanceResult r = RatchetEngine::advanceSending(zaq, state);
    sent.keys[r.counter] = r.messageKey;
    if (r.newPublicKey) sent.publicKeys[r.counter] = *r.newPublicKey;
  }
  return sent;
}

void expectSameState(const RatchetState& a, const RatchetState& b) {
  EXPECT_EQ(a.chainKey, b.chainKey);
  EXPECT_EQ(a.lastSentCounter, b.lastSentCounter);
  EXPECT_EQ(a.lastReceivedCounter, b.lastReceivedCounter);
  EXPECT_EQ(a.checkpoints, b.checkpoints);
  EXPECT_EQ(a.remoteDhPublicKey, b.remoteDhPublicKey);
  EXPECT_EQ(a.lastAsymmetricRatchetCounter, b.lastAsymmetricRatchetCounter);
  EXPECT_EQ(a.asymmetricRatchetPublicKeys, b.asymmetricRatchetPublicKeys);
}

// Known answers computed independently from the derivation rules.
TEST(RatchetEngine, FirstKeysMatchKnownAnswers) {
  struct Case {
    int64_t kdf;
    std::string chain0, key0, key1;
  };
  const Case cases[] = {
      {1, "34e0fd6898ab687e887d56c515e94ae4272dbe80d88d60116f27314831f2577d",
       "75234111e0600cec5985433d25921fc0b97c2a34bb49b9fd9a15e442dad25d94",
       "48aa203555cbabd6a91da552566c97795fd796be9df7cb1dd850b6429bd1c144"},
      {4, "d225189c250a1df4406f0d1c19e2c700e1a94beae7c774a67930ac092a4638ab",
       "c8ba1562695119024498a0cc2b8a293c1d6acf6c16230a733d19a4057dc785db",
       "9ec07ea7cd78c8841e6bc7bf5cbb3cc1177f5a4abd51e18375957edd24f07d87"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kdf);
    const ZAQData zaq = ratchetSettings(50, 500, true, c.kdf);
    const Bytes root = ZaqKeySchedule::deriveRootKey(&zaq, kChannel);
    auto state = RatchetEngine::initializeFromRoot(zaq, kChannel, root, kSender);
    EXPECT_EQ(toHex(state->chainKey), c.chain0);
    EXPECT_EQ(state->rootKey, root);
    EXPECT_EQ(state->channel, kChannel);
    EXPECT_EQ(state->sender, kSender);
    EXPECT_EQ(state->checkpoints, (RatchetKeyMap{{0, fromHex(c.chain0)}}));
    EXPECT_EQ(
        state->lastSentCounter + state->lastReceivedCounter + state->lastAsymmetricRatchetCounter,
        0);
    EXPECT_TRUE(state->asymmetricRatchetPublicKeys.empty());

    EXPECT_EQ(toHex(RatchetEngine::deriveCounter0ChainKey(zaq, kChannel, root, kSender)), c.chain0);
    EXPECT_EQ(toHex(RatchetEngine::deriveCounter0MessageKey(zaq, kChannel, root, kSender)), c.key0);

    const RatchetAdvanceResult first = RatchetEngine::advanceSending(zaq, *state);
    EXPECT_EQ(first.counter, 1);
    EXPECT_EQ(toHex(first.messageKey), c.key1);
    EXPECT_FALSE(first.newPublicKey);
  }
  // Each sender has its own counter-0 key.
  const ZAQData zaq = ratchetSettings();
  const Bytes root = ZaqKeySchedule::deriveRootKey(&zaq, kChannel);
  EXPECT_NE(RatchetEngine::deriveCounter0MessageKey(zaq, kChannel, root, kSender),
            RatchetEngine::deriveCounter0MessageKey(zaq, kChannel, root, "other"));
}

TEST(RatchetEngine, CounterTextIsUtf8OfTheBigEndianBytes) {
  auto bytesOf = [](const std::string& s) { return toHex(Bytes(s.begin(), s.end())); };
  EXPECT_EQ(bytesOf(RatchetEngine::counterText(1)), "0000000000000001");
  EXPECT_EQ(bytesOf(RatchetEngine::counterText(100)), "0000000000000064");
  EXPECT_EQ(bytesOf(RatchetEngine::counterText(200)), "00000000000000c388");
  EXPECT_EQ(bytesOf(RatchetEngine::counterText(0x0180FF)), "000000000001c280c3bf");

  // Counter 200's key hashes the one-byte-longer label.
  const Bytes chain(32, 0x11);
  std::string label = kChannel + "|msg|" + std::string(7, '\0') + "\xC3\x88";
  Bytes input = chain;
  input.insert(input.end(), label.begin(), label.end());
  Bytes expected(crypto_hash_sha256_BYTES);
  crypto_hash_sha256(expected.data(), input.data(), input.size());
  EXPECT_EQ(RatchetEngine::messageKey(ZaqKdfFunction::sha256, chain, kChannel, 200), expected);
}

TEST(RatchetEngine, AsymmetricStepEveryRatchetFrequency) {
  const ZAQData zaq = ratchetSettings(50);
  auto sender = freshState(zaq);
  auto twin = sender->snapshot();
  const Sent sent = sendMessages(zaq, *sender, 120);

  EXPECT_EQ(sent.publicKeys.size(), 2u);
  ASSERT_TRUE(sent.publicKeys.contains(50) && sent.publicKeys.contains(100));
  EXPECT_EQ(sent.publicKeys.at(50).size(), 32u);
  EXPECT_NE(sent.publicKeys.at(50), sent.publicKeys.at(100));
  EXPECT_EQ(sender->lastSentCounter, 120);
  EXPECT_EQ(sender->lastAsymmetricRatchetCounter, 100);
  EXPECT_EQ(sender->dhPublicKey, sent.publicKeys.at(100));
  EXPECT_FALSE(sender->dhPrivateKey);  // only the public half is ever used
  EXPECT_EQ(sender->asymmetricRatchetPublicKeys, sent.publicKeys);
  // Checkpoint 50 holds the chain key that key 50 came from, before the mix.
  ASSERT_TRUE(sender->checkpoints.contains(50));
  EXPECT_EQ(
      RatchetEngine::messageKey(ZaqKdfFunction::sha256, sender->checkpoints.at(50), kChannel, 50),
      sent.keys.at(50));
  EXPECT_EQ(sender->checkpoints.size(), 3u);  // 0, 50, 100

  // Key 51 depends on the public key mixed at 50: a second sender from the same root with
  // its own key pair agrees up to 50 and differs from 51 on.
  const Sent other = sendMessages(zaq, *twin, 51);
  EXPECT_EQ(other.keys.at(50), sent.keys.at(50));
  EXPECT_NE(other.keys.at(51), sent.keys.at(51));

  for (int64_t frequency : {0, -5}) {
    const ZAQData never = ratchetSettings(frequency);
    auto state = freshState(never);
    EXPECT_TRUE(sendMessages(never, *state, 120).publicKeys.empty()) << frequency;
    EXPECT_EQ(state->checkpoints.size(), 1u);
    EXPECT_EQ(state->lastAsymmetricRatchetCounter, 0);
  }
}

// The receiver steps to each counter as it arrives and mixes each published key after
// reading the message that carried it.
TEST(RatchetEngine, ReceiverAgreesInOrder) {
  for (bool symmetric : {true, false}) {
    SCOPED_TRACE(symmetric);
    const ZAQData zaq = ratchetSettings(50, 500, symmetric);
    auto sender = freshState(zaq);
    auto receiver = freshState(zaq);
    const Sent sent = sendMessages(zaq, *sender, 120);
    for (const auto& [counter, key] : sent.keys) {
      const RatchetAdvanceResult r = RatchetEngine::advanceReceiving(zaq, counter, *receiver);
      ASSERT_EQ(r.messageKey, key) << counter;
      EXPECT_EQ(r.counter, counter);
      EXPECT_FALSE(r.newPublicKey);
      if (sent.publicKeys.contains(counter))
        RatchetEngine::applyRemoteAsymmetricRatchet(zaq, sent.publicKeys.at(counter), *receiver);
    }
    EXPECT_EQ(receiver->lastReceivedCounter, 120);
    EXPECT_EQ(receiver->lastAsymmetricRatchetCounter, 100);
    EXPECT_EQ(receiver->remoteDhPublicKey, sent.publicKeys.at(100));
    EXPECT_EQ(receiver->asymmetricRatchetPublicKeys, sent.publicKeys);
    // Replays from the recorded checkpoints mix the keys again, at the same place.
    for (int64_t counter : {1, 49, 50, 51, 99, 100, 101, 120})
      EXPECT_EQ(RatchetEngine::deriveKeyForOldMessage(zaq, *receiver, counter).messageKey,
                sent.keys.at(counter))
          << counter;
  }
}

TEST(RatchetEngine, WithoutSymmetricStepsOnlyMixesMoveTheChain) {
  const ZAQData zaq = ratchetSettings(50, 500, false);
  auto sender = freshState(zaq);
  const Bytes initial = sender->chainKey;
  const Sent first = sendMessages(zaq, *sender, 49);
  EXPECT_EQ(sender->chainKey, initial);
  EXPECT_NE(first.keys.at(1), first.keys.at(2));
  sendMessages(zaq, *sender, 1);
  EXPECT_NE(sender->chainKey, initial);
}

TEST(RatchetEngine, ReceiverAgreesOutOfOrder) {
  const ZAQData zaq = ratchetSettings(50);
  auto sender = freshState(zaq);
  const Sent sent = sendMessages(zaq, *sender, 130);

  // The published keys reached the receiver before it walks past them (as the ratchet sync
  // delivers them); it then jumps straight to 120 and reads earlier messages later.
  auto receiver = freshState(zaq);
  receiver->asymmetricRatchetPublicKeys = sender->asymmetricRatchetPublicKeys;
  EXPECT_EQ(RatchetEngine::advanceReceiving(zaq, 120, *receiver).messageKey, sent.keys.at(120));
  EXPECT_EQ(receiver->remoteDhPublicKey, sent.publicKeys.at(100));
  const auto afterJump = receiver->snapshot();
  for (int64_t counter : {7, 50, 51, 99, 119, 120}) {
    const RatchetAdvanceResult r = RatchetEngine::deriveKeyForOldMessage(zaq, *receiver, counter);
    EXPECT_EQ(r.messageKey, sent.keys.at(counter)) << counter;
    EXPECT_EQ(r.counter, counter);
  }
  EXPECT_EQ(receiver->lastReceivedCounter, 120);
  EXPECT_EQ(receiver->chainKey, afterJump->chainKey);
  // Later messages continue the chain.
  EXPECT_EQ(RatchetEngine::advanceReceiving(zaq, 125, *receiver).messageKey, sent.keys.at(125));
  EXPECT_EQ(RatchetEngine::advanceReceiving(zaq, 130, *receiver).messageKey, sent.keys.at(130));

  // The sender reads its own earlier messages from its own checkpoints.
  for (int64_t counter : {3, 50, 73, 100, 129})
    EXPECT_EQ(RatchetEngine::deriveKeyForOldMessage(zaq, *sender, counter).messageKey,
              sent.keys.at(counter))
        << counter;
}

TEST(RatchetEngine, CheckpointsBoundOldMessageReplays) {
  const ZAQData zaq = ratchetSettings(50, 0);  // interval below 1: every 500
  auto sender = freshState(zaq);
  const Sent sent = sendMessages(zaq, *sender, 1000);
  auto receiver = freshState(zaq);
  receiver->asymmetricRatchetPublicKeys = sender->asymmetricRatchetPublicKeys;
  EXPECT_EQ(RatchetEngine::advanceReceiving(zaq, 1000, *receiver).messageKey, sent.keys.at(1000));
  std::vector<int64_t> at;
  for (const auto& [counter, key] : receiver->checkpoints) at.push_back(counter);
  EXPECT_EQ(at, (std::vector<int64_t>{0, 500, 1000}));

  // Across the checkpoint at 500 and the key mixed there.
  for (int64_t counter : {499, 500, 501, 549, 550, 551, 999})
    EXPECT_EQ(RatchetEngine::deriveKeyForOldMessage(zaq, *receiver, counter).messageKey,
              sent.keys.at(counter))
        << counter;

  // 750 is a multiple of the ratchet frequency: its replay leaves a checkpoint behind.
  receiver->checkpoints.erase(550);  // kept by the replay of 550 above
  const auto before = receiver->snapshot();
  EXPECT_EQ(RatchetEngine::deriveKeyForOldMessage(zaq, *receiver, 750).messageKey,
            sent.keys.at(750));
  EXPECT_EQ(receiver->lastReceivedCounter, 1000);
  EXPECT_EQ(receiver->chainKey, before->chainKey);
  ASSERT_TRUE(receiver->checkpoints.contains(750));
  EXPECT_EQ(receiver->checkpoints.at(750), sender->checkpoints.at(750));
  EXPECT_EQ(receiver->checkpoints.size(), before->checkpoints.size() + 1);

  // Replays start at the nearest checkpoint at or below the counter: with checkpoint 500
  // spoilt, 750 and 1000 still come out right and 600 does not.
  receiver->checkpoints[500] = Bytes(32, 0);
  EXPECT_EQ(RatchetEngine::deriveKeyForOldMessage(zaq, *receiver, 750).messageKey,
            sent.keys.at(750));
  EXPECT_EQ(RatchetEngine::deriveKeyForOldMessage(zaq, *receiver, 1000).messageKey,
            sent.keys.at(1000));
  EXPECT_EQ(RatchetEngine::deriveKeyForOldMessage(zaq, *receiver, 499).messageKey,
            sent.keys.at(499));
  EXPECT_NE(RatchetEngine::deriveKeyForOldMessage(zaq, *receiver, 600).messageKey,
            sent.keys.at(600));
}

// A page of old messages derived in one walk: each key is what its single replay gives (a
// spoilt checkpoint included), the same checkpoints are left behind, the steps are those of one
// walk, and a counter beyond what is left of the budget is left out while the others come.
TEST(RatchetEngine, OneWalkForManyOldMessagesGivesEachSingleReplaysKey) {
  for (bool symmetric : {true, false}) {
    SCOPED_TRACE(symmetric);
    const ZAQData zaq = ratchetSettings(50, 500, symmetric);
    auto sender = freshState(zaq);
    const Sent sent = sendMessages(zaq, *sender, 1000);
    auto receiver = freshState(zaq);
    receiver->asymmetricRatchetPublicKeys = sender->asymmetricRatchetPublicKeys;
    RatchetEngine::advanceReceiving(zaq, 1000, *receiver);
    receiver->checkpoints[500] = Bytes(32, 0);
    auto single = receiver->snapshot();
    const std::vector<int64_t> page = {999, 620, 600, 550, 501, 500, 499, 1, 1000, 600, -3};
    std::map<int64_t, Bytes> expected;
    for (int64_t c : page)
      if (c >= 0) expected[c] = RatchetEngine::deriveKeyForOldMessage(zaq, *single, c).messageKey;

    constexpr int64_t kPlenty = 1'000'000;
    RatchetWalkBudget budget(kPlenty);
    const auto keys = RatchetEngine::deriveKeysForOldMessages(zaq, *receiver, page, budget);
    ASSERT_EQ(keys.size(), expected.size());
    for (const auto& [c, key] : expected) {
      EXPECT_EQ(keys.at(c).messageKey, key) << c;
      EXPECT_EQ(keys.at(c).counter, c);
    }
    EXPECT_EQ(keys.at(499).messageKey, sent.keys.at(499));
    EXPECT_NE(keys.at(620).messageKey, sent.keys.at(620));  // walked from the spoilt 500
    EXPECT_EQ(receiver->checkpoints, single->checkpoints);
    // 0->1->499, 500->501->550->600->620->999, 1000: 998 steps (single replays: 1,270).
    EXPECT_EQ(budget.remaining(), kPlenty - 998);

    RatchetWalkBudget small(60);
    const auto some = RatchetEngine::deriveKeysForOldMessages(zaq, *receiver, {999, 501, 549}, small);
    ASSERT_EQ(some.size(), 2u);
    EXPECT_EQ(some.at(549).messageKey,
              RatchetEngine::deriveKeyForOldMessage(zaq, *single, 549).messageKey);
    EXPECT_EQ(some.at(501).messageKey, expected.at(501));
    EXPECT_EQ(small.remaining(), 60 - 49);
  }
}

TEST(RatchetEngine, ReceiverCheckpointsFollowTheInterval) {
  const ZAQData zaq = ratchetSettings(0, 100);
  auto receiver = freshState(zaq);
  for (int64_t counter : {30, 130, 250}) RatchetEngine::advanceReceiving(zaq, counter, *receiver);
  std::vector<int64_t> at;
  for (const auto& [counter, key] : receiver->checkpoints) at.push_back(counter);
  EXPECT_EQ(at, (std::vector<int64_t>{0, 100, 200}));
}

// One inbound message gets one budget: its forward walk, a resync from the root and a replay
// all draw from it, and a walk beyond what is left is refused before any step.
TEST(RatchetEngine, WalksDrawFromOneBudgetAndRefusalsChangeNothing) {
  const ZAQData zaq = ratchetSettings(0);
  auto sender = freshState(zaq);
  const Sent sent = sendMessages(zaq, *sender, 200);
  auto receiver = freshState(zaq);
  RatchetEngine::advanceReceiving(zaq, 10, *receiver);
  const auto before = receiver->snapshot();

  // Counters past the engine's own bound are refused whatever the budget, at no cost.
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  for (int64_t counter : {int64_t{10} + RatchetEngine::kMaxWalkSteps + 1, int64_t{1} << 32, kMax}) {
    RatchetWalkBudget plenty(kMax);
    EXPECT_THROW(RatchetEngine::advanceReceiving(zaq, counter, *receiver, &plenty),
                 ZaqArgumentError)
        << counter;
    EXPECT_THROW(RatchetEngine::advanceReceiving(zaq, counter, *receiver), ZaqArgumentError);
    expectSameState(*receiver, *before);
    EXPECT_EQ(plenty.remaining(), kMax);
  }

  RatchetWalkBudget budget(200);
  EXPECT_EQ(RatchetEngine::advanceReceiving(zaq, 160, *receiver, &budget).messageKey,
            sent.keys.at(160));
  EXPECT_EQ(budget.remaining(), 50);
  // The resync from the root to the same counter would take 160 more: refused, unchanged.
  auto resync = freshState(zaq);
  const auto fresh = resync->snapshot();
  EXPECT_THROW(RatchetEngine::advanceReceiving(zaq, 160, *resync, &budget), ZaqArgumentError);
  expectSameState(*resync, *fresh);
  EXPECT_EQ(budget.remaining(), 50);
  // Replays from checkpoint 0 cost their length too.
  EXPECT_THROW(RatchetEngine::deriveKeyForOldMessage(zaq, *receiver, 100, &budget),
               ZaqArgumentError);
  EXPECT_EQ(RatchetEngine::deriveKeyForOldMessage(zaq, *receiver, 40, &budget).messageKey,
            sent.keys.at(40));
  EXPECT_EQ(budget.remaining(), 10);
}

// A member who joins after 5,000 messages of a sender starts that sender's state at counter 0
// (from the root, with the published keys as the sync answer hands them over) and still
// reads the next message; the sliced walk ends where the one-go walk does.
TEST(RatchetEngine, AStateCreatedLateReadsTheSendersNextMessage) {
  for (int64_t frequency : {0, 50}) {
    SCOPED_TRACE(frequency);
    const ZAQData zaq = ratchetSettings(frequency);
    auto sender = freshState(zaq);
    const Sent sent = sendMessages(zaq, *sender, 5001);
    auto late = [&] {
      auto state = freshState(zaq);
      for (const auto& [counter, key] : sent.publicKeys)
        state->asymmetricRatchetPublicKeys[counter] = key;
      return state;
    };
    auto receiver = late();
    RatchetWalkBudget budget(RatchetEngine::kMaxWalkSteps);
    const RatchetAdvanceResult r =
        vornel_test::runTask(RatchetEngine::advanceReceivingInSlices(zaq, 5001, receiver, budget));
    EXPECT_EQ(r.messageKey, sent.keys.at(5001));
    EXPECT_EQ(budget.remaining(), RatchetEngine::kMaxWalkSteps - 5001);
    auto oneGo = late();
    EXPECT_EQ(RatchetEngine::advanceReceiving(zaq, 5001, *oneGo).messageKey, r.messageKey);
    expectSameState(*receiver, *oneGo);
  }
}

// A walk longer than a slice lets the event loop run between slices, and the state reads as
// before the walk until it is done.
TEST(RatchetEngine, LongWalksLetTheEventLoopRun) {
  vornel_test::qtApp();
  const ZAQData zaq = ratchetSettings(0);
  const int64_t target = 5 * RatchetEngine::kWalkSliceSteps + 1;
  auto sender = freshState(zaq);
  const Sent sent = sendMessages(zaq, *sender, target);
  auto receiver = freshState(zaq);
  RatchetWalkBudget budget(RatchetEngine::kMaxWalkSteps);
  // What a timer of the event loop sees of the state while the walk runs.
  std::vector<int64_t> seen;
  QTimer ticker;
  QObject::connect(&ticker, &QTimer::timeout,
                   [&] { seen.push_back(receiver->lastReceivedCounter); });
  ticker.start(0);
  const auto r =
      vornel_test::runTask(RatchetEngine::advanceReceivingInSlices(zaq, target, receiver, budget));
  ticker.stop();
  EXPECT_EQ(r.messageKey, sent.keys.at(target));
  EXPECT_EQ(receiver->lastReceivedCounter, target);
  EXPECT_GE(std::count(seen.begin(), seen.end(), 0), 2);
  EXPECT_TRUE(
      std::all_of(seen.begin(), seen.end(), [&](int64_t c) { return c == 0 || c == target; }));
}

TEST(RatchetEngine, RemoteKeysOfTheWrongLengthAreRefused) {
  const ZAQData zaq = ratchetSettings();
  auto state = freshState(zaq);
  const auto before = state->snapshot();
  for (size_t length : {0, 31, 33, 64})
    EXPECT_THROW(RatchetEngine::applyRemoteAsymmetricRatchet(zaq, Bytes(length, 1), *state),
                 ZaqArgumentError)
        << length;
  expectSameState(*state, *before);
}

}  // namespace
