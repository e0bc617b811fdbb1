/*
 * Checks the user settings record, including the media settings nested inside it, in its stored,
 * map and text forms. Two ways of applying a map are covered: fromMap() starts from defaults,
 * while updateFromMap() changes an existing record and leaves keys that are not given alone. Most
 * comparisons go through toMap(), so an unexpected change in any mapped field shows up. The media
 * settings are held by pointer, which is why copying gets its own test.
 */
#include "core/data/records/user_settings_data.h"

#include <gtest/gtest.h>

#include "core/data/records/channel_records_fixture.h"

namespace {

using channel_records::bodyWith;
using channel_records::without;

class UserSettingsDataTest : public ::testing::Test {
 protected:
  const vessa::TypeRegistryImpl& registry() const { return r_.registry; }
  // The media settings, alert animation and sort order differ from their defaults (2 against 1 and
  // 7 against 0 for the last two), so a default seen after reading can only stem from a removed
  // index.
  std::vector<RecordField> storedFields() const {
    return {{0, vessa::IntList{1}},
            {1, vessa::IntList{2}},
            {2, true},
            {3, true},
            {4, std::make_shared<MediaSettingsData>(2, false, 1)},
            {5, 2},
            {6, 7}};
  }
  // Throws RecordTypeError when the removed index is a required one, which the tests rely on.
  std::shared_ptr<UserSettingsData> readWithout(int index) const {
    return golden::readRecord<UserSettingsData>(
        registry(), bodyWith(registry(), 11, without(storedFields(), index)));
  }
  channel_records::Registry r_;
};

TEST_F(UserSettingsDataTest, StoredFormNestsTheMediaSettingsAsField4) {
  auto s = std::make_shared<UserSettingsData>(
      std::vector<int64_t>{5, 3}, std::vector<int64_t>{}, true, false,
      std::make_shared<MediaSettingsData>(1, false, 3), 2, 9);
  golden::Body e;
  e.record(11, 7).field(0);
  channel_records::intList(e, {5, 3}).field(1);
  channel_records::intList(e, {}).field(2).boolean(true).field(3).boolean(false).field(4);
  // The media settings are a complete record of their own inside field 4, with their own field
  // count of 3; the outer fields 5 and 6 resume after it.
  e.record(17, 3).field(0).integer(1).field(1).boolean(false).field(2).integer(3);
  e.field(5).integer(2).field(6).integer(9);
  EXPECT_EQ(golden::write(registry(), s), e.out);
  EXPECT_EQ(golden::readRecord<UserSettingsData>(registry(), e.out)->toMap(), s->toMap());
}

// Indices 0 to 3 are required. Indices 4 to 6 fall back to defaults, so a stored record without
// them remains readable.
TEST_F(UserSettingsDataTest, MissingIndices) {
  EXPECT_EQ(readWithout(4)->mediaSettings->toMap(), MediaSettingsData().toMap());
  EXPECT_EQ(readWithout(5)->alertAnimation, 1);
  EXPECT_EQ(readWithout(6)->defaultSortOrder, 0);
  for (int required : {0, 1, 2, 3}) {
    SCOPED_TRACE(required);
    EXPECT_THROW(readWithout(required), RecordTypeError);
  }
  auto fields = storedFields();
  // A stored null for the media settings has the same effect as a missing index.
  fields[4].value = nullptr;
  // An index the reader does not know is skipped without disturbing the others: the sort order is
  // still read as 7.
  fields.push_back({9, "later field"});
  auto s = golden::readRecord<UserSettingsData>(registry(), bodyWith(registry(), 11, fields));
  EXPECT_EQ(s->mediaSettings->toMap(), MediaSettingsData().toMap());
  EXPECT_EQ(s->defaultSortOrder, 7);
}

TEST_F(UserSettingsDataTest, BlankEqualsFromMapOfAnEmptyMap) {
  auto blank = UserSettingsData::blank();
  EXPECT_EQ(blank->toMap(), UserSettingsData::fromMap({})->toMap());
  EXPECT_EQ(blank->toMap(), (vessa::Map{{"staredChannelIds", vessa::IntList{}},
                                        {"topChannelIds", vessa::IntList{}},
                                        {"showRelayAlerts", false},
                                        {"showRelayTotalCount", false},
                                        {"alertAnimation", 1},
                                        {"defaultSortOrder", 0},
                                        {"mediaSettings", MediaSettingsData(0, true, 0).toMap()}}));
  std::vector<std::string> keys;
  for (const auto& [k, v] : blank->toMap()) keys.push_back(k.asText());
  // The map puts the media settings last, although their stored index is 4, so map order and
  // stored order must not be confused.
  EXPECT_EQ(keys.back(), "mediaSettings");
  EXPECT_EQ(keys.front(), "staredChannelIds");
}

TEST_F(UserSettingsDataTest, FromMapKinds) {
  // Media settings that are not a map are replaced by defaults without an error. Once they are a
  // map, a wrong kind inside it does throw, as the 0 given for a flag shows below.
  auto textMedia = UserSettingsData::fromMap({{"mediaSettings", "fancy"}});
  EXPECT_EQ(textMedia->mediaSettings->toMap(), MediaSettingsData().toMap());
  EXPECT_THROW(UserSettingsData::fromMap({{"showRelayAlerts", "yes"}}), RecordTypeError);
  EXPECT_THROW(UserSettingsData::fromMap({{"topChannelIds", vessa::List{1, "2"}}}),
               RecordTypeError);
  EXPECT_THROW(UserSettingsData::fromMap({{"mediaSettings", vessa::Map{{"stripMetadata", 0}}}}),
               RecordTypeError);
  // The repeated 4 must survive the round trip, since the list is kept as given and not treated as
  // a set.
  UserSettingsData s({4, 4, 1}, {2}, true, true, std::make_shared<MediaSettingsData>(2, false, 4),
                     0, 9);
  EXPECT_EQ(UserSettingsData::fromMap(s.toMap())->toMap(), s.toMap());
}

TEST_F(UserSettingsDataTest, UpdateFromMapAppliesOnlyTheGivenKeys) {
  // The update goes to one blank record and expect to another. Comparing both in full proves that
  // the named keys changed and also that nothing else did.
  struct Case {
    const char* name;
    vessa::Map update;
    std::function<void(UserSettingsData&)> expect;  // applied to a blank record
  };
  const std::vector<Case> cases = {
      {"alert animation only",
       {{"alertAnimation", 2}},
       [](UserSettingsData& s) { s.alertAnimation = 2; }},
      {"nested strip flag only",
       {{"mediaSettings", vessa::Map{{"stripMetadata", false}}}},
       [](UserSettingsData& s) { s.mediaSettings->stripMetadata = false; }},
      {"starred order and duplicates kept",
       {{"staredChannelIds", vessa::List{3, 1, 3}}},
       [](UserSettingsData& s) {
         s.staredChannelIds = {3, 1, 3};
       }},
      {"media that is not a map is ignored",
       {{"mediaSettings", nullptr}},
       [](UserSettingsData&) {}},
      {"unknown keys are ignored", {{"theme", "dark"}}, [](UserSettingsData&) {}},
      {"every plain key",
       {{"topChannelIds", vessa::IntList{8}},
        {"showRelayAlerts", true},
        {"showRelayTotalCount", true},
        {"defaultSortOrder", 4}},
       [](UserSettingsData& s) {
         s.topChannelIds = {8};
         s.showRelayAlerts = s.showRelayTotalCount = true;
         s.defaultSortOrder = 4;
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto actual = UserSettingsData::blank();
    auto expected = UserSettingsData::blank();
    actual->updateFromMap(c.update);
    c.expect(*expected);
    EXPECT_EQ(actual->toMap(), expected->toMap());
  }
}

TEST_F(UserSettingsDataTest, UpdateFromMapFailsAtABadKeyKeepingTheEarlierOnes) {
  auto s = UserSettingsData::blank();
  // A key that is present with null is an error for a plain flag, unlike the media settings, where
  // null is ignored.
  EXPECT_THROW(s->updateFromMap({{"showRelayAlerts", nullptr}}), RecordTypeError);
  EXPECT_EQ(s->toMap(), UserSettingsData::blank()->toMap());

  // Keys are applied in the record's own order, not the map's: the alert animation comes first
  // here, yet the starred channels are already stored when it fails. The sort order is never
  // reached, and nothing is rolled back, so a caller that catches the error holds a partly updated
  // record.
  EXPECT_THROW(s->updateFromMap({{"alertAnimation", "fade"},
                                 {"staredChannelIds", vessa::List{7}},
                                 {"defaultSortOrder", 3}}),
               RecordTypeError);
  EXPECT_EQ(s->staredChannelIds, std::vector<int64_t>{7});
  EXPECT_EQ(s->alertAnimation, 1);
  EXPECT_EQ(s->defaultSortOrder, 0);
}

TEST_F(UserSettingsDataTest, CopyHasItsOwnMediaSettings) {
  auto s = UserSettingsData::blank();
  s->staredChannelIds = {1};
  auto copy = s->copyWith();
  EXPECT_EQ(copy->toMap(), s->toMap());
  // The copy must hold a different media object. With a shared pointer, the update to the original
  // below could change the copy as well.
  EXPECT_NE(copy->mediaSettings, s->mediaSettings);
  s->updateFromMap(
      {{"mediaSettings", vessa::Map{{"imageExportMode", 2}}}, {"staredChannelIds", vessa::List{}}});
  EXPECT_EQ(copy->mediaSettings->imageExportMode, 0);
  EXPECT_EQ(copy->staredChannelIds, std::vector<int64_t>{1});
}

TEST_F(UserSettingsDataTest, TextForm) {
  // The export mode and resize option are stored as numbers but printed by name: here 7 appears as
  // compatibleJpgOnly and 2 as fit1280.
  UserSettingsData s({3, 1}, {}, true, false, std::make_shared<MediaSettingsData>(7, true, 2), 2,
                     5);
  EXPECT_EQ(s.toString(),
            "UserSettingsData: [showRelayAlerts: true, showRelayTotalCount: false, "
            "alertAnimation: 2, staredChannelIds: [3, 1], topChannelIds: [], mediaSettings: "
            "MediaSettingsData(imageExportMode: compatibleJpgOnly, stripMetadata: true, "
            "imageResizeOption: fit1280)])");
}

}  // namespace
