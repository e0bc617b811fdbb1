/*
 * Two signals decide when the splash page ends: the video view reporting its source loaded, and
 * loadApp() seeing the application state ready. Both lead to tryComplete(), which lets the later
 * one through, waits briefly and runs complete(); when no video is due, loadApp() goes to
 * complete() directly. The timeout and a failed start-up take forceComplete() instead, a shorter
 * way without the introduction, the permission check and the change log. isCompleted_ lets only
 * the first of these paths go on. Both ways end in navigateToCorrectPage() or
 * navigateToFatalError(), which hand the route change to a detached coroutine that does not need
 * the page.
 */
#include "app/pagez/splash_page_video.h"

#include <QtCore/QTimer>
#include <QtGui/QPainter>
#include <QtWidgets/QVBoxLayout>

#include "app/bloc/app_init_prefs.h"
#include "app/bloc/app_state.h"
#include "app/dialogs/intro_wizard_dialog.h"
#include "app/mixins/alert_capable_mixin.h"
#include "app/notifications/push_messaging.h"
#include "app/pagez/app_routes.h"
#include "app/proc/proc_main.h"
#include "core/async/clock.h"
#include "core/async/detached.h"
#include "core/utilz/qlog.h"
#include "splash_video/splash_video.h"

namespace {

const QString kSplashAsset = QStringLiteral("assets/vid/splash.mp4");

// The hooks, or what stands in for them.
QCoro::Task<bool> splashShouldShowChangeLog(QWidget* page) {
  if (const auto& hook = SplashPageVideo::hooks().shouldShowChangeLog) co_return co_await hook(page);
  co_return false;
}
QCoro::Task<void> splashShowChangeLog(QWidget* page) {
  if (const auto& hook = SplashPageVideo::hooks().showChangeLog) co_await hook(page);
}
QCoro::Task<bool> splashShowIntro(QWidget* page) {
  if (const auto& hook = SplashPageVideo::hooks().showIntro) co_return co_await hook(page);
  co_return co_await IntroWizardDialog::show(page);
}
QCoro::Task<void> splashCheckPermissions() {
  if (const auto& hook = SplashPageVideo::hooks().checkAppPermissions) {
    co_await hook();
    co_return;
  }
  Permissions::checkAppPermissions(AppInitPrefs::instance());
}
QCoro::Task<void> splashSetWindowSize(QWidget* window, QSize size) {
  if (const auto& hook = SplashPageVideo::hooks().setWindowSize) {
    co_await hook(window, size);
    co_return;
  }
  if (window) window->resize(size);
}

void splashLogDetachedError(const std::string& error) { Qlog::log().error("[splash] " + error); }

// Replaces the whole stack of `navigator` with the fatal-error page.
void splashReplaceStackWithFatalError(Navigator* navigator, const QString& text) {
  // A route that cannot be generated leaves the stack as it is.
  std::shared_ptr<Route> route =
      AppRoutes::onGenerateRoute({QStringLiteral("/FatalErrorPage"), QVariant(text)});
  if (!route) return;
  // The lambda captures nothing: a coroutine's parameters are copied into its frame, while
  // captures would die with the temporary closure at its first suspension.
  startDetached(
      [](QPointer<Navigator> nav, std::shared_ptr<Route> r) -> QCoro::Task<void> {
        if (!nav) co_return;
        // The predicate says which routes may stay, and false for each one empties the stack. It
        // is a named variable so that no temporary lives across the wait.
        const std::function<bool(const Route&)> keepNone = [](const Route&) { return false; };
        co_await nav->pushAndRemoveUntil(std::move(r), keepNone);
      }(navigator, route),
      splashLogDetachedError);
}

}  // namespace

// One set for the whole process, read anew at each use, so a changed hook also affects a page that
// is already open.
SplashPageHooks& SplashPageVideo::hooks() {
  static SplashPageHooks h;
  return h;
}

SplashPageVideo::SplashPageVideo(Clock* clock, QWidget* parent)
    : QWidget(parent), clock_(clock), log_(Qlog::logErrorsOnly()), videoController_(nullptr) {
  setObjectName(QStringLiteral("SplashPageVideo"));
  // Qt no longer clears the background for this widget, so paintEvent() has to fill the whole
  // rectangle.
  setAttribute(Qt::WA_OpaquePaintEvent);
  new QVBoxLayout(this);
  layout()->setContentsMargins(0, 0, 0, 0);
}

