/*
 * Turns an expired limit into an exception.
 */
#include "core/async/time_limit.h"

// A limit of 250ms reads "Timed out after 250 ms".
TimeLimitExceeded::TimeLimitExceeded(std::chrono::milliseconds limit)
    : std::runtime_error("Timed out after " + std::to_string(limit.count()) + " ms"),
      limit_(limit) {}
