// The ratchet state store on a real box in a temporary directory: save, load, delete, list,
// reopening after close, and what it logs.
#include "core/zaq/ratchet_state_manager.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "core/data/records/zaq_data.h"
#include "core/zaq/ratchet_engine.h"
#include "core/zaq/zaq_key_schedule.h"
#include "tests/core/qlog_capture.h"
#include "vessa/frame_cipher.h"

namespace {

// Each test gets a directory of its own, and a root is an object over that directory. A restart is
// played by assigning a new root to root_: freshRoot() runs before the old root is destroyed, so a
// test closes its manager first to leave the box free for the next opener.
class RatchetStateManagerTest : public ::testing::Test {
 protected:
  RatchetStateManagerTest() {
    // mkdtemp writes the chosen name over the X's, so the template has to be a writable array and
    // not a string literal.
    char tmpl[] = "/tmp/vornel-ratchet-XXXXXX";
    dir_ = ::mkdtemp(tmpl);
    root_ = freshRoot();
  }
  ~RatchetStateManagerTest() override {
    // The root goes before the directory, so that no store still stands on files being removed.
    root_.reset();
    std::filesystem::remove_all(dir_);
  }

  // Builds a second root over the same directory and leaves root_ alone, so a test can also hold
  // two roots at once. The adapter is registered here, before a manager opens a box of ratchet
  // states.
  std::unique_ptr<vessa::VessaImpl> freshRoot() {
    auto root = std::make_unique<vessa::VessaImpl>();
    root->init(dir_);
    registerRatchetStateAdapter(*root);
    return root;
  }

  // A stepped state with checkpoints and a published key, so that every field is filled.
  std::shared_ptr<RatchetState> stepped(const std::string& channel, const std::string& sender) {
    // With a frequency of 2, the three sends publish one key, at counter 2. The state ends with 3
    // sent, 4 received and the last asymmetric step at 2, the numbers the tests expect after a
    // reload.
    const ZAQData zaq(5, 1, ZAQDataOptions{.ratchetFrequency = 2});
    auto state = RatchetEngine::initializeFromRoot(
        zaq, channel, ZaqKeySchedule::deriveRootKey(&zaq, channel), sender);
    // The key pair made at counter 2 is new in each call, so two stepped states of one channel and
    // sender differ in their chain keys.
    for (int i = 0; i < 3; ++i) RatchetEngine::advanceSending(zaq, *state);
    RatchetEngine::advanceReceiving(zaq, 4, *state);
    return state;
  }

  // Keeps the order of the list, so comparing the result also checks how the manager sorts.
  static std::vector<std::string> keysOf(const std::vector<std::shared_ptr<RatchetState>>& v) {
    std::vector<std::string> out;
    for (const auto& s : v) out.push_back(s->vessaKey());
    return out;
  }

