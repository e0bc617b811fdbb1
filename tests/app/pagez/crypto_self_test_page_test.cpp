// The crypto self-test page over the real library and over scripted runs: the summary, the rows,
// failures shown as failures (no notice that explains them away), the run failing to start,
// "Re-run", and one initialisation per thread.
#include "app/pagez/crypto_self_test_page.h"

#include <gtest/gtest.h>

#include <QtTest/QTest>
#include <QtWidgets/QLabel>
#include <QtWidgets/QToolButton>
#include <stdexcept>

#include "app/pagez/diag_page_kit.h"
#include "core/async/clock.h"
#include "tests/app/widgetz/nav_test_support.h"
#include "zaq_cryptography/zaq_exception.h"

namespace {

using namespace std::chrono_literals;

// Gathers the non-empty texts of labels below the root, in the order findChildren returns them.
// isVisibleTo is asked against the window, so a label inside a hidden branch is left out, while
// the window itself need not be on screen.
QStringList labelTexts(const QWidget* root) {
  QStringList out;
  for (const QLabel* l : root->findChildren<QLabel*>())
    if (l->isVisibleTo(root->window()) && !l->text().isEmpty()) out << l->text();
  return out;
}

// Searches visible label text only, so tooltips are not covered. "caveat" matches in any letter
// case, "false failures" only as written here.
bool mentionsCaveat(const QWidget* page) {
  for (const QString& text : labelTexts(page))
    if (text.contains("caveat", Qt::CaseInsensitive) || text.contains("false failures"))
      return true;
  return false;
}

// Gives an empty string when the title label does not exist, so a caller's comparison fails with a
// readable message instead of dereferencing null.
QString summaryTitle(const CryptoSelfTestPage& page) {
  auto* title = page.findChild<QLabel*>("SelfTestSummaryTitle");
  return title ? title->text() : QString();
}

// The overall flag is passed apart from the rows and is not derived from them, so a script can
// make the two disagree.
ZaqSelfTestResult scripted(std::vector<ZaqAlgoTestResult> rows, bool allPassed) {
  return ZaqSelfTestResult::fromReport({"zaq-native", std::move(rows), allPassed});
}

// A runner whose library becomes ready at the first successful init; counts the calls.
struct ScriptedLibrary {
  // Turns true only after initStep has returned. A throwing initStep therefore leaves it false,
  // and the next run tries to initialise again.
  bool ready = false;
  int inits = 0;
  int runs = 0;
  // Does nothing by default, so initialisation succeeds. runStep has no default: calling an empty
  // std::function throws std::bad_function_call, so a test sets it before any run that gets past
  // initialisation.
  std::function<void()> initStep = [] {};
  std::function<ZaqSelfTestResult()> runStep;
  // The three callables capture this object by pointer, so it must stay in place and outlive the
  // page; each test declares it before the page. They read initStep and runStep when called, which
  // lets a test swap a step between two runs.
  CryptoSelfTestRunner runner() {
    return {[this] { return ready; },
            [this] {
              // Counted before the step, so an attempt that throws is counted too.
              ++inits;
              initStep();
              ready = true;
            },
            [this] {
              ++runs;
              return runStep();
            }};
  }
};

class CryptoSelfTestPageTest : public ::testing::Test {
 protected:
  // Shows the page and lets its zero-delay run happen, checking that the running state is drawn
  // first.
  void openAndRun(CryptoSelfTestPage& page) {
    page.resize(480, 800);
    page.show();
    // Showing the page has only scheduled the run; nothing has executed until the clock is told to
    // run what is due. That gap is what lets the running state be checked here.
    EXPECT_TRUE(page.running());
    EXPECT_FALSE(page.rerunButton()->isEnabled());
    EXPECT_EQ(page.body()->objectName(), "SelfTestRunning");
    ui.clock.runDue();
    vornel_test::settleEvents();
  }
  // As a fixture member it is built before the test body and destroyed after the body's locals, so
  // its clock outlives every page that holds a pointer to it.
  vornel_test::UiClockScope ui;
};

TEST_F(CryptoSelfTestPageTest, RealLibraryPassesEverythingWithoutANotice) {
  CryptoSelfTestPage page(CryptoSelfTestRunner::native(), &ui.clock);
  openAndRun(page);
  // The streamed text is evaluated only if the assertion fails, so the error is dereferenced only
  // when there is one.
  ASSERT_FALSE(page.error()) << page.error()->toStdString();
  ASSERT_TRUE(page.result());
  EXPECT_TRUE(page.libraryReady());
  EXPECT_EQ(summaryTitle(page), "All tests passed");
  // The expected row count comes from the result itself, so the library can gain algorithms
  // without a change here. The lower bound of five keeps a nearly empty report from passing.
  const int n = static_cast<int>(page.result()->results().size());
  EXPECT_GT(n, 5);
  EXPECT_EQ(page.findChildren<QWidget*>("SelfTestRow").size(), n);
  EXPECT_TRUE(page.findChildren<QWidget*>("SelfTestFailIcon").isEmpty());
  EXPECT_FALSE(mentionsCaveat(&page));
  EXPECT_TRUE(page.rerunButton()->isEnabled());
  EXPECT_EQ(page.rerunButton()->toolTip(), "Re-run");

  // A second page on this thread runs without initialising again (which would throw).
  CryptoSelfTestPage second(CryptoSelfTestRunner::native(), &ui.clock);
  openAndRun(second);
  EXPECT_FALSE(second.error());
  EXPECT_EQ(summaryTitle(second), "All tests passed");
}

TEST_F(CryptoSelfTestPageTest, FailuresAreShownAsFailuresWithTheirTexts) {
  ScriptedLibrary lib;
  // Two of the four rows fail, so the title counts failures ("2 of 4 failed") while the provider
  // line counts passes ("2/4 passed"). The 300-character text is there to overflow the two lines a
  // row allows.
  lib.runStep = [] {
    return scripted({{12, "AES-256-GCM", false, "tag mismatch on vector 3"},
                     {13, "ChaCha20-Poly1305", false, std::string(300, 'x')},
                     {30, "HMAC-SHA256", true, std::nullopt},
                     {33, "BLAKE2b-512", true, std::nullopt}},
                    false);
  };
  CryptoSelfTestPage page(lib.runner(), &ui.clock);
  openAndRun(page);
  EXPECT_EQ(summaryTitle(page), "2 of 4 failed");
  EXPECT_TRUE(labelTexts(&page).contains("Provider: zaq-native  •  2/4 passed"));
  EXPECT_EQ(page.findChildren<QWidget*>("SelfTestFailIcon").size(), 2);
  EXPECT_EQ(page.findChildren<QWidget*>("SelfTestPassIcon").size(), 2);
  const auto errors = page.findChildren<DiagElidedText*>("SelfTestRowError");
  // Must be fatal, because the next lines index into the list. They also rely on the error labels
  // coming back in the order of the scripted rows.
  ASSERT_EQ(errors.size(), 2);
  EXPECT_EQ(errors[0]->text(), "tag mismatch on vector 3");
  // A long text is cut to two lines.
  EXPECT_LE(errors[1]->height(), 2 * QFontMetrics(errors[1]->font()).lineSpacing());
  EXPECT_TRUE(labelTexts(&page).contains("ID 12"));
  EXPECT_FALSE(mentionsCaveat(&page));
}

TEST_F(CryptoSelfTestPageTest, AClearOverallFlagWithEveryRowPassedIsNotAPass) {
  ScriptedLibrary lib;
  // Both rows pass but the overall flag is false. The count comes from the rows, giving 0 of 2,
  // while the flag alone is enough to withhold "All tests passed".
  lib.runStep = [] {
    return scripted(
        {{12, "AES-256-GCM", true, std::nullopt}, {14, "XChaCha20", true, std::nullopt}}, false);
  };
  CryptoSelfTestPage page(lib.runner(), &ui.clock);
  openAndRun(page);
  EXPECT_EQ(summaryTitle(page), "0 of 2 failed");
  EXPECT_TRUE(page.findChildren<QWidget*>("SelfTestFailIcon").isEmpty());
  // A row without an error text shows its name and its id only.
  EXPECT_TRUE(page.findChildren<QWidget*>("SelfTestRowError").isEmpty());
  EXPECT_FALSE(mentionsCaveat(&page));
}

TEST_F(CryptoSelfTestPageTest, AFailedStartShowsItsTextAndReRunRecovers) {
  struct Case {
    std::function<void()> initStep;
    const char* shown;
  };
  // One failure is a standard exception and the other is raised by the library's own exception
  // type, so both ways of getting a text out of an exception are covered.
  const Case cases[] = {
      {[] { throw std::runtime_error("zaqInit failed: no provider"); },
       "zaqInit failed: no provider"},
      // A library error shows its message, not its class name.
      {[] {
         ZaqException::from({ZaqCryptoError::Variant::internalError, "bad state"})->raise();
       },
       "bad state"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    // A new library for each case keeps the counters below starting from zero.
    ScriptedLibrary lib;
    lib.initStep = c.initStep;
    lib.runStep = [] { return scripted({{12, "AES-256-GCM", true, std::nullopt}}, true); };
    CryptoSelfTestPage page(lib.runner(), &ui.clock);
    openAndRun(page);
    ASSERT_TRUE(page.error());
    EXPECT_EQ(*page.error(), c.shown);
    EXPECT_FALSE(page.libraryReady());
    // A failed initialisation ends the attempt before the run step, so no tests ran.
    EXPECT_EQ(lib.runs, 0);
    EXPECT_TRUE(labelTexts(&page).contains("Self-test failed to run"));
    EXPECT_EQ(page.findChild<QLabel*>("SelfTestErrorText")->text(), c.shown);

    // Takes effect in the existing page because the runner looks up initStep on each call and does
    // not hold a copy.
    lib.initStep = [] {};
    QTest::mouseClick(page.rerunButton(), Qt::LeftButton);
    EXPECT_EQ(page.body()->objectName(), "SelfTestRunning");
    ui.clock.runDue();
    vornel_test::settleEvents();
    EXPECT_FALSE(page.error());
    EXPECT_FALSE(labelTexts(&page).contains("Self-test failed to run"));
    EXPECT_EQ(summaryTitle(page), "All tests passed");
    // One attempt that threw and one that succeeded.
    EXPECT_EQ(lib.inits, 2);
    EXPECT_TRUE(page.libraryReady());

    // Ready now: another run does not initialise again.
    QTest::mouseClick(page.rerunButton(), Qt::LeftButton);
    ui.clock.runDue();
    EXPECT_EQ(lib.inits, 2);
    // The recovery and this last run. The first attempt never reached the run step.
    EXPECT_EQ(lib.runs, 2);
  }
}

TEST_F(CryptoSelfTestPageTest, APageClosedBeforeItsRunDoesNotRun) {
  ScriptedLibrary lib;
  lib.runStep = [] { return scripted({}, true); };
  {
    // The inner scope destroys the page while its run is still pending on the clock. The clock is
    // then run, and the zero count shows that the pending run went away with the page.
    CryptoSelfTestPage page(lib.runner(), &ui.clock);
    page.show();
  }
  ui.clock.runDue();
  EXPECT_EQ(lib.runs, 0);
}

}  // namespace
