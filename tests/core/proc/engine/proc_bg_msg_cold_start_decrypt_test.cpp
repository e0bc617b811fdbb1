// Stored messages decrypted at a later start: placeholders for what cannot be read, pruning of
// payloads that are no messages, and the recovery of a stale checkpoint from counter 0.
#include "core/proc/engine/proc_bg_msg_cold_start_decrypt.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "core/async/task_scope.h"
#include "core/data/my_vessa_msg_box_manager.h"
#include "core/data/records/msg_data_enc.h"
#include "core/proc/engine/proc_msg_state_error.h"
#include "core/zaq/ratchet_state_manager.h"
#include "tests/core/proc/engine/engine_pair_fixture.h"

namespace vornel_test {
namespace {

class ColdStartTest : public EnginePairTest {
 protected:
  std::vector<std::shared_ptr<MsgDataEnc>> all(EnginePeer& p) {
    return runTask(p.store->msgBoxManager().getMsgsRangeEnc(p.channel, p.storedCount()));
  }
  std::vector<MsgData> read(EnginePeer& p, std::vector<std::shared_ptr<MsgDataEnc>> page) {
    return runTask(p.engine->decryptStoredMsgs(p.channel, std::move(page)));
  }
  static std::shared_ptr<MsgDataEnc> withSerial(const std::vector<std::shared_ptr<MsgDataEnc>>& v,
                                                int64_t serial) {
    for (const auto& m : v)
      if (m->serial == serial) return m;
    return nullptr;
  }
};

TEST_F(ColdStartTest, BrokenRecordsGetPlaceholdersAndNonMessagesArePruned) {
  startBoth(5);
  for (int i = 1; i <= 4; ++i) relay(a, b, "m" + std::to_string(i));
  auto& boxes = b.store->msgBoxManager();
  const auto garbage = runTask(boxes.storeMessage(b.channel, vessa::Bytes(64, 7), 2, a.me(), 7, 90));
  const auto noCounter = runTask(boxes.storeMessage(b.channel, vessa::Bytes(64, 8), 0, a.me()));
  // A counter far beyond the walk bound fails at once instead of hashing for minutes.
  const auto farAway =
      runTask(boxes.storeMessage(b.channel, vessa::Bytes(64, 9), 50'000'000, a.me()));
  const auto dummy = runTask(b.engine->encryptAndStoreTestMessage(
      b.channel, MsgData("", MsgType::dummy, b.me())));
  ASSERT_TRUE(garbage && noCounter && farAway && dummy);

  b.restart();
  const auto page = all(b);
  ASSERT_EQ(page.size(), 8u);
  const auto entries = read(b, page);
  std::vector<std::string> texts;
  for (const auto& m : entries) texts.push_back(m.content());
  EXPECT_EQ(texts, (std::vector<std::string>{
                       ProcBgMsgColdStartDecrypt::kFailedText,
                       ProcBgMsgColdStartDecrypt::kMissingMetadataText,
                       ProcBgMsgColdStartDecrypt::kFailedText, "m4", "m3", "m2", "m1"}));
  EXPECT_EQ(entries[0].ingestOrderLocal(), *farAway);
  const MsgData& broken = entries[2];
  EXPECT_EQ(broken.type(), MsgType::decrypt_error);
  EXPECT_EQ(broken.userUuid(), a.me());
  EXPECT_EQ(broken.ingestOrderLocal(), *garbage);
  EXPECT_EQ(broken.relaySequence(), 90);
  EXPECT_NE(broken.content2()->find("--- Cold-start decrypt metadata ---\nserial: " +
                                    std::to_string(*garbage) + "\n"),
            std::string::npos);
  EXPECT_EQ(entries[1].ingestOrderLocal(), *noCounter);
  // The dummy is gone from the store; the placeholders' records stay.
  EXPECT_EQ(all(b).size(), 7u);
  EXPECT_FALSE(withSerial(all(b), *dummy));
  EXPECT_TRUE(logged("pruning malformed payload (placeholder type=dummy)"));

  // Time stamps for the age purge: known, unknown, unknown.
  const auto first = page.back();  // m1
  const auto ts = runTask(b.engine->extractMessageTimestamp(b.channel, first));
  ASSERT_TRUE(ts);
  EXPECT_EQ(ts->micros, entries[6].timestamp().micros);
  EXPECT_FALSE(runTask(b.engine->extractMessageTimestamp(b.channel, withSerial(page, *garbage))));
  EXPECT_FALSE(runTask(b.engine->extractMessageTimestamp(b.channel, withSerial(page, *noCounter))));
  EXPECT_FALSE(runTask(b.engine->extractMessageTimestamp(999, first)));

  EXPECT_TRUE(read(b, {}).empty());
  EXPECT_THROW(runTask(b.engine->decryptStoredMsgs(999, page)), ProcMsgStateError);
}

// A sleep and wake replaces the store's message boxes under a running engine: a page read after
// the wake prunes through the boxes the store has now, never through the ones it had.
TEST_F(ColdStartTest, APruneAfterAWakeGoesToTheBoxesOfTheResumedStore) {
  startBoth(5);
  relay(a, b, "m1");
  const auto dummy = runTask(b.engine->encryptAndStoreTestMessage(
      b.channel, MsgData("", MsgType::dummy, b.me())));
  ASSERT_TRUE(dummy);
  b.store->closeAllBoxes();
  b.store->resume();
  const auto page = all(b);
  ASSERT_EQ(page.size(), 2u);
  const auto entries = read(b, page);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].content(), "m1");
  EXPECT_EQ(all(b).size(), 1u);
  EXPECT_FALSE(withSerial(all(b), *dummy));
}

