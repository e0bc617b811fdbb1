// The reaction store on real lazy boxes in a temporary directory.
#include "core/data/my_vessa_reactions.h"

#include <gtest/gtest.h>

#include <vector>

#include "tests/core/data/channel_store_fixture.h"

namespace {

constexpr int64_t kChan = 7;
constexpr const char* kBox = "reactbox1";
// The value does not fit in 32 bits, so a key narrowed on its way to the box would fail the
// decimal text check.
constexpr int64_t kTarget = 1700000000123;

class MyVessaReactionsTest : public vornel_test::ChannelStoreTest {
 protected:
  // Initialized while the fixture is being constructed, before SetUp() runs, so the base class
  // constructor must already have set root and cipher.
  MyVessaReactions store{*root, cipher};
};

TEST_F(MyVessaReactionsTest, ProcReactionAddsThenWithdrawsUnderTheDecimalTextKey) {
  // The box cache is an empty optional until the first use creates it.
  EXPECT_FALSE(store.reactionBoxes().has_value());
  EXPECT_TRUE(store.procReaction(kChan, kBox, kTarget, "A", "u1"));
  auto box = root->lazyBox<MsgDataReactions>(kBox);
  std::vector<vessa::Key> keys(box->keys().begin(), box->keys().end());
  ASSERT_EQ(keys, std::vector<vessa::Key>{vessa::Key("1700000000123")});
  EXPECT_EQ(box->get(vessa::Key("1700000000123"))->userReactions, (ReactionMap{{"A", {"u1"}}}));

  // The same call toggles: true means added, false means withdrawn. Taking out the last user also
  // removes the "A" entry, so the map ends up empty rather than holding an empty list.
  EXPECT_FALSE(store.procReaction(kChan, kBox, kTarget, "A", "u1"));
  auto stored = store.loadReactions(kChan, kBox, kTarget);
  ASSERT_TRUE(stored);  // the emptied record stays stored
  EXPECT_TRUE(stored->userReactions.empty());
  EXPECT_EQ(store.getEntryCount(kChan, kBox), 1);
}

TEST_F(MyVessaReactionsTest, TogglesInARowOnOneMessageAllCountAndSurviveReopening) {
  // An incoming reaction and the local user's own, back to back on one message.
  EXPECT_TRUE(store.procReaction(kChan, kBox, kTarget, "A", "remote"));
  // A second user on the same reaction joins the list behind the first, which gives {"remote",
  // "me"}. The later call with kTarget + 1 makes a separate record, hence the final count of 2.
  EXPECT_TRUE(store.procReaction(kChan, kBox, kTarget, "A", "me"));
  EXPECT_TRUE(store.procReaction(kChan, kBox, kTarget, "B", "me"));
  EXPECT_TRUE(store.procReaction(kChan, kBox, kTarget + 1, "A", "me"));

  store.closeAllReactionsBoxes();
  store.nullReactionsBoxes();
  root = freshRoot();
  // A new store is built on the new root, because the fixture's store was constructed from the
  // earlier one. What it reads therefore comes from the files.
  MyVessaReactions reopened(*root, cipher);
  auto r = reopened.loadReactions(kChan, kBox, kTarget);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->userReactions, (ReactionMap{{"A", {"remote", "me"}}, {"B", {"me"}}}));
  EXPECT_EQ(reopened.getEntryCount(kChan, kBox), 2);
}

TEST_F(MyVessaReactionsTest, PopulateSetsOnlyNonEmptyStoredMapsByWholeMilliseconds) {
  store.procReaction(kChan, kBox, 1000, "A", "u1");
  store.procReaction(kChan, kBox, 2000, "B", "u2");
  store.procReaction(kChan, kBox, 2000, "B", "u2");  // record left empty

  // Message times are in microseconds and record keys in milliseconds, with the remainder dropped:
  // 1000999 / 1000 gives 1000, which finds the first record.
  std::vector<vornel_test::UiMessage> msgs{vornel_test::uiMessageAt(1000999),  // 1000 ms
                                           vornel_test::uiMessageAt(2000000),
                                           vornel_test::uiMessageAt(3000000)};
  const ReactionMap earlier{{"X", {"old"}}};
  // Both messages start with a map so that an overwrite would show. The record for 2000 exists but
  // is empty, and 3000 has no record; in either case the earlier map must stay.
  msgs[1].reactions = earlier;
  msgs[2].reactions = earlier;
  store.populateMsgReactions(kChan, kBox, msgs);
  EXPECT_EQ(msgs[0].reactions, (ReactionMap{{"A", {"u1"}}}));
  EXPECT_EQ(msgs[1].reactions, earlier);
  EXPECT_EQ(msgs[2].reactions, earlier);
}

