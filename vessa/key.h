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
  Key(int i) : bits_(fromInt(i)) {}
  Key(unsigned i) : bits_(fromInt(i)) {}
  Key(long i) : bits_(fromInt(i)) {}
  Key(long long i) : bits_(fromInt(i)) {}
  Key(unsigned long i) : bits_(fromInt(static_cast<int64_t>(i))) {}
  Key(unsigned long long i) : bits_(fromInt(static_cast<int64_t>(i))) {}
  Key(std::string s) : bits_(reinterpret_cast<uintptr_t>(new std::string(std::move(s)))) {}
  Key(const char* s) : bits_(reinterpret_cast<uintptr_t>(new std::string(s))) {}
  Key(std::string_view s) : bits_(reinterpret_cast<uintptr_t>(new std::string(s))) {}

  Key(const Key& o) : bits_(o.inPlace() ? o.bits_ : copyBlock(o.bits_)) {}
  Key(Key&& o) noexcept : bits_(std::exchange(o.bits_, kZero)) {}
  Key& operator=(const Key& o) {
    if (this != &o) *this = Key(o);
    return *this;
  }
  Key& operator=(Key&& o) noexcept {
    std::swap(bits_, o.bits_);
    return *this;
  }
  ~Key() {
    if (!inPlace()) freeBlock(bits_);
  }

  bool isInt() const { return (bits_ & kTagBits) != 0; }
  bool isText() const { return !isInt(); }
  int64_t asInt() const {
    if (inPlace()) return static_cast<int64_t>(bits_) >> 1;
    return *reinterpret_cast<const int64_t*>(bits_ & ~kTagBits);
  }
  const std::string& asText() const { return *reinterpret_cast<const std::string*>(bits_); }

  // The key as a value (integer or text).
  Value toValue() const { return isInt() ? Value(asInt()) : Value(asText()); }
  // A key from an integer or text value; throws VessaError for any other value.
  static Key fromValue(const Value& v);

  // Throws VessaError when the key cannot be represented in a box file.
  void checkStorable() const;

  std::string toString() const { return isInt() ? std::to_string(asInt()) : asText(); }

  friend bool operator==(const Key& a, const Key& b) {
    // An integer that fits in place is always held in place, so equal bits are equal keys.
    if (a.bits_ == b.bits_) return true;
    if (a.isInt() != b.isInt()) return false;
    return a.isInt() ? a.asInt() == b.asInt() : a.asText() == b.asText();
  }
  friend std::strong_ordering operator<=>(const Key& a, const Key& b);

 private:
  // Eight bytes, as a box's index holds one per key. An integer within 63 bits (every key a
  // box file can hold) stands in place, shifted left by one with the low bit set; any other key
  // is the address of a block of its own: a text (low bits 00) or, rarely, an integer beyond 63
  // bits (low bits 10).
  static constexpr uintptr_t kInPlace = 1;
  static constexpr uintptr_t kWideInt = 2;
  static constexpr uintptr_t kTagBits = kInPlace | kWideInt;
  static constexpr int64_t kInPlaceMin = -(int64_t{1} << 62);
  static constexpr int64_t kInPlaceMax = (int64_t{1} << 62) - 1;
  static constexpr uintptr_t kZero = kInPlace;  // the integer 0

  static uintptr_t fromInt(int64_t i) {
    if (i >= kInPlaceMin && i <= kInPlaceMax) [[likely]]
      return (static_cast<uintptr_t>(i) << 1) | kInPlace;
    return wideInt(i);
  }
  bool inPlace() const { return (bits_ & kInPlace) != 0; }
  // Out of line, so that making, copying and dropping an integer key stays a few instructions
  // wherever it is done.
  static uintptr_t wideInt(int64_t i);
  static uintptr_t copyBlock(uintptr_t bits);
  static void freeBlock(uintptr_t bits);

  uintptr_t bits_ = kZero;
};

static_assert(sizeof(Key) == 8, "a key is one word in every index node");

struct KeyHash {
  size_t operator()(const Key& k) const {
    return k.isInt() ? std::hash<int64_t>()(k.asInt()) : std::hash<std::string>()(k.asText());
  }
};

}  // namespace vessa
