// Made-up display names: word-combination aliases for relays and shared relay pools, and a
// fixed list of invented place names from which a person's suggested alias is drawn.
// Constant tables only; every call makes its own generator, so any worker may call freely.
// Aliases are not unique: nothing here looks at existing ones.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

class Aliasz {
 public:
  static const std::array<std::string_view, 39> colors39List;
  static const std::array<std::string_view, 37> animals37List;
  static const std::array<std::string_view, 36> adjectives36List;

  // 1168 distinct invented names of worlds, star systems and regions, in a fixed order.
  static const std::vector<std::string>& names1168List();

  // A colour word, a blank, an animal (1443 possible results).
  static std::string generateAlias2();
  // An adjective, a blank, a colour word, a blank, an animal (51948 possible results).
  static std::string generateAlias3();

  Aliasz() = delete;
};
