/*
 * Translates between invite audiences, their positions and their texts, using one table indexed by
 * position.
 */
#include "core/data/records/share_type.h"

#include <array>

#include "core/data/records/record_types.h"

namespace {

struct ShareTypeText {
  const char* name;
  const char* label;
};

// The rows must stand in the order of the enum positions. A new value needs a row here and a
// larger kShareTypeCount.
constexpr std::array<ShareTypeText, kShareTypeCount> kShareTypeTexts{{
    {"dummy", "Unknown"},
    {"singlePerson", "Single Person"},
    {"groupOfPeople", "Group of People"},
}};

// The range check comes before the lookup, so the index stays inside the table: a value cast from
// 7 has no position, becomes dummy and gives row 0, "Unknown".
const ShareTypeText& textOf(ShareType type) {
  return kShareTypeTexts[static_cast<size_t>(
      shareTypeAt(static_cast<int64_t>(type)).value_or(ShareType::dummy))];
}

}  // namespace

std::optional<ShareType> shareTypeAt(int64_t index) {
  if (index < 0 || index >= kShareTypeCount) return std::nullopt;
  return static_cast<ShareType>(index);
}

std::string shareTypeLabel(ShareType type) { return textOf(type).label; }

std::string shareTypeToString(ShareType type) {
  return std::string("ShareType.") + textOf(type).name;
}

ShareTypeAdapter::ShareTypeAdapter()
    : RecordEnumAdapter(typeIdOf(RecordType::ShareType), kShareTypeCount) {}

void registerShareTypeAdapter(vessa::TypeRegistryImpl& registry) {
  registry.registerAdapter<RecordEnum<ShareType>>(std::make_shared<ShareTypeAdapter>());
}
