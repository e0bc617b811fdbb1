// Reading the text-keyed map forms of the people, settings and channel records.
//
// Integers are kept apart from reals (a real where an integer belongs is a wrong kind).
// A wrong kind fails with RecordTypeError and a missing required key likewise; the error
// names the record and the key and the kinds involved, never the value: these maps carry
// channel uuids and invite codes.
#pragma once

#include <optional>
#include <string>

#include "core/data/records/record_errors.h"
#include "core/utilz/value_cast.h"
#include "vessa/value.h"

class RecordMap {
 public:
  // `record` names the record in errors, e.g. "ChannelData". The map must outlive the reader.
  RecordMap(const vessa::Map& map, std::string record);

  // Whether the map holds the key, with a null value too.
  bool has(const char* key) const { return map_.find(vessa::Value(key)) != nullptr; }
  // The value under the key when it is there and not null.
  const vessa::Value* present(const char* key) const;

  template <typename T>
  T required(const char* key) const {
    const vessa::Value* v = present(key);
    if (!v) throw RecordTypeError(record_ + ": required key \"" + key + "\" is missing");
    return as<T>(key, *v);
  }

  // The default when the key is missing or null.
  template <typename T>
  T valueOr(const char* key, T def) const {
    const vessa::Value* v = present(key);
    return v ? as<T>(key, *v) : def;
  }

  // None when the key is missing or null.
  template <typename T>
  std::optional<T> optional(const char* key) const {
    const vessa::Value* v = present(key);
    if (!v) return std::nullopt;
    return as<T>(key, *v);
  }

  // The value of a key that the map holds (check `has` first), null being a wrong kind
  // unless T is optional. For partial updates, where a key that is there must be valid.
  template <typename T>
  T given(const char* key) const {
    const vessa::Value* v = map_.find(vessa::Value(key));
    static const vessa::Value null;
    return as<T>(key, v ? *v : null);
  }

  // Milliseconds since the epoch as a local date-time; none when missing or null.
  std::optional<vessa::DateTime> optionalMillisDate(const char* key) const;

  template <typename T>
  T as(const char* key, const vessa::Value& v) const {
    try {
      return valueAs<T>(v, NumberRule::exact);
    } catch (const ValueCastError& e) {
      throw RecordTypeError(record_ + ": key \"" + key + "\": " + e.what());
    }
  }

 private:
  const vessa::Map& map_;
  std::string record_;
};
