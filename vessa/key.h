// Box keys: integers (0 to 4,294,967,295 in the box files) or texts of at most 255 bytes of
// UTF-8. Every integer key sorts before every text key; texts sort by UTF-16 code units.
#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <variant>

#include "vessa/value.h"

namespace vessa {

class Key {
 public:
  static constexpr int64_t kMaxIntKey = 0xFFFFFFFFLL;
  static constexpr size_t kMaxTextKeyBytes = 255;

  Key() : k_(int64_t{0}) {}
  Key(int i) : k_(static_cast<int64_t>(i)) {}
  Key(unsigned i) : k_(static_cast<int64_t>(i)) {}
  Key(long i) : k_(static_cast<int64_t>(i)) {}
  Key(long long i) : k_(static_cast<int64_t>(i)) {}
  Key(unsigned long i) : k_(static_cast<int64_t>(i)) {}
  Key(unsigned long long i) : k_(static_cast<int64_t>(i)) {}
  Key(std::string s) : k_(std::move(s)) {}
  Key(const char* s) : k_(std::string(s)) {}
  Key(std::string_view s) : k_(std::string(s)) {}

  bool isInt() const { return std::holds_alternative<int64_t>(k_); }
  bool isText() const { return !isInt(); }
  int64_t asInt() const { return std::get<int64_t>(k_); }
  const std::string& asText() const { return std::get<std::string>(k_); }

  // The key as a value (integer or text).
  Value toValue() const { return isInt() ? Value(asInt()) : Value(asText()); }
  // A key from an integer or text value; throws VessaError for any other value.
  static Key fromValue(const Value& v);

  // Throws VessaError when the key cannot be represented in a box file.
  void checkStorable() const;

  std::string toString() const { return isInt() ? std::to_string(asInt()) : asText(); }

  friend bool operator==(const Key&, const Key&) = default;
  friend std::strong_ordering operator<=>(const Key& a, const Key& b);

 private:
  std::variant<int64_t, std::string> k_;
};

struct KeyHash {
  size_t operator()(const Key& k) const {
    return k.isInt() ? std::hash<int64_t>()(k.asInt()) : std::hash<std::string>()(k.asText());
  }
};

}  // namespace vessa