  // Declared before root_, so it is built first and destroyed last and covers the root's whole
  // life.
  vornel_test::QlogCapture capture_;
  std::string dir_;
  std::unique_ptr<vessa::VessaImpl> root_;
};

TEST_F(RatchetStateManagerTest, SavedStatesSurviveClosingAndANewRoot) {
  RatchetStateManager manager("RatchetStates", *root_);
  EXPECT_FALSE(manager.isOpen());
  EXPECT_EQ(manager.load("c1", "s1"), nullptr);  // opens on first use
  EXPECT_TRUE(manager.isOpen());

  auto state = stepped("c1", "s1");
  manager.save(state);
  // Callers share the box's record, so a step made through one load is seen by the next.
  EXPECT_EQ(manager.load("c1", "s1"), state);
  EXPECT_EQ(manager.load("c1", "s2"), nullptr);

  manager.close();
  manager.close();  // closing twice is harmless
  EXPECT_FALSE(manager.isOpen());
  auto reread = manager.load("c1", "s1");  // reopened: read back from the file
  ASSERT_NE(reread, nullptr);
  EXPECT_EQ(reread->chainKey, state->chainKey);
  root_->close();  // the store closes every box behind the manager's back
  EXPECT_FALSE(manager.isOpen());
  ASSERT_NE(manager.load("c1", "s1"), nullptr);

  manager.close();
  root_ = freshRoot();
  // The lower-case name reaches the box saved as "RatchetStates": both stand for the file
  // ratchetstates.vessa checked at the end.
  RatchetStateManager later("ratchetstates", *root_);
  auto loaded = later.load("c1", "s1");
  ASSERT_NE(loaded, nullptr);
  // A different object with equal fields shows that the state came from the file and not from
  // shared memory.
  EXPECT_NE(loaded, state);
  EXPECT_EQ(loaded->rootKey, state->rootKey);
  EXPECT_EQ(loaded->chainKey, state->chainKey);
  EXPECT_EQ(loaded->lastSentCounter, 3);
  EXPECT_EQ(loaded->lastReceivedCounter, 4);
  EXPECT_EQ(loaded->checkpoints, state->checkpoints);
  EXPECT_EQ(loaded->dhPublicKey, state->dhPublicKey);
  EXPECT_EQ(loaded->lastAsymmetricRatchetCounter, 2);
  EXPECT_EQ(loaded->asymmetricRatchetPublicKeys, state->asymmetricRatchetPublicKeys);
  EXPECT_TRUE(std::filesystem::exists(dir_ + "/ratchetstates.vessa"));
}

// The stepping rule: snapshot, step the live state, fail, restore. Every holder of the live
// state sees the snapshot's state again, and so does a later run.
TEST_F(RatchetStateManagerTest, AFailedStepIsUndoneByRestoringTheSnapshot) {
  // Frequency 0 rules out new asymmetric steps, so the walk from 4 to 40 below changes the state
  // by symmetric steps.
  const ZAQData zaq(5, 1, ZAQDataOptions{.ratchetFrequency = 0});
  // Kept outside the block, because the snapshot, the live record and the manager are gone by the
  // time of the restart.
  vessa::Bytes snapshotChain;
  {
    RatchetStateManager manager("RatchetStates", *root_);
    manager.save(stepped("c1", "s1"));
    auto live = manager.load("c1", "s1");
    const auto snapshot = live->snapshot();
    RatchetEngine::advanceReceiving(zaq, 40, *live);  // stepped for a message...
    ASSERT_NE(live->chainKey, snapshot->chainKey);
    manager.restore(*snapshot);  // ...whose decryption then failed

    auto again = manager.load("c1", "s1");
    EXPECT_EQ(again, live);  // still the one live record
    EXPECT_EQ(again->lastReceivedCounter, snapshot->lastReceivedCounter);
    EXPECT_EQ(again->chainKey, snapshot->chainKey);
    EXPECT_EQ(again->checkpoints, snapshot->checkpoints);
    EXPECT_NE(again->chainKey.data(), snapshot->chainKey.data());  // a copy, not shared bytes
    snapshotChain = snapshot->chainKey;
    manager.close();
  }
  root_ = freshRoot();  // a restart
  RatchetStateManager manager("RatchetStates", *root_);
  auto reread = manager.load("c1", "s1");
  ASSERT_NE(reread, nullptr);
  // 4 is where stepped() left the counter; a 40 here would mean that the failed step had reached
  // the file.
  EXPECT_EQ(reread->lastReceivedCounter, 4);
  EXPECT_EQ(reread->chainKey, snapshotChain);
}

TEST_F(RatchetStateManagerTest, SaveReplacesTheStateOfItsKey) {
  RatchetStateManager manager("ratchet", *root_);
  manager.save(stepped("c1", "s1"));
  auto replacement = stepped("c1", "s1");
  // No stepping in this test gives 77, whereas the first state would read back as 4, so the number
  // tells which save won.
  replacement->lastReceivedCounter = 77;
  manager.save(replacement);
  manager.close();
  root_ = freshRoot();
  RatchetStateManager reopened("ratchet", *root_);
  EXPECT_EQ(reopened.listForChannel("c1").size(), 1u);
  EXPECT_EQ(reopened.load("c1", "s1")->lastReceivedCounter, 77);
}

TEST_F(RatchetStateManagerTest, ListAndDeleteByChannel) {
  RatchetStateManager manager("ratchet", *root_);
  // Saved out of order on purpose: the sorted lists below cannot come from the order of insertion.
  for (const auto& [channel, sender] : std::vector<std::pair<std::string, std::string>>{
           {"c1", "s2"}, {"c10", "s1"}, {"c1", "s1"}, {"c2", "s1"}, {"c1", "s3"}})
    manager.save(stepped(channel, sender));

  // "c10" starts with "c1" but is another channel.
  EXPECT_EQ(keysOf(manager.listForChannel("c1")),
            (std::vector<std::string>{"c1_s1", "c1_s2", "c1_s3"}));
  EXPECT_TRUE(manager.listForChannel("c3").empty());

  manager.deleteState("c1", "s2");
  // Deleting a state that does not exist neither throws nor touches the others.
  manager.deleteState("c1", "nobody");
  EXPECT_EQ(manager.load("c1", "s2"), nullptr);
  EXPECT_EQ(keysOf(manager.listForChannel("c1")), (std::vector<std::string>{"c1_s1", "c1_s3"}));

  manager.deleteChannel("c3");
  // Nothing has been logged so far: not by the saves, the lists and the single deletes, nor by
  // deleting a channel without states.
  EXPECT_TRUE(capture_.lines().empty());
  manager.deleteChannel("c1");
  const std::vector<std::string> lines = capture_.lines();
  // One line for the whole channel. It counts 2, since s2 of the three saved states was already
  // deleted.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("[DEBUG]"), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("[RatchetStateManager] Deleted 2 ratchet state(s)"), std::string::npos);

  manager.close();
  root_ = freshRoot();
  RatchetStateManager reopened("ratchet", *root_);
  EXPECT_TRUE(reopened.listForChannel("c1").empty());
  // The keys are "c1_s1" and "c10_s1", so a match on the bare prefix "c1" would have deleted this
  // one too.
  EXPECT_EQ(keysOf(reopened.listForChannel("c10")), std::vector<std::string>{"c10_s1"});
  EXPECT_EQ(keysOf(reopened.listForChannel("c2")), std::vector<std::string>{"c2_s1"});
}

TEST_F(RatchetStateManagerTest, OpenFailureIsLoggedAndPassedOn) {
  RatchetStateManager manager("no/such/box", *root_);
  // The directories in this name do not exist under dir_. Opening is put off to first use, so the
  // failure comes out of load().
  EXPECT_ANY_THROW(manager.load("c1", "s1"));
  EXPECT_FALSE(manager.isOpen());
  const std::vector<std::string> lines = capture_.lines();
  // Counted before the second failure below, which would add to the captured lines.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("[ERROR]"), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("[RatchetStateManager] Failed to open box: "), std::string::npos);

  // The box is held by another open root (its lock refuses a second opener).
  RatchetStateManager holder("ratchet", *root_);
  holder.open();
  // Making a root over the same directory succeeds while the box is held; it is opening the box
  // that fails.
  auto other = freshRoot();
  RatchetStateManager second("ratchet", *other);
  EXPECT_ANY_THROW(second.open());
}

// Equal fills give equal keys in separate cipher objects, so a reopening with the same fill
// depends on the key and not on a shared object.
vessa::FrameCipherPtr cipherOf(uint8_t fill) {
  std::vector<uint8_t> key(vessa::FrameCipher::kKeyBytes, fill);
  return std::make_shared<vessa::FrameCipher>(key);
}

// Takes strings and byte vectors alike. A file that cannot be opened reads as empty and gives
// false, so a "not found" means something only after the same path has given a "found".
template <typename Needle>
bool fileHolds(const std::string& path, const Needle& needle) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  // Both sides are compared as unsigned bytes: where char is signed, the byte 0xC8 is -56 in the
  // file buffer but 200 in a key, and the two would never match.
  return std::search(bytes.begin(), bytes.end(), needle.begin(), needle.end(), [](auto a, auto b) {
           return static_cast<uint8_t>(a) == static_cast<uint8_t>(b);
         }) != bytes.end();
}

