// Typed reads of the cipher parameter map that travels with every crypto job.
#pragma once

#include <cstdint>
#include <string>

#include "vessa/value.h"

class ZaqParams {
 public:
  // The integer under `key`; `def` when it is missing or null. Any other kind is a caller
  // error (ZaqArgumentError naming the key, never the value).
  static int64_t intOr(const vessa::Map& params, const std::string& key, int64_t def);
  // The text under `key`, or nullptr when it is missing or not a text.
  static const std::string* text(const vessa::Map& params, const std::string& key);
};