// Does the same as dispose(), for a page that is destroyed without it. The video controller is a
// child object and still exists here, because QWidget deletes the children after this body; after
// an earlier dispose() its own dispose() runs a second time.
SplashPageVideo::~SplashPageVideo() {
  timeoutTimer_.reset();
  delayTimer_.reset();
  retryTimer_.reset();
  if (videoController_) videoController_->dispose();
}

// The clock given to the constructor wins, then the navigator's, then the system's. The
// navigator's can be found only once the page sits in one, so the constructor does not call this.
Clock& SplashPageVideo::clock() const {
  if (clock_) return *clock_;
  if (Navigator* navigator = Navigator::of(this)) return navigator->clock();
  return Clock::system();
}

// False as well for a page that is in no navigator; completion then does nothing.
bool SplashPageVideo::isMounted() const {
  Route* route = Navigator::routeOf(this);
  return route && route->isActive();
}

void SplashPageVideo::start(QCoro::Task<void> task) {
  startDetached(std::move(task), splashLogDetachedError);
}

// A second call returns at once; it would otherwise add another video view and run the start-up
// twice.
void SplashPageVideo::initState() {
  if (initStarted_) return;
  initStarted_ = true;
  videoController_ = new SplashVideoController(clock(), this);
  QPointer<SplashPageVideo> self(this);
  video_ = new SplashVideo(
      AssetSource{kSplashAsset}, videoController_, splashVideoConfig(), Qt::black,
      [self] {
        if (self) self->onVideoSourceLoaded();
      },
      clock(), this);
  layout()->addWidget(video_);
  startTimeoutTimer();
  // From the event loop: a start-up that ends at once must not replace this route while the
  // navigator is still installing it.
  QTimer::singleShot(0, this, [this] { start(loadApp()); });
}

void SplashPageVideo::dispose() {
  timeoutTimer_.reset();
  delayTimer_.reset();
  retryTimer_.reset();
  if (videoController_) videoController_->dispose();
}

// The timer runs from initState() and covers both the video and the start-up. complete() and
// forceComplete() drop it, and the isCompleted_ test covers a callback that comes after them.
void SplashPageVideo::startTimeoutTimer() {
  QPointer<SplashPageVideo> self(this);
  timeoutTimer_ = clock().singleShot(kTimeout, [self] {
    if (!self || !self->isMounted() || self->isCompleted_) return;
    self->log_->warning("[splash] Timeout after 15s, forcing navigation");
    self->start(self->forceComplete());
  });
}

// Waits for init() and then for readiness, and records the result in isAppReady_. After each wait
// guard.check() leaves by TaskScopeClosed once the scope has closed, before a member is touched.
QCoro::Task<void> SplashPageVideo::loadApp() {
  auto guard = scope_.enter();
  QPointer<SplashPageVideo> self(this);
  try {
    AppState& state = AppState::instance();
    co_await state.init();
    guard.check();
    co_await state.isAppReadyWait();
    guard.check();
    if (!self) co_return;
    isAppReady_ = true;
    log_->debug("[splash] App ready");
    if (!shouldShowVideo()) {
      log_->info("[splash] Skipping video (shown recently)");
      // Without a video to wait for, neither isVideoReady_ nor the short delay matters.
      start(complete());
    } else {
      tryComplete();
    }
  } catch (const TaskScopeClosed&) {
    // Passed on ahead of the general handler, so that a page going away is not taken for a failed
    // start-up and sets no timer.
    throw;
  } catch (const std::exception& e) {
    if (!self) co_return;
    log_->error(std::string("[splash] Init failed: ") + e.what());
    // The start-up is not run again: after 2 seconds the page moves on through forceComplete(),
    // which picks the error page if a fatal error has been recorded by then.
    retryTimer_ = clock().singleShot(kRetryAfterError, [self] {
      if (!self || !self->isMounted() || self->isCompleted_) return;
      self->log_->warning("[splash] Forcing navigation after init failure");
      self->start(self->forceComplete());
    });
  }
}

