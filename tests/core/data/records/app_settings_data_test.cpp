/*
 * Pins the stored bytes, defaults, copying and text form of the application settings record.
 * knownSettings builds a record whose values mostly echo their field indices, so two swapped
 * fields show up at once in the bytes. storedFields gives the same layout as an editable list,
 * from which readWithout drops one index, encodes the rest through the registry and reads a record
 * back. The tests thus work in both directions: a built record against hand-written bytes, and
 * edited bytes against what the reader makes of them.
 */
#include "core/data/records/app_settings_data.h"

#include <gtest/gtest.h>

#include <set>

#include "core/data/records/channel_records_fixture.h"

namespace {

using channel_records::bodyWith;
using channel_records::contains;
using channel_records::without;

// The user has no alias and two empty id lists, but does carry a push token, so the tests can
// check both that the token is stored and that it stays out of the text form.
std::shared_ptr<MyselfData> knownUser() {
  return std::make_shared<MyselfData>(std::make_shared<SomebodyData>(-1, "me"),
                                      std::vector<int64_t>{}, std::vector<int64_t>{},
                                      std::string("push-tok"));
}

// Counters 1 to 5, names "f6".."f12", flags, serial 15, names per index.
std::shared_ptr<AppSettingsData> knownSettings(std::shared_ptr<MyselfData> me = knownUser()) {
  // No argument stands for index 22, and orchestratorDbid is left unset, which is why field 24
  // comes out as null when this record is written.
  return std::make_shared<AppSettingsData>(
      std::move(me), 1, 2, 3, 4, 5, "f6", "f7", "f8", "f9", "f10", "f11", "f12", true, false, 15,
      "f16", std::string("f17"), int64_t{18}, "f19", "f20", "owner-21", std::string("f23"));
}

class AppSettingsDataTest : public ::testing::Test {
 protected:
  const vessa::TypeRegistryImpl& registry() const { return r_.registry; }
  // The list is in index order from 0, so up to index 21 the position equals the field index.
  // Unlike knownSettings, it gives field 24 a value.
  std::vector<RecordField> storedFields() const {
    return {{0, knownUser()}, {1, 1},      {2, 2},      {3, 3},      {4, 4},      {5, 5},
            {6, "f6"},        {7, "f7"},   {8, "f8"},   {9, "f9"},   {10, "f10"}, {11, "f11"},
            {12, "f12"},      {13, true},  {14, false}, {15, 15},    {16, "f16"}, {17, "f17"},
            {18, 18},         {19, "f19"}, {20, "f20"}, {21, "o21"}, {23, "f23"}, {24, 3}};
  }
  // Encodes the remaining fields as record type 0, so whatever the result holds at the dropped
  // index was supplied by the reader. Dropping a required index makes the call throw.
  std::shared_ptr<AppSettingsData> readWithout(int index) const {
    return golden::readRecord<AppSettingsData>(
        registry(), bodyWith(registry(), 0, without(storedFields(), index)));
  }
  channel_records::Registry r_;
};

TEST_F(AppSettingsDataTest, StoredFormIsTwentyFourFieldsSkippingIndex22) {
  golden::Body e;
  e.record(0, 24).field(0);
  e.record(1, 4).field(0);
  e.record(2, 5).field(0).integer(-1).field(1).text("me").field(2).null().field(3).null();
  // field(4) still belongs to the innermost person record, while field(1) is already the next
  // field of the user record around it. The nesting shows only in the order of the calls.
  e.field(4).null().field(1);
  channel_records::intList(e, {}).field(2);
  channel_records::intList(e, {}).field(3).text("push-tok");
  e.field(1).integer(1).field(2).integer(2).field(3).integer(3).field(4).integer(4);
  e.field(5).integer(5);
  for (int i = 6; i <= 12; ++i) e.field(i).text("f" + std::to_string(i));
  e.field(13).boolean(true).field(14).boolean(false).field(15).integer(15);
  e.field(16).text("f16").field(17).text("f17").field(18).integer(18);
  e.field(19).text("f19").field(20).text("f20").field(21).text("owner-21");
  e.field(23).text("f23").field(24).null();
  EXPECT_EQ(golden::write(registry(), knownSettings()), e.out);

  // toString leaves out several fields, among them the owner id and the push token, so those are
  // compared one by one.
  auto back = golden::readRecord<AppSettingsData>(registry(), e.out);
  EXPECT_EQ(back->toString(), knownSettings()->toString());
  EXPECT_EQ(back->orchOwnerId, "owner-21");
  EXPECT_EQ(back->orchestratorsFilename, "f23");
  EXPECT_EQ(back->pendingMsgsFilename, "f16");
  EXPECT_EQ(back->msgOutFilename, "f11");
  EXPECT_EQ(back->userSettingsFilename, "f12");
  EXPECT_EQ(back->myself->fcmToken, "push-tok");
  EXPECT_EQ(back->orchestratorDbid, std::nullopt);

  // The orchestrator counter, once kept, is field 24.
  auto counted = knownSettings();
  counted->orchestratorDbid = 7;
  EXPECT_EQ(golden::readRecord<AppSettingsData>(registry(), golden::write(registry(), counted))
                ->orchestratorDbid,
            std::optional<int64_t>(7));
}

TEST_F(AppSettingsDataTest, MissingIndices) {
  EXPECT_EQ(readWithout(18)->totalUnreadCount, 0);
  EXPECT_EQ(readWithout(17)->reservedFilename, std::nullopt);
  // Dropping another index leaves the stored 3 in place, which ties the empty result on the next
  // line to the absence of field 24 itself.
  EXPECT_EQ(readWithout(18)->orchestratorDbid, std::optional<int64_t>(3));
  EXPECT_EQ(readWithout(24)->orchestratorDbid, std::nullopt) << "a store written before";
  auto noOrch = readWithout(23);
  EXPECT_EQ(noOrch->orchestratorsFilename.size(), 24u);
  // The name is generated anew on a read that lacks field 23, so two reads of the same bytes
  // disagree until the record has been written back.
  EXPECT_NE(readWithout(23)->orchestratorsFilename, noOrch->orchestratorsFilename);
  // The start-up writes the record back, so the filled-in name stays.
  auto again = golden::readRecord<AppSettingsData>(registry(),
                                                   golden::write(registry(), noOrch->copyWith()));
  EXPECT_EQ(again->orchestratorsFilename, noOrch->orchestratorsFilename);

  // These indices have no default, so leaving one out fails the whole read instead of yielding a
  // partly filled record.
  for (int required : {0, 1, 5, 6, 12, 13, 14, 15, 16, 19, 20, 21}) {
    SCOPED_TRACE(required);
    EXPECT_THROW(readWithout(required), RecordTypeError);
  }
  // A required counter stored as text is the wrong kind.
  auto fields = storedFields();
  // Position 1 in the list is index 1, so this turns the first counter from the integer 1 into the
  // text "1".
  fields[1].value = "1";
  EXPECT_THROW(golden::read(registry(), bodyWith(registry(), 0, fields)), RecordTypeError);
}

TEST_F(AppSettingsDataTest, BlankHasThirteenFreshIdsAndZeroCounters) {
  auto me = MyselfData::blank();
  auto s = AppSettingsData::blank(me);
  EXPECT_EQ(s->myself, me);
  const std::vector<std::string> ids = {
      s->chanFilename,         s->relayFilename,        s->userFilename,
      s->relayPoolFilename,    s->msgMetadataFilename,  s->msgOutFilename,
      s->userSettingsFilename, s->pendingMsgsFilename,  *s->reservedFilename,
      s->chatProfilesFilename, s->ratchetStateFilename, s->orchOwnerId,
      s->orchestratorsFilename};
  // The set collapses equal ids, so a size of 13 proves that no two of them share a value.
  EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), 13u);
  for (const auto& id : ids) {
    EXPECT_EQ(id.size(), 24u);
    EXPECT_TRUE(std::all_of(id.begin(), id.end(),
                            [](char c) { return std::islower(c) || std::isdigit(c); }));
  }
  for (int64_t counter : {s->userDbid, s->relayDbid, s->channelDbid, s->relayPoolDbid,
                          s->msgOutSerial, s->pendingMsgSerial, s->totalUnreadCount})
    EXPECT_EQ(counter, 0);
  // A blank record holds a real 0 here, as distinct from the empty value that an older stored
  // record gives.
  EXPECT_EQ(s->orchestratorDbid, std::optional<int64_t>(0));
  EXPECT_FALSE(s->isDeveloperMode);
  EXPECT_TRUE(s->isFirstRun);
}

