// When a box rewrites its file: the strategy is asked after every write with the number of
// live keys and the number of frames in the file that no longer hold a live value.
#pragma once

#include <cstdint>
#include <functional>

namespace vessa {

using CompactionStrategy = std::function<bool(int64_t entries, int64_t deletedEntries)>;

// More than 60 obsolete frames that make up more than 15 % of the live entries. The quotient
// is taken in floating point, so an empty box with more than 60 obsolete frames compacts.
bool defaultCompactionStrategy(int64_t entries, int64_t deletedEntries);

}  // namespace vessa
