/*
 * Maps a channel order to its name, and a stored position back to an order, none when out of
 * range.
 */
#include "app/bloc/sort_option.h"

#include <array>
#include <cstdint>

namespace {

// Looked up by enum value, so each name's place must match its enumerator's: 4 is "unread".
constexpr std::array<std::string_view, kSortOptionCount> kSortOptionNames = {
    "smart",     "tags",         "starred",         "online",    "unread",
    "relayPool", "alphabetical", "alphabeticalRev", "dateAdded", "dateAddedRev"};

}  // namespace

std::string_view sortOptionName(SortOption option) {
  return kSortOptionNames[static_cast<size_t>(option)];
}

std::string sortOptionToString(SortOption option) {
  return "SortOption." + std::string(sortOptionName(option));
}

std::optional<SortOption> sortOptionAt(int64_t position) {
  if (position < 0 || position >= kSortOptionCount) return std::nullopt;
  return static_cast<SortOption>(position);
}
