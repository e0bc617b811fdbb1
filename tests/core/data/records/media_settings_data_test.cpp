/*
 * Pins three forms of the media settings record: the stored bytes, the map form and the text form.
 * Expected bytes come from the hand-built golden body, so writing is compared with the format and
 * reading starts from the same bytes. The two input paths differ in strictness: the stored form
 * requires its three fields but truncates reals, while the map form fills in defaults but refuses
 * reals. The last test covers how positions turn into enum values.
 */
#include "core/data/records/media_settings_data.h"

#include <gtest/gtest.h>

#include "core/data/records/channel_records_fixture.h"

namespace {

using channel_records::bodyWith;
using channel_records::without;

class MediaSettingsDataTest : public ::testing::Test {
 protected:
  const vessa::TypeRegistryImpl& registry() const { return r_.registry; }
  channel_records::Registry r_;
};

// The expected body is 25 bytes: 49 (17 + 32) and the count 3, then 10 bytes for each integer
// field (index, type byte, double) and 3 for the flag.
TEST_F(MediaSettingsDataTest, StoredFormIsThreeRequiredFields) {
  golden::Body e;
  e.record(17, 3).field(0).integer(2).field(1).boolean(false).field(2).integer(4);
  EXPECT_EQ(golden::write(registry(), std::make_shared<MediaSettingsData>(2, false, 4)), e.out);
  auto back = golden::readRecord<MediaSettingsData>(registry(), e.out);
  EXPECT_EQ(back->toMap(), MediaSettingsData(2, false, 4).toMap());

  // Starting from a complete set means that each pass lacks one field only, so the throw can't
  // come from another gap.
  const std::vector<RecordField> full = {{0, 1}, {1, true}, {2, 3}};
  for (int index : {0, 1, 2}) {
    SCOPED_TRACE(index);
    EXPECT_THROW(golden::read(registry(), bodyWith(registry(), 17, without(full, index))),
                 RecordTypeError);
  }
  // An integer 1 is not taken as true: the flag must be stored as a boolean.
  EXPECT_THROW(golden::read(registry(), bodyWith(registry(), 17, {{0, 1}, {1, 1}, {2, 3}})),
               RecordTypeError);
  // Stored numbers are truncated to integers.
  auto truncated = golden::readRecord<MediaSettingsData>(
      registry(), bodyWith(registry(), 17, {{0, 1.9}, {1, true}, {2, 3.2}}));
  // 1.9 tells truncation from rounding, which would give 2.
  EXPECT_EQ(truncated->imageExportMode, 1);
  EXPECT_EQ(truncated->imageResizeOption, 3);
}

TEST_F(MediaSettingsDataTest, FromMapDefaultsAndKinds) {
  auto defaults = MediaSettingsData::fromMap({});
  EXPECT_EQ(
      defaults->toMap(),
      (vessa::Map{{"imageExportMode", 0}, {"stripMetadata", true}, {"imageResizeOption", 0}}));
  // Null counts as absent here and gives the default, unlike in updateFromMap, where a null
  // throws.
  auto nulls = MediaSettingsData::fromMap(
      {{"imageExportMode", nullptr}, {"stripMetadata", nullptr}, {"imageResizeOption", nullptr}});
  EXPECT_EQ(nulls->toMap(), defaults->toMap());
  EXPECT_THROW(MediaSettingsData::fromMap({{"stripMetadata", "no"}}), RecordTypeError);
  // Even a whole real such as 1.0 is refused in the map form.
  EXPECT_THROW(MediaSettingsData::fromMap({{"imageExportMode", 1.0}}), RecordTypeError);
  MediaSettingsData m(1, false, 2);
  EXPECT_EQ(MediaSettingsData::fromMap(m.toMap())->toMap(), m.toMap());
}

TEST_F(MediaSettingsDataTest, UpdateFromMapStopsAtTheFirstBadKey) {
  MediaSettingsData m;
  // A key the record doesn't know is skipped without an error.
  m.updateFromMap({{"stripMetadata", false}, {"other", 1}});
  EXPECT_EQ(m.toMap(), MediaSettingsData(0, false, 0).toMap());

  MediaSettingsData n;
  EXPECT_THROW(n.updateFromMap({{"imageExportMode", nullptr}}), RecordTypeError);
  // The throw doesn't undo what was already set. The map names the resize option first, so taking
  // keys in map order would have left 3 there and the export mode at 0.
  EXPECT_THROW(
      n.updateFromMap({{"imageResizeOption", 3}, {"stripMetadata", "x"}, {"imageExportMode", 2}}),
      RecordTypeError);
  // Fields are taken in their own order: the export mode before the bad flag, the resize
  // option after it.
  EXPECT_EQ(n.toMap(), MediaSettingsData(2, true, 0).toMap());
}

TEST_F(MediaSettingsDataTest, OutOfRangePositionsStandForTheFirstValue) {
  EXPECT_EQ(MediaSettingsData(7, true, -1).toString(),
            "MediaSettingsData(imageExportMode: compatibleJpgOnly, stripMetadata: true, "
            "imageResizeOption: original)");
  EXPECT_EQ(MediaSettingsData(1, false, 4).toString(),
            "MediaSettingsData(imageExportMode: hybridOriginalPlusJpg, stripMetadata: false, "
            "imageResizeOption: fit720)");
  // The positions -1 and 3 sit just outside the valid range 0 to 2, so both edges are covered.
  const std::vector<std::pair<int64_t, MediaImageExportMode>> modes = {
      {-1, MediaImageExportMode::compatibleJpgOnly},
      {0, MediaImageExportMode::compatibleJpgOnly},
      {1, MediaImageExportMode::hybridOriginalPlusJpg},
      {2, MediaImageExportMode::originalOnly},
      {3, MediaImageExportMode::compatibleJpgOnly}};
  for (const auto& [i, mode] : modes) EXPECT_EQ(exportModeAt(i), mode) << i;
  const std::vector<std::pair<int64_t, MediaImageResizeOption>> options = {
      {-1, MediaImageResizeOption::original}, {1, MediaImageResizeOption::fit2048},
      {2, MediaImageResizeOption::fit1280},   {3, MediaImageResizeOption::fit1024},
      {4, MediaImageResizeOption::fit720},    {5, MediaImageResizeOption::original}};
  for (const auto& [i, option] : options) EXPECT_EQ(resizeOptionAt(i), option) << i;
  // These functions put the enum's type name in front, while the record's toString prints the bare
  // value name.
  EXPECT_EQ(mediaImageExportModeToString(MediaImageExportMode::originalOnly),
            "MediaImageExportMode.originalOnly");
  EXPECT_EQ(mediaImageResizeOptionToString(MediaImageResizeOption::fit1280),
            "MediaImageResizeOption.fit1280");
}

}  // namespace
