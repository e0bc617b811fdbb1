/*
 * Gives the dynamic value its equality, hash, text form and insertion-ordered map, along with
 * big-integer parsing and the UTF-8 routines. Equality and hashing must change together, because a
 * map takes two keys for one when they are equal and hash alike. Map entries live in one vector,
 * walked while the map is small; past kUnindexed entries a hash index holds their positions and
 * has to follow each change to the vector. Nested collections are compared, hashed and printed by
 * recursion through the same functions.
 */
#include "vessa/value.h"

#include <cxxabi.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "vessa/errors.h"

namespace vessa {

namespace {

size_t combine(size_t seed, size_t h) { return seed ^ (h + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2)); }

// Treats NaN as equal to NaN, so a real value holding one equals its own copy and can be found as
// a map key.
bool sameReal(double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); }

std::string realText(double d) {
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d > 0 ? "Infinity" : "-Infinity";
  // Whole numbers below 1e15 keep one decimal, so the real 3 prints as 3.0 and can be told from an
  // integer.
  if (d == std::floor(d) && std::fabs(d) < 1e15) {
    std::ostringstream o;
    o.precision(1);
    o << std::fixed << d;
    return o.str();
  }
  std::ostringstream o;
  o.precision(17);
  o << d;
  return o.str();
}

template <typename C, typename F>
std::string joined(const C& items, const char* open, const char* close, F each) {
  std::string out = open;
  bool first = true;
  for (const auto& i : items) {
    if (!first) out += ", ";
    first = false;
    out += each(i);
  }
  return out + close;
}

std::string nested(const Value& v) {
  if (v.isText()) return "\"" + v.asText() + "\"";
  return v.toString();
}

// The UTF-16 code unit that stands first for a code point; supplementary code points start
// with a high surrogate (0xD800..0xDBFF), which sorts below 0xE000..0xFFFF.
uint32_t firstUnit(uint32_t cp) { return cp < 0x10000 ? cp : 0xD800 + ((cp - 0x10000) >> 10); }
// Meant for code points from 0x10000 up. U+1F600 leaves 0xF600 after the subtraction, giving
// 0xD83D as first unit and 0xDE00 as second.
uint32_t secondUnit(uint32_t cp) { return 0xDC00 + ((cp - 0x10000) & 0x3FF); }

}  // namespace

std::string demangledName(const std::type_info& type) {
  int status = 0;
  // The demangler allocates its result with malloc, so it is copied into name and then freed. When
  // demangling fails, the raw type name is used.
  char* d = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
  std::string name = (status == 0 && d) ? d : type.name();
  std::free(d);
  auto colon = name.rfind("::");
  return colon == std::string::npos ? name : name.substr(colon + 2);
}

std::string Object::typeName() const { return demangledName(typeid(*this)); }
// Hashes the address, in step with equals comparing identity. A class that overrides equals has to
// override this too, or its equal objects can count as separate keys.
size_t Object::hash() const { return std::hash<const void*>()(this); }
std::string Object::toString() const { return "Instance of '" + typeName() + "'"; }

BigInt::BigInt(int64_t v) : text_(std::to_string(v)) {}

// Reduces the text to one canonical form, so equality and hashing can work on the characters: +007
// becomes 7 and -000 becomes 0.
BigInt BigInt::parse(std::string_view text) {
  size_t i = 0;
  bool neg = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) {
    neg = text[i] == '-';
    ++i;
  }
  if (i == text.size()) throw FormatError("Could not parse BigInt: \"" + std::string(text) + "\"");
  for (size_t k = i; k < text.size(); ++k)
    if (text[k] < '0' || text[k] > '9')
      throw FormatError("Could not parse BigInt: \"" + std::string(text) + "\"");
  while (i + 1 < text.size() && text[i] == '0') ++i;
  BigInt b;
  std::string digits(text.substr(i));
  b.text_ = (neg && digits != "0") ? "-" + digits : digits;
  return b;
}

size_t RealHash::operator()(double d) const {
  if (d == 0) d = 0;  // -0.0 and 0.0 are equal, so they hash alike
  // NaNs with different bit patterns are equal to sameReal, so they need one common hash.
  if (std::isnan(d)) return 0x7ff8;
  uint64_t bits;
  std::memcpy(&bits, &d, sizeof bits);
  return std::hash<uint64_t>()(bits);
}

Map::Map(std::initializer_list<Entry> entries) {
  for (const auto& e : entries) set(e.first, e.second);
}

