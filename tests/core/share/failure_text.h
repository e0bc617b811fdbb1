// The text of what a call throws, or "" when it throws nothing: for tables of fixed failure texts.
#pragma once

#include <exception>
#include <functional>
#include <string>

namespace vornel_test {

inline std::string failureOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

}  // namespace vornel_test
