// The one dynamic value type of Vornel.
//
// A `Value` is what boxes store, what records turn into with `toMap`, what crosses between
// workers and what JSON texts are read into. It keeps integers apart from reals, holds the
// typed lists of the frame format, insertion-ordered sets and maps whose keys are values,
// date-times, durations, big integers and stored objects (shared pointers).
//
// Values have copy semantics: copying a value copies every nested list, set and map. Stored
// objects are the one exception: they are shared, as objects of one worker are.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeinfo>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

namespace vessa {

class Value;
struct ValueHash {
  size_t operator()(const Value& v) const;
};

// Readable name of a C++ type, without its namespaces.
std::string demangledName(const std::type_info& type);

// Base of everything a value can hold by pointer: stored records, enumeration values and
// object lists. Adapters find their values by the dynamic type of these objects.
class Object {
 public:
  virtual ~Object() = default;
  // Name used in messages ("Cannot write, unknown type: <name>").
  virtual std::string typeName() const;
  // Enumeration values are marked as such by the inspector encoding.
  virtual bool isEnum() const { return false; }
  // Value equality; objects are compared by identity unless they say otherwise.
  virtual bool equals(const Object& other) const { return this == &other; }
  virtual size_t hash() const;
  virtual std::string toString() const;
};
using ObjectPtr = std::shared_ptr<Object>;

// A date-time: microseconds since the epoch, and whether it is meant as UTC or local time.
struct DateTime {
  int64_t micros = 0;
  bool utc = false;
  friend bool operator==(const DateTime&, const DateTime&) = default;
};

// A date-time that carries no UTC flag (always read back as local time).
struct DateTimeWithoutTZ {
  int64_t micros = 0;
  friend bool operator==(const DateTimeWithoutTZ&, const DateTimeWithoutTZ&) = default;
};

struct Duration {
  int64_t micros = 0;
  friend bool operator==(const Duration&, const Duration&) = default;
};

// An arbitrary-precision integer, kept as its canonical decimal text ("-123", "0").
class BigInt {
 public:
  BigInt() = default;
  explicit BigInt(int64_t v);
  // Parses an optional sign and decimal digits; throws FormatError on anything else.
  static BigInt parse(std::string_view text);
  const std::string& toString() const { return text_; }
  friend bool operator==(const BigInt&, const BigInt&) = default;

 private:
  std::string text_ = "0";
};

using Bytes = std::vector<uint8_t>;

// Typed lists of the frame format. Distinct types so that a list of integers stays one.
struct IntList : std::vector<int64_t> {
  using std::vector<int64_t>::vector;
};
struct RealList : std::vector<double> {
  using std::vector<double>::vector;
};
struct BoolList : std::vector<bool> {
  using std::vector<bool>::vector;
};
struct TextList : std::vector<std::string> {
  using std::vector<std::string>::vector;
};
using List = std::vector<Value>;

// Positions of items by hash; the items themselves live once, in insertion order, so that
// nested values (a set of maps of sets...) are never copied twice.
class HashPositions {
 public:
  template <typename Eq>
  std::optional<size_t> find(size_t hash, Eq&& matches) const {
    auto [b, e] = index_.equal_range(hash);
    for (auto it = b; it != e; ++it)
      if (matches(it->second)) return it->second;
    return std::nullopt;
  }
  void add(size_t hash, size_t position) { index_.emplace(hash, position); }
  void clear() { index_.clear(); }

 private:
  std::unordered_multimap<size_t, size_t> index_;
};

// Insertion-ordered set of `T`. Lookups are hashed; erasing is linear.
template <typename T, typename H = std::hash<T>>
class OrderedSet {
 public:
  OrderedSet() = default;
  OrderedSet(std::initializer_list<T> items) {
    for (const auto& i : items) insert(i);
  }
  bool insert(T v) {
    size_t h = H()(v);
    if (position(v, h)) return false;
    index_.add(h, items_.size());
    items_.push_back(std::move(v));
    return true;
  }
  bool contains(const T& v) const { return position(v, H()(v)).has_value(); }
  bool erase(const T& v) {
    auto p = position(v, H()(v));
    if (!p) return false;
    items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(*p));
    index_.clear();
    for (size_t i = 0; i < items_.size(); ++i) index_.add(H()(items_[i]), i);
    return true;
  }
  size_t size() const { return items_.size(); }
  bool empty() const { return items_.empty(); }
  auto begin() const { return items_.begin(); }
  auto end() const { return items_.end(); }
  const std::vector<T>& items() const { return items_; }
  friend bool operator==(const OrderedSet& a, const OrderedSet& b) {
    if (a.size() != b.size()) return false;
    for (const auto& v : a.items_)
      if (!b.contains(v)) return false;
    return true;
  }

