// Date-times of the records: the current time, the millisecond form that map forms carry,
// and the readable form of debug texts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "vessa/value.h"

class RecordTime {
 public:
  // Largest magnitude of a date in milliseconds (100,000,000 days either side of the epoch).
  static constexpr int64_t kMaxMillis = 8'640'000'000'000'000LL;

  // The current local date-time, to the microsecond.
  static vessa::DateTime now();
  // A local date-time at that millisecond; RecordFormatError beyond +-kMaxMillis.
  static vessa::DateTime localFromMillis(int64_t millis);
  // Milliseconds since the epoch, rounded down.
  static int64_t toMillis(const vessa::DateTime& t);
  static vessa::Value millisOrNull(const std::optional<vessa::DateTime>& t);
  // "2025-03-04 09:15:02.731" in local time; UTC date-times as "2025-12-05 00:00:00.000Z".
  static std::string text(const vessa::DateTime& t);
  static std::string textOrNull(const std::optional<vessa::DateTime>& t);

  RecordTime() = delete;
};
