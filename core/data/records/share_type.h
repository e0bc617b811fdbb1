// Whom a channel invite is meant for. Stored as one byte, its position; a byte that names no
// value reads as `dummy`. The map form is the position as well.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/data/records/record_adapter.h"

enum class ShareType { dummy = 0, singlePerson = 1, groupOfPeople = 2 };

inline constexpr int kShareTypeCount = 3;

// The value at a position, none outside 0 to 2.
std::optional<ShareType> shareTypeAt(int64_t index);
// "Single Person", "Group of People"; "Unknown" for anything else.
std::string shareTypeLabel(ShareType type);
// "ShareType." + the value's name.
std::string shareTypeToString(ShareType type);

class ShareTypeAdapter : public RecordEnumAdapter<ShareType> {
 public:
  ShareTypeAdapter();
};

void registerShareTypeAdapter(vessa::TypeRegistryImpl& registry);
