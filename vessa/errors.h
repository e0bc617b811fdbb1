// Errors raised inside the record store engine.
#pragma once

#include <stdexcept>
#include <string>

namespace vessa {

// The engine's own rule violations. `what()` gives the text form "VessaError: <message>".
class VessaError : public std::runtime_error {
 public:
  explicit VessaError(std::string message)
      : std::runtime_error("VessaError: " + message), message_(std::move(message)) {}
  const std::string& message() const { return message_; }

 private:
  std::string message_;
};

// Reading past the end of the readable window.
class RangeError : public std::out_of_range {
 public:
  using std::out_of_range::out_of_range;
};

// Malformed text, such as bad UTF-8 or a malformed decimal integer.
class FormatError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// An operation that a component does not offer (the key-only registry's lookups).
class UnimplementedError : public std::logic_error {
 public:
  using std::logic_error::logic_error;
};

}  // namespace vessa
