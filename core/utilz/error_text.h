// The text of a caught error: `what()` of a standard exception, else "unknown error".
#pragma once

#include <exception>
#include <string>

inline std::string errorText(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown error";
  }
}
