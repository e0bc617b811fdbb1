// One replacement argument of a record's copyWith for an optional field, which has three
// states: not given (the copy keeps the value), given as absent (the copy clears it) and
// given (the copy takes the new value).
//
//   relay.copyWith({.relayId = "r-1"})         // given
//   relay.copyWith({.relayId = std::nullopt})  // given as absent
//   relay.copyWith({})                         // not given
#pragma once

#include <concepts>
#include <optional>
#include <type_traits>
#include <utility>

template <typename T>
class CopyPatch {
 public:
  CopyPatch() = default;
  CopyPatch(std::nullopt_t) : given_(true) {}
  CopyPatch(std::optional<T> value) : given_(true), value_(std::move(value)) {}
  template <typename U>
  requires std::constructible_from<T, U&&> &&
      (!std::same_as<std::remove_cvref_t<U>, std::nullopt_t>)&&(
          !std::same_as<std::remove_cvref_t<U>, CopyPatch>)&&(!std::same_as<std::remove_cvref_t<U>,
                                                                            std::optional<T>>)
          CopyPatch(U&& value)
      : given_(true), value_(T(std::forward<U>(value))) {}

  bool given() const { return given_; }
  // The field's value in the copy.
  std::optional<T> applyTo(const std::optional<T>& current) const {
    return given_ ? value_ : current;
  }

 private:
  bool given_ = false;
  std::optional<T> value_;
};
