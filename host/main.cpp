// The program a user starts: the application with its hidden main window, the platform services,
// the delegate that reports sleep and wake on the lifecycle channel, then the application
// library's entry. The program ends when its last window closes, or at once when an instance
// on the same data folder took its link.
#include <QtWidgets/QApplication>

#include "app/app_main.h"
#include "app/macos/app_delegate.h"
#include "app/macos/lifecycle_channel.h"
#include "app/ui_utilz/platform_services.h"
#include "core/utilz/app_name.h"
#include "host/main_host_window.h"
#ifdef VORNEL_TOUR_CONTROL
#include "host/tour/tour_control.h"
#endif

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  applyAppName();
  QApplication::setQuitOnLastWindowClosed(
      AppDelegate::applicationShouldTerminateAfterLastWindowClosed());
  int code = 0;
  {
    MainHostWindow window;
    registerPlatformServices(PlatformServices::instance());
    AppDelegate delegate;
    delegate.applicationDidFinishLaunching(LifecycleChannel::instance());
    if (const std::optional<int> exitCode = appMain(QApplication::arguments(), window))
      return *exitCode;
#ifdef VORNEL_TOUR_CONTROL
    tour_control::startIfAsked(window);
#endif
    code = app.exec();
  }
  // The window's pages went with it; whoever awaited a page's route resumes from the event
  // loop (with nothing back), so those resumptions run once more to let their waits end.
  QCoreApplication::sendPostedEvents();
  return code;
}
