/*
 * Runs the root window from start to quit. `run` puts the navigator in place, wires the hooks,
 * starts the lifecycle handling and pushes the home route. From then on Qt's application state,
 * the window's events and the quit signal feed `didChangeAppLifecycleState`, which sets the
 * foreground flag and drives the worker's health check. A close request is held back at first:
 * `closing_` marks the clean-up as under way, and `closeAllowed_` lets the later close through.
 * `dispose` comes last and runs its steps once.
 */
#include "app/root/my_app.h"

#include <QtCore/QPropertyAnimation>
#include <QtGui/QCloseEvent>
#include <QtGui/QGuiApplication>
#include <QtWidgets/QApplication>
#include <QtWidgets/QGraphicsOpacityEffect>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMainWindow>
#include <exception>

#include "app/bloc/app_init_prefs.h"
#include "app/bloc/app_links_state.h"
#include "app/bloc/app_state.h"
#include "app/pagez/app_routes.h"
#include "app/proc/proc_main.h"
#include "app/root/root_seams.h"
#include "app/theme/theme_factory.h"
#include "app/ui_utilz/global_ui_alert.h"
#include "app/ui_utilz/page_context.h"
#include "app/widgetz/navigator.h"
#include "core/async/detached.h"
#include "core/utilz/qlog.h"

namespace {

void myAppLogDetachedError(const std::string& e) { Qlog::log().error("[MyApp] " + e); }

}  // namespace

QString appLifecycleStateName(AppLifecycleState state) {
  switch (state) {
    case AppLifecycleState::resumed:
      return QStringLiteral("AppLifecycleState.resumed");
    case AppLifecycleState::inactive:
      return QStringLiteral("AppLifecycleState.inactive");
    case AppLifecycleState::paused:
      return QStringLiteral("AppLifecycleState.paused");
    case AppLifecycleState::detached:
      return QStringLiteral("AppLifecycleState.detached");
  }
  return {};
}

// The window outranks Qt's state: an active application whose window is minimised is paused, not
// resumed.
AppLifecycleState appLifecycleFromQt(Qt::ApplicationState state, bool windowMinimisedOrHidden) {
  if (windowMinimisedOrHidden) return AppLifecycleState::paused;
  switch (state) {
    case Qt::ApplicationActive:
      return AppLifecycleState::resumed;
    case Qt::ApplicationInactive:
      return AppLifecycleState::inactive;
    case Qt::ApplicationHidden:
    case Qt::ApplicationSuspended:
      return AppLifecycleState::paused;
  }
  return AppLifecycleState::inactive;
}

MyAppState::MyAppState(QMainWindow& window, QObject* parent) : QObject(parent), window_(window) {}

// Closes the scope while the members still exist, so an `onWindowClose` suspended on the worker
// can end at its `guard.check()` instead of going on to the window.
MyAppState::~MyAppState() { scope_.close(); }

void MyAppState::initState() {
  AppState& app = AppState::instance();
  window_.installEventFilter(this);
  connect(
      qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        // A window hidden while it is closing does not count as paused; Qt's own state decides
        // then.
        didChangeAppLifecycleState(
            appLifecycleFromQt(state, window_.isMinimized() || (window_.isHidden() && !closing_)));
      });
  connect(qApp, &QCoreApplication::aboutToQuit, this, [this] {
    // `detached` goes first, because `dispose` cuts the connections and closes the file logger.
    didChangeAppLifecycleState(AppLifecycleState::detached);
    dispose();
  });
  connect(&app.appNotifier, &AppNotifier::changed, this, [this] { applyTheme(true); });
  applyTheme(false);
  app.isForeground = true;
  // A link given at start-up runs once the first screen is there, as on a return to the
  // foreground.
  runPendingDeepLink();
}

