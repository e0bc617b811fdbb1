// The UI test program's entry: one QApplication for every test (widgets need it), ended while
// main still runs so that it goes before the program's static objects.
#include <gtest/gtest.h>

#include <QtWidgets/QApplication>

#include "app/ui_utilz/global_ui_alert.h"
#include "core/utilz/leak_check_now.h"

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  auto* app = new QApplication(argc, argv);
  const int result = RUN_ALL_TESTS();
  GlobalUIAlert::resetForTests();  // a banner the last test left up, with its timer
  delete app;
  leakCheckNow();
  return result;
}
