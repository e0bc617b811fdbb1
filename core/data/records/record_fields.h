// The stored form of a record body, shared by every record adapter.
//
// Body: one byte N (the number of fields the record type writes, a constant of the type),
// then N times one byte field index and the field's value in the engine's value encoding.
// Fields go in ascending index order, every field every time (absent optional fields as
// null). A nested record is a value of its own: its stored type id, then its body.
//
// Reading collects the pairs (a repeated index keeps the later value, unknown indices are
// ignored by simply never being asked for), then each field is taken as its adapter asks:
// required, with a default, or optional. A body that ends early fails with the
// engine's "Not enough bytes available.".
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/data/records/record_errors.h"
#include "core/utilz/value_cast.h"
#include "vessa/binary_io.h"

struct RecordField {
  int index;
  vessa::Value value;
};

class RecordFields {
 public:
  // Reads the body at the reader's position. `recordName` names the record in errors.
  static RecordFields read(vessa::BinaryReader& reader, std::string recordName);
  // Writes a body. Indices must be 0 to 255 and strictly ascending; anything else is a bug
  // in the adapter and throws QexWtfException before a byte is written.
  static void write(vessa::BinaryWriter& writer, const std::vector<RecordField>& fields);

  RecordFields(std::string recordName, std::map<int, vessa::Value> fields);

  bool contains(int index) const { return fields_.count(index) != 0; }
  // The stored value, or none when the index is missing.
  const vessa::Value* find(int index) const;
  const std::map<int, vessa::Value>& all() const { return fields_; }

  // Must be present, not null and of its kind; RecordTypeError otherwise.
  template <typename T>
  T required(int index) const {
    const vessa::Value* v = find(index);
    if (!v || v->isNull()) throw missing(index);
    return take<T>(index, *v);
  }

  // The default when the index is missing or its value is null; RecordTypeError when the
  // value is of another kind.
  template <typename T>
  T valueOr(int index, T def) const {
    const vessa::Value* v = find(index);
    if (!v || v->isNull()) return def;
    return take<T>(index, *v);
  }

  // None when the index is missing or its value is null.
  template <typename T>
  std::optional<T> optional(int index) const {
    const vessa::Value* v = find(index);
    if (!v || v->isNull()) return std::nullopt;
    return take<T>(index, *v);
  }

 private:
  // Integer fields accept any stored number and take its integer part.
  template <typename T>
  T take(int index, const vessa::Value& v) const {
    try {
      return valueAs<T>(v, NumberRule::integerPart);
    } catch (const ValueCastError& e) {
      throw mistyped(index, e);
    }
  }
  RecordTypeError missing(int index) const;
  RecordTypeError mistyped(int index, const ValueCastError& e) const;

  std::string recordName_;
  std::map<int, vessa::Value> fields_;
};
