/*
 * Parses the command line, tries to hand this start to an instance already running on the same
 * folder and, failing that, sets up the window, the application state and the deep links before
 * the root view runs. The folder path ties both ends together: it serves first to look for a
 * running instance and later to listen for the next start. The window is shown from callbacks, on
 * the splash video's release or on a raise request.
 */
#include "app/app_main.h"

#include <QtCore/QDir>
#include <QtCore/QStandardPaths>
#include <QtWidgets/QMainWindow>

#include "app/bloc/app_args.h"
#include "app/bloc/app_links_state.h"
#include "app/bloc/app_state.h"
#include "app/root/my_app.h"
#include "app/utilz/app_links_service.h"
#include "app/widgetz/mobile_alert_overlay_w.h"
#include "core/utilz/qlog.h"
#include "splash_video/splash_video.h"

namespace {
constexpr QSize kAppWindowSize(500, 800);
constexpr QSize kAppWindowMinimum(400, 400);

// The folder that names this instance: the one given, else the documents folder's default.
QString appMainInstanceDir(const QMap<QString, QString>& args) {
  const QString given = args.value(QStringLiteral("dataDir"));
  if (!given.isEmpty()) return given;
  return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation) +
         QStringLiteral("/.vornel-default");
}
}  // namespace

void configureAudioSession() {
  Qlog::log().info("[appMain] audio session: nothing to configure on this platform");
}

std::optional<int> appMain(const QStringList& arguments, QMainWindow& window) {
  const QMap<QString, QString> args = parseArgs(arguments.mid(1), QDir::currentPath());
  const std::optional<QString> launchLink = AppLinksService::launchLinkFromArgs(arguments.mid(1));
  const QString instanceDir = appMainInstanceDir(args);
  // Asked before the log, the window or the application state is touched, so a start that hands
  // over returns 0 with none of them set up.
  if (AppLinksService::forwardToRunningInstance(instanceDir, launchLink)) return 0;

  // Nothing is logged until start-up opens the UI log.
  Qlog::setLog(Qlog::logOff());
  SplashVideo::initialize();
  SplashVideo::setFirstFrameRelease([&window] {
    // A minimized, maximized or full-screen window goes back to its normal size first. The
    // callback holds the window by reference, so the window must outlive it.
    if (window.isMinimized() || window.isMaximized() || window.isFullScreen()) window.showNormal();
    window.show();
    window.raise();
    window.activateWindow();
  });
  configureAudioSession();

  window.setWindowTitle(QStringLiteral("Vornel"));
  window.resize(kAppWindowSize);
  window.setMinimumSize(kAppWindowMinimum);
  MobileAlertOverlayW::registerWithQueue();

  AppState& app = AppState::instance();
  app.args = args;
  auto* links = new AppLinksService(launchLink, &window);
  links->listen(instanceDir);
  QObject::connect(links, &AppLinksService::raiseRequested, &window, [&window] {
    window.showNormal();
    window.raise();
    window.activateWindow();
  });
  AppLinksState::instance().setupAppLinks(*links);
  if (app.localNotification)
    AppLinksState::instance().setupNotificationHandlers(*app.localNotification);

  auto* root = new MyApp(window, &window);
  root->run();
  return std::nullopt;
}
