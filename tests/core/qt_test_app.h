#pragma once

#include <QtCore/QCoreApplication>

namespace vornel_test {

// One QCoreApplication per test process: coroutine, timer and worker tests need an event
// loop on the main thread. Tests run one per process under ctest, but a whole-program run
// must not build a second instance. The program's entry (core_tests_main.cpp) deletes it
// before main returns.
inline QCoreApplication& qtApp() {
  if (auto* existing = QCoreApplication::instance()) return *existing;
  static int argc = 1;
  static char name[] = "core_tests";
  static char* argv[] = {name, nullptr};
  return *new QCoreApplication(argc, argv);
}

}  // namespace vornel_test
