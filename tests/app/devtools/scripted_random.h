// A random source for the mock generators that answers what the test scripted, in order, and
// the lowest value of the range once the script has run out. It records every range asked.
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <utility>
#include <vector>

#include "app/devtools/mock_that_shiz.h"

namespace vornel_test {

class ScriptedRandom final : public MockRandomSource {
 public:
  int draw(int lo, int hi) override {
    asked.emplace_back(lo, hi);
    if (script.empty()) return lo;
    const int value = script.front();
    script.pop_front();
    EXPECT_GE(value, lo) << "scripted draw below its range";
    EXPECT_LE(value, hi) << "scripted draw above its range";
    return value;
  }

  std::deque<int> script;
  std::vector<std::pair<int, int>> asked;
};

// Installs a scripted source while it lives.
struct ScriptedRandomScope {
  ScriptedRandomScope() { MockThatShizAbstract::setRandom(source); }
  ~ScriptedRandomScope() { MockThatShizAbstract::setRandom(nullptr); }
  std::shared_ptr<ScriptedRandom> source = std::make_shared<ScriptedRandom>();
};

}  // namespace vornel_test
