// The core test program's entry: runs the tests, then ends the application object while main
// still runs, so that it goes (and with it the crypto pool it stops and the event machinery of
// every worker) before the program's static objects and the libraries' exit handlers. Left to
// static destruction, it would go after statics it still uses.
#include <gtest/gtest.h>

#include <QtCore/QCoreApplication>

#include "core/utilz/leak_check_now.h"

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  const int result = RUN_ALL_TESTS();
  // What the last test's closing posted (a closed client's stream ending its reader) runs
  // before the loop goes: dropped unrun, it would leave those coroutines suspended for good.
  // Each pass runs what the one before posted; a few suffice for any closing chain here.
  if (QCoreApplication::instance()) {
    for (int pass = 0; pass < 8; ++pass) QCoreApplication::processEvents();
  }
  delete QCoreApplication::instance();
  leakCheckNow();
  return result;
}
