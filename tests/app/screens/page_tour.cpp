/*
 * Starts the real application in this process over a throwaway home folder, brings it to chosen
 * pages and saves each as a PNG. One table ties pages to scenarios, and a caller looks up a page's
 * scenario before running it. A run sets the environment, preferences and worker options first,
 * then enters the application, then waits for routes by pumping the event loop, since no outer
 * loop is running. Relay, wizard and diagnostic pages are left to their own tours, which get
 * photographing and waiting as callbacks. Failures are added up, and the worker is closed at the
 * end.
 */
#include "tests/app/screens/page_tour.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <QtCore/QTextStream>
#include <QtCore/QThread>
#include <QtGui/QScreen>
#include <QtWidgets/QMainWindow>
#include <functional>
#include <map>
#include <memory>

#include "app/app_main.h"
#include "app/bloc/app_init_prefs.h"
#include "app/bloc/app_state.h"
#include "app/dialogs/intro_wizard_dialog.h"
#include "app/macos/lifecycle_channel.h"
#include "app/proc/proc_main.h"
#include "app/root/my_app.h"
#include "app/widgetz/animation_controller.h"
#include "app/widgetz/modal_host.h"
#include "app/widgetz/navigator.h"
#include "core/async/detached.h"
#include "tests/app/screens/diag_tour.h"
#include "tests/app/screens/relay_tour.h"
#include "tests/app/screens/wizard_tour.h"

