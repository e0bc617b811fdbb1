/*
 * Runs the cipher library's self test through three replaceable calls and shows the outcome in a
 * body widget that is rebuilt whenever the state changes. Control goes from showEvent or the
 * button to runSelfTest, which marks the run and draws the waiting dots, then through a timer to
 * runNow, which does the work, stores a result or an error, and draws again. render picks the body
 * from running_, error_ and result_ in that order, so an earlier result can stay stored while a
 * newer run or error hides it.
 */
#include "app/pagez/crypto_self_test_page.h"

#include <QtGui/QPainter>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>
#include <exception>

#include "app/pagez/diag_page_kit.h"
#include "app/widgetz/std_widgetz.h"
#include "app/theme/theme_factory.h"
#include "app/widgetz/desktop_aware_app_bar.h"
#include "app/widgetz/my_text.h"
#include "core/async/clock.h"
#include "qex_loading_animations/loading_animations.h"
#include "zaq_cryptography/zaq_crypto.h"

namespace {

// A failed initialisation of this thread's library: the library cannot be initialised again
// here, so later runs report the first failure.
thread_local std::exception_ptr selfTestInitFailure;

// The pass icon keeps this colour in all themes, while the fail icon takes scheme.error.
const QColor kSelfTestPassedGreen(0x4C, 0xAF, 0x50);

// Wrapping is on unless the caller turns it off. The algorithm names and ids in the rows do so and
// are not broken to fit a narrow page.
QLabel* selfTestText(const QString& text, const TextStyle& style, bool wrap = true) {
  QLabel* label = MyText::label(text, style);
  label->setWordWrap(wrap);
  return label;
}

}  // namespace

// Wraps static ZaqCrypto calls, so the runner holds no state of its own: runners made on one
// thread share that thread's stored failure.
CryptoSelfTestRunner CryptoSelfTestRunner::native() {
  CryptoSelfTestRunner runner;
  runner.isReady = [] { return ZaqCrypto::isInitialized(); };
  runner.init = [] {
    // Throws before ZaqCrypto::init is reached, so later callers get the same exception type and
    // message as the first one did.
    if (selfTestInitFailure) std::rethrow_exception(selfTestInitFailure);
    try {
      ZaqCrypto::init();
    } catch (...) {
      // current_exception keeps the exception alive beyond this block; the bare throw below then
      // passes the same failure to the first caller.
      selfTestInitFailure = std::current_exception();
      throw;
    }
  };
  runner.runTest = [] { return ZaqCrypto::runSelfTest(); };
  return runner;
}

// No test runs here. render needs rerun_ and column_, so both are made before it, and as nothing
// is running or stored yet, this first call builds the "No results" body.
CryptoSelfTestPage::CryptoSelfTestPage(CryptoSelfTestRunner runner, Clock* clock, QWidget* parent)
    : QWidget(parent), runner_(std::move(runner)), clock_(clock) {
  setObjectName(QStringLiteral("CryptoSelfTestPage"));
  rerun_ = diagBarButton(DiagIcon::refresh, QStringLiteral("Re-run"), [this] { runSelfTest(); });
  column_ = new QVBoxLayout(this);
  column_->setContentsMargins(0, 0, 0, 0);
  column_->setSpacing(0);
  column_->addWidget(diagAppBar(this, QStringLiteral("Crypto Self-Test"), {rerun_}));
  render();
}

CryptoSelfTestPage::~CryptoSelfTestPage() = default;

// Qt sends a show event each time the page is shown again; started_ limits the automatic run to
// the first. If runSelfTest was called before the page was shown, that call has set started_ too,
// and no second run begins here.
void CryptoSelfTestPage::showEvent(QShowEvent* e) {
  QWidget::showEvent(e);
  if (started_) return;
  started_ = true;
  runSelfTest();
}

// Does nothing while a run is waiting or in progress, so repeated calls give one run. Until runNow
// has finished, result() still returns the earlier run's value, so a caller should look at
// running() first.
void CryptoSelfTestPage::runSelfTest() {
  if (running_) return;
  started_ = true;
  running_ = true;
  error_.reset();
  // runNow holds the UI thread until the test is over, so the running body has to be put in place
  // here and not there.
  render();
  Clock& clock = clock_ ? *clock_ : Clock::system();
  // The timer belongs to the page: it dies with it.
  pending_ = clock.singleShot(std::chrono::milliseconds(0), [this] { runNow(); });
}