TEST_F(AppSettingsDataTest, CopyWithChangesOnlyTheGivenFlagAndSharesTheUser) {
  auto s = knownSettings();
  auto c = s->copyWith({.isDeveloperMode = false});
  EXPECT_EQ(c->myself, s->myself);
  EXPECT_FALSE(c->isDeveloperMode);
  EXPECT_TRUE(s->isDeveloperMode);
  auto back = s->copyWith({.isDeveloperMode = true});
  // Setting the flag to the value it already had gives identical bytes, so copyWith neither drops
  // nor regenerates a stored field.
  EXPECT_EQ(golden::write(registry(), back), golden::write(registry(), s));

  auto d = s->copyWith({.isFirstRun = true, .pendingMsgSerial = 99, .pendingMsgsFilename = "p"});
  EXPECT_TRUE(d->isFirstRun);
  EXPECT_EQ(d->pendingMsgSerial, 99);
  EXPECT_EQ(d->pendingMsgsFilename, "p");
  EXPECT_EQ(d->orchestratorsFilename, s->orchestratorsFilename);
}

TEST_F(AppSettingsDataTest, TextForm) {
  const std::string text = knownSettings()->toString();
  EXPECT_EQ(text,
            "SettingsData{ myself: MyselfData{user: |null  me  -1|, channelDbIdList: [], "
            "relayDbIdList: []}, userDbid: 1, relayDbid: 2, channelDbid: 3, relayPoolDbid: 4, "
            "chanFilename: f6, relayFilename: f7, userFilename: f8, relayPoolFilename: f9, "
            "msgMetadataFilename: f10, isDeveloperMode: true, isFirstRun: false, "
            "chatProfilesFilename: f19, ratchetStateFilename: f20, totalUnreadCount: 18 }");
  EXPECT_FALSE(contains(text, "push-tok"));
  EXPECT_FALSE(contains(text, "owner-21"));
}

}  // namespace