TEST_F(RatchetStateManagerTest, ASealedStoreKeepsKeysAndUuidsOutOfTheFileAndConvertsAPlainOne) {
  const std::string channel = "7c0f3d2e-channel-uuid-secret";
  auto state = stepped(channel, "sender-uuid-1");
  const std::string file = dir_ + "/ratchet.vessa";
  {
    RatchetStateManager plain("ratchet", *root_);
    plain.save(state);
    plain.close();
  }
  // The plain file must show the channel and the chain key first, or their absence after sealing
  // would prove nothing.
  ASSERT_TRUE(fileHolds(file, channel));
  ASSERT_TRUE(fileHolds(file, state->chainKey));

  RatchetStateManager sealed("ratchet", *root_, cipherOf(7));
  sealed.open();  // converted here, before any write
  EXPECT_FALSE(fileHolds(file, channel));
  EXPECT_FALSE(fileHolds(file, state->chainKey));
  EXPECT_FALSE(fileHolds(file, state->rootKey));
  // Adds a state written under the cipher next to the converted one; the reopened store must list
  // both.
  sealed.save(stepped(channel, "sender-uuid-2"));
  sealed.close();
  EXPECT_FALSE(fileHolds(file, channel));

  root_ = freshRoot();
  RatchetStateManager reopened("ratchet", *root_, cipherOf(7));
  EXPECT_EQ(reopened.listForChannel(channel).size(), 2u);
  EXPECT_EQ(reopened.load(channel, "sender-uuid-1")->chainKey, state->chainKey);
  // Frees the box, so that the two openers below are refused for their key and not for the lock.
  reopened.close();

  RatchetStateManager wrongKey("ratchet", *root_, cipherOf(8));
  EXPECT_THROW(wrongKey.open(), vessa::StoreKeyError);
  // Once sealed, the box does not open without a cipher either, so leaving out the key cannot fall
  // back to plain reading.
  RatchetStateManager noKey("ratchet", *root_);
  EXPECT_THROW(noKey.open(), vessa::StoreKeyError);
}

}  // namespace