std::optional<size_t> Map::position(const Value& key) const {
  if (entries_.size() <= kUnindexed) {
    // Equal keys that hash apart are two keys, as they are in the index.
    std::optional<size_t> h;
    const std::string* text = key.getIf<std::string>();
    for (size_t i = 0; i < entries_.size(); ++i) {
      const Value& k = entries_[i].first;
      if (k.kind() != key.kind()) continue;
      if (text ? k.asText() != *text : !(k == key)) continue;
      // The hash of the searched key is computed once, at the first equal candidate; a walk that
      // meets none does no hashing.
      if (!h) h = ValueHash()(key);
      if (ValueHash()(entries_[i].first) == *h) return i;
    }
    return std::nullopt;
  }
  return index_.find(ValueHash()(key), [&](size_t i) { return entries_[i].first == key; });
}

Value& Map::operator[](const Value& key) { return (*this)[Value(key)]; }

// A missing key is added with a null value. The reference lasts until the entries move, which
// adding or erasing another key can cause.
Value& Map::operator[](Value&& key) {
  if (auto p = position(key)) return entries_[*p].second;
  appendNew(std::move(key), Value());
  return entries_.back().second;
}

void Map::appendNew(Value key, Value value) {
  entries_.emplace_back(std::move(key), std::move(value));
  endAppend();
}

// Nothing is indexed up to eight entries, so the ninth builds the index for all nine; from the
// tenth on, just the new entry is added. Skipping this after an append past the limit would leave
// entries that lookups miss.
void Map::indexLast() {
  if (entries_.size() == kUnindexed + 1) {
    reindex();
  } else {
    index_.add(ValueHash()(entries_.back().first), entries_.size() - 1);
  }
}

// The entry is not indexed yet, as that happens in endAppend, so taking it out of the vector is
// enough.
Map::Entry Map::cancelAppend() {
  Entry entry = std::move(entries_.back());
  entries_.pop_back();
  return entry;
}

const Value* Map::find(const Value& key) const {
  auto p = position(key);
  return p ? &entries_[*p].second : nullptr;
}

Value* Map::find(const Value& key) {
  auto p = position(key);
  return p ? &entries_[*p].second : nullptr;
}

bool Map::contains(const Value& key) const { return position(key).has_value(); }

void Map::set(Value key, Value value) {
  if (auto p = position(key)) {
    entries_[*p].second = std::move(value);
    return;
  }
  appendNew(std::move(key), std::move(value));
}

bool Map::erase(const Value& key) {
  auto p = position(key);
  if (!p) return false;
  entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(*p));
  // Entries behind the erased one have moved down by one, so their indexed positions are stale.
  reindex();
  return true;
}

void Map::clear() {
  entries_.clear();
  index_.clear();
}

void Map::reindex() {
  index_.clear();
  // A map shrunk to eight entries goes back to being walked; growing to nine again rebuilds the
  // index in indexLast.
  if (entries_.size() <= kUnindexed) return;
  for (size_t i = 0; i < entries_.size(); ++i) index_.add(ValueHash()(entries_[i].first), i);
}

// With equal sizes and unique keys, finding each entry of a in b is enough; order does not count.
bool operator==(const Map& a, const Map& b) {
  if (a.size() != b.size()) return false;
  for (const auto& [k, v] : a.entries_) {
    const Value* other = b.find(k);
    if (!other || !(*other == v)) return false;
  }
  return true;
}

double Value::asNumber() const {
  if (isInt()) return static_cast<double>(asInt());
  return asReal();
}

// Values of different kinds are unequal, so 1 and 1.0 differ. Reals and real lists are handled
// apart because the variant's own comparison would make NaN unequal to itself.
bool operator==(const Value& a, const Value& b) {
  if (a.v_.index() != b.v_.index()) return false;
  switch (a.kind()) {
    case Value::Kind::Real:
      return sameReal(a.asReal(), b.asReal());
    case Value::Kind::RealList: {
      const auto& x = a.as<RealList>();
      const auto& y = b.as<RealList>();
      if (x.size() != y.size()) return false;
      for (size_t i = 0; i < x.size(); ++i)
        if (!sameReal(x[i], y[i])) return false;
      return true;
    }
    case Value::Kind::Object: {
      const auto& x = a.asObject();
      const auto& y = b.asObject();
      if (!x || !y) return x == y;
      return x->equals(*y);
    }
    default:
      return a.v_ == b.v_;
  }
}

