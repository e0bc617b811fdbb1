// Failure kinds of the cipher chain. Each carries its fixed message text as `what()`, which is
// the text a crypto job's error result reports.
#pragma once

#include <stdexcept>

// An object used in the wrong state (no provider or executor for a layer, ...).
class ZaqStateError : public std::logic_error {
 public:
  using std::logic_error::logic_error;
};

// Bad lengths, failed tag checks, unusable parameters.
class ZaqArgumentError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

// A cipher id that an executor does not implement.
class ZaqUnsupportedOperation : public std::logic_error {
 public:
  using std::logic_error::logic_error;
};

// A number outside what a format can hold (a padding length that does not fit its trailer).
class ZaqRangeError : public std::out_of_range {
 public:
  using std::out_of_range::out_of_range;
};
