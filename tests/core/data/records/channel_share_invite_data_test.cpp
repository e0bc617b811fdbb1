/*
 * Checks how a channel share invite is stored, turned into a map, timed and printed. The registry
 * from the shared fixture serves both directions: an invite is written through it and compared
 * with hand-built bytes, and the same bytes are then read back. The map tests begin with a good
 * map and spoil one key at a time, so a throw can be tied to that key. The clock comes in only
 * where isExpired is called without a time.
 */
#include "core/data/records/channel_share_invite_data.h"

#include <gtest/gtest.h>

#include "core/data/records/channel_records_fixture.h"
#include "core/data/records/record_time.h"

namespace {

using channel_records::bodyWith;
using channel_records::contains;
using channel_records::without;

constexpr const char* kCode = "3f2b8c1e-9d4a-4e7b-a1c2-5d6e7f809a1b";
constexpr int64_t kNoonMicros = 1'741'262'400'000'000;  // 2025-03-06 12:00:00 UTC

ChannelShareInviteData invite(int64_t minutes, ShareType type = ShareType::singlePerson) {
  return ChannelShareInviteData(4, kCode, type, minutes, vessa::DateTime{kNoonMicros, false});
}

class ChannelShareInviteDataTest : public ::testing::Test {
 protected:
  const vessa::TypeRegistryImpl& registry() const { return r_.registry; }
  channel_records::Registry r_;
};

TEST_F(ChannelShareInviteDataTest, StoredFormNestsTheShareTypeAsOneByte) {
  auto i = std::make_shared<ChannelShareInviteData>(4, kCode, ShareType::groupOfPeople, 90,
                                                    vessa::DateTime{1'000'123'456, false});
  golden::Body e;
  // Type id 24 with five fields. The nested share type has a header byte of its own, 25 + 32 = 57,
  // then its index, 2 for groupOfPeople.
  e.record(24, 5).field(0).integer(4).field(1).text(kCode).field(2).byte(25 + 32).byte(2);
  e.field(3).integer(90).field(4);
  channel_records::date(e, 1'000'123, false);
  EXPECT_EQ(golden::write(registry(), i), e.out);

  auto back = golden::readRecord<ChannelShareInviteData>(registry(), e.out);
  EXPECT_EQ(back->channelDbid, 4);
  EXPECT_EQ(back->uuid, kCode);
  EXPECT_EQ(back->shareType, ShareType::groupOfPeople);
  EXPECT_EQ(back->expirationMinutes, 90);
  // Storing drops the last 456 microseconds: 1'000'123'456 becomes 1'000'123 ms, which reads back
  // as 1'000'123'000.
  EXPECT_EQ(back->createdAt, (vessa::DateTime{1'000'123'000, false}));
}

TEST_F(ChannelShareInviteDataTest, EveryIndexIsRequiredAndAStrangeShareTypeReadsAsDummy) {
  const std::vector<RecordField> full = {{0, 1},
                                         {1, "c"},
                                         {2, toValue(ShareType::singlePerson)},
                                         {3, 5},
                                         {4, vessa::DateTime{0, false}}};
  // The complete body has to read first; otherwise the throws below could come from something
  // other than the missing index.
  ASSERT_NO_THROW(golden::read(registry(), bodyWith(registry(), 24, full)));
  for (int index = 0; index < 5; ++index) {
    SCOPED_TRACE(index);
    EXPECT_THROW(golden::read(registry(), bodyWith(registry(), 24, without(full, index))),
                 RecordTypeError);
  }
  // Index 7 has no share type, yet the stored form reads it as dummy instead of throwing. The map
  // form is stricter and rejects an unknown number.
  golden::Body seven;
  seven.byte(25 + 32).byte(7);
  auto type = golden::read(registry(), seven.out);
  EXPECT_EQ(valueAs<ShareType>(type), ShareType::dummy);
  EXPECT_EQ(shareTypeLabel(valueAs<ShareType>(type)), "Unknown");
}

TEST_F(ChannelShareInviteDataTest, ShareTypeNamesAndLabels) {
  EXPECT_EQ(shareTypeLabel(ShareType::dummy), "Unknown");
  EXPECT_EQ(shareTypeLabel(ShareType::singlePerson), "Single Person");
  EXPECT_EQ(shareTypeLabel(ShareType::groupOfPeople), "Group of People");
  EXPECT_EQ(shareTypeToString(ShareType::dummy), "ShareType.dummy");
  EXPECT_EQ(shareTypeToString(ShareType::groupOfPeople), "ShareType.groupOfPeople");
  EXPECT_EQ(shareTypeAt(1), ShareType::singlePerson);
  // The valid indices are 0 to 2, so 3 and -1 sit just outside both ends and give no value.
  EXPECT_EQ(shareTypeAt(3), std::nullopt);
  EXPECT_EQ(shareTypeAt(-1), std::nullopt);
}

TEST_F(ChannelShareInviteDataTest, DurationString) {
  // A zero part is left out, so 60 is 1h and not 1h 0m, but 0 itself still gives 0m. Hours do not
  // roll over into days: 1440 stays 24h.
  const std::vector<std::pair<int64_t, std::string>> cases = {
      {15, "15m"}, {60, "1h"},    {90, "1h 30m"}, {1440, "24h"},
      {0, "0m"},   {61, "1h 1m"}, {59, "59m"},    {-30, "30m"}};
  for (const auto& [minutes, text] : cases) EXPECT_EQ(invite(minutes).durationString(), text);
}

TEST_F(ChannelShareInviteDataTest, ExpiresStrictlyAfterItsLifetime) {
  auto i = invite(15);
  // 15 minutes are 900'000'000 microseconds. The invite is still valid at that exact end and
  // expires one microsecond later.
  const int64_t end = kNoonMicros + 15 * 60'000'000LL;
  EXPECT_EQ(i.expirationDateTime().micros, end);
  EXPECT_FALSE(i.isExpired(vessa::DateTime{end - 1, false}));
  EXPECT_FALSE(i.isExpired(vessa::DateTime{end, false}));
  EXPECT_TRUE(i.isExpired(vessa::DateTime{end + 1, false}));
  // Against the clock: made long ago, or just now.
  EXPECT_TRUE(i.isExpired());
  EXPECT_FALSE(
      ChannelShareInviteData(1, kCode, ShareType::dummy, 60, RecordTime::now()).isExpired());
  // INT64_MAX minutes do not fit into 64-bit microseconds. The sum must not wrap to a past time,
  // or this invite would read as expired.
  EXPECT_FALSE(invite(INT64_MAX).isExpired(vessa::DateTime{INT64_MAX - 1, false}));
}

TEST_F(ChannelShareInviteDataTest, MapFormKeepsMillisecondsOnly) {
  ChannelShareInviteData i(4, kCode, ShareType::singlePerson, 30,
                           vessa::DateTime{kNoonMicros + 123'456, false});
  vessa::Map m = i.toMap();
  EXPECT_EQ(m, (vessa::Map{{"channelDbid", 4},
                           {"uuid", kCode},
                           {"shareType", 1},
                           {"expirationMinutes", 30},
                           {"createdAt", kNoonMicros / 1000 + 123}}));
  auto back = ChannelShareInviteData::fromMap(m);
  EXPECT_EQ(back->createdAt, (vessa::DateTime{kNoonMicros + 123'000, false}));
  EXPECT_EQ(back->toMap(), m);
  // Before the epoch, milliseconds round down.
  EXPECT_EQ(*ChannelShareInviteData(1, "c", ShareType::dummy, 1, vessa::DateTime{-1, false})
                 .toMap()
                 .find("createdAt"),
            vessa::Value(-1));
}

TEST_F(ChannelShareInviteDataTest, FromMapRequiresEveryKey) {
  const vessa::Map good = invite(30).toMap();
  ASSERT_NO_THROW(ChannelShareInviteData::fromMap(good));
  for (const char* key : {"channelDbid", "uuid", "shareType", "expirationMinutes", "createdAt"}) {
    SCOPED_TRACE(key);
    vessa::Map missing = good;
    missing.erase(key);
    EXPECT_THROW(ChannelShareInviteData::fromMap(missing), RecordTypeError);
    vessa::Map null = good;
    null.set(key, nullptr);
    EXPECT_THROW(ChannelShareInviteData::fromMap(null), RecordTypeError);
    vessa::Map wrong = good;
    // The text "5" is a wrong type for the four integer keys but would be valid for uuid, so uuid
    // gets the number 5 instead.
    wrong.set(key, key == std::string("uuid") ? vessa::Value(5) : vessa::Value("5"));
    EXPECT_THROW(ChannelShareInviteData::fromMap(wrong), RecordTypeError);
  }
  vessa::Map badType = good;
  // 3 is an integer but no share type, hence the format error rather than the type error.
  badType.set("shareType", 3);
  EXPECT_THROW(ChannelShareInviteData::fromMap(badType), RecordFormatError);
  vessa::Map farFuture = good;
  farFuture.set("createdAt", RecordTime::kMaxMillis + 1);
  EXPECT_THROW(ChannelShareInviteData::fromMap(farFuture), RecordFormatError);
}

TEST_F(ChannelShareInviteDataTest, FromMapWithDefaults) {
  auto i = ChannelShareInviteData::fromMapWithDefaults({});
  EXPECT_EQ(i->channelDbid, -1);
  EXPECT_EQ(i->uuid, "");
  EXPECT_EQ(i->shareType, ShareType::dummy);
  EXPECT_EQ(i->expirationMinutes, 0);
  EXPECT_EQ(i->createdAt.micros, 0);
  // Defaults stand in for missing keys, not for bad values: an unknown share type still throws.
  EXPECT_THROW(ChannelShareInviteData::fromMapWithDefaults({{"shareType", 3}}), RecordFormatError);
}

TEST_F(ChannelShareInviteDataTest, TextFormNeverShowsTheCode) {
  const std::string text = invite(90).toString();
  EXPECT_FALSE(contains(text, kCode));
  EXPECT_TRUE(text.starts_with("ChannelShareInviteData("));
  EXPECT_TRUE(contains(text, "Single Person"));
  EXPECT_TRUE(contains(text, "expirationMinutes: 90"));
  // The day is cut short because the time may print in the local zone: noon UTC is already the 7th
  // at 14 hours ahead.
  EXPECT_TRUE(contains(text, "createdAt: 2025-03-0"));
}

}  // namespace
