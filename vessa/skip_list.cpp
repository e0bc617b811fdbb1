/*
 * Reduces the three-way comparison of two keys to -1, 0 or 1.
 */
#include "vessa/skip_list.h"

namespace vessa {

int defaultKeyComparator(const Key& a, const Key& b) {
  auto c = a <=> b;
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

}  // namespace vessa
