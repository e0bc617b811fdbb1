// Typed views of dynamic values, shared by the map readers and the record adapters.
//
// `valueAs<T>(value)` takes a value as a T or throws `ValueCastError`; `toValue(x)` turns a T
// back into a value. Error texts name the expected and the found kind, never the value
// itself: map and record values can hold secrets, and these errors end up in log lines.
#pragma once

#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "vessa/type_registry.h"
#include "vessa/value.h"

class ValueCastError : public std::runtime_error {
 public:
  ValueCastError(const std::string& expected, const vessa::Value& found);
};

// How numbers become integers: map forms keep integers apart from reals (`exact`); stored
// records accept any stored number and take its integer part (`integerPart`).
enum class NumberRule { exact, integerPart };

template <typename T, typename Enable = void>
struct ValueCast;

template <typename T>
T valueAs(const vessa::Value& v, NumberRule rule = NumberRule::exact) {
  return ValueCast<T>::from(v, rule);
}

template <typename T>
vessa::Value toValue(const T& x) {
  return ValueCast<T>::to(x);
}

template <>
struct ValueCast<vessa::Value> {
  static vessa::Value from(const vessa::Value& v, NumberRule) { return v; }
  static vessa::Value to(const vessa::Value& x) { return x; }
};

template <>
struct ValueCast<bool> {
  static bool from(const vessa::Value& v, NumberRule);
  static vessa::Value to(bool x) { return x; }
};

template <>
struct ValueCast<int64_t> {
  static int64_t from(const vessa::Value& v, NumberRule rule);
  static vessa::Value to(int64_t x) { return x; }
};

template <>
struct ValueCast<int> {
  // Integers outside the 32-bit range are refused rather than wrapped.
  static int from(const vessa::Value& v, NumberRule rule);
  static vessa::Value to(int x) { return x; }
};

template <>
struct ValueCast<double> {
  // Integers widen to reals.
  static double from(const vessa::Value& v, NumberRule);
  static vessa::Value to(double x) { return x; }
};

template <>
struct ValueCast<std::string> {
  static std::string from(const vessa::Value& v, NumberRule);
  static vessa::Value to(const std::string& x) { return x; }
};

template <>
struct ValueCast<vessa::Bytes> {
  // Bytes, or a list of integers from 0 to 255 (the map form of byte sequences).
  static vessa::Bytes from(const vessa::Value& v, NumberRule rule);
  static vessa::Value to(const vessa::Bytes& x) { return x; }
};

template <>
struct ValueCast<std::vector<int64_t>> {
  static std::vector<int64_t> from(const vessa::Value& v, NumberRule rule);
  static vessa::Value to(const std::vector<int64_t>& x) {
    return vessa::IntList(x.begin(), x.end());
  }
};

template <>
struct ValueCast<std::vector<std::string>> {
  static std::vector<std::string> from(const vessa::Value& v, NumberRule);
  static vessa::Value to(const std::vector<std::string>& x) {
    return vessa::TextList(x.begin(), x.end());
  }
};

template <>
struct ValueCast<vessa::Map> {
  static vessa::Map from(const vessa::Value& v, NumberRule);
  static vessa::Value to(const vessa::Map& x) { return x; }
};

template <>
struct ValueCast<vessa::List> {
  static vessa::List from(const vessa::Value& v, NumberRule);
  static vessa::Value to(const vessa::List& x) { return x; }
};

template <>
struct ValueCast<vessa::DateTime> {
  // A date-time without zone is read as a local date-time.
  static vessa::DateTime from(const vessa::Value& v, NumberRule);
  static vessa::Value to(const vessa::DateTime& x) { return x; }
};

// Absent (null) or a T.
template <typename T>
struct ValueCast<std::optional<T>> {
  static std::optional<T> from(const vessa::Value& v, NumberRule rule) {
    if (v.isNull()) return std::nullopt;
    return ValueCast<T>::from(v, rule);
  }
  static vessa::Value to(const std::optional<T>& x) {
    return x ? ValueCast<T>::to(*x) : vessa::Value();
  }
};

// A record or enumeration object; a null pointer is the null value.
template <typename T>
struct ValueCast<std::shared_ptr<T>, std::enable_if_t<std::is_base_of_v<vessa::Object, T>>> {
  static std::shared_ptr<T> from(const vessa::Value& v, NumberRule) {
    if (auto p = v.object<T>()) return p;
    throw ValueCastError(vessa::valueTypeOf<T>().name, v);
  }
  static vessa::Value to(const std::shared_ptr<T>& x) {
    return x ? vessa::Value(vessa::ObjectPtr(x)) : vessa::Value();
  }
};

template <typename T>
struct ValueCast<std::vector<std::shared_ptr<T>>,
                 std::enable_if_t<std::is_base_of_v<vessa::Object, T>>> {
  static std::vector<std::shared_ptr<T>> from(const vessa::Value& v, NumberRule rule) {
    const auto* list = v.getIf<vessa::List>();
    if (!list) throw ValueCastError("List<" + vessa::valueTypeOf<T>().name + ">", v);
    std::vector<std::shared_ptr<T>> out;
    out.reserve(list->size());
    for (const auto& e : *list) out.push_back(ValueCast<std::shared_ptr<T>>::from(e, rule));
    return out;
  }
  static vessa::Value to(const std::vector<std::shared_ptr<T>>& x) {
    vessa::List out;
    out.reserve(x.size());
    for (const auto& e : x) out.push_back(ValueCast<std::shared_ptr<T>>::to(e));
    return out;
  }
};
