// The orders a channel list can be shown in. The user settings store the position as the
// default order, so the order of the values is fixed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

enum class SortOption : int {
  smart,
  tags,
  starred,
  online,
  unread,
  relayPool,
  alphabetical,
  alphabeticalRev,
  dateAdded,
  dateAddedRev,
};

inline constexpr int kSortOptionCount = 10;

std::string_view sortOptionName(SortOption option);
// "SortOption.smart".
std::string sortOptionToString(SortOption option);
// The value at a stored position; none for a position that names no value.
std::optional<SortOption> sortOptionAt(int64_t position);
