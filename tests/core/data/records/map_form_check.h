// Checks shared by the record tests: what a map form may hold.
#pragma once

#include "vessa/value.h"

namespace vornel_test {

// Map forms cross between workers by copying and are written as JSON, so they hold only
// maps with text keys, lists, integers, reals, booleans, texts and null.
inline bool isPortableMapValue(const vessa::Value& v) {
  switch (v.kind()) {
    case vessa::Value::Kind::Null:
    case vessa::Value::Kind::Bool:
    case vessa::Value::Kind::Int:
    case vessa::Value::Kind::Real:
    case vessa::Value::Kind::Text:
      return true;
    case vessa::Value::Kind::List:
      for (const auto& e : v.asList())
        if (!isPortableMapValue(e)) return false;
      return true;
    case vessa::Value::Kind::Map:
      for (const auto& [k, e] : v.asMap())
        if (!k.isText() || !isPortableMapValue(e)) return false;
      return true;
    default:
      return false;
  }
}

}  // namespace vornel_test
