/*
 * Takes the running application through its diagnostic pages and counts the photos that fail. It
 * first raises sample alerts and log lines and waits for the banners to go, so the viewers have
 * content and nothing covers the pages. Each page then follows the same path: push its route on
 * the shared navigator, wait until it is on top, bring it to the wanted state, shoot, and pop back
 * to the first screen. A wait that runs out is counted as a failure or passed over, so one bad
 * page does not stop the rest.
 */
#include "tests/app/screens/diag_tour.h"

#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QMainWindow>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QScrollBar>

#include "app/pagez/crypto_benchmark_page.h"
#include "app/pagez/crypto_self_test_page.h"
#include "app/pagez/log_list_page.h"
#include "app/root/my_app.h"
#include "app/ui_utilz/global_ui_alert.h"
#include "app/widgetz/kit_button.h"
#include "app/widgetz/navigator.h"
#include "core/utilz/qlog.h"

namespace {

// Answers null when there is no navigator, no route, or a top page of another type, so it can be
// polled while a push is under way. The emptiness test must come first, as back() on an empty list
// is undefined.
template <typename P>
P* diagTourTopPage() {
  Navigator* nav = MyApp::navigatorKey();
  return nav && !nav->routes().empty() ? qobject_cast<P*>(nav->routes().back()->page()) : nullptr;
}

}  // namespace

int runDiagTour(QMainWindow& window, const std::function<bool(QWidget*, const QString&)>& shoot,
                const std::function<bool(const std::function<bool()>&, int)>& waitFor) {
  Navigator* nav = MyApp::navigatorKey();
  // Without a navigator no page can open, so all four photos count as failed.
  if (!nav) return 4;
  int failures = 0;
  // A few alerts of each kind for the history (once the first screen has registered with the
  // alert queue), and log lines of each level.
  waitFor([] { return GlobalUIAlert::currentPageContext != nullptr; }, 10000);
  GlobalUIAlert::showInfo(QStringLiteral("Copied to clipboard"));
  GlobalUIAlert::showSuccess(QStringLiteral("Relay saved"));
  GlobalUIAlert::showWarning(QStringLiteral("Background service unresponsive, restarting..."));
  GlobalUIAlert::showError(QStringLiteral("Relay 127.0.0.1:19760 refused the connection"));
  GlobalUIAlert::showInfo(QStringLiteral("ERR 7 reported by the relay"));
  Qlog::log().warning("[TEST] a warning line");
  Qlog::log().error("[TEST] an error line");
  Qlog::log().debug("[TEST] a debug line");
  // The photos show the pages without a banner over them.
  waitFor([] { return !GlobalUIAlert::isShowingAlert && !GlobalUIAlert::hasQueuedAlerts(); },
          30000);

  const std::pair<QString, QString> viewers[] = {
      {QStringLiteral("/LogViewerPage"), QStringLiteral("log-viewer")},
      {QStringLiteral("/EventsViewerPage"), QStringLiteral("alert-log")}};
  for (const auto& [route, page] : viewers) {
    nav->pushNamed(route);
    const bool there = waitFor(
        [&] { return !nav->routes().empty() && nav->routes().back()->settings().name == route; },
        10000);
    // Only the log viewer is a LogListPage to be moved. The refresh comes before the scroll,
    // because the end depends on the lines that are loaded.
    if (there && route == QLatin1String("/LogViewerPage")) {
      if (auto* viewer = diagTourTopPage<LogListPage>()) {
        viewer->refresh();
        viewer->scrollToEnd();
      }
    }
    // The negated bool adds 0 or 1. The && skips the photo when the page never came up, which
    // still counts as one failure.
    failures += !(there && shoot(&window, page));
    nav->pop();
  }

  nav->push(Route::standard([] { return new CryptoBenchmarkPage; }));
  CryptoBenchmarkPage* bench = nullptr;
  // The predicate stores the page it finds, so bench is still null if the time runs out.
  waitFor([&] { return (bench = diagTourTopPage<CryptoBenchmarkPage>()) != nullptr; }, 10000);
  if (bench) {
    // A quick full run: small payloads and few iterations.
    bench->modeButton(BenchmarkMode::full)->click();
    for (int size : {16384, 65536}) bench->payloadChip(size)->click();
    bench->iterationsButton(50)->click();
    bench->runButton()->click();
    const bool done = waitFor([&] { return !bench->running(); }, 120000);
    // The result cards at the top of the view.
    if (auto* scroll = bench->findChild<QScrollArea*>(QStringLiteral("BenchmarkScroll"))) {
      // The predicate scrolls anew on each poll, because the output area's position and the scroll
      // range settle only with the layout. With the area at y 900 the target is 884; while the
      // bar's maximum is 600, setValue() stops at 600 and the wait goes on. If it runs out, the
      // photo is taken from wherever the view stands.
      waitFor(
          [&] {
            const int target = bench->outputArea()->y() - 16;
            scroll->verticalScrollBar()->setValue(target);
            return target > 0 && scroll->verticalScrollBar()->value() == target;
          },
          5000);
    }
    failures += !(done && bench->result() && shoot(&window, QStringLiteral("benchmark-result")));
  } else {
    ++failures;
  }
  nav->pop();

  nav->push(Route::standard([] { return new CryptoSelfTestPage; }));
  CryptoSelfTestPage* selfTest = nullptr;
  waitFor([&] { return (selfTest = diagTourTopPage<CryptoSelfTestPage>()) != nullptr; }, 10000);
  // Nothing is clicked here. Both conditions are needed, since running() alone would also be false
  // before a test has begun.
  const bool tested =
      selfTest && waitFor([&] { return !selfTest->running() && selfTest->result(); }, 10000);
  failures += !(tested && shoot(&window, QStringLiteral("self-test")));
  nav->pop();
  return failures;
}