// A last showing 30 hours ago gives 1 day, so the video is due; 23 hours ago gives 0, so it is
// not. A missing time of 0 lies in 1970 and counts as long past, and a time in the future gives 0
// or less and skips the video.
bool SplashPageVideo::shouldShowVideo() {
  const qint64 lastMs = hooks().lastSplashVideoTS ? hooks().lastSplashVideoTS()
                                                  : AppInitPrefs::instance().getLastSplashVideoTS();
  const QDateTime then = QDateTime::fromMSecsSinceEpoch(lastMs).toLocalTime();
  const QDateTime now = clock().now().toLocalTime();
  // Whole days, truncated toward zero.
  const qint64 days = then.msecsTo(now) / (24LL * 60 * 60 * 1000);
  log_->debug("[splash] Days since last video: " + std::to_string(days));
  if (days < 1) return false;
  // Written when the decision falls, before the video is known to load, so this method is more
  // than a query.
  AppInitPrefs::instance().setLastSplashVideoTS(clock().nowMs());
  return true;
}

void SplashPageVideo::onVideoSourceLoaded() {
  log_->debug("[splash] Video source loaded");
  isVideoReady_ = true;
  SplashVideo::resume();
  tryComplete();
}

// Called on both signals, and the first call returns because the other flag is still false. With
// the video loaded at 1 s and the application ready at 3 s, the second call sets the timer and
// complete() starts at 3.5 s.
void SplashPageVideo::tryComplete() {
  if (!isMounted() || isCompleted_ || !isVideoReady_ || !isAppReady_) return;
  log_->info("[splash] Ready, completing after brief delay");
  QPointer<SplashPageVideo> self(this);
  delayTimer_ = clock().singleShot(kCompleteDelay, [self] {
    if (!self || !self->isMounted() || self->isCompleted_) return;
    self->start([](QPointer<SplashPageVideo> page) -> QCoro::Task<void> {
      auto guard = page->scope_.enter();
      try {
        // The video is stopped before the next screen opens; a failure here is only logged, so it
        // cannot hold up completion.
        co_await page->videoController_->skip();
      } catch (const std::exception& e) {
        Qlog::log().warning(std::string("[splash] ") + e.what());
      }
      guard.check();
      co_await page->complete();
    }(self));
  });
}

// The full way out: fatal error first, then introduction, permissions, change log and the first
// screen, one after the other. Each step waits for the one before and is left out once the page is
// no longer mounted.
QCoro::Task<void> SplashPageVideo::complete() {
  if (!isMounted() || isCompleted_) co_return;
  // Set before the first wait, so no other path can start while a dialog is open. Dropping the
  // timeout also lets the user stay in the introduction longer than 15 seconds.
  isCompleted_ = true;
  timeoutTimer_.reset();
  // The window shows on every path, also when the video never loads.
  SplashVideo::resume();
  auto guard = scope_.enter();
  AppState& state = AppState::instance();
  if (state.fatalError) {
    log_->error("[splash] Fatal init error detected, redirecting to error page");
    if (isMounted()) co_await navigateToFatalError(*state.fatalError);
    co_return;
  }
  if (state.settingsState.isFirstRun) {
    // The flag is handed over before the introduction opens, not after it closes. Without a
    // ProcMain nothing is stored here, but the introduction still shows.
    if (ProcMain* proc = state.getProcInitSafe()) {
      vessa::Map settings;
      settings[vessa::Value("isFirstRun")] = false;
      proc->storeAppSettings(std::move(settings));
    }
    if (isMounted()) {
      co_await splashShowIntro(this);
      guard.check();
    }
  }
  if (isMounted()) {
    co_await splashCheckPermissions();
    guard.check();
  }
  if (isMounted()) {
    const bool due = co_await splashShouldShowChangeLog(this);
    guard.check();
    if (due && isMounted()) {
      co_await splashShowChangeLog(this);
      guard.check();
    }
  }
  if (isMounted()) co_await navigateToCorrectPage();
}

