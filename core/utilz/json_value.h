// Dynamic values as JSON text and back: the one converter behind every JSON form of the
// background worker (share packages, message plaintext, attachment metadata).
//
// Writable values: null, bools, integers, finite reals, texts (well-formed UTF-8), lists (the
// typed lists and byte sequences as lists of numbers) and maps with text keys. Anything else
// throws JsonEncodeError. Reading gives integers for JSON numbers without fraction or exponent
// (reals beyond the 64-bit range), reals for the others.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

#include "vessa/value.h"

// A value that JSON cannot carry. The text names the kind, never the value.
class JsonEncodeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Bytes that are not UTF-8, not JSON, nested too deeply or not a JSON object at the top. The
// text gives a byte position at most, never the input (it may be a secret).
class JsonDecodeError : public std::runtime_error {
 public:
  enum class Reason { NotUtf8, NotJson, TooDeep, NotObject };
  JsonDecodeError(Reason reason, const std::string& what)
      : std::runtime_error(what), reason_(reason) {}
  Reason reason() const { return reason_; }

 private:
  Reason reason_;
};

namespace JsonValue {

// Compact JSON text of a map. Lists and maps nested deeper than maxDepth are refused.
std::string toText(const vessa::Map& map, int maxDepth);
// The same for any writable value (a list, a scalar).
std::string toText(const vessa::Value& value, int maxDepth);

// Strict UTF-8, then JSON with at most maxDepth nested objects and arrays (refused while
// parsing, before any value is built), then an object at the top.
vessa::Map parseObject(std::string_view text, int maxDepth);

}  // namespace JsonValue
