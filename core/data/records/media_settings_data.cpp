/*
 * Holds the image export settings and converts them between the record, its map form and its
 * stored fields. The two enum settings stay plain integers throughout and are mapped to an enum
 * when they are read or printed, so a number outside the enum survives a load and save unchanged.
 * The name tables serve both as texts and as the bounds for that mapping.
 */
#include "core/data/records/media_settings_data.h"

#include <array>

#include "core/data/records/record_map.h"
#include "core/data/records/record_types.h"

namespace {

// Positions must match the enum's values. The array size is also the limit in `exportModeAt`, so a
// new mode without a name here would be read as `compatibleJpgOnly`.
constexpr std::array<const char*, 3> kExportModeNames{"compatibleJpgOnly", "hybridOriginalPlusJpg",
                                                      "originalOnly"};
// The same pairing holds for the resize options: position 2 is "fit1280", the name of the option
// with value 2.
constexpr std::array<const char*, 5> kResizeOptionNames{"original", "fit2048", "fit1280", "fit1024",
                                                        "fit720"};

}  // namespace

MediaImageExportMode exportModeAt(int64_t index) {
  // With three names, 2 gives `originalOnly`, while 3 and -1 both give the fallback.
  if (index < 0 || index >= static_cast<int64_t>(kExportModeNames.size()))
    return MediaImageExportMode::compatibleJpgOnly;
  return static_cast<MediaImageExportMode>(index);
}

MediaImageResizeOption resizeOptionAt(int64_t index) {
  if (index < 0 || index >= static_cast<int64_t>(kResizeOptionNames.size()))
    return MediaImageResizeOption::original;
  return static_cast<MediaImageResizeOption>(index);
}

std::string mediaImageExportModeName(MediaImageExportMode mode) {
  // The value goes through `exportModeAt` again because an enum variable can hold a number without
  // an enumerator; this keeps the array index in bounds.
  return kExportModeNames[static_cast<size_t>(exportModeAt(static_cast<int64_t>(mode)))];
}

std::string mediaImageResizeOptionName(MediaImageResizeOption option) {
  return kResizeOptionNames[static_cast<size_t>(resizeOptionAt(static_cast<int64_t>(option)))];
}

std::string mediaImageExportModeToString(MediaImageExportMode mode) {
  return "MediaImageExportMode." + mediaImageExportModeName(mode);
}

std::string mediaImageResizeOptionToString(MediaImageResizeOption option) {
  return "MediaImageResizeOption." + mediaImageResizeOptionName(option);
}

MediaSettingsData::MediaSettingsData(int64_t imageExportMode, bool stripMetadata,
                                     int64_t imageResizeOption)
    : imageExportMode(imageExportMode),
      stripMetadata(stripMetadata),
      imageResizeOption(imageResizeOption) {}

std::shared_ptr<MediaSettingsData> MediaSettingsData::fromMap(const vessa::Map& map) {
  RecordMap m(map, kTypeName);
  // C++ leaves the order of these argument evaluations open, so with several bad keys the one
  // reported is not fixed.
  return std::make_shared<MediaSettingsData>(m.valueOr<int64_t>("imageExportMode", 0),
                                             m.valueOr<bool>("stripMetadata", true),
                                             m.valueOr<int64_t>("imageResizeOption", 0));
}

vessa::Map MediaSettingsData::toMap() const {
  return {{"imageExportMode", imageExportMode},
          {"stripMetadata", stripMetadata},
          {"imageResizeOption", imageResizeOption}};
}

void MediaSettingsData::updateFromMap(const vessa::Map& map) {
  RecordMap m(map, kTypeName);
  // Each field is assigned as soon as its key is read, so the order of these lines decides which
  // changes remain when a later key throws.
  if (m.has("imageExportMode")) imageExportMode = m.given<int64_t>("imageExportMode");
  if (m.has("stripMetadata")) stripMetadata = m.given<bool>("stripMetadata");
  if (m.has("imageResizeOption")) imageResizeOption = m.given<int64_t>("imageResizeOption");
}

std::string MediaSettingsData::toString() const {
  return "MediaSettingsData(imageExportMode: " + mediaImageExportModeName(exportMode()) +
         ", stripMetadata: " + (stripMetadata ? "true" : "false") +
         ", imageResizeOption: " + mediaImageResizeOptionName(resizeOption()) + ")";
}

MediaSettingsDataAdapter::MediaSettingsDataAdapter()
    : RecordAdapter(typeIdOf(RecordType::MediaSettingsData), kFieldCount) {}

std::shared_ptr<MediaSettingsData> MediaSettingsDataAdapter::fromFields(
    const RecordFields& f) const {
  // Unlike the map form, the stored form has no defaults here: all three fields are required.
  return std::make_shared<MediaSettingsData>(f.required<int64_t>(0), f.required<bool>(1),
                                             f.required<int64_t>(2));
}

std::vector<RecordField> MediaSettingsDataAdapter::toFields(const MediaSettingsData& r) const {
  // These positions are the stored format and must agree with the ones read in `fromFields`.
  return {{0, r.imageExportMode}, {1, r.stripMetadata}, {2, r.imageResizeOption}};
}

void registerMediaSettingsDataAdapter(vessa::TypeRegistryImpl& registry) {
  registry.registerAdapter<MediaSettingsData>(std::make_shared<MediaSettingsDataAdapter>());
}
