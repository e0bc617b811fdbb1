/*
 * Looks up keys in a borrowed map, treating a null value like a missing key, and builds
 * millisecond dates on that lookup.
 */
#include "core/data/records/record_map.h"

#include "core/data/records/record_time.h"

RecordMap::RecordMap(const vessa::Map& map, std::string record)
    : map_(map), record_(std::move(record)) {}

const vessa::Value* RecordMap::present(const char* key) const {
  const vessa::Value* v = map_.find(vessa::Value(key));
  return (v && !v->isNull()) ? v : nullptr;
}

std::optional<vessa::DateTime> RecordMap::optionalMillisDate(const char* key) const {
  std::optional<int64_t> millis = optional<int64_t>(key);
  if (!millis) return std::nullopt;
  // Out-of-range milliseconds throw RecordFormatError here, not RecordTypeError.
  return RecordTime::localFromMillis(*millis);
}
