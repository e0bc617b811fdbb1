// A message that the engine refuses in its current state (an encrypted channel's message
// without sender, an unknown channel). Callers treat it as a failure of that message only.
#pragma once

#include <stdexcept>

class ProcMsgStateError : public std::logic_error {
 public:
  using std::logic_error::logic_error;
};
