// Test data for developer commands.
#pragma once

#include <string>
#include <vector>

#include "vessa/value.h"

struct MsgLifecycleTestPoint {
  std::string label;
  vessa::DateTime ts;  // local
};

class TestDataGen {
 public:
  // 47 labelled local times from 366 days ago to this evening, oldest first, from which the
  // message-lifetime test messages are made. A new list on every call, relative to now.
  static std::vector<MsgLifecycleTestPoint> msgLifecycleTestPoints();
  // The same list relative to `now` (a local date-time).
  static std::vector<MsgLifecycleTestPoint> msgLifecycleTestPoints(const vessa::DateTime& now);

  TestDataGen() = delete;
};