// The kind's index goes in first, so a Duration and a DateTimeWithoutTZ with the same micros start
// from different seeds. A change to what operator== calls equal needs a matching change here.
size_t ValueHash::operator()(const Value& v) const {
  size_t h = std::hash<size_t>()(v.v_.index());
  std::visit(
      [&](const auto& x) {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, std::monostate>) {
        } else if constexpr (std::is_same_v<T, double>) {
          h = combine(h, RealHash()(x));
        } else if constexpr (std::is_same_v<T, bool> || std::is_same_v<T, int64_t> ||
                             std::is_same_v<T, std::string>) {
          h = combine(h, std::hash<T>()(x));
        } else if constexpr (std::is_same_v<T, DateTime>) {
          h = combine(h, std::hash<int64_t>()(x.micros) ^ x.utc);
        } else if constexpr (std::is_same_v<T, DateTimeWithoutTZ> ||
                             std::is_same_v<T, Duration>) {
          h = combine(h, std::hash<int64_t>()(x.micros));
        } else if constexpr (std::is_same_v<T, BigInt>) {
          h = combine(h, std::hash<std::string>()(x.toString()));
        } else if constexpr (std::is_same_v<T, ObjectPtr>) {
          h = combine(h, x ? x->hash() : 0);
        } else if constexpr (std::is_same_v<T, Map>) {
          // Maps and sets compare without regard to order, so their hashes add up entries.
          size_t sum = 0;
          // Combining key and value before adding ties each value to its key; otherwise {a: 1, b:
          // 2} and {a: 2, b: 1} would get the same sum.
          for (const auto& [k, val] : x) sum += combine(ValueHash()(k), ValueHash()(val));
          h = combine(h, sum);
        } else if constexpr (std::is_same_v<T, Set>) {
          size_t sum = 0;
          for (const auto& e : x) sum += ValueHash()(e);
          h = combine(h, sum);
        } else if constexpr (std::is_same_v<T, RealSet>) {
          size_t sum = 0;
          for (double d : x) sum += RealHash()(d);
          h = combine(h, sum);
        } else if constexpr (std::is_same_v<T, IntSet> || std::is_same_v<T, TextSet>) {
          using E = std::decay_t<decltype(*x.begin())>;
          size_t sum = 0;
          for (const auto& e : x) sum += std::hash<E>()(e);
          h = combine(h, sum);
        } else if constexpr (std::is_same_v<T, RealList>) {
          for (double d : x) h = combine(h, RealHash()(d));
        } else if constexpr (std::is_same_v<T, List>) {
          for (const auto& e : x) h = combine(h, ValueHash()(e));
        } else if constexpr (std::is_same_v<T, BoolList>) {
          for (bool e : x) h = combine(h, e);
        } else {
          using E = typename T::value_type;
          for (const auto& e : x) h = combine(h, std::hash<E>()(e));
        }
      },
      v.v_);
  return h;
}

std::string Value::typeName() const {
  // Indexed by kind, so the order has to match Value::Kind, which in turn follows the variant's
  // alternatives.
  static const char* const names[] = {
      "Null",     "bool",    "int",     "double", "String",   "Uint8List",         "List<int>",
      "List<double>", "List<bool>", "List<String>", "List<dynamic>", "Set<int>", "Set<double>",
      "Set<String>", "Set<dynamic>", "Map<dynamic, dynamic>", "DateTime", "DateTimeWithoutTZ",
      "Duration", "BigInt", "Object"};
  // A null object pointer has kind Object but is named Null.
  if (isObject()) return asObject() ? asObject()->typeName() : "Null";
  return names[static_cast<size_t>(kind())];
}