// The engine goes away while a page's decryptions are on the crypto workers: the read ends with
// TaskScopeClosed instead of settling entries on the freed engine.
TEST_F(ColdStartTest, EngineClosedWhileAPageIsDecrypting) {
  startBoth(5);
  for (int i = 1; i <= 3; ++i) relay(a, b, "m" + std::to_string(i));
  b.restart();
  auto pending = b.engine->decryptStoredMsgs(b.channel, all(b));
  EXPECT_FALSE(pending.isReady());
  b.engine.reset();
  EXPECT_THROW(runTask(std::move(pending)), TaskScopeClosed);
}

TEST_F(ColdStartTest, AStaleCheckpointIsRecoveredByReplayingFromCounterZero) {
  startBoth(5);
  for (int i = 1; i <= 7; ++i) relay(a, b, "m" + std::to_string(i));
  b.restart();
  ASSERT_EQ(read(b, all(b)).size(), 7u);
  // A checkpoint that no longer matches the sender's chain.
  auto& ratchets = b.store->ratchetStateManager();
  auto state = ratchets.load(kPairChannelUuid, a.me());
  ASSERT_TRUE(state->checkpoints.contains(6));
  state->checkpoints[6].assign(32, 0x13);
  ratchets.save(state);

  const std::string m7 = std::to_string(all(b).front()->serial);
  for (int pass = 0; pass < 2; ++pass) {
    SCOPED_TRACE(pass);
    const auto entries = read(b, all(b));
    ASSERT_EQ(entries.size(), 7u);
    for (int i = 0; i < 7; ++i) EXPECT_EQ(entries[i].content(), "m" + std::to_string(7 - i));
  }
  EXPECT_TRUE(logged("GENESIS-REPLAY serial=" + m7 + ": keysMatch=false"));
  EXPECT_TRUE(logged("GENESIS FALLBACK serial=" + m7 + ": SUCCESS"));
  // Not repaired: the fallback is for the one read.
  EXPECT_EQ(ratchets.load(kPairChannelUuid, a.me())->checkpoints.at(6), vessa::Bytes(32, 0x13));
}

// Messages that need a public key the receiver's chain lacks: the first read replays the
// sender's chain from counter 0 once per message; later reads reuse what it found. The key
// arriving afterwards (as a sync answer brings it) makes them readable again.
TEST_F(ColdStartTest, ARecoveryIsDoneOncePerMessageUntilTheSendersChainLearnsMore) {
  startBoth(5);
  for (int i = 1; i <= 7; ++i) relay(a, b, "m" + std::to_string(i));
  b.restart();
  ASSERT_EQ(read(b, all(b)).size(), 7u);  // checkpoints 3 and 6 derived and kept
  auto& ratchets = b.store->ratchetStateManager();
  auto state = ratchets.load(kPairChannelUuid, a.me());
  ASSERT_TRUE(state->checkpoints.contains(6));
  ASSERT_TRUE(state->asymmetricRatchetPublicKeys.contains(3));
  const vessa::Bytes keyAt3 = state->asymmetricRatchetPublicKeys.at(3);
  state->asymmetricRatchetPublicKeys.erase(3);  // the key a's message 3 published: missing
  state->checkpoints[6].assign(32, 0x13);       // and a checkpoint after it that is wrong
  ratchets.save(state);

  auto linesWith = [&](const std::string& part) {
    const auto lines = log.lines();
    return std::count_if(lines.begin(), lines.end(),
                         [&](const std::string& l) { return l.find(part) != std::string::npos; });
  };
  auto texts = [&] {
    std::vector<std::string> out;
    for (const auto& m : read(b, all(b))) out.push_back(m.content());
    return out;
  };
  const std::string failed = ProcBgMsgColdStartDecrypt::kFailedText;
  const std::vector<std::string> unreadable = {failed, failed, failed, failed, "m3", "m2", "m1"};
  EXPECT_EQ(texts(), unreadable);
  EXPECT_EQ(linesWith(": keysMatch="), 4);                 // m4 to m7, each replayed once
  EXPECT_EQ(linesWith("Attempting fallback decrypt"), 2);  // m6 and m7 (a wrong checkpoint)
  EXPECT_EQ(texts(), unreadable);
  EXPECT_EQ(linesWith(": keysMatch="), 4);                       // not replayed again...
  EXPECT_EQ(linesWith("as at an earlier read, keysMatch="), 4);  // ...but remembered
  EXPECT_EQ(linesWith("Attempting fallback decrypt"), 2);

  state->asymmetricRatchetPublicKeys[3] = keyAt3;
  ratchets.save(state);
  EXPECT_EQ(texts(), (std::vector<std::string>{"m7", "m6", "m5", "m4", "m3", "m2", "m1"}));
  EXPECT_EQ(
      linesWith("GENESIS FALLBACK serial=" + std::to_string(all(b).front()->serial) + ": SUCCESS"),
      1);
}

}  // namespace
}  // namespace vornel_test
