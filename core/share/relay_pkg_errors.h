// Failures of connection packages, each with a fixed text that the import screens turn into a
// user message by kind.
#pragma once

#include <stdexcept>

// A malformed package, a wrong share password or a carrier without a package.
class RelayPkgFormatError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// An answer that refuses the request (an export redeem that did not succeed).
class RelayPkgStateError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
