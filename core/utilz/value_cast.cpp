/*
 * Converts dynamic values to C++ types, or throws ValueCastError with the wanted type and the
 * found one. Scalars are probed with getIf, and 32-bit integers reuse the 64-bit conversion. The
 * list casts try the compact typed list first, then walk a generic list through eachOfList. When
 * an element does not fit, the error is raised for the whole value, so the text names the list
 * type, not the element's.
 */
#include "core/utilz/value_cast.h"

#include <cstdint>

namespace {

// 2^63 as a double: the first real past the 64-bit integer range.
constexpr double kTwoTo63 = 9223372036854775808.0;

// The element type is whatever `each` returns for a value, so one helper serves bytes, integers
// and strings. An empty list gives an empty vector; a value that is no generic list throws with
// `expected`.
template <typename F>
auto eachOfList(const vessa::Value& v, const char* expected, F each) {
  using E = decltype(each(v));
  std::vector<E> out;
  if (const auto* list = v.getIf<vessa::List>()) {
    out.reserve(list->size());
    for (const auto& e : *list) out.push_back(each(e));
    return out;
  }
  throw ValueCastError(expected, v);
}

}  // namespace

ValueCastError::ValueCastError(const std::string& expected, const vessa::Value& found)
    : std::runtime_error("expected " + expected + ", found " + found.typeName()) {}

bool ValueCast<bool>::from(const vessa::Value& v, NumberRule) {
  if (const bool* b = v.getIf<bool>()) return *b;
  throw ValueCastError("bool", v);
}

int64_t ValueCast<int64_t>::from(const vessa::Value& v, NumberRule rule) {
  if (const int64_t* i = v.getIf<int64_t>()) return *i;
  if (rule == NumberRule::integerPart) {
    if (const double* d = v.getIf<double>()) {
      // Truncation goes toward zero: 2.9 becomes 2 and -2.9 becomes -2.
      double t = std::trunc(*d);
      // The range test must come before the cast, because casting a real that does not fit is
      // undefined behaviour. -2^63 is a valid int64_t but 2^63 is not, hence `>=` below and `<`
      // above. NaN and the infinities fail isfinite and end in the error.
      if (std::isfinite(t) && t >= -kTwoTo63 && t < kTwoTo63) return static_cast<int64_t>(t);
    }
  }
  throw ValueCastError("int", v);
}

int ValueCast<int>::from(const vessa::Value& v, NumberRule rule) {
  int64_t i = ValueCast<int64_t>::from(v, rule);
  if (i < INT32_MIN || i > INT32_MAX) throw ValueCastError("int (32-bit)", v);
  return static_cast<int>(i);
}

double ValueCast<double>::from(const vessa::Value& v, NumberRule) {
  if (const double* d = v.getIf<double>()) return *d;
  // Beyond 2^53 a double cannot hold every integer, so large values may be rounded.
  if (const int64_t* i = v.getIf<int64_t>()) return static_cast<double>(*i);
  throw ValueCastError("double", v);
}

std::string ValueCast<std::string>::from(const vessa::Value& v, NumberRule) {
  if (const std::string* s = v.getIf<std::string>()) return *s;
  throw ValueCastError("String", v);
}

vessa::Bytes ValueCast<vessa::Bytes>::from(const vessa::Value& v, NumberRule rule) {
  if (const auto* b = v.getIf<vessa::Bytes>()) return *b;
  auto byteOf = [&](int64_t i) {
    // The error reports `v`, the whole value, even though a single element is out of range.
    if (i < 0 || i > 255) throw ValueCastError("Uint8List", v);
    return static_cast<uint8_t>(i);
  };
  if (const auto* l = v.getIf<vessa::IntList>()) {
    vessa::Bytes out;
    out.reserve(l->size());
    for (int64_t i : *l) out.push_back(byteOf(i));
    return out;
  }
  // `rule` applies to each element before the range test: under integerPart 255.9 becomes 255 and
  // passes while 256.0 is refused; under exact both are refused.
  return eachOfList(v, "Uint8List", [&](const vessa::Value& e) {
    try {
      return byteOf(ValueCast<int64_t>::from(e, rule));
    } catch (const ValueCastError&) {
      throw ValueCastError("Uint8List", v);
    }
  });
}

std::vector<int64_t> ValueCast<std::vector<int64_t>>::from(const vessa::Value& v, NumberRule rule) {
  if (const auto* l = v.getIf<vessa::IntList>()) return {l->begin(), l->end()};
  return eachOfList(v, "List<int>", [&](const vessa::Value& e) {
    try {
      return ValueCast<int64_t>::from(e, rule);
    } catch (const ValueCastError&) {
      throw ValueCastError("List<int>", v);
    }
  });
}

std::vector<std::string> ValueCast<std::vector<std::string>>::from(const vessa::Value& v,
                                                                   NumberRule) {
  if (const auto* l = v.getIf<vessa::TextList>()) return {l->begin(), l->end()};
  return eachOfList(v, "List<String>", [&](const vessa::Value& e) {
    if (const std::string* s = e.getIf<std::string>()) return *s;
    throw ValueCastError("List<String>", v);
  });
}

vessa::Map ValueCast<vessa::Map>::from(const vessa::Value& v, NumberRule) {
  if (const auto* m = v.getIf<vessa::Map>()) return *m;
  throw ValueCastError("Map<dynamic, dynamic>", v);
}

vessa::List ValueCast<vessa::List>::from(const vessa::Value& v, NumberRule) {
  if (const auto* l = v.getIf<vessa::List>()) return *l;
  throw ValueCastError("List<dynamic>", v);
}

vessa::DateTime ValueCast<vessa::DateTime>::from(const vessa::Value& v, NumberRule) {
  if (const auto* d = v.getIf<vessa::DateTime>()) return *d;
  if (const auto* d = v.getIf<vessa::DateTimeWithoutTZ>()) return vessa::DateTime{d->micros, false};
  throw ValueCastError("DateTime", v);
}