 private:
  std::optional<size_t> position(const T& v, size_t h) const {
    return index_.find(h, [&](size_t i) { return items_[i] == v; });
  }
  std::vector<T> items_;
  HashPositions index_;
};

// Reals are hashed by bit pattern so that sets of reals behave as sets of their values.
struct RealHash {
  size_t operator()(double d) const;
};

using IntSet = OrderedSet<int64_t>;
using RealSet = OrderedSet<double, RealHash>;
using TextSet = OrderedSet<std::string>;
using Set = OrderedSet<Value, ValueHash>;

// Insertion-ordered map with value keys. Setting an existing key keeps its position. A small
// map (the usual record) finds its keys by walking its entries; a larger one keeps an index
// of their hashes. Either way two keys are one when they are equal and hash alike.
class Map {
 public:
  // Entries up to which a map keeps no hash index.
  static constexpr size_t kUnindexed = 8;

  using Entry = std::pair<Value, Value>;
  Map() = default;
  Map(std::initializer_list<Entry> entries);

  Value& operator[](const Value& key);
  Value& operator[](Value&& key);
  const Value* find(const Value& key) const;
  Value* find(const Value& key);
  bool contains(const Value& key) const;
  void set(Value key, Value value);
  bool erase(const Value& key);
  size_t size() const;
  bool empty() const;
  void clear();
  void reserve(size_t n);
  // Adds an entry whose key the caller knows is not there yet (a decoder that has compared
  // its keys), without searching for it.
  void appendNew(Value key, Value value);
  // For a decoder that builds an entry in place: `beginAppend` adds an empty entry at the end,
  // which the caller fills; then either `endAppend` (its key is known not to be there yet) or
  // `cancelAppend`, which takes the entry out again and answers it. Nothing else may touch the
  // map in between.
  Entry& beginAppend();
  void endAppend();
  Entry cancelAppend();
  std::vector<Entry>::const_iterator begin() const;
  std::vector<Entry>::const_iterator end() const;
  const std::vector<Entry>& entries() const { return entries_; }
  friend bool operator==(const Map& a, const Map& b);

 private:
  void reindex();
  // Indexes the last entry (the map has grown past kUnindexed).
  void indexLast();
  std::optional<size_t> position(const Value& key) const;
  std::vector<Entry> entries_;
  HashPositions index_;
};

class Value {
 public:
  enum class Kind {
    Null,
    Bool,
    Int,
    Real,
    Text,
    Bytes,
    IntList,
    RealList,
    BoolList,
    TextList,
    List,
    IntSet,
    RealSet,
    TextSet,
    Set,
    Map,
    DateTime,
    DateTimeWithoutTZ,
    Duration,
    BigInt,
    Object,
  };

  Value() = default;
  Value(std::nullptr_t) {}
  Value(bool b) : v_(b) {}
  Value(int i) : v_(static_cast<int64_t>(i)) {}
  Value(unsigned i) : v_(static_cast<int64_t>(i)) {}
  Value(long i) : v_(static_cast<int64_t>(i)) {}
  Value(long long i) : v_(static_cast<int64_t>(i)) {}
  Value(unsigned long i) : v_(static_cast<int64_t>(i)) {}
  Value(unsigned long long i) : v_(static_cast<int64_t>(i)) {}
  Value(double d) : v_(d) {}
  Value(const char* s) : v_(std::string(s)) {}
  Value(std::string s) : v_(std::move(s)) {}
  Value(std::string_view s) : v_(std::string(s)) {}
  Value(Bytes b) : v_(std::move(b)) {}
  Value(IntList l) : v_(std::move(l)) {}
  Value(RealList l) : v_(std::move(l)) {}
  Value(BoolList l) : v_(std::move(l)) {}
  Value(TextList l) : v_(std::move(l)) {}
  Value(List l) : v_(std::move(l)) {}
  Value(IntSet s) : v_(std::move(s)) {}
  Value(RealSet s) : v_(std::move(s)) {}
  Value(TextSet s) : v_(std::move(s)) {}
  Value(Set s) : v_(std::move(s)) {}
  Value(Map m) : v_(std::move(m)) {}
  Value(DateTime d) : v_(d) {}
  Value(DateTimeWithoutTZ d) : v_(d) {}
  Value(Duration d) : v_(d) {}
  Value(BigInt b) : v_(std::move(b)) {}
  Value(ObjectPtr o) : v_(std::move(o)) {}
  template <typename T, typename = std::enable_if_t<std::is_base_of_v<Object, T>>>
  Value(std::shared_ptr<T> o) : v_(ObjectPtr(std::move(o))) {}

