/*
 * Checks MyselfData, the record of the local user, which holds a SomebodyData, two lists of ids
 * and an optional push token. The stored form is compared with bytes built by hand, with the
 * person as a nested record, and each index is then left out in turn. The map form is more
 * lenient: a missing or bad list is replaced by an empty one and logged, whereas the user is
 * required. The log tests capture the lines and count them, so the log must be cleared between two
 * checks.
 */
#include "core/data/records/myself_data.h"

#include <gtest/gtest.h>

#include "core/data/records/channel_records_fixture.h"
#include "core/qlog_capture.h"

namespace {

using channel_records::bodyWith;
using channel_records::contains;
using channel_records::without;

class MyselfDataTest : public ::testing::Test {
 protected:
  const vessa::TypeRegistryImpl& registry() const { return r_.registry; }
  channel_records::Registry r_;
};

TEST_F(MyselfDataTest, StoredFormNestsThePerson) {
  auto me = std::make_shared<MyselfData>(std::make_shared<SomebodyData>(-1, "me-1"),
                                         std::vector<int64_t>{3, 4}, std::vector<int64_t>{},
                                         std::string("push-1"));
  golden::Body expected;
  // The nested record is the value of field 0. All five of its fields, nulls included, must be
  // written before the outer record goes on with field 1.
  expected.record(1, 4).field(0);
  expected.record(2, 5)
      .field(0)
      .integer(-1)
      .field(1)
      .text("me-1")
      .field(2)
      .null()
      .field(3)
      .null()
      .field(4)
      .null();
  expected.field(1);
  channel_records::intList(expected, {3, 4}).field(2);
  channel_records::intList(expected, {}).field(3).text("push-1");
  EXPECT_EQ(golden::write(registry(), me), expected.out);

  auto back = golden::readRecord<MyselfData>(registry(), expected.out);
  EXPECT_EQ(back->toMap(), me->toMap());
  EXPECT_EQ(back->fcmToken, "push-1");
}

TEST_F(MyselfDataTest, MissingIndices) {
  // Pairs each index with a good value, so dropping one entry leaves a record whose only flaw is
  // that index.
  const std::vector<RecordField> full = {{0, std::make_shared<SomebodyData>(1, "u")},
                                         {1, vessa::IntList{1}},
                                         {2, vessa::IntList{2}},
                                         {3, "tok"}};
  // The person and both lists must be stored, even if a list is empty. Index 3, the token, may be
  // missing and then reads as no value.
  for (int required : {0, 1, 2}) {
    SCOPED_TRACE(required);
    EXPECT_THROW(golden::read(registry(), bodyWith(registry(), 1, without(full, required))),
                 RecordTypeError);
  }
  auto noToken =
      golden::readRecord<MyselfData>(registry(), bodyWith(registry(), 1, without(full, 3)));
  EXPECT_EQ(noToken->fcmToken, std::nullopt);
  EXPECT_EQ(noToken->channelDbIdList, (std::vector<int64_t>{1}));
}

TEST_F(MyselfDataTest, FromMapFallsBackWithAFatalLinePerKey) {
  vornel_test::QlogCapture capture;
  vessa::Map user = SomebodyData(-1, "u").toMap();

  // Only relayDbIdList is left out. Exactly one line may be logged, which also shows that the keys
  // that are present were read without a fallback.
  auto noRelays = MyselfData::fromMap(
      {{"user", user}, {"channelDbIdList", vessa::List{5, 6}}, {"fcmToken", "t"}});
  EXPECT_EQ(noRelays->relayDbIdList, std::vector<int64_t>{});
  EXPECT_EQ(noRelays->channelDbIdList, (std::vector<int64_t>{5, 6}));
  ASSERT_EQ(capture.lines().size(), 1u);
  EXPECT_TRUE(capture.lines()[0].starts_with("[FATAL]"));
  EXPECT_TRUE(
      capture.lines()[0].ends_with("getValOrDef: using default, but Key not found: relayDbIdList"));

  // Lines add up within one capture, so without this the count below would include the line from
  // the first call.
  Qlog::clearLogList();
  // One element of the wrong type discards the whole list, and the result is empty. The empty
  // relayDbIdList is a valid value and logs nothing.
  auto badList = MyselfData::fromMap({{"user", user},
                                      {"channelDbIdList", vessa::List{"a"}},
                                      {"relayDbIdList", vessa::List{}},
                                      {"fcmToken", "t"}});
  EXPECT_TRUE(badList->channelDbIdList.empty());
  ASSERT_EQ(capture.lines().size(), 1u);
  EXPECT_TRUE(contains(capture.lines()[0],
                       "[FTL] getValOrDef: using default  key: channelDbIdList  Exception: "));

  // There is no fallback for the user: neither a missing key nor a text in place of the map is
  // accepted.
  EXPECT_THROW(MyselfData::fromMap({{"channelDbIdList", vessa::List{}}}), RecordTypeError);
  EXPECT_THROW(MyselfData::fromMap({{"user", "u"}}), RecordTypeError);
}

TEST_F(MyselfDataTest, MapRoundTripAndBlank) {
  vornel_test::QlogCapture capture;
  MyselfData me(std::make_shared<SomebodyData>(2, "u", std::string("Al")), {1, 2}, {9},
                std::string("tok"));
  vessa::Map m = me.toMap();
  std::vector<std::string> keys;
  for (const auto& [k, v] : m) keys.push_back(k.asText());
  EXPECT_EQ(keys,
            (std::vector<std::string>{"user", "channelDbIdList", "relayDbIdList", "fcmToken"}));
  EXPECT_EQ(MyselfData::fromMap(m)->toMap(), m);

  // A blank record has the dbid -1 but already a uuid of 24 characters. Each call makes a new one,
  // so two blanks must never be taken for the same person.
  auto blank = MyselfData::blank();
  EXPECT_EQ(blank->user->dbid, -1);
  EXPECT_EQ(blank->user->uuid.size(), 24u);
  EXPECT_FALSE(blank->user->alias);
  EXPECT_TRUE(blank->channelDbIdList.empty() && blank->relayDbIdList.empty());
  EXPECT_FALSE(blank->fcmToken);
  EXPECT_NE(MyselfData::blank()->user->uuid, blank->user->uuid);
}

TEST_F(MyselfDataTest, TextFormNeverShowsThePushToken) {
  // The token is set to a recognisable text, so the search below would find it anywhere in the
  // output. The null in the person's part is the unset alias.
  MyselfData me(std::make_shared<SomebodyData>(-1, "u-1"), {1, 2}, {},
                std::string("push-secret-77"));
  EXPECT_EQ(me.toString(),
            "MyselfData{user: |null  u-1  -1|, channelDbIdList: [1, 2], relayDbIdList: []}");
  EXPECT_FALSE(contains(me.toString(), "push-secret-77"));
}

}  // namespace
