/*
 * Checks how MsgDataReactions changes, counts, prints and stores its reactions. The data is an
 * ordered map from emoji to the list of users who reacted, and both orders matter: emojis stand in
 * order of first arrival, users in order of reacting. The plain tests work on the object alone,
 * while the fixture's tests pass it through a registry that holds its adapter and compare the
 * result with bytes built by hand.
 */
#include "core/data/records/msg_data_reactions.h"

#include <gtest/gtest.h>

#include "core/data/records/golden_body_builder.h"
#include "core/utilz/secret_fingerprint.h"

namespace {

using Users = std::vector<std::string>;

TEST(MsgDataReactionsTest, ToggleKeepsArrivalOrderAndDropsEmptyEmojis) {
  MsgDataReactions r;
  // The same call adds a user who is not in the list and removes one who is. When the last user
  // goes, the emoji's entry goes too, so no empty list stays behind.
  r.toggleReaction("A", "u1");
  EXPECT_EQ(r.userReactions, (ReactionMap{{"A", {"u1"}}}));
  r.toggleReaction("A", "u1");
  EXPECT_TRUE(r.userReactions.empty());
  EXPECT_TRUE(r.getEmojis().empty());

  r = MsgDataReactions({{"A", {"u1", "u2"}}, {"B", {"u3"}}});
  r.toggleReaction("A", "u1");  // withdraw ...
  r.toggleReaction("A", "u1");  // ... and react again: now after u2
  EXPECT_EQ(r.userReactions, (ReactionMap{{"A", {"u2", "u1"}}, {"B", {"u3"}}}));
  // u3 was the only user of B, so B disappears. When u4 reacts with B it is a new entry placed
  // after A, and C then follows it.
  r.toggleReaction("B", "u3");
  EXPECT_EQ(r.getEmojis(), (Users{"A"}));
  r.toggleReaction("B", "u4");  // a returning emoji goes to the end
  r.toggleReaction("C", "u2");
  EXPECT_EQ(r.getEmojis(), (Users{"A", "B", "C"}));
  EXPECT_TRUE(r.hasUserReacted("A", "u1"));
  EXPECT_FALSE(r.hasUserReacted("B", "u3"));
  EXPECT_FALSE(r.hasUserReacted("Z", "u1"));
}

TEST(MsgDataReactionsTest, CountsAndTextForm) {
  MsgDataReactions r({{"A", {"u1", "u2"}}, {"B", {"u3"}}});
  // The total counts users over all emojis, 2 + 1 = 3, and asking for an unknown emoji gives 0.
  EXPECT_EQ(r.countForEmoji("A"), 2);
  EXPECT_EQ(r.countForEmoji("C"), 0);
  EXPECT_EQ(r.totalReactionCount(), 3);
  EXPECT_EQ(r.getEmojis(), (Users{"A", "B"}));
  // Reaction texts are a user's: the text form, made for logs, shows their fingerprints.
  EXPECT_EQ(r.toString(), "MsgDataReactions{total: 3, emojis: [" + secretFingerprint("A") + ", " +
                              secretFingerprint("B") + "]}");
  EXPECT_EQ(MsgDataReactions().toString(), "MsgDataReactions{total: 0, emojis: []}");
}

class MsgDataReactionsStoredTest : public ::testing::Test {
 protected:
  MsgDataReactionsStoredTest() { registerMsgDataReactionsAdapter(registry_); }
  vessa::TypeRegistryImpl registry_;
};

TEST_F(MsgDataReactionsStoredTest, StoredFormIsAnOrderedMapOfTextLists) {
  // "B" before "A": reading must keep the stored order, not sort it.
  MsgDataReactions r({{"B", {"u3"}}, {"A", {"u1", "u2"}}});
  golden::Body expected;
  // The map header gives the number of pairs, then each key is followed directly by its list. The
  // pairs are written in the map's own order, so B comes first.
  expected.record(14, 1).field(0).map(2).text("B").textList({"u3"}).text("A").textList(
      {"u1", "u2"});
  ASSERT_EQ(golden::write(registry_, std::make_shared<MsgDataReactions>(r)), expected.out);
  EXPECT_EQ(golden::readRecord<MsgDataReactions>(registry_, expected.out)->userReactions,
            r.userReactions);

  // An object without reactions still writes field 0, as a map of size 0 and not as null or a
  // missing field.
  golden::Body empty;
  empty.record(14, 1).field(0).map(0);
  EXPECT_EQ(golden::write(registry_, std::make_shared<MsgDataReactions>()), empty.out);
}

TEST_F(MsgDataReactionsStoredTest, MissingOrNullMapReadsEmptyAndForeignValuesFail) {
  golden::Body none;
  // A record with no fields and one whose field 0 is null are different bytes, yet both must give
  // an empty map.
  none.record(14, 0);
  golden::Body null;
  null.record(14, 1).fieldNull(0);
  EXPECT_TRUE(golden::readRecord<MsgDataReactions>(registry_, none.out)->userReactions.empty());
  EXPECT_TRUE(golden::readRecord<MsgDataReactions>(registry_, null.out)->userReactions.empty());

  // The two bodies are well formed and differ from a good one only in the kind of one item, first
  // the value and then the key, so each check of the reader is tried alone.
  golden::Body intValue;
  intValue.record(14, 1).field(0).map(1).text("A").integer(3);
  EXPECT_THROW(golden::readRecord<MsgDataReactions>(registry_, intValue.out), RecordTypeError);
  golden::Body intKey;
  intKey.record(14, 1).field(0).map(1).integer(3).textList({"u1"});
  EXPECT_THROW(golden::readRecord<MsgDataReactions>(registry_, intKey.out), RecordTypeError);
}

}  // namespace
