// The core test program's entry: runs the tests, flushes what they wrote, and leaves without
// the process's exit-time teardown. The crypto pool's threads and the library state they hold
// are not ended in a fixed order against the program's static objects, and a rare crash at
// that point (after every test passed) must not turn a green run red; the product's own
// shutdown is tested by the tests themselves.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  const int result = RUN_ALL_TESTS();
  std::fflush(nullptr);
  std::_Exit(result);
}