// Shows no dialogs and does not need the application to be ready, so it can run while the start-up
// is still waiting.
QCoro::Task<void> SplashPageVideo::forceComplete() {
  if (!isMounted() || isCompleted_) co_return;
  isCompleted_ = true;
  timeoutTimer_.reset();
  SplashVideo::resume();
  auto guard = scope_.enter();
  try {
    co_await videoController_->skip();
  } catch (const std::exception&) {
    // A video that never attached its player: nothing to pause.
  }
  guard.check();
  AppState& state = AppState::instance();
  if (state.fatalError) {
    co_await navigateToFatalError(*state.fatalError);
    co_return;
  }
  if (state.isInitializing) {
    // Start-up still runs: when it fails later, the fatal-error page replaces whatever is open.
    QPointer<Navigator> navigator = Navigator::rootOf(this);
    // The callback holds the root navigator and not the page, which has normally been replaced by
    // the time a late failure arrives.
    state.watchLateInitEnd([navigator](const QString& fatalError) {
      if (navigator) splashReplaceStackWithFatalError(navigator, fatalError);
    });
  }
  co_await navigateToCorrectPage();
}

// The saved width, not the window's present one, sets the column count: two or more open the
// multi-column page, fewer the channel list.
QCoro::Task<void> SplashPageVideo::navigateToCorrectPage() {
  auto guard = scope_.enter();
  const QSize size = AppInitPrefs::instance().getWindowSize();
  log_->info("[splash] Saved desktop size: " + std::to_string(size.width()) + "x" +
             std::to_string(size.height()));
  const int columns = calculateChatColumns(size.width());
  log_->info("[splash] Width: " + std::to_string(size.width()) +
             "px, columns: " + std::to_string(columns));
  if (!Navigator::of(this)) co_return;
  // The window takes the saved size first: the first screen lays out its columns for the width
  // it finds when it is built, and a resize before its first frame would not reach it.
  if (QPointer<QWidget> window = this->window()) {
    co_await splashSetWindowSize(window, size);
    guard.check();
  }
  // Looked up again because the page may have left its navigator during the resize.
  QPointer<Navigator> navigator = Navigator::of(this);
  if (!navigator || !isMounted()) co_return;
  QString name = QStringLiteral("/ChannelListPage");
  if (columns >= 2) {
    // The column state is set up before the route that uses it is built.
    AppState::instance().initChatColumns(columns);
    name = QStringLiteral("/chat_responsive");
  }
  // Replaces the top route (the developer page when one is open); this page may go with it.
  startDetached(
      [](QPointer<Navigator> nav, QString routeName) -> QCoro::Task<void> {
        if (!nav) co_return;
        // Built before the wait: no temporary lives across it (see core/async/README.md).
        std::shared_ptr<Route> next = nav->routeFor(RouteSettings{routeName, {}});
        co_await nav->pushReplacement(std::move(next));
      }(navigator, name),
      splashLogDetachedError);
}

// The text is taken by value, so the coroutine keeps its own copy across the waits.
QCoro::Task<void> SplashPageVideo::navigateToFatalError(QString text) {
  if (!isMounted()) co_return;
  auto guard = scope_.enter();
  QPointer<QWidget> window = this->window();
  try {
    // The window's present size is read and set again, not the saved one. If that throws, the
    // error page must still open, so the exception is only logged.
    const QSize size = hooks().windowSize ? hooks().windowSize(window) : window->size();
    co_await splashSetWindowSize(window, size);
  } catch (const std::exception& e) {
    log_->warning(std::string("[splash] Could not lock window size on error: ") + e.what());
  }
  guard.check();
  if (!isMounted()) co_return;
  Navigator* navigator = Navigator::of(this);
  startDetached(
      [](QPointer<Navigator> nav, QString failure) -> QCoro::Task<void> {
        if (!nav) co_return;
        std::shared_ptr<Route> next =
            nav->routeFor(RouteSettings{QStringLiteral("/FatalErrorPage"), QVariant(failure)});
        co_await nav->pushReplacement(std::move(next));
      }(navigator, text),
      splashLogDetachedError);
}

// The page stays in the navigator under the developer page, so its timers and start-up go on.
void SplashPageVideo::mouseDoubleClickEvent(QMouseEvent*) {
  if (Navigator* navigator = Navigator::of(this))
    startDetached(
        [](QPointer<Navigator> nav) -> QCoro::Task<void> {
          if (!nav) co_return;
          const QString developerPage = QStringLiteral("/TestPage");
          co_await nav->pushNamed(developerPage);
        }(navigator),
        splashLogDetachedError);
}

void SplashPageVideo::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), Qt::black);
}