TEST_F(MyVessaReactionsTest, AfterCloseAndNullTheNextCountReopensTheBox) {
  store.procReaction(kChan, kBox, 1, "A", "u1");
  store.procReaction(kChan, kBox, 2, "A", "u1");
  // This handle is kept so that the box can still be asked for its state after the store has
  // closed it.
  auto before = store.getOrCreateReactionsBox(kChan, kBox);
  store.closeAllReactionsBoxes();
  EXPECT_FALSE(before->isOpen());
  EXPECT_EQ(store.reactionBoxes()->size(), 1u);  // closed, still cached
  store.nullReactionsBoxes();
  EXPECT_FALSE(store.reactionBoxes().has_value());
  // The count comes from the box as reopened from disk, so both records written before the close
  // must be there.
  EXPECT_EQ(store.getEntryCount(kChan, kBox), 2);
  EXPECT_TRUE(root->isBoxOpen(kBox));
}

TEST_F(MyVessaReactionsTest, DeletingAChannelBoxRemovesItsFilesOpenOrNot) {
  store.procReaction(kChan, kBox, 1, "A", "u1");
  store.procReaction(kChan + 1, "reactbox2", 1, "A", "u1");
  store.closeAllReactionsBoxes();
  store.nullReactionsBoxes();
  // Sets up both cases for the deletes below: kBox is open and cached, while "reactbox2" exists
  // only as a file. It also fills the cache optional again, which the later
  // reactionBoxes()->count() needs.
  store.getEntryCount(kChan, kBox);  // open again; the other channel's box stays closed

  store.deleteChannelReactionVessaBox(kChan, kBox);
  store.deleteChannelReactionVessaBox(kChan + 1, "reactbox2");
  EXPECT_FALSE(boxFileExists(kBox));
  EXPECT_FALSE(boxFileExists("reactbox2"));
  EXPECT_FALSE(root->isBoxOpen(kBox));
  EXPECT_EQ(store.reactionBoxes()->count(kChan), 0u);
  EXPECT_TRUE(logged("[REACT] Deleted reactions box: reactbox2 for channel: 8"));

  // A name the store cannot delete is logged and the call still returns.
  store.deleteChannelReactionVessaBox(kChan, "no/such");
  EXPECT_TRUE(logged("[WARNING]"));
  EXPECT_TRUE(logged("[REACT] Failed to delete reactions box: no/such - "));
  // The next use starts an empty box.
  EXPECT_EQ(store.getEntryCount(kChan, kBox), 0);
}

TEST_F(MyVessaReactionsTest, DeleteAllGoesPastAFailingNameAndEmptiesTheCache) {
  store.procReaction(kChan, kBox, 1, "A", "u1");
  store.procReaction(kChan + 1, "reactbox2", 1, "A", "u1");
  // The failing name stands between two good ones, so the removal of "reactbox2" proves that the
  // loop carries on after an error.
  store.deleteAllChannelsData({kBox, "bad/name", "reactbox2"});
  EXPECT_FALSE(boxFileExists(kBox));
  EXPECT_FALSE(boxFileExists("reactbox2"));
  EXPECT_TRUE(logged("[REACT] Failed to delete reactions box: bad/name - "));
  EXPECT_TRUE(logged("[REACT] Deleted reactions box: reactbox2"));
  // Unlike nullReactionsBoxes(), which resets the optional, this leaves it set and holding an
  // empty map.
  ASSERT_TRUE(store.reactionBoxes().has_value());
  EXPECT_TRUE(store.reactionBoxes()->empty());
}

}  // namespace
