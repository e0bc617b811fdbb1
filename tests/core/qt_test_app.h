#pragma once

#include <QtCore/QCoreApplication>

namespace vornel_test {

// One QCoreApplication per test process: coroutine, timer and worker tests need an event
// loop on the main thread. Tests run one per process under ctest, but a whole-program run
// must not build a second instance.
inline QCoreApplication& qtApp() {
  if (auto* existing = QCoreApplication::instance()) return *existing;
  static int argc = 1;
  static char name[] = "core_tests";
  static char* argv[] = {name, nullptr};
  static QCoreApplication app(argc, argv);
  return app;
}

}  // namespace vornel_test
