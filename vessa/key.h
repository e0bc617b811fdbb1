// Box keys: integers (0 to 4,294,967,295 in the box files) or texts of at most 255 bytes of
// UTF-8. Every integer key sorts before every text key; texts sort by UTF-16 code units.
#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "vessa/value.h"

namespace vessa {

class Key {
 public:
  static constexpr int64_t kMaxIntKey = 0xFFFFFFFFLL;
  static constexpr size_t kMaxTextKeyBytes = 255;

  Key() = default;
  Key(int i) : int_(i) {}
  Key(unsigned i) : int_(i) {}
  Key(long i) : int_(i) {}
  Key(long long i) : int_(i) {}
  Key(unsigned long i) : int_(static_cast<int64_t>(i)) {}
  Key(unsigned long long i) : int_(static_cast<int64_t>(i)) {}
  Key(std::string s) : text_(new std::string(std::move(s))) {}
  Key(const char* s) : text_(new std::string(s)) {}
  Key(std::string_view s) : text_(new std::string(s)) {}

  Key(const Key& o) : int_(o.int_), text_(o.text_ ? copyText(*o.text_) : nullptr) {}
  Key(Key&& o) noexcept : int_(o.int_), text_(std::exchange(o.text_, nullptr)) {}
  Key& operator=(const Key& o) {
    if (this != &o) *this = Key(o);
    return *this;
  }
  Key& operator=(Key&& o) noexcept {
    std::swap(int_, o.int_);
    std::swap(text_, o.text_);
    return *this;
  }
  ~Key() { delete text_; }

  bool isInt() const { return text_ == nullptr; }
  bool isText() const { return !isInt(); }
  int64_t asInt() const { return int_; }
  const std::string& asText() const { return *text_; }

  // The key as a value (integer or text).
  Value toValue() const { return isInt() ? Value(asInt()) : Value(asText()); }
  // A key from an integer or text value; throws VessaError for any other value.
  static Key fromValue(const Value& v);

  // Throws VessaError when the key cannot be represented in a box file.
  void checkStorable() const;

  std::string toString() const { return isInt() ? std::to_string(asInt()) : asText(); }

  friend bool operator==(const Key& a, const Key& b) {
    if (a.isInt() != b.isInt()) return false;
    return a.isInt() ? a.int_ == b.int_ : *a.text_ == *b.text_;
  }
  friend std::strong_ordering operator<=>(const Key& a, const Key& b);

 private:
  // Sixteen bytes, as a box's index holds one per key: an integer key in place, a text key's
  // text in a block of its own (null for an integer key).
  int64_t int_ = 0;
  std::string* text_ = nullptr;

  // Out of line, so that copying an integer key stays a few instructions wherever it is made.
  static std::string* copyText(const std::string& text);
};

struct KeyHash {
  size_t operator()(const Key& k) const {
    return k.isInt() ? std::hash<int64_t>()(k.asInt()) : std::hash<std::string>()(k.asText());
  }
};

}  // namespace vessa
