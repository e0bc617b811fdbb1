/*
 * Checks the record that tracks a channel's active message box, its archived box names and two
 * counters. The first tests hold the stored form to five required fields using hand-built bytes.
 * The others call the record's own methods: archiving moves the active name to the end of the
 * archive list and generates a new one, the counters change separately, and a copy can be altered
 * without touching its source.
 */
#include "core/data/records/msg_box_manager_data.h"

#include <gtest/gtest.h>

#include <regex>

#include "core/data/records/golden_body_builder.h"

namespace {

class MsgBoxManagerDataTest : public ::testing::Test {
 protected:
  // Reading and writing look the adapter up in the registry, so it is registered before each test
  // body runs.
  MsgBoxManagerDataTest() { registerMsgBoxManagerDataAdapter(registry_); }
  vessa::TypeRegistryImpl registry_;
};

// regex_match must cover the whole string, so a name has exactly 24 characters: a lowercase
// letter, then 23 lowercase letters or digits.
bool isBoxName(const std::string& s) {
  return std::regex_match(s, std::regex("[a-z][a-z0-9]{23}"));
}

TEST_F(MsgBoxManagerDataTest, StoredFormAndRoundTrip) {
  auto r =
      std::make_shared<MsgBoxManagerData>(7, "act", std::vector<std::string>{"a1", "a2"}, 12, 10);
  golden::Body expected;
  expected.record(9, 5)
      .fieldInt(0, 7)
      .fieldText(1, "act")
      .fieldTextList(2, {"a1", "a2"})
      .fieldInt(3, 12)
      .fieldInt(4, 10);
  ASSERT_EQ(golden::write(registry_, r), expected.out);

  auto back = golden::readRecord<MsgBoxManagerData>(registry_, expected.out);
  EXPECT_EQ(back->channel, 7);
  EXPECT_EQ(back->active, "act");
  EXPECT_EQ(back->archives, (std::vector<std::string>{"a1", "a2"}));
  EXPECT_EQ(back->nextIndex, 12);
  EXPECT_EQ(back->totalMsgs, 10);
}

TEST_F(MsgBoxManagerDataTest, EveryFieldIsRequired) {
  golden::Body noTotal;
  noTotal.record(9, 4).fieldInt(0, 7).fieldText(1, "act").fieldTextList(2, {}).fieldInt(3, 1);
  EXPECT_THROW(golden::read(registry_, noTotal.out), RecordTypeError);

  // Here the count is the full 5 and the list is present but null, which fails just as a missing
  // field does.
  golden::Body nullArchives;
  nullArchives.record(9, 5).fieldInt(0, 7).fieldText(1, "act").fieldNull(2).fieldInt(3, 1).fieldInt(
      4, 1);
  EXPECT_THROW(golden::read(registry_, nullArchives.out), RecordTypeError);
}

TEST_F(MsgBoxManagerDataTest, BlankAndArchivingKeepTheOldNamesInOrder) {
  auto r = MsgBoxManagerData::blank(7);
  EXPECT_EQ(r->channel, 7);
  EXPECT_TRUE(r->archives.empty());
  EXPECT_EQ(r->nextIndex, 0);
  EXPECT_EQ(r->totalMsgs, 0);
  ASSERT_TRUE(isBoxName(r->active)) << r->active;

  // Copied by value, because archiving replaces the active name.
  const std::string first = r->active;
  MsgBoxManagerData& same = r->archiveCurrentBox();
  // The method changes the record in place and returns that same object, not a copy.
  EXPECT_EQ(&same, r.get());
  const std::string second = r->active;
  r->archiveCurrentBox();

  EXPECT_EQ(r->archives, (std::vector<std::string>{first, second}));
  EXPECT_NE(r->active, first);
  EXPECT_NE(r->active, second);
  EXPECT_TRUE(isBoxName(r->active));
}

// Adding a message raises both counters, 4 and 4 to 5 and 5. Removing one lowers only the total,
// to 4, so the next index doesn't step back.
TEST_F(MsgBoxManagerDataTest, CountersMoveAsDocumented) {
  MsgBoxManagerData r(1, "a", {}, 4, 4);
  r.incrementMessageIndex();
  EXPECT_EQ(r.nextIndex, 5);
  EXPECT_EQ(r.totalMsgs, 5);
  r.decrementMessageCount();
  EXPECT_EQ(r.nextIndex, 5);
  EXPECT_EQ(r.totalMsgs, 4);
}

TEST_F(MsgBoxManagerDataTest, CopyWithSharesNoArchiveList) {
  MsgBoxManagerData r(1, "a", {"x"}, 2, 1);
  auto copy = r.copyWith();
  copy->archives.push_back("y");
  // Archiving the copy adds to its list and replaces its active name, so both checks on the source
  // below would catch shared state.
  copy->archiveCurrentBox();
  EXPECT_EQ(r.archives, (std::vector<std::string>{"x"}));
  EXPECT_EQ(r.active, "a");
  EXPECT_EQ(copy->channel, 1);
  EXPECT_EQ(copy->nextIndex, 2);
  EXPECT_EQ(copy->totalMsgs, 1);
}

TEST_F(MsgBoxManagerDataTest, TextFormShowsTotalBeforeNextIndex) {
  MsgBoxManagerData r(3, "boxname", {"a", "b"}, 9, 5);
  EXPECT_EQ(r.toString(),
            "MsgBoxManagerData(channel: 3, active: boxname, archives: 2, totalMsgs: 5, "
            "nextIndex: 9)");
}

}  // namespace
