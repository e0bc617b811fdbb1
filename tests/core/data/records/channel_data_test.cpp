/*
 * Checks the channel record through its several forms: stored bytes, key-value map, partial
 * update, copy, share package and log text. fullChannel is the common starting point, with nearly
 * all optional fields set, and requiredFields is its opposite, the least that can be read. The
 * forms keep different things: the stored bytes hold all 27 fields, the map leaves out the clock
 * and the applied clears, and sanitize drops whatever belongs to the sender. Many tests therefore
 * compare a whole form first and then check separately the fields it omits.
 */
#include "core/data/records/channel_data.h"

#include <gtest/gtest.h>

#include "core/data/records/channel_records_fixture.h"
#include "core/data/records/record_time.h"
#include "core/qlog_capture.h"
#include "core/utilz/secret_fingerprint.h"

namespace {

using channel_records::bodyWith;
using channel_records::contains;
using channel_records::without;

// The uuid and the invite code are distinctive texts, so the logging and text form tests can
// search for them and be sure that a match means a leak.
constexpr const char* kChannelUuid = "chan-uuid-7f3a9c2e41b8";
constexpr const char* kInviteCode = "3f2b8c1e-9d4a-4e7b-a1c2-5d6e7f809a1b";

// lastSeenDate is the one optional field left without a value, so the stored and map tests also
// see a null. The timestamps are in microseconds but fall on whole milliseconds, since the stored
// form and the map keep milliseconds and a finer value would not survive a round trip.
std::shared_ptr<ChannelData> fullChannel() {
  return std::make_shared<ChannelData>(ChannelData::Fields{
      .dbid = 12,
      .uuid = kChannelUuid,
      .name = "Team",
      .alias = "me-alias",
      .newMsgCount = 3,
      .others = {std::make_shared<SomebodyData>(-1, "p1", std::string("Bo"))},
      .othersDbIdList = {40, 41},
      .me = std::make_shared<SomebodyData>(-1, "me-1"),
      .zaq = ZAQData::blank(),
      .relayPoolDbid = 2,
      .notifyEnable = true,
      .isAdmin = true,
      .notifyEnabledUser = false,
      .shareEnabled = true,
      .notifyAlias = "Team",
      .timestamp = vessa::DateTime{1'700'000'000'123'000, false},
      .tags = "Work",
      .lastSeenDate = std::nullopt,
      .isReadOnly = false,
      .reactionsBoxCuid = "rbox",
      .attachmentsBoxCuid = "abox",
      .media = std::make_shared<MediaSettingsData>(1, true, 2),
      .msgLifecycleDays = 7,
      .shareInvites = ShareInviteList{std::make_shared<ChannelShareInviteData>(
          12, kInviteCode, ShareType::singlePerson, 60, vessa::DateTime{1'000'000, false})},
      .maxSeenClock = 99,
      .appliedClears = {"1700000000000:7:p1"},
      .clearedMessages = {"p1#4"},
  });
}

// Writes a person as record type 2 with five fields and leaves the builder after the last of them,
// so the caller goes on directly with the next field of the enclosing record.
golden::Body& person(golden::Body& b, int64_t dbid, const std::string& uuid,
                     std::optional<std::string> alias) {
  b.record(2, 5).field(0).integer(dbid).field(1).text(uuid).field(2);
  if (alias)
    b.text(*alias);
  else
    b.null();
  return b.field(3).null().field(4).null();
}

// The stored cipher settings of ZAQData::blank.
golden::Body& blankZaq(golden::Body& b) {
  return b.record(7, 14)
      .field(0)
      .integer(5)
      .field(1)
      .integer(1)
      .field(2)
      .text("auto")
      .field(3)
      .integer(1)
      .field(4)
      .integer(50)
      .field(5)
      .boolean(true)
      .field(6)
      .integer(0)
      .field(7)
      .integer(500)
      .field(8)
      .text("manual")
      .field(9)
      .integer(32)
      .field(10)
      .integer(256)
      .field(11)
      .null()
      .field(12)
      .integer(0)
      .field(13)
      .null();
}

// Collects the keys in the map's own order, so comparing the result tests the order too.
std::vector<std::string> keysOf(const vessa::Map& m) {
  std::vector<std::string> keys;
  for (const auto& [k, v] : m) keys.push_back(k.asText());
  return keys;
}

class ChannelDataTest : public ::testing::Test {
 protected:
  const vessa::TypeRegistryImpl& registry() const { return r_.registry; }
  // The required fields only.
  std::vector<RecordField> requiredFields() const {
    // Nine fields with the simplest accepted values. The indices not listed have defaults, so a
    // test can append one of them to see its effect alone.
    return {{0, 5},
            {2, "n"},
            {4, 0},
            {5, vessa::List{}},
            {6, vessa::IntList{}},
            {8, ZAQData::blank()},
            {9, 1},
            {10, false},
            {12, false}};
  }
  // Encodes the fields as record type 3, the channel, and reads them back through the registered
  // adapter.
  std::shared_ptr<ChannelData> read(const std::vector<RecordField>& fields) const {
    return golden::readRecord<ChannelData>(registry(), bodyWith(registry(), 3, fields));
  }
  channel_records::Registry r_;
};

TEST_F(ChannelDataTest, StoredFormIsTwentySevenFieldsWithNestedRecords) {
  golden::Body e;
  e.record(3, 27).field(0).integer(12).field(1).text(kChannelUuid).field(2).text("Team");
  e.field(3).text("me-alias").field(4).integer(3).field(5).list(1);
  // person finishes the nested record, so field(6) after it belongs to the channel again. The same
  // pattern recurs with the other nested records.
  person(e, -1, "p1", "Bo").field(6);
  channel_records::intList(e, {40, 41}).field(7);
  person(e, -1, "me-1", std::nullopt).field(8);
  blankZaq(e).field(9).integer(2);
  e.field(10).boolean(true).field(11).boolean(true).field(12).boolean(false);
  e.field(13).boolean(true).field(14).text("Team").field(15);
  // The microsecond timestamp 1'700'000'000'123'000 is stored as 1'700'000'000'123 milliseconds.
  channel_records::date(e, 1'700'000'000'123, false);
  e.field(16).text("Work").field(17).null().field(18).boolean(false);
  e.field(19).text("rbox").field(20).text("abox").field(21);
  e.record(17, 3).field(0).integer(1).field(1).boolean(true).field(2).integer(2);
  e.field(22).integer(7).field(23).list(1);
  // The share type is a nested value of its own, written as two bytes, and not as a plain integer
  // like the fields around it.
  e.record(24, 5).field(0).integer(12).field(1).text(kInviteCode).field(2).byte(57).byte(1);
  e.field(3).integer(60).field(4);
  channel_records::date(e, 1'000, false);
  e.field(24).integer(99).field(25).textList({"1700000000000:7:p1"});
  e.field(26).textList({"p1#4"});
  EXPECT_EQ(golden::write(registry(), fullChannel()), e.out);

  auto back = golden::readRecord<ChannelData>(registry(), e.out);
  // The map does not contain the clock or the two lists of clears, so a loss there would go
  // unnoticed without the three checks that follow.
  EXPECT_EQ(back->toMap(), fullChannel()->toMap());
  EXPECT_EQ(back->maxSeenClock, 99);
  EXPECT_EQ(back->appliedClears, std::vector<std::string>{"1700000000000:7:p1"});
  EXPECT_EQ(back->clearedMessages, std::vector<std::string>{"p1#4"});
  // Writing the record just read has to reproduce the same bytes, so reading neither fills in nor
  // alters anything when all fields are present.
  EXPECT_EQ(golden::write(registry(), back), e.out);
}

TEST_F(ChannelDataTest, MissingIndicesTakeTheirDefaults) {
  // Taken before the read, because a missing timestamp is filled with the current time and can
  // then only be equal or later.
  const auto before = RecordTime::now();
  auto c = read(requiredFields());
  // A missing uuid is generated, as are the person's uuid and the two box ids, each 24 characters
  // long.
  EXPECT_EQ(c->uuid.size(), 24u);
  EXPECT_EQ(c->me->dbid, -1);
  EXPECT_EQ(c->me->uuid.size(), 24u);
  EXPECT_FALSE(c->me->alias);
  EXPECT_FALSE(c->isAdmin);
  EXPECT_TRUE(c->shareEnabled);
  EXPECT_GE(c->timestamp.micros, before.micros);
  EXPECT_FALSE(c->isReadOnly);
  EXPECT_EQ(c->reactionsBoxCuid.size(), 24u);
  EXPECT_EQ(c->attachmentsBoxCuid.size(), 24u);
  // The two box ids are generated separately; one shared value would make both boxes the same.
  EXPECT_NE(c->reactionsBoxCuid, c->attachmentsBoxCuid);
  EXPECT_FALSE(c->alias || c->notifyAlias || c->tags || c->lastSeenDate || c->media ||
               c->msgLifecycleDays || c->shareInvites);
  EXPECT_EQ(c->maxSeenClock, 0);
  // Records written before clears were kept.
  EXPECT_TRUE(c->appliedClears.empty() && c->clearedMessages.empty());

  // Removes one required field at a time, so each of the nine is shown to be indispensable by
  // itself.
  for (const auto& f : requiredFields()) {
    SCOPED_TRACE(f.index);
    EXPECT_THROW(read(without(requiredFields(), f.index)), RecordTypeError);
  }
  // Null counts as missing; an unknown index is skipped; a repeated index keeps the later.
  auto fields = requiredFields();
  // Index 13 is shareEnabled. Its default is true, so a null that was read as false would be
  // caught.
  fields.push_back({13, nullptr});
  fields.push_back({30, "future"});
  EXPECT_TRUE(read(fields)->shareEnabled);
  vessa::BinaryWriterImpl w(registry());
  // The header is written by hand: the type byte is 3 + 32 = 35 and the count is 10, nine required
  // fields plus the repeated one.
  w.writeByte(3 + 32);
  w.writeByte(10);
  for (const auto& f : requiredFields()) {
    w.writeByte(f.index);
    w.write(f.value);
  }
  // Index 2, the name, was already written as "n" in the loop. The second value replaces it.
  w.writeByte(2);
  w.write(vessa::Value("later"));
  auto repeated = golden::readRecord<ChannelData>(
      registry(), std::vector<uint8_t>(w.toBytes().begin(), w.toBytes().end()));
  EXPECT_EQ(repeated->name, "later");
}

TEST_F(ChannelDataTest, FromMapDefaults) {
  auto c = ChannelData::fromMap({{"name", "Solo"}});
  EXPECT_EQ(c->dbid, -1);
  EXPECT_EQ(c->relayPoolDbid, -1);
  // Without a timestamp the map reader uses a fixed moment, whereas the stored reader uses the
  // current time. Parsing the same map twice therefore gives the same date.
  EXPECT_EQ(c->timestamp, (vessa::DateTime{1'764'892'800'000'000, true}));
  EXPECT_EQ(c->zaq->combo(), 0);
  EXPECT_EQ(c->zaq->iterations(), 0);
  EXPECT_EQ(c->newMsgCount, 0);
  EXPECT_TRUE(c->others.empty() && c->othersDbIdList.empty());
  EXPECT_EQ(c->me->dbid, -1);
  EXPECT_EQ(c->uuid.size(), 24u);
  EXPECT_TRUE(c->shareEnabled);
  EXPECT_FALSE(c->notifyEnable || c->notifyEnabledUser || c->isAdmin || c->isReadOnly);
  EXPECT_FALSE(c->media || c->shareInvites || c->lastSeenDate || c->msgLifecycleDays);

  // Media of the wrong kind is treated as absent, not as an error, unlike most wrong kinds tested
  // below.
  EXPECT_FALSE(ChannelData::fromMap({{"name", "x"}, {"media", "big"}})->media);
  // An empty map is still an invite: it yields one entry with the channel id -1 and the dummy
  // share type.
  auto invites = ChannelData::fromMap({{"name", "x"}, {"shareInvites", vessa::List{vessa::Map{}}}});
  ASSERT_TRUE(invites->shareInvites);
  ASSERT_EQ(invites->shareInvites->size(), 1u);
  EXPECT_EQ((*invites->shareInvites)[0]->channelDbid, -1);
  EXPECT_EQ((*invites->shareInvites)[0]->shareType, ShareType::dummy);
  // Dates in a map are milliseconds and are held as microseconds, so 1500 becomes 1'500'000.
  auto dated = ChannelData::fromMap({{"name", "x"}, {"timestamp", 1500}, {"lastSeenDate", 2500}});
  EXPECT_EQ(dated->timestamp, (vessa::DateTime{1'500'000, false}));
  EXPECT_EQ(dated->lastSeenDate, (vessa::DateTime{2'500'000, false}));
}

TEST_F(ChannelDataTest, FromMapFailuresAreLoggedAndRaised) {
  vornel_test::QlogCapture capture;
  // The cases cover a missing name, wrong kinds at the top level and inside nested records, and
  // values out of range. The last one lies a single millisecond past the allowed maximum.
  const std::vector<std::pair<const char*, vessa::Map>> cases = {
      {"no name", {{"uuid", kChannelUuid}}},
      {"null others", {{"name", "x"}, {"others", nullptr}}},
      {"others not maps", {{"name", "x"}, {"others", vessa::List{kChannelUuid}}}},
      {"share type 3",
       {{"name", "x"}, {"shareInvites", vessa::List{vessa::Map{{"shareType", 3}}}}}},
      {"invites not a list", {{"name", "x"}, {"shareInvites", "none"}}},
      {"zaq combo as text", {{"name", "x"}, {"zaq", vessa::Map{{"combo", "5"}}}}},
      {"zaq not a map", {{"name", "x"}, {"zaq", "5"}}},
      {"person alias a number", {{"name", "x"}, {"me", vessa::Map{{"uuid", "u"}, {"alias", 5}}}}},
      {"dbid a real", {{"name", "x"}, {"dbid", 1.0}}},
      {"timestamp out of range", {{"name", "x"}, {"timestamp", RecordTime::kMaxMillis + 1}}},
  };
  for (const auto& [name, map] : cases) {
    SCOPED_TRACE(name);
    // The log is emptied for each case, so the size of 1 below counts this failure alone.
    Qlog::clearLogList();
    EXPECT_ANY_THROW(ChannelData::fromMap(map));
    ASSERT_EQ(capture.lines().size(), 1u);
    EXPECT_TRUE(capture.lines()[0].starts_with("[ERROR]"));
    EXPECT_TRUE(contains(capture.lines()[0], "ChannelData.fromMap() failed to parse: "));
    // Two of the cases contain the channel's uuid. The log line has to report the failure without
    // quoting the input.
    EXPECT_FALSE(contains(capture.lines()[0], kChannelUuid));
  }
}

TEST_F(ChannelDataTest, MapFormKeysAndRoundTrip) {
  auto c = fullChannel();
  vessa::Map m = c->toMap();
  // There are 24 keys for 27 stored fields; the clock, the applied clears and the cleared messages
  // are the ones left out.
  EXPECT_EQ(keysOf(m), (std::vector<std::string>{"dbid",
                                                 "uuid",
                                                 "name",
                                                 "newMsgCount",
                                                 "othersDbIdList",
                                                 "others",
                                                 "relayPoolDbid",
                                                 "isAdmin",
                                                 "alias",
                                                 "zaq",
                                                 "me",
                                                 "notifyEnable",
                                                 "notifyEnabledUser",
                                                 "notifyAlias",
                                                 "shareEnabled",
                                                 "timestamp",
                                                 "lastSeenDate",
                                                 "tags",
                                                 "isReadOnly",
                                                 "reactionsBoxCuid",
                                                 "attachmentsBoxCuid",
                                                 "media",
                                                 "msgLifecycleDays",
                                                 "shareInvites"}));
  EXPECT_EQ(*m.find("timestamp"), vessa::Value(1'700'000'000'123));
  // An unset date keeps its key with a null value, so a receiver finds the same keys for each
  // channel.
  EXPECT_EQ(*m.find("lastSeenDate"), vessa::Value());
  EXPECT_EQ(*m.find("zaq"), vessa::Value(c->zaq->toMap()));
  EXPECT_EQ(*m.find("shareInvites"), vessa::Value(vessa::List{(*c->shareInvites)[0]->toMap()}));

  auto back = ChannelData::fromMap(m);
  // Comparing the maps covers just what the map carries, so the cipher settings are compared
  // through equals as well and the omitted fields are checked to be at their defaults.
  EXPECT_EQ(back->toMap(), m);
  EXPECT_TRUE(back->zaq->equals(*c->zaq));
  EXPECT_EQ(back->maxSeenClock, 0);  // the clock stays on this device
  // So do the clears applied here.
  EXPECT_TRUE(back->appliedClears.empty() && back->clearedMessages.empty());

  auto bare = ChannelData::blank({.name = "b"});
  EXPECT_EQ(*bare->toMap().find("media"), vessa::Value());
  EXPECT_EQ(*bare->toMap().find("shareInvites"), vessa::Value());
  // A channel without media or invites also survives the round trip, so the nulls are read back as
  // absent.
  EXPECT_EQ(ChannelData::fromMap(bare->toMap())->toMap(), bare->toMap());
}

TEST_F(ChannelDataTest, UpdateFromMapIgnoresCipherSettingsWithOneWarning) {
  vornel_test::QlogCapture capture;
  auto c = fullChannel();
  auto zaq = c->zaq;
  // The cipher settings are skipped but the rest of the map is still applied, so one forbidden key
  // does not block the new name.
  c->updateFromMap({{"zaq", ZAQData(0, 0).toMap()}, {"name", "Renamed"}});
  EXPECT_EQ(c->name, "Renamed");
  // The pointers are compared, which shows that the settings object was not even replaced by an
  // equal one.
  EXPECT_EQ(c->zaq, zaq);
  // Exactly one warning is logged. It names the channel by its database id 12 and leaves the uuid
  // out.
  ASSERT_EQ(capture.lines().size(), 1u);
  EXPECT_TRUE(capture.lines()[0].starts_with("[WARNING]"));
  EXPECT_TRUE(capture.lines()[0].ends_with(
      "[ChannelData] Ignoring zaq update for channel=12. ZAQData is immutable after channel "
      "creation."));
  EXPECT_FALSE(contains(capture.lines()[0], kChannelUuid));
}

TEST_F(ChannelDataTest, UpdateFromMapAppliesKnownKeysOnly) {
  auto c = fullChannel();
  const auto idsBefore = &c->othersDbIdList;
  // A null clears an optional value such as the alias. The keys in the second half are accepted
  // without an error but have no effect, so identity, members, relay pool, boxes and invites
  // cannot be altered by this route.
  c->updateFromMap({{"alias", nullptr},
                    {"newMsgCount", 0},
                    {"othersDbIdList", vessa::List{7}},
                    {"notifyEnable", false},
                    {"notifyEnabledUser", true},
                    {"notifyAlias", "N"},
                    {"isAdmin", false},
                    {"isReadOnly", true},
                    {"shareEnabled", false},
                    {"tags", "Work,Family"},
                    {"lastSeenDate", 5000},
                    {"msgLifecycleDays", nullptr},
                    // Not changed this way:
                    {"dbid", 99},
                    {"uuid", "other"},
                    {"others", vessa::List{}},
                    {"relayPoolDbid", 9},
                    {"timestamp", 1},
                    {"reactionsBoxCuid", "x"},
                    {"attachmentsBoxCuid", "y"},
                    {"shareInvites", nullptr},
                    {"maxSeenClock", 0}});
  EXPECT_FALSE(c->alias);
  EXPECT_EQ(c->newMsgCount, 0);
  EXPECT_EQ(c->othersDbIdList, std::vector<int64_t>{7});
  EXPECT_EQ(&c->othersDbIdList, idsBefore);
  EXPECT_FALSE(c->notifyEnable);
  EXPECT_TRUE(c->notifyEnabledUser);
  EXPECT_EQ(c->notifyAlias, "N");
  EXPECT_FALSE(c->isAdmin);
  EXPECT_TRUE(c->isReadOnly);
  EXPECT_FALSE(c->shareEnabled);
  EXPECT_EQ(c->tags, "Work,Family");
  EXPECT_EQ(c->lastSeenDate, (vessa::DateTime{5'000'000, false}));
  EXPECT_FALSE(c->msgLifecycleDays);

  // A second fresh channel supplies the original timestamp for the comparison below.
  auto untouched = fullChannel();
  EXPECT_EQ(c->dbid, 12);
  EXPECT_EQ(c->uuid, kChannelUuid);
  EXPECT_EQ(c->others.size(), 1u);
  EXPECT_EQ(c->relayPoolDbid, 2);
  EXPECT_EQ(c->timestamp, untouched->timestamp);
  EXPECT_EQ(c->reactionsBoxCuid, "rbox");
  EXPECT_EQ(c->attachmentsBoxCuid, "abox");
  EXPECT_TRUE(c->shareInvites);
  EXPECT_EQ(c->maxSeenClock, 99);
}

TEST_F(ChannelDataTest, UpdateFromMapMembersAndMedia) {
  auto c = fullChannel();
  // The person is replaced from the map, so both the uuid and the alias are those given.
  c->updateFromMap({{"me", vessa::Map{{"uuid", "me-2"}, {"alias", "Me"}}}});
  EXPECT_EQ(c->me->uuid, "me-2");
  EXPECT_EQ(c->me->alias, "Me");
  // A null does not leave the channel without a person: a fresh one takes its place, with database
  // id -1 and a new uuid. Code that uses me can go on relying on it being there.
  c->updateFromMap({{"me", nullptr}});
  EXPECT_EQ(c->me->dbid, -1);
  EXPECT_EQ(c->me->uuid.size(), 24u);

  c->updateFromMap({{"media", vessa::Map{{"imageExportMode", 2}}}});
  ASSERT_TRUE(c->media);
  // The earlier media was (1, true, 2). The result ends in 0, not 2, so a given map replaces the
  // settings and fills missing keys from defaults instead of merging with the old values.
  EXPECT_EQ(c->media->toMap(), MediaSettingsData(2, true, 0).toMap());
  c->updateFromMap({{"media", "none please"}});
  EXPECT_FALSE(c->media);
  // An empty map creates settings made of defaults, while a null or a value of another kind
  // removes them.
  c->updateFromMap({{"media", vessa::Map{}}});
  ASSERT_TRUE(c->media);
  c->updateFromMap({{"media", nullptr}});
  EXPECT_FALSE(c->media);
}

TEST_F(ChannelDataTest, UpdateFromMapStopsAtAWrongKindKeepingEarlierKeys) {
  auto c = fullChannel();
  // The update is not undone on failure: the name has already changed when the text "5" is
  // refused, and isAdmin is not reached. A caller that catches the error holds a partly updated
  // channel.
  EXPECT_THROW(c->updateFromMap({{"name", "Kept"}, {"newMsgCount", "5"}, {"isAdmin", false}}),
               RecordTypeError);
  EXPECT_EQ(c->name, "Kept");
  EXPECT_EQ(c->newMsgCount, 3);
  EXPECT_TRUE(c->isAdmin);
  // A bad member id list leaves the old list whole.
  EXPECT_THROW(c->updateFromMap({{"othersDbIdList", nullptr}}), RecordTypeError);
  // The first element is valid and the second is not. The old list has to stay 40, 41, so the new
  // one must be converted in full before it takes the place of the old.
  EXPECT_THROW(c->updateFromMap({{"othersDbIdList", vessa::List{1, "2"}}}), RecordTypeError);
  EXPECT_EQ(c->othersDbIdList, (std::vector<int64_t>{40, 41}));
  EXPECT_THROW(c->updateFromMap({{"name", nullptr}}), RecordTypeError);
  EXPECT_THROW(c->updateFromMap({{"me", "me-3"}}), RecordTypeError);
  EXPECT_EQ(c->name, "Kept");
}

TEST_F(ChannelDataTest, CopyWithSharesNestedRecords) {
  auto c = fullChannel();
  // Only the two named fields differ. The nested records are the same objects, as the pointer
  // comparisons show, so a change made inside one of them is seen through both channels.
  auto copy = c->copyWith({.dbid = 30, .isReadOnly = true});
  EXPECT_EQ(copy->dbid, 30);
  EXPECT_TRUE(copy->isReadOnly);
  EXPECT_EQ(copy->relayPoolDbid, 2);
  EXPECT_EQ(copy->me, c->me);
  EXPECT_EQ(copy->zaq, c->zaq);
  EXPECT_EQ(copy->media, c->media);
  EXPECT_EQ(copy->others[0], c->others[0]);
  EXPECT_EQ((*copy->shareInvites)[0], (*c->shareInvites)[0]);
  // A copy keeps the clock, unlike a channel that has gone through the map.
  EXPECT_EQ(copy->maxSeenClock, 99);
  EXPECT_EQ(c->copyWith({.relayPoolDbid = 8})->relayPoolDbid, 8);
  // With no changes given, the copy has to write the same bytes as the original.
  EXPECT_EQ(golden::write(registry(), c->copyWith()), golden::write(registry(), c));
}

TEST_F(ChannelDataTest, SanitizeKeepsOnlyWhatTheSharePackageNeeds) {
  auto c = fullChannel();
  // A name of 40 letters is longer than an alias may be, so the cut to 32 becomes visible while
  // the name itself is kept whole.
  c->name = std::string(40, 'n');
  c->tags = "Work, Secret Club";
  c->isReadOnly = true;
  c->notifyEnabledUser = true;
  c->notifyAlias = "mine";
  c->lastSeenDate = vessa::DateTime{5, false};
  const auto before = RecordTime::now();
  // The second argument decides about the tags: with false just the tags from the known set
  // remain, with true the text is passed on unchanged.
  auto s = ChannelData::sanitize(*c, false);
  EXPECT_EQ(s->uuid, c->uuid);
  EXPECT_EQ(s->name, c->name);
  EXPECT_EQ(s->zaq, c->zaq);
  EXPECT_EQ(s->media, c->media);
  EXPECT_EQ(s->shareEnabled, c->shareEnabled);
  EXPECT_TRUE(s->notifyEnable);
  EXPECT_TRUE(s->notifyEnabledUser);
  // The alias in the package is made from the channel's name; the sender's own "mine" is not
  // handed on.
  EXPECT_EQ(s->notifyAlias, std::string(32, 'n'));
  EXPECT_EQ(s->tags, "Work");
  // Database ids mean something only in the sender's own store, so both go back to -1.
  EXPECT_EQ(s->dbid, -1);
  EXPECT_EQ(s->relayPoolDbid, -1);
  // Rights, the private alias and the invites stay behind as well, although the source has a value
  // for each of them.
  EXPECT_FALSE(s->isAdmin || s->isReadOnly || s->alias || s->lastSeenDate || s->msgLifecycleDays ||
               s->shareInvites);
  EXPECT_EQ(s->newMsgCount, 0);
  EXPECT_TRUE(s->others.empty() && s->othersDbIdList.empty());
  // The package carries a new person in place of the sender, so the sender's identity does not
  // travel with it.
  EXPECT_NE(s->me, c->me);
  EXPECT_EQ(s->me->dbid, -1);
  EXPECT_GE(s->timestamp.micros, before.micros);
  // The two box ids are generated anew, so sender and receiver do not end up with the same local
  // box names.
  EXPECT_NE(s->reactionsBoxCuid, c->reactionsBoxCuid);
  EXPECT_NE(s->attachmentsBoxCuid, c->attachmentsBoxCuid);
  EXPECT_EQ(s->maxSeenClock, 0);
  EXPECT_TRUE(s->appliedClears.empty() && s->clearedMessages.empty());

  c->name = "Short";
  c->notifyEnable = false;
  auto kept = ChannelData::sanitize(*c, true);
  // The alias is still taken from the name when notifications are off, whereas adminNotifyAlias
  // gives no value in that case.
  EXPECT_EQ(kept->notifyAlias, "Short");
  // The source still has notifyEnabledUser set to true from above, yet it comes out false: it does
  // not stay on once notifyEnable is off.
  EXPECT_FALSE(kept->notifyEnable || kept->notifyEnabledUser);
  EXPECT_EQ(kept->tags, "Work, Secret Club");
}

TEST_F(ChannelDataTest, AliasesAreCutWithoutSplittingACharacter) {
  auto c = fullChannel();
  // 31 letters and an emoji (two UTF-16 units): the emoji does not fit.
  c->name = std::string(31, 'a') + "\xF0\x9F\x98\x80" + "tail";
  // The limit is 32 UTF-16 units. 31 letters plus 2 for the emoji make 33, so the whole emoji is
  // dropped and a unit remains unused instead of half a character being kept.
  EXPECT_EQ(c->adminNotifyAlias(), std::string(31, 'a'));
  c->name = std::string(30, 'a') + "\xF0\x9F\x98\x80" + "tail";
  // Here 30 + 2 = 32 fits exactly, so the emoji stays and only the tail is cut.
  EXPECT_EQ(c->adminNotifyAlias(), std::string(30, 'a') + "\xF0\x9F\x98\x80");
  c->name = "\xC3\xA9t\xC3\xA9";  // two-byte letters count once
  EXPECT_EQ(c->adminNotifyAlias(), c->name);
  c->notifyEnable = false;
  EXPECT_EQ(c->adminNotifyAlias(), std::nullopt);

  // blank applies the same limit to an alias it is given, so 33 letters become 32.
  auto b = ChannelData::blank({.name = "x", .notifyAlias = std::string(33, 'z')});
  EXPECT_EQ(b->notifyAlias, std::string(32, 'z'));
}

TEST_F(ChannelDataTest, SanitizeTags) {
  // The text is split at commas, each part is trimmed, and only known tags stay, in their original
  // order. " Work ,Foo,,Starred" has the parts Work, Foo, an empty one and Starred, which leaves
  // "Work,Starred". Spelling is case-sensitive, repeated tags are not merged, and an empty outcome
  // is no value instead of an empty text.
  const std::vector<std::pair<std::optional<std::string>, std::optional<std::string>>> cases = {
      {" Work ,Foo,,Starred", "Work,Starred"},
      {"Foo", std::nullopt},
      {"", std::nullopt},
      {std::nullopt, std::nullopt},
      {"work,STARRED", std::nullopt},
      {"Ultra Secure,Archive,Important,School,Family,Friends",
       "Ultra Secure,Archive,Important,School,Family,Friends"},
      {"Work,Work", "Work,Work"},
      {" , ", std::nullopt},
  };
  for (const auto& [in, out] : cases) {
    SCOPED_TRACE(in.value_or("<none>"));
    EXPECT_EQ(ChannelData::sanitizeTags(in), out);
  }
}

TEST_F(ChannelDataTest, GetSomebodyByUuidSearchesOthersOnly) {
  auto c = fullChannel();
  // A second member with the uuid p1 shows that the search returns the first match in list order.
  c->others.push_back(std::make_shared<SomebodyData>(-1, "p1", std::string("Second")));
  EXPECT_EQ(c->getSomebodyByUuid("p1"), c->others[0]);
  // The channel's own person is not part of the search, so its uuid gives a null pointer just like
  // an unknown one. A caller has to test the result.
  EXPECT_EQ(c->getSomebodyByUuid("me-1"), nullptr);
  EXPECT_EQ(c->getSomebodyByUuid("nobody"), nullptr);
}

TEST_F(ChannelDataTest, BlankMakesANewChannel) {
  auto b = ChannelData::blank({.isAdmin = true,
                               .name = "New",
                               .notifyEnable = true,
                               .notifyEnabledUser = false,
                               .relayPoolDbid = 4,
                               .shareEnabled = false,
                               .tags = "Work",
                               .uuid = "given"});
  EXPECT_EQ(b->dbid, -1);
  EXPECT_EQ(b->uuid, "given");
  // equals compares the contents, since the channel holds a settings object of its own.
  EXPECT_TRUE(b->zaq->equals(*ZAQData::blank()));
  EXPECT_TRUE(b->isAdmin && b->notifyEnable);
  EXPECT_FALSE(b->notifyEnabledUser || b->shareEnabled || b->isReadOnly);
  EXPECT_EQ(b->relayPoolDbid, 4);
  EXPECT_EQ(b->tags, "Work");
  EXPECT_EQ(b->newMsgCount, 0);
  EXPECT_TRUE(b->others.empty());
  // Without a given uuid a new one of 24 characters is generated.
  EXPECT_EQ(ChannelData::blank({.name = "y"})->uuid.size(), 24u);
}

TEST_F(ChannelDataTest, TextFormsNeverShowTheUuidOrInviteCodesAndFingerprintNames) {
  auto c = fullChannel();
  const std::string team = secretFingerprint("Team");
  EXPECT_EQ(c->toString(), "|" + team + "  " + secretFingerprint("me-alias") + "  12  3  1  2  2|");
  c->alias.reset();
  // An unset alias is shown as the word null and not as a fingerprint, so the log tells the two
  // apart.
  EXPECT_EQ(c->toString(), "|" + team + "  null  12  3  1  2  2|");
  // Members appear with their uuid in plain form, while their alias is replaced by its
  // fingerprint.
  EXPECT_EQ(c->usersToStr(), "|" + secretFingerprint("Bo") + "  p1  -1|  ");
  const std::string all = c->toStringAll();
  EXPECT_TRUE(all.starts_with("||" + team + "  null  12  3  1  2  2|  "));
  EXPECT_TRUE(contains(all, "  [true  false  true  false  " + team +
                                "  true]  [" + secretFingerprint("Work") + "]  |null  me-1  -1|  |" + secretFingerprint("Bo") +
                                "  p1  -1|  "));
  // The same four searches run over all three texts, since each is put together separately and
  // could let a name or code through by itself.
  for (const std::string& text : {c->toString(), all, c->usersToStr()}) {
    EXPECT_FALSE(contains(text, kChannelUuid));
    EXPECT_FALSE(contains(text, kInviteCode));
    EXPECT_FALSE(contains(text, "Team"));
    // The blank is part of the search because the plain form would put spaces after the alias.
    EXPECT_FALSE(contains(text, "Bo "));
  }
}

}  // namespace
