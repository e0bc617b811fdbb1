// Run after a test closed what used `clock`. Waits on a clock that only the test moves (a retry
// loop's pause, post-wake replays, a flush's limit) would never end: moving it well past the
// longest lets each wake, find its owner closed and end, as the system clock would, instead of
// staying suspended past the program's end. What they post on the way runs too.
#pragma once

#include <QtCore/QCoreApplication>
#include <chrono>

#include "core/async/clock.h"
#include "tests/core/qt_test_app.h"

namespace vornel_test {

inline void endWaitsLeftOn(VirtualClock& clock) {
  qtApp();
  for (int pass = 0; pass < 3; ++pass) {
    QCoreApplication::processEvents();
    clock.advance(std::chrono::minutes(10));
  }
  QCoreApplication::processEvents();
}

}  // namespace vornel_test