void MyAppState::runPendingDeepLink() {
  AppLinksState& links = AppLinksState::instance();
  if (!links.pendingDeepLink) return;
  const auto context = GlobalUIAlert::currentPageContext;
  if (context && AppState::instance().isInitialized) {
    startDetached(links.handleDeepLink(context), myAppLogDetachedError);
    return;
  }
  // No page to run it from yet (the home page registers none, and start-up may still run): the
  // next page that registers runs it, once its own first frame is done.
  GlobalUIAlert::whenNextPageRegisters([](std::shared_ptr<PageContext> context) {
    // Queued, so the page can be gone when this runs; the page current by then takes its place,
    // and with none the link is not started.
    QMetaObject::invokeMethod(
        qApp,
        [context] {
          const auto from = context->mounted() ? context : GlobalUIAlert::currentPageContext;
          if (from)
            startDetached(AppLinksState::instance().handleDeepLink(from), myAppLogDetachedError);
        },
        Qt::QueuedConnection);
  });
}

void MyAppState::applyTheme(bool fade) {
  const AppNotifier& look = AppState::instance().appNotifier;
  // A snapshot of the window in the old look fades out over the new one.
  QLabel* snapshot = nullptr;
  // The grab has to come before `ThemeFactory::apply`, or the picture would show the new look. A
  // hidden window has nothing to fade.
  if (fade && window_.isVisible()) {
    snapshot = new QLabel(&window_);
    snapshot->setPixmap(window_.grab());
    snapshot->setGeometry(window_.rect());
  }
  ThemeFactory::apply(look.themeMode == AppThemeMode::dark
                          ? ThemeFactory::getDarkTheme(look.themeOption, look.useThemeFont)
                          : ThemeFactory::getTheme(look.themeOption, look.useThemeFont));
  if (!snapshot) return;
  auto* opacity = new QGraphicsOpacityEffect(snapshot);
  snapshot->setGraphicsEffect(opacity);
  snapshot->show();
  snapshot->raise();
  // Effect and animation are children of the snapshot, so its `deleteLater` at the end frees all
  // three.
  auto* animation = new QPropertyAnimation(opacity, "opacity", snapshot);
  animation->setDuration(static_cast<int>(kThemeChange.count()));
  animation->setStartValue(1.0);
  animation->setEndValue(0.0);
  connect(animation, &QPropertyAnimation::finished, snapshot, &QObject::deleteLater);
  animation->start();
}

void MyAppState::didChangeAppLifecycleState(AppLifecycleState state) {
  const QString name = appLifecycleStateName(state);
  Qlog::log().fatal(("[WTF] AppLifecycleState: " + name).toStdString());
  // Failures are logged, never thrown back into Qt's event handling.
  try {
    AppState& app = AppState::instance();
    switch (state) {
      case AppLifecycleState::resumed: {
        Qlog::log().info("[WTF] AppLifecycleState.resumed");
        if (app.localNotification) app.localNotification->cancelAllNotifications();
        if (ProcMain* worker = app.getProcInitSafe()) {
          worker->resumeHealthCheck();
          startDetached(worker->appResumeDesktop(), myAppLogDetachedError);
        }
        app.isForeground = true;
        runPendingDeepLink();
        break;
      }
      // Losing focus pauses the health check but leaves `isForeground` as it was; `resumed` starts
      // the check again.
      case AppLifecycleState::inactive:
        Qlog::log().info("[WTF] AppLifecycleState.inactive");
        if (ProcMain* worker = app.proc.get()) worker->pauseHealthCheck();
        break;
      case AppLifecycleState::paused:
        Qlog::log().info("[WTF] AppLifecycleState.paused");
        app.isForeground = false;
        break;
      case AppLifecycleState::detached:
        Qlog::log().info("[WTF] AppLifecycleState.detached");
        app.isForeground = false;
        break;
    }
  } catch (const std::exception& e) {
    Qlog::log().error(("[WTF] CRITICAL ERROR in didChangeAppLifecycleState (" + name + "):\n" +
                       QString::fromStdString(e.what()) + "\nStack trace:\n")
                          .toStdString());
  }
}

void MyAppState::didChangeMetrics() { AppState::instance().notifyMetricsChanged(); }

