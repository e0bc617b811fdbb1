/*
 * Default rule for rewriting a box: 61 obsolete against 400 entries passes, 60 never.
 */
#include "vessa/compaction.h"

namespace vessa {

bool defaultCompactionStrategy(int64_t entries, int64_t deletedEntries) {
  return deletedEntries > 60 &&
         static_cast<double>(deletedEntries) / static_cast<double>(entries) > 0.15;
}

}  // namespace vessa