// Whatever the runner's calls throw ends as text in error_, so the last two lines are reached in
// each case; without them the button would stay disabled. A throw skips the assignment to result_,
// which then keeps its earlier value.
void CryptoSelfTestPage::runNow() {
  pending_.reset();
  try {
    if (!runner_.isReady()) {
      runner_.init();
      // init returns nothing, so readiness is asked for again. If init throws, this line is
      // skipped and libraryReady_ keeps its earlier value.
      libraryReady_ = runner_.isReady();
    } else {
      libraryReady_ = true;
    }
    result_ = runner_.runTest();
  } catch (const ZaqException& e) {
    // Handlers are tried in order: a ZaqException is read through message() here even if it would
    // also match std::exception below.
    error_ = QString::fromStdString(e.message());
  } catch (const std::exception& e) {
    error_ = QString::fromStdString(e.what());
  } catch (...) {
    error_ = QStringLiteral("Unknown error");
  }
  running_ = false;
  render();
}

// Builds a new body for the present state and swaps it for the old one instead of changing it, so
// the scroll position of a result list does not outlive a re-run.
void CryptoSelfTestPage::render() {
  const Theme& theme = ThemeFactory::current();
  const ColorScheme& scheme = theme.scheme;
  rerun_->setEnabled(!running_);
  QWidget* body = nullptr;
  if (running_) {
    body = new QWidget;
    auto* center = new QVBoxLayout(body);
    center->addStretch(1);
    // The dots get the same clock as the run's timer, so a clock given to the page drives both.
    center->addWidget(
        LoadingAnimations::stretchedDots(scheme.primary, 48, clock_ ? *clock_ : Clock::system()), 0,
        Qt::AlignCenter);
    center->addStretch(1);
  } else if (error_) {
    body = new QWidget;
    auto* center = new QVBoxLayout(body);
    center->setContentsMargins(24, 24, 24, 24);
    center->setSpacing(12);
    center->addStretch(1);
    center->addWidget(diagIconLabel(DiagIcon::error, scheme.error, 48), 0, Qt::AlignCenter);
    QLabel* title = selfTestText(QStringLiteral("Self-test failed to run"),
                                 TextStyle(scheme.onSurface, theme.textTheme.titleLarge.size, 500));
    title->setAlignment(Qt::AlignCenter);
    center->addWidget(title);
    QLabel* text = selfTestText(*error_, TextStyle(scheme.error, 14));
    text->setObjectName(QStringLiteral("SelfTestErrorText"));
    text->setAlignment(Qt::AlignCenter);
    center->addWidget(text);
    // With one part of stretch above and two below, the block sits a little above the middle: 300
    // spare pixels give 100 above and 200 below.
    center->addStretch(2);
  } else if (!result_) {
    body = selfTestText(QStringLiteral("No results"), TextStyle(scheme.onSurface, 14));
    static_cast<QLabel*>(body)->setAlignment(Qt::AlignCenter);
  } else {
    body = buildResult(*result_);
  }
  // Follows the order of the branches above. The two have to change together, or the name would no
  // longer tell which body is on show.
  body->setObjectName(running_  ? QStringLiteral("SelfTestRunning")
                      : error_  ? QStringLiteral("SelfTestError")
                      : result_ ? QStringLiteral("SelfTestResult")
                                : QStringLiteral("SelfTestNoResult"));
  if (body_) {
    column_->removeWidget(body_);
    // removeWidget takes the old body out of the layout but leaves it a visible child of the page,
    // so it is hidden at once. deleteLater puts off its destruction to the event loop, in case one
    // of its own events is still being handled.
    body_->hide();
    body_->deleteLater();
  }
  body_ = body;
  column_->addWidget(body_, 1);
}

