// Map-form helpers of the relay, relay-pool and orchestrator records: on top of the common
// strict key readers, date-times as ISO 8601 text and byte fields that may have come
// through JSON as lists of integers. Error texts name the record and the key, never the
// value: these maps carry tokens and private keys.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/data/records/record_errors.h"
#include "core/data/records/record_map.h"
#include "vessa/value.h"

// A byte field of a map form: null gives none; a byte array is returned as it is; a list
// (the form bytes take after JSON) is copied element by element, each an integer reduced to
// its low 8 bits (RecordTypeError for an element that is not an integer); any other value
// fails with std::invalid_argument "Unsupported byte field type: " + the value's type name.
std::optional<vessa::Bytes> bytesFromMapValue(const vessa::Value& value);

class RelayMapForm : public RecordMap {
 public:
  // `record` names the record in errors, e.g. "RelayData". The map must outlive the reader.
  RelayMapForm(const vessa::Map& map, std::string record);

  // ISO 8601 text; none when missing or null; RecordFormatError when it does not parse.
  std::optional<vessa::DateTime> optionalDateTime(const char* key) const;
  vessa::DateTime requiredDateTime(const char* key) const;
  // By bytesFromMapValue; none when missing.
  std::optional<vessa::Bytes> optionalBytes(const char* key) const;

  // The ISO 8601 text of a date-time: date, "T", time with milliseconds, microseconds only
  // when not zero, "Z" for UTC (a local date-time carries no zone).
  static std::string isoText(const vessa::DateTime& t);
  static vessa::Value isoOrNull(const std::optional<vessa::DateTime>& t);
  // Parses ISO 8601 text: extended or basic date, optional time ("T" or a blank) with an
  // optional fraction and an optional zone ("Z" or an offset, both giving UTC); without a
  // zone the date-time is local. Out-of-range parts fail with RecordFormatError.
  static vessa::DateTime parseIso(std::string_view text);

 private:
  std::string record_;
};