namespace {

// Which scenario writes which page.
const std::map<QString, QString>& tourScenarioTable() {
  // Both public lookups read this table, so a page missing here is not offered at all. The
  // scenario names must match those compared in runPageTourScenario, and the page names must match
  // the names the pictures are saved under.
  static const std::map<QString, QString> table{
      {QStringLiteral("splash"), QStringLiteral("video")},
      {QStringLiteral("intro-first"), QStringLiteral("first-run")},
      {QStringLiteral("intro-decision"), QStringLiteral("first-run")},
      {QStringLiteral("intro-tech-last"), QStringLiteral("first-run")},
      {QStringLiteral("chat-responsive"), QStringLiteral("first-run")},
      {QStringLiteral("channel-list"), QStringLiteral("narrow")},
      {QStringLiteral("fatal-error"), QStringLiteral("broken-folder")},
      {QStringLiteral("log-viewer"), QStringLiteral("diag")},
      {QStringLiteral("alert-log"), QStringLiteral("diag")},
      {QStringLiteral("benchmark-result"), QStringLiteral("diag")},
      {QStringLiteral("self-test"), QStringLiteral("diag")},
      {QStringLiteral("relays-online"), QStringLiteral("narrow")},
      {QStringLiteral("relays-pools"), QStringLiteral("narrow")},
      {QStringLiteral("relays-list"), QStringLiteral("narrow")},
      {QStringLiteral("relays-orchs"), QStringLiteral("narrow")},
      {QStringLiteral("relay-delete"), QStringLiteral("narrow")},
      {QStringLiteral("bg-activity-popup"), QStringLiteral("narrow")},
      {QStringLiteral("relay-add"), QStringLiteral("narrow")},
      {QStringLiteral("pool-edit"), QStringLiteral("narrow")},
      {QStringLiteral("pool-edit-ultra"), QStringLiteral("narrow")},
      {QStringLiteral("pool-details-ultra"), QStringLiteral("narrow")},
      {QStringLiteral("pool-delete"), QStringLiteral("narrow")},
      {QStringLiteral("wizard-step-0"), QStringLiteral("narrow")},
      {QStringLiteral("wizard-invite-not-a-code"), QStringLiteral("narrow")},
      {QStringLiteral("wizard-step-1"), QStringLiteral("narrow")},
      {QStringLiteral("wizard-step-2"), QStringLiteral("narrow")},
      {QStringLiteral("wizard-step-3"), QStringLiteral("narrow")},
      {QStringLiteral("wizard-step-4"), QStringLiteral("narrow")},
      {QStringLiteral("wizard-step-5"), QStringLiteral("narrow")},
      {QStringLiteral("wizard-step-5-advanced"), QStringLiteral("narrow")},
      {QStringLiteral("wizard-step-6"), QStringLiteral("narrow")},
      {QStringLiteral("wizard-no-orchestrators"), QStringLiteral("narrow")},
      {QStringLiteral("wizard-no-pools"), QStringLiteral("narrow")},
      {QStringLiteral("wizard-discard"), QStringLiteral("narrow")},
  };
  return table;
}

// Runs the event loop until `done` or `limit`.
bool tourWaitFor(const std::function<bool()>& done, int limitMs = 60000) {
  // A monotonic timer, so a change of the system clock cannot shorten or stretch the wait.
  QElapsedTimer timer;
  timer.start();
  // The condition is tested before the time limit, so one that already holds succeeds without
  // handling an event. The limit is looked at only between rounds, so a slow event handler can
  // overrun it.
  while (!done()) {
    if (timer.elapsed() > limitMs) return false;
    // Handles events for at most about 20 ms before the condition is tested again.
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    // The short sleep keeps an idle wait from using a whole processor core.
    QThread::msleep(5);
  }
  return true;
}

// Pumps events for the full time whatever happens, for changes that offer no condition to wait on,
// such as pending layouts and repaints.
void tourSettle(int ms = 300) {
  QElapsedTimer timer;
  timer.start();
  while (timer.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

// Gives a null string while there is no navigator or no route yet, so callers may compare it with
// a route name from the very start of the application.
QString tourTop() {
  Navigator* nav = MyApp::navigatorKey();
  return nav && !nav->routes().empty() ? nav->routes().back()->settings().name : QString();
}

// Takes the pictures and steers towards routes. It holds nothing but the output folder; the window
// comes with each call, so the lambdas given to the other tours can share one object.
class PageTour {
 public:
  PageTour(QString outDir) : outDir_(std::move(outDir)) {}

  // `fromScreen`: the pixels on the screen (a playing video is drawn outside the widget tree).
  bool shoot(QWidget* what, const QString& page, bool fromScreen = false) {
    // Settles first, so that a page that has only just come up is laid out before it is
    // photographed.
    tourSettle();
    const QString file = QDir(outDir_).filePath(page + QStringLiteral(".png"));
    // grab() renders the widget tree itself, while grabWindow() copies what the screen shows. With
    // no screen to copy from, the widget is rendered even when the screen was asked for.
    const QPixmap picture =
        fromScreen && what->screen() ? what->screen()->grabWindow(what->winId()) : what->grab();
    // Saving a null pixmap fails as well, so a screen copy that came back empty is reported here
    // along with write errors.
    if (!picture.save(file)) {
      QTextStream(stderr) << "cannot write " << file << '\n';
      return false;
    }
    QTextStream(stdout) << file << '\n';
    return true;
  }

  // Waits for `route` on top; dialogs shown on the way are dismissed.
  bool reach(QMainWindow& window, const QString& route) {
    // The condition does work too: each round dismisses at most the front dialog. The introduction
    // is left alone, and as an open dialog keeps the condition false, the caller must finish or
    // skip it first or the wait runs into its 60 seconds.
    return tourWaitFor([&] {
      const QList<ModalOverlay*> open = ModalHost::open(&window);
      if (!open.isEmpty() && !open.front()->findChild<IntroWizardDialog*>())
        ModalHost::dismiss(open.front());
      // The open dialogs are asked for again, because the list above was taken before the
      // dismissal.
      return tourTop() == route && ModalHost::open(&window).isEmpty();
    });
  }

 private:
  QString outDir_;
};

}  // namespace

// Built once, on the first call. The names come out sorted, since the table is a std::map keyed by
// page.
const QStringList& pageTourPages() {
  static const QStringList pages = [] {
    QStringList names;
    for (const auto& [page, scenario] : tourScenarioTable()) names << page;
    return names;
  }();
  return pages;
}

// An unknown page gives a null string, which is no scenario's name.
QString pageTourScenarioOf(const QString& page) {
  const auto it = tourScenarioTable().find(page);
  return it == tourScenarioTable().end() ? QString() : it->second;
}

// Returns 0 only when each step and picture succeeded, otherwise 1. The order matters:
// environment, preferences, lifecycle channel and worker options are all in place before appMain
// is called.
int runPageTourScenario(const QString& scenario, const QString& outDir) {
  QTextStream err(stderr);
  // Deletes the folder with its contents when it goes out of scope. Being declared before the
  // window, it is destroyed after it.
  QTemporaryDir home;
  // Set before the preferences are opened, so that they land in the temporary folder and not in
  // the user's own configuration. A child process such as the worker inherits both variables.
  qputenv("XDG_CONFIG_HOME", home.filePath(QStringLiteral("config")).toUtf8());
  qputenv("XDG_RUNTIME_DIR", home.path().toUtf8());
  // Made in advance, as its path is handed to the worker below.
  QDir().mkpath(home.filePath(QStringLiteral("keys")));
  // The photos show pages after their transitions.
  AnimationController::setZeroLength(true);

  const bool broken = scenario == QLatin1String("broken-folder");
  // The width decides which main page comes up: the 700 scenarios wait for the channel list, while
  // first-run at 900 waits for the multi-column page.
  const int savedWidth =
      scenario == QLatin1String("narrow") || scenario == QLatin1String("diag") ? 700 : 900;
  QString dataDir = home.filePath(QStringLiteral("data"));
  if (broken) {
    // A plain file now stands where the data folder belongs, so the folder cannot be created and
    // start-up ends on the failure page. The file stays after the object closes it.
    QFile inTheWay(dataDir);
    if (!inTheWay.open(QIODevice::WriteOnly)) return 1;
  }
  // The preferences of one who saw the video today (but for the video's own scenario) and this
  // version's change log, with the window's last size.
  const bool video = scenario == QLatin1String("video");
  AppInitPrefs& prefs = AppInitPrefs::instance();
  prefs.init();
  // For the video scenario the last showing lies 172,800,000 ms back, which is two days, so the
  // video is due again. For the others it is now, so start-up goes on without it.
  prefs.setLastSplashVideoTS(QDateTime::currentMSecsSinceEpoch() -
                             (video ? 2LL * 24 * 3600 * 1000 : 0));
  prefs.setLastShownChangeLogVersion();
  prefs.setWindowSize(savedWidth, 760);

  // As in the host: the lifecycle channel exists before the application state (and so outlives
  // it at the program's end).
  LifecycleChannel::instance();
  AppStateOptions options;
  // The worker's path is taken from the folder of the running program, not from the current
  // directory.
  options.workerProcess.program =
      QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("../bin/bgworker"));
  options.workerProcess.arguments = {QStringLiteral("--store-key-dir"),
                                     home.filePath(QStringLiteral("keys"))};
  AppState::instance().configure(options);

  QMainWindow window;
  // A true result means that the application wants to end at once, so there is nothing to
  // photograph. The first list entry stands in the place of the program name.
  if (appMain({QStringLiteral("vornel"), QStringLiteral("--dataDir=") + dataDir}, window)) {
    err << "the entry ended at once\n";
    return 1;
  }
  PageTour tour(outDir);
  int failures = 0;
  // Counts a failed step once and names the route that was on top, then passes the result on so
  // that callers can skip the pictures that depend on it.
  auto check = [&](bool ok, const char* what) {
    if (!ok) {
      err << scenario << ": " << what << " (top route: " << tourTop() << ")\n";
      ++failures;
    }
    return ok;
  };
  if (video) {
    // The window shows once the video plays (or at the latest when start-up completes).
    // Photographed within the half second before the page completes.
    if (check(tourWaitFor([&] { return window.isVisible(); }, 30000), "no window"))
      failures += !tour.shoot(&window, QStringLiteral("splash"), true);
  } else if (scenario == QLatin1String("first-run")) {
    IntroWizardDialog* wizard = nullptr;
    // The assignment inside the condition is intended: it keeps the wizard found by the last
    // round, and a null pointer means to go on waiting.
    if (check(tourWaitFor([&] { return (wizard = window.findChild<IntroWizardDialog*>()); }),
              "no introduction")) {
      // Becomes null if the wizard is deleted while events are handled, for instance during the
      // settling before a picture. Hence each later step tests it again, and the loops stop
      // instead of using a dead pointer.
      QPointer<IntroWizardDialog> intro(wizard);
      failures += !tour.shoot(&window, QStringLiteral("intro-first"));
      while (intro && intro->currentPage() < IntroWizardDialog::kDecisionPage) intro->goToNext();
      failures += !tour.shoot(&window, QStringLiteral("intro-decision"));
      // Has to come after the decision picture, since it leads on into the technical pages that
      // the next loop walks through.
      if (intro) intro->handleShowMeTech();
      while (intro && !intro->isLastPage()) intro->goToNext();
      failures += !tour.shoot(&window, QStringLiteral("intro-tech-last"));
      // The wizard must be finished here, because reach() does not dismiss it and would wait in
      // vain.
      if (intro) intro->handleFinish();
    }
    if (check(tour.reach(window, QStringLiteral("/chat_responsive")), "no multi-column page"))
      failures += !tour.shoot(&window, QStringLiteral("chat-responsive"));
  } else if (scenario == QLatin1String("narrow")) {
    // A first run too: the introduction is skipped.
    tourWaitFor([&] { return window.findChild<IntroWizardDialog*>() != nullptr; });
    // The result of the wait above is not checked: if no introduction came, the skip is left out
    // and reach() decides whether the scenario goes on.
    if (auto* intro = window.findChild<IntroWizardDialog*>()) intro->handleSkip();
    if (check(tour.reach(window, QStringLiteral("/ChannelListPage")), "no channel list")) {
      failures += !tour.shoot(&window, QStringLiteral("channel-list"));
      // The relay tour returns its number of failures, which joins the others. It runs after the
      // channel list picture, so that one shows the page before anything was opened.
      failures += relayTourShots(
          window, [&](QWidget* w, const QString& page) { return tour.shoot(w, page); },
          [&](const QString& route) { return tour.reach(window, route); });
      // Each wait of the wizard tour gets 20 seconds instead of the usual 60.
      failures += wizardTourShots(
          window, [&](QWidget* w, const QString& page) { return tour.shoot(w, page); },
          [](const std::function<bool()>& done) { return tourWaitFor(done, 20000); });
    }
  } else if (broken) {
    if (check(tour.reach(window, QStringLiteral("/FatalErrorPage")), "no failure page"))
      failures += !tour.shoot(&window, QStringLiteral("fatal-error"));
  } else if (scenario == QLatin1String("diag")) {
    tourWaitFor([&] { return window.findChild<IntroWizardDialog*>() != nullptr; });
    // Skipped as in the narrow scenario, since the channel list is not reached while the
    // introduction is open.
    if (auto* intro = window.findChild<IntroWizardDialog*>()) intro->handleSkip();
    if (check(tour.reach(window, QStringLiteral("/ChannelListPage")), "no channel list"))
      failures += runDiagTour(
          window, [&](QWidget* w, const QString& page) { return tour.shoot(w, page); },
          [](const std::function<bool()>& done, int limitMs) {
            // Here the tour sets a limit for each wait itself.
            return tourWaitFor(done, limitMs);
          });
  } else {
    err << "no scenario " << scenario << '\n';
    return 1;
  }
  // The worker ends with its port.
  if (ProcMain* worker = AppState::instance().proc.get()) {
    // Shared with the coroutine rather than a local variable, because the wait below may give up
    // while the coroutine is still running and later writes to the flag.
    auto closed = std::make_shared<bool>(false);
    // The worker and the flag are passed as parameters and not captured. Parameters are copied
    // into the coroutine's frame, while captures would live in the temporary lambda, which is gone
    // once this statement ends.
    startDetached(
        [](ProcMain* w, std::shared_ptr<bool> done) -> QCoro::Task<void> {
          co_await w->close();
          *done = true;
        }(worker, closed),
        nullptr);
    // Pumps events so that the closing can proceed. Running out of time here does not count as a
    // failure.
    tourWaitFor([&] { return *closed; }, 20000);
  }
  return failures == 0 ? 0 : 1;
}