// Copies what it shows into widgets, so nothing refers to `result` after the return. The caller
// puts the returned scroll area into the page.
QWidget* CryptoSelfTestPage::buildResult(const ZaqSelfTestResult& result) {
  const Theme& theme = ThemeFactory::current();
  const ColorScheme& scheme = theme.scheme;
  auto* content = new QWidget;
  auto* list = new QVBoxLayout(content);
  list->setContentsMargins(16, 16, 16, 16);
  list->setSpacing(4);

  const auto& rows = result.results();
  const int total = static_cast<int>(rows.size());
  // With 12 rows and 2 failures, the title reads "2 of 12 failed" and the line below it ends in
  // "10/12 passed".
  const int failed = static_cast<int>(result.failures().size());
  const bool allPassed = result.allPassed();
  QWidget* summary = diagCard(QStringLiteral("SelfTestSummary"),
                              allPassed ? scheme.primaryContainer : scheme.errorContainer,
                              allPassed ? scheme.onPrimaryContainer : scheme.onErrorContainer);
  auto* summaryRow = new QHBoxLayout(summary);
  summaryRow->setContentsMargins(16, 16, 16, 16);
  summaryRow->setSpacing(12);
  // The accent may be close to the card's colour; diagInkOn then gives the icon the card's text
  // colour.
  summaryRow->addWidget(
      allPassed
          ? diagIconLabel(
                DiagIcon::checkCircle,
                diagInkOn(scheme.primary, scheme.primaryContainer, scheme.onPrimaryContainer), 32)
          : diagIconLabel(DiagIcon::warning,
                          diagInkOn(scheme.error, scheme.errorContainer, scheme.onErrorContainer),
                          32));
  auto* summaryText = new QVBoxLayout;
  summaryText->setSpacing(4);
  const QColor onCard = allPassed ? scheme.onPrimaryContainer : scheme.onErrorContainer;
  QLabel* title = selfTestText(allPassed ? QStringLiteral("All tests passed")
                                         : QStringLiteral("%1 of %2 failed").arg(failed).arg(total),
                               TextStyle(onCard, 18, 600));
  title->setObjectName(QStringLiteral("SelfTestSummaryTitle"));
  QLabel* facts = selfTestText(QStringLiteral("Provider: %1  •  %2/%3 passed")
                                   .arg(QString::fromStdString(result.providerName()))
                                   .arg(total - failed)
                                   .arg(total),
                               TextStyle(onCard, 12));
  facts->setObjectName(QStringLiteral("SelfTestSummaryFacts"));
  summaryText->addWidget(title);
  summaryText->addWidget(facts);
  summaryRow->addLayout(summaryText, 1);
  list->addWidget(summary);
  list->addSpacing(12);

  for (const ZaqAlgorithmTestResult& r : rows) {
    auto* row = new QWidget;
    row->setObjectName(QStringLiteral("SelfTestRow"));
    // Stored as a dynamic property, so the outcome can be read back from the row by name.
    row->setProperty("passed", r.passed());
    row->setAccessibleName(QString::fromStdString(r.algorithmName()));
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(4, 6, 4, 6);
    line->setSpacing(12);
    QLabel* icon = r.passed() ? diagIconLabel(DiagIcon::checkCircle, kSelfTestPassedGreen, 20)
                              : diagIconLabel(DiagIcon::cancel, scheme.error, 20);
    icon->setObjectName(r.passed() ? QStringLiteral("SelfTestPassIcon")
                                   : QStringLiteral("SelfTestFailIcon"));
    line->addWidget(icon, 0, Qt::AlignTop);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    texts->addWidget(selfTestText(QString::fromStdString(r.algorithmName()),
                                  TextStyle(scheme.onSurface, 14, 500), false));
    // A message that is present but empty counts as none, or it would add a blank line to the row.
    if (r.errorMessage() && !r.errorMessage()->empty()) {
      auto* error = new DiagElidedText(QString::fromStdString(*r.errorMessage()),
                                       TextStyle(scheme.error, 12), 2);
      error->setObjectName(QStringLiteral("SelfTestRowError"));
      texts->addWidget(error);
    }
    line->addLayout(texts, 1);
    QLabel* id = selfTestText(QStringLiteral("ID %1").arg(r.algorithmId()),
                              TextStyle(scheme.onSurfaceVariant, 12), false);
    line->addWidget(id, 0, Qt::AlignTop);
    list->addWidget(row);
  }
  // Takes the spare height, so a short list stays at the top instead of spreading its rows.
  list->addStretch(1);

  return StdWidgetz::plainScrollArea(content, QStringLiteral("SelfTestList"));
}

// The background follows the theme at each repaint, whereas the colours inside the body are those
// in force when render built it.
void CryptoSelfTestPage::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), ThemeFactory::current().scaffoldBackground);
}