std::string Value::toString() const {
  return std::visit(
      [&](const auto& x) -> std::string {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, std::monostate>) {
          return "null";
        } else if constexpr (std::is_same_v<T, bool>) {
          return x ? "true" : "false";
        } else if constexpr (std::is_same_v<T, int64_t>) {
          return std::to_string(x);
        } else if constexpr (std::is_same_v<T, double>) {
          return realText(x);
        } else if constexpr (std::is_same_v<T, std::string>) {
          return x;
        } else if constexpr (std::is_same_v<T, DateTime>) {
          return "DateTime(" + std::to_string(x.micros) + "us" + (x.utc ? ", UTC)" : ")");
        } else if constexpr (std::is_same_v<T, DateTimeWithoutTZ>) {
          return "DateTimeWithoutTZ(" + std::to_string(x.micros) + "us)";
        } else if constexpr (std::is_same_v<T, Duration>) {
          return "Duration(" + std::to_string(x.micros) + "us)";
        } else if constexpr (std::is_same_v<T, BigInt>) {
          return x.toString();
        } else if constexpr (std::is_same_v<T, ObjectPtr>) {
          return x ? x->toString() : "null";
        } else if constexpr (std::is_same_v<T, Map>) {
          return joined(x, "{", "}", [](const Map::Entry& e) {
            return nested(e.first) + ": " + nested(e.second);
          });
        } else if constexpr (std::is_same_v<T, List>) {
          return joined(x, "[", "]", nested);
        } else if constexpr (std::is_same_v<T, Set>) {
          return joined(x, "{", "}", nested);
        } else if constexpr (std::is_same_v<T, Bytes> || std::is_same_v<T, IntList> ||
                             std::is_same_v<T, IntSet>) {
          constexpr bool isSet = std::is_same_v<T, IntSet>;
          return joined(x, isSet ? "{" : "[", isSet ? "}" : "]",
                        [](auto e) { return std::to_string(static_cast<int64_t>(e)); });
        } else if constexpr (std::is_same_v<T, RealList> || std::is_same_v<T, RealSet>) {
          constexpr bool isSet = std::is_same_v<T, RealSet>;
          return joined(x, isSet ? "{" : "[", isSet ? "}" : "]", realText);
        } else if constexpr (std::is_same_v<T, BoolList>) {
          return joined(x, "[", "]", [](bool e) { return std::string(e ? "true" : "false"); });
        } else {
          // TextList and TextSet are the types left for this branch.
          constexpr bool isSet = std::is_same_v<T, TextSet>;
          return joined(x, isSet ? "{" : "[", isSet ? "}" : "]",
                        [](const std::string& e) { return "\"" + e + "\""; });
        }
      },
      v_);
}

// The caller makes sure that i lies inside s. The first byte gives the length, the top bits and
// the smallest code point allowed for that length; each further byte adds six bits. For E2 82 AC,
// cp goes from 2 to 0x82 and then 0x20AC. On failure cp may hold a partial result.
bool decodeUtf8(std::string_view s, size_t& i, uint32_t& cp) {
  auto b0 = static_cast<uint8_t>(s[i]);
  size_t n;
  uint32_t min;
  if (b0 < 0x80) {
    cp = b0;
    ++i;
    return true;
  } else if ((b0 & 0xE0) == 0xC0) {
    n = 2, cp = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    n = 3, cp = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    n = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    return false;
  }
  if (i + n > s.size()) return false;
  for (size_t k = 1; k < n; ++k) {
    auto b = static_cast<uint8_t>(s[i + k]);
    if ((b & 0xC0) != 0x80) return false;
    cp = (cp << 6) | (b & 0x3F);
  }
  // The minimum rejects overlong forms: C0 80 decodes to 0, below 0x80. Since i moves after this
  // test, a refused sequence leaves it in place.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
  i += n;
  return true;
}

// Inverse of decodeUtf8: 0x20AC becomes E2 82 AC. The code point is taken as given, so keeping out
// surrogates and values past 0x10FFFF is up to the caller.
void appendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

bool isValidUtf8(std::string_view s) {
  size_t i = 0;
  uint32_t cp;
  while (i < s.size()) {
    // Runs of ASCII, the usual text, eight bytes at a time.
    uint64_t eight;
    // The mask tests the top bit of eight bytes at once; memcpy allows the load at any alignment.
    while (s.size() - i >= 8 &&
           (std::memcpy(&eight, s.data() + i, 8), !(eight & 0x8080808080808080ULL)))
      i += 8;
    if (i == s.size()) break;
    if (static_cast<uint8_t>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    if (!decodeUtf8(s, i, cp)) return false;
  }
  return true;
}

// Differs from byte order where supplementary code points occur: U+1F600 sorts before U+FF01
// because its first unit, 0xD83D, is the smaller one.
int compareUtf16(std::string_view a, std::string_view b) {
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    size_t i0 = i, j0 = j;
    uint32_t ca, cb;
    bool okA = decodeUtf8(a, i, ca), okB = decodeUtf8(b, j, cb);
    if (!okA || !okB) {
      // One side may have decoded and moved on, so the comparison goes back to the saved starts.
      int c = a.substr(i0).compare(b.substr(j0));
      return c < 0 ? -1 : (c > 0 ? 1 : 0);
    }
    if (ca == cb) continue;
    uint32_t ua = firstUnit(ca), ub = firstUnit(cb);
    if (ua == ub) {  // both supplementary with the same high surrogate
      ua = secondUnit(ca);
      ub = secondUnit(cb);
    }
    return ua < ub ? -1 : 1;
  }
  // One text is a prefix of the other here, and the shorter sorts first.
  if (i < a.size()) return 1;
  if (j < b.size()) return -1;
  return 0;
}

}  // namespace vessa
