// The ISO 8601 text of the probe and benchmark times: local time, no zone, microseconds
// ("2026-12-14T15:48:29.123456"), and its reading back.
#pragma once

#include <string>

#include "vessa/value.h"

class ProviderTimeText {
 public:
  static std::string iso(const vessa::DateTime& time);
  // Reads "yyyy-MM-ddTHH:mm:ss" with an optional fraction of 1 to 6 digits as local time, and
  // with a trailing "Z" as UTC. Anything else throws RecordFormatError.
  static vessa::DateTime parseIso(const std::string& text);

  ProviderTimeText() = delete;
};
