// Image export settings: how HEIC/HEIF images are sent or exported, whether image metadata
// is stripped, and a resize limit. The application-wide defaults live in the user settings;
// a channel may have its own. Both numbers are enum positions stored as plain integers, so
// a stored number may lie outside the enum: readers map it with `exportModeAt` and
// `resizeOptionAt`.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "core/data/records/record_adapter.h"
#include "vessa/vessa_object.h"

enum class MediaImageExportMode {
  compatibleJpgOnly = 0,      // a JPEG conversion instead of the original
  hybridOriginalPlusJpg = 1,  // the original and a JPEG copy
  originalOnly = 2,
};

enum class MediaImageResizeOption {
  original = 0,  // no resizing
  fit2048 = 1,
  fit1280 = 2,
  fit1024 = 3,
  fit720 = 4,
};

// The mode at a position; `compatibleJpgOnly` outside 0 to 2.
MediaImageExportMode exportModeAt(int64_t index);
// The option at a position; `original` outside 0 to 4.
MediaImageResizeOption resizeOptionAt(int64_t index);
std::string mediaImageExportModeName(MediaImageExportMode mode);
std::string mediaImageResizeOptionName(MediaImageResizeOption option);
// "MediaImageExportMode." / "MediaImageResizeOption." + the name.
std::string mediaImageExportModeToString(MediaImageExportMode mode);
std::string mediaImageResizeOptionToString(MediaImageResizeOption option);

class MediaSettingsData : public vessa::VessaObject {
 public:
  static constexpr const char* kTypeName = "MediaSettingsData";

  explicit MediaSettingsData(int64_t imageExportMode = 0, bool stripMetadata = true,
                             int64_t imageResizeOption = 0);

  // Each key an integer, a boolean, an integer; missing or null gives the default.
  // RecordTypeError for another kind.
  static std::shared_ptr<MediaSettingsData> fromMap(const vessa::Map& map);
  // "imageExportMode", "stripMetadata", "imageResizeOption".
  vessa::Map toMap() const;
  // Replaces each field whose key the map holds; null is a wrong kind. Stops at the first
  // bad key with RecordTypeError, keeping the keys before it applied. Other keys ignored.
  void updateFromMap(const vessa::Map& map);

  MediaImageExportMode exportMode() const { return exportModeAt(imageExportMode); }
  MediaImageResizeOption resizeOption() const { return resizeOptionAt(imageResizeOption); }

  // "MediaSettingsData(imageExportMode: compatibleJpgOnly, stripMetadata: true,
  // imageResizeOption: original)", out-of-range positions shown as what they stand for.
  std::string toString() const override;

  int64_t imageExportMode;
  bool stripMetadata;  // EXIF and the like
  int64_t imageResizeOption;
};

class MediaSettingsDataAdapter : public RecordAdapter<MediaSettingsData> {
 public:
  static constexpr int kFieldCount = 3;
  MediaSettingsDataAdapter();

 protected:
  std::shared_ptr<MediaSettingsData> fromFields(const RecordFields& fields) const override;
  std::vector<RecordField> toFields(const MediaSettingsData& record) const override;
};

void registerMediaSettingsDataAdapter(vessa::TypeRegistryImpl& registry);