  Kind kind() const { return static_cast<Kind>(v_.index()); }
  bool isNull() const { return kind() == Kind::Null; }
  bool isBool() const { return kind() == Kind::Bool; }
  bool isInt() const { return kind() == Kind::Int; }
  bool isReal() const { return kind() == Kind::Real; }
  bool isNumber() const { return isInt() || isReal(); }
  bool isText() const { return kind() == Kind::Text; }
  bool isMap() const { return kind() == Kind::Map; }
  bool isList() const { return kind() == Kind::List; }
  bool isObject() const { return kind() == Kind::Object; }

  template <typename T>
  bool is() const {
    return std::holds_alternative<T>(v_);
  }
  // Access to the held alternative; throws std::bad_variant_access on a kind mismatch.
  template <typename T>
  const T& as() const {
    return std::get<T>(v_);
  }
  template <typename T>
  T& as() {
    return std::get<T>(v_);
  }
  // Makes this a T built from `args`, in place.
  template <typename T, typename... Args>
  T& emplace(Args&&... args) {
    return v_.template emplace<T>(std::forward<Args>(args)...);
  }
  template <typename T>
  const T* getIf() const {
    return std::get_if<T>(&v_);
  }
  template <typename T>
  T* getIf() {
    return std::get_if<T>(&v_);
  }

  bool asBool() const { return as<bool>(); }
  int64_t asInt() const { return as<int64_t>(); }
  double asReal() const { return as<double>(); }
  // An integer or a real, as a real.
  double asNumber() const;
  const std::string& asText() const { return as<std::string>(); }
  const Map& asMap() const { return as<Map>(); }
  Map& asMap() { return as<Map>(); }
  const List& asList() const { return as<List>(); }
  List& asList() { return as<List>(); }
  const ObjectPtr& asObject() const { return as<ObjectPtr>(); }

  // The object held, cast to T; null when the value holds no T.
  template <typename T>
  std::shared_ptr<T> object() const {
    if (auto p = std::get_if<ObjectPtr>(&v_)) return std::dynamic_pointer_cast<T>(*p);
    return nullptr;
  }

  // Name of the value's type, as used in messages.
  std::string typeName() const;
  // Readable text form (texts unquoted at the top level, quoted inside collections).
  std::string toString() const;

  friend bool operator==(const Value& a, const Value& b);
  friend bool operator!=(const Value& a, const Value& b) { return !(a == b); }

 private:
  friend struct ValueHash;
  std::variant<std::monostate, bool, int64_t, double, std::string, Bytes, IntList, RealList,
               BoolList, TextList, List, IntSet, RealSet, TextSet, Set, Map, DateTime,
               DateTimeWithoutTZ, Duration, BigInt, ObjectPtr>
      v_;
};

// Defined here, where Value is complete.
inline size_t Map::size() const { return entries_.size(); }
inline Map::Entry& Map::beginAppend() { return entries_.emplace_back(); }
inline void Map::endAppend() {
  if (entries_.size() > kUnindexed) indexLast();
}
inline bool Map::empty() const { return entries_.empty(); }
inline void Map::reserve(size_t n) { entries_.reserve(n); }
inline std::vector<Map::Entry>::const_iterator Map::begin() const { return entries_.begin(); }
inline std::vector<Map::Entry>::const_iterator Map::end() const { return entries_.end(); }

// Compares two UTF-8 texts by their UTF-16 code units, the order of text keys.
// Invalid UTF-8 sequences compare by their bytes after the valid prefix.
int compareUtf16(std::string_view a, std::string_view b);

// Decodes the code point at `i` and steps past it; false (and `i` unchanged) on malformed
// input.
bool decodeUtf8(std::string_view s, size_t& i, uint32_t& cp);
// Appends the UTF-8 form of a code point.
void appendUtf8(std::string& out, uint32_t cp);

// Whether `s` is well-formed UTF-8 (no overlong forms, surrogates or code points past U+10FFFF).
bool isValidUtf8(std::string_view s);

}  // namespace vessa