QCoro::Task<void> MyAppState::onWindowClose() {
  auto guard = scope_.enter();
  AppState& app = AppState::instance();
  if (app.fatalError) {
    Qlog::log().warning(
        "[onWindowClose] Fatal error state — skipping proc cleanup, destroying window");
  } else {
    Qlog::log().info("[macOS] onWindowClose -> saving window size & running cleanup");
    try {
      const QSize size = window_.size();
      AppInitPrefs::instance().setWindowSize(size.width(), size.height());
      // Thrown to reach the handler below: it is logged there and the window still closes, with
      // the size already saved.
      if (!app.proc) throw std::runtime_error("the background service was never started");
      co_await app.proc->close();
      guard.check();
    } catch (const TaskScopeClosed&) {
      // Passed on, so the lines after the try do not use a window that may be gone.
      throw;
    } catch (const std::exception& e) {
      Qlog::log().info(std::string("[macOS] Cleanup error: \n") + e.what() + "\n");
    }
  }
  // Set before `close()`, which sends its close event at once: with the flag still false
  // `eventFilter` would refuse it again.
  closeAllowed_ = true;
  window_.close();
}

// Runs from `aboutToQuit`; a second call does nothing. The file logger closes last because the
// steps before it may still log.
void MyAppState::dispose() {
  if (disposed_) return;
  disposed_ = true;
  Qlog::log().info("[WTF] AppLifecycleState.dispose()");
  window_.removeEventFilter(this);
  disconnect(qApp, nullptr, this, nullptr);
  AppLinksState::instance().reset();
  // By now the window's close has closed the worker, so this returns at once.
  if (ProcMain* worker = AppState::instance().proc.get())
    startDetached(worker->close(), myAppLogDetachedError);
  Qlog::closeFileLogger();
}

// Trace of a close: the first click is ignored, sets `closing_` and queues `onWindowClose`; a
// second click during the clean-up is ignored and queues nothing; then `closeAllowed_` is true and
// the window's own close falls through to Qt. Resizing and minimising are observed and passed on.
bool MyAppState::eventFilter(QObject* watched, QEvent* event) {
  if (watched == &window_) {
    switch (event->type()) {
      case QEvent::Close:
        if (closeAllowed_) break;
        event->ignore();
        if (!closing_) {
          closing_ = true;
          // Out of this close event: the window's own close below would be refused in it.
          QMetaObject::invokeMethod(
              this, [this] { startDetached(onWindowClose(), myAppLogDetachedError); },
              Qt::QueuedConnection);
        }
        return true;
      case QEvent::Resize:
        didChangeMetrics();
        break;
      case QEvent::WindowStateChange:
        // Minimising alone is reported here; a return shows up through `applicationStateChanged`.
        if (window_.isMinimized()) didChangeAppLifecycleState(AppLifecycleState::paused);
        break;
      default:
        break;
    }
  }
  return QObject::eventFilter(watched, event);
}

// Null until `run` stores the navigator, so callers must allow for null. The reference lets `run`
// set the pointer and the destructor clear it.
Navigator*& MyApp::navigatorKey() {
  static Navigator* navigator = nullptr;
  return navigator;
}

MyApp::MyApp(QMainWindow& window, QObject* parent)
    : QObject(parent), window_(window), state_(window) {}

MyApp::~MyApp() {
  // Cleared only when the navigator sits in this window; one stored since for another window
  // stays.
  if (navigatorKey() && navigatorKey()->parent() == &window_) navigatorKey() = nullptr;
}

void MyApp::run() {
  // The pages' timed rules run on the application state's clock.
  auto* navigator = new Navigator(&window_, &AppState::instance().clock());
  navigatorKey() = navigator;
  navigator->setOnGenerateRoute(&AppRoutes::onGenerateRoute);
  navigator->addObserver(&AppState::instance().routeObserver);
  window_.setCentralWidget(navigator);
  // The hooks come before the push so that the home page finds them filled; `initState` applies
  // the look before that page is made.
  wireRootSeams();
  state_.initState();
  navigator->push(AppRoutes::onGenerateRoute({QStringLiteral("/"), {}}));
}
