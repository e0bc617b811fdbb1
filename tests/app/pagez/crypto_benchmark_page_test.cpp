// The crypto benchmark page: the request each choice makes, the chips' rules, the result cards
// drawn from fixture results, the error card, a page closed during its run, copying and the
// export file; and one router run through the real background worker.
#include "app/pagez/crypto_benchmark_page.h"

#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>
#include <QtTest/QTest>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QToolButton>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "app/proc/bg_worker_process.h"
#include "app/proc/proc_main.h"
#include "app/ui_utilz/platform_services.h"
#include "app/widgetz/kit_button.h"
#include "app/widgetz/modal_host.h"
#include "app/widgetz/toast.h"
#include "core/async/clock.h"
#include "core/utilz/json_value.h"
#include "tests/app/proc/fake_bg_port.h"
#include "tests/app/ui_utilz/fake_platform_services.h"
#include "tests/app/widgetz/nav_test_support.h"

namespace {

using namespace std::chrono_literals;
using vornel_test::spinUntil;
using vornel_test::startTask;

// What a scripted worker was asked and answers.
struct ScriptedWorker {
  // Holds each request in the order it came, so back() is the latest run's and size() tells how
  // often the page asked.
  std::vector<vessa::Map> asked;
  // Read anew at each call, so a test can change it between runs of the same page. No value stands
  // for a worker that gave no answer, which is not the same as an empty string.
  std::optional<std::string> answer;
  Clock* delayOn = nullptr;  // answers after 1 s on this clock; at once when null
  // The options keep pointers to this object and to the clock, so both must outlive the page built
  // from them.
  CryptoBenchmarkPageOptions options(Clock& clock) {
    CryptoBenchmarkPageOptions o;
    o.clock = &clock;
    o.runBenchmark = [this](vessa::Map config) -> QCoro::Task<std::optional<std::string>> {
      // Recorded before the sleep below, so the request counts even when the page is closed before
      // its answer comes.
      asked.push_back(config);
      // A coroutine lambda reaches its captures through the lambda object, and that object may go
      // with the page while the call sleeps. Everything needed later is therefore copied into
      // locals first, and nothing captured is touched after co_await.
      std::optional<std::string> reply = answer;
      Clock* delay = delayOn;
      if (delay) co_await delay->sleep(1s);
      co_return reply;
    };
    return o;
  }
};

// Makes a result that has two cipher rows and one router row whatever the arguments are; the
// arguments vary only the skipped row, the number of scores and the wolfSSL flag, which decide
// what the summary and the cards show.
ZaqBenchmarkResult fixtureResult(bool withSkipped, int scores, bool wolfssl) {
  ZaqBenchmarkResult r;
  r.cipherBenchmarks = {{ZaqCryptoProvider::cryptography, "AES-256-GCM", 12, 1024, 100, 3.5, 557.9},
                        {ZaqCryptoProvider::cryptography, "BLAKE2b", 33, 1024, 100, 1.25, 781.2}};
  if (withSkipped)
    r.skippedCiphers = {{ZaqCryptoProvider::wolfssl, "Ascon-128a", 15, "feature not compiled"}};
  r.routerBenchmarks = {{5, "AES-256-GCM (single AEAD)", 1024, 100, 4.0, 488.3}};
  // With scores = 2 this gives AES-256-GCM with 100 and BLAKE2b with 80; with 0 the list stays
  // empty.
  for (int i = 0; i < scores; ++i)
    r.scores.push_back({ZaqCryptoProvider::cryptography, i ? "BLAKE2b" : "AES-256-GCM", i ? 33 : 12,
                        100 - i * 20, 100, 557.9});
  r.wolfsslAvailable = wolfssl;
  r.totalDurationMs = 1234;
  r.completedAt = vessa::DateTime{1'741'183'387'123'456, false};
  return r;
}

// A missing label gives a null string, so a comparison fails with a readable message instead of a
// crash.
QString facts(const CryptoBenchmarkPage& page) {
  auto* l = page.findChild<QLabel*>("BenchmarkSummaryFacts");
  return l ? l->text() : QString();
}

// Finding a child is not enough, because findChild also returns hidden widgets. The result is null
// both for a missing widget and for one that is hidden within the page; whether the page itself is
// on screen plays no part.
template <typename T = QWidget>
T* shown(const CryptoBenchmarkPage& page, const char* name) {
  T* w = page.findChild<T*>(name);
  // isVisibleTo takes a non-const ancestor, though it changes nothing in it; hence the cast.
  return w && w->isVisibleTo(const_cast<CryptoBenchmarkPage*>(&page)) ? w : nullptr;
}

// Sends a press and a release as mouse events, which a disabled button ignores; the test of the
// running state depends on that.
void click(QAbstractButton* b) { QTest::mouseClick(b, Qt::LeftButton); }

class CryptoBenchmarkPageTest : public ::testing::Test {
 protected:
  CryptoBenchmarkPageTest() : page(worker.options(ui.clock)) {
    page.resize(480, 900);
    page.show();
  }
  // Runs with the current choices; the config the page sent.
  ZaqBenchmarkConfig runOnce() {
    // Waits until the task has ended, so delayOn must be null here: nothing in this method
    // advances the clock, and a sleeping answer would never come.
    auto run = startTask(page.runBenchmark());
    EXPECT_TRUE(spinUntil([&] { return run->ended(); }));
    vornel_test::settleEvents();
    // Requests of earlier runs stay in the list, so the last one belongs to this run.
    return ZaqBenchmarkConfig::fromJson(worker.asked.back());
  }
  // The order of these three members matters: the page is built last from the clock and the
  // worker, and is destroyed first, while both still exist.
  vornel_test::UiClockScope ui;
  ScriptedWorker worker;
  CryptoBenchmarkPage page;
};

TEST_F(CryptoBenchmarkPageTest, EachProviderAndModeMakesItsRequest) {
  using P = ZaqCryptoProvider;
  // The choice of both providers is expected as an empty list, not as a list of the two names.
  const std::pair<ProviderSelection, std::vector<P>> providers[] = {
      {ProviderSelection::softwareOnly, {P::cryptography}},
      {ProviderSelection::wolfsslOnly, {P::wolfssl}},
      {ProviderSelection::both, {}}};
  // The flag tells whether the mode sends router combos.
  const std::pair<BenchmarkMode, bool> modes[] = {{BenchmarkMode::singleCipher, false},
                                                  {BenchmarkMode::router, true},
                                                  {BenchmarkMode::full, true}};
  worker.answer = fixtureResult(false, 2, true).toJsonString();
  for (const auto& [provider, names] : providers) {
    for (const auto& [mode, withCombos] : modes) {
      // Packs the pair into one number for the failure message: provider value 2 with mode value 1
      // reads 21.
      SCOPED_TRACE(static_cast<int>(provider) * 10 + static_cast<int>(mode));
      click(page.providerButton(provider));
      click(page.modeButton(mode));
      // Only the provider and the mode are clicked in this test, so the sizes, the iterations and
      // the combos expected here are the page's defaults.
      ZaqBenchmarkConfig expected;
      expected.providers = names;
      expected.payloadSizes = {64, 1024, 16384, 65536};
      expected.iterations = 100;
      if (withCombos) expected.combos = {5, 8, 9};
      expected.referencePayloadSize = 1024;
      // Of the three modes only the router one leaves the single ciphers out; the full mode
      // measures both kinds.
      expected.skipSingleCiphers = mode == BenchmarkMode::router;
      EXPECT_EQ(runOnce(), expected);
      // The comparison above sees the parsed config only. This looks into the raw map, where the
      // key must stand even when its value is false.
      EXPECT_TRUE(worker.asked.back().contains(vessa::Value(std::string("skipSingleCiphers"))));
    }
  }
}

TEST_F(CryptoBenchmarkPageTest, ChipsKeepOneValueAndTheModeKeepsTheComboChoice) {
  const std::pair<int, const char*> labels[] = {
      {64, "64B"}, {1024, "1KB"}, {16384, "16KB"}, {65536, "64KB"}};
  for (const auto& [size, label] : labels) EXPECT_EQ(page.payloadChip(size)->text(), label);
  EXPECT_EQ(page.comboChip(9)->toolTip(), "AES + ChaCha20 + XChaCha20 (triple AEAD)");
  EXPECT_FALSE(page.comboSection()->isVisibleTo(&page));  // "Ciphers" is the first mode

  // All four sizes are chosen at first, and each of these clicks takes one out, which leaves
  // 16384.
  click(page.payloadChip(1024));
  click(page.payloadChip(65536));
  click(page.payloadChip(64));
  EXPECT_EQ(page.payloadSizes(), (std::set<int>{16384}));
  click(page.payloadChip(16384));  // the last one stays
  EXPECT_EQ(page.payloadSizes(), (std::set<int>{16384}));
  // A checkable button changes its own mark when clicked, so the mark is tested apart from the
  // set: the two must still agree after a refused click.
  EXPECT_TRUE(page.payloadChip(16384)->isChecked());
  click(page.payloadChip(64));
  click(page.iterationsButton(500));

  click(page.modeButton(BenchmarkMode::router));
  EXPECT_TRUE(page.comboSection()->isVisibleTo(&page));
  click(page.comboChip(5));
  click(page.comboChip(8));
  EXPECT_EQ(page.combos(), (std::set<int>{9}));
  click(page.comboChip(9));  // the last one stays
  EXPECT_EQ(page.combos(), (std::set<int>{9}));
  EXPECT_TRUE(page.comboChip(9)->isChecked());
  // The choice becomes {7, 9}. Going back to the cipher mode hides the section but must not forget
  // it.
  click(page.comboChip(7));
  click(page.modeButton(BenchmarkMode::singleCipher));
  EXPECT_FALSE(page.comboSection()->isVisibleTo(&page));
  EXPECT_EQ(page.combos(), (std::set<int>{7, 9}));

  worker.answer = fixtureResult(false, 0, false).toJsonString();
  ZaqBenchmarkConfig sent = runOnce();
  // The hidden choice is kept on the page but not sent, as this mode has no router part.
  EXPECT_TRUE(sent.combos.empty());
  // Sizes go out in ascending order, not in the order of the clicks: 64 was added after 16384 and
  // still comes first.
  EXPECT_EQ(sent.payloadSizes, (std::vector<int>{64, 16384}));
  EXPECT_EQ(sent.iterations, 500);
  // Back in a mode with combos, the choice made before the section was hidden is sent again.
  click(page.modeButton(BenchmarkMode::full));
  sent = runOnce();
  EXPECT_EQ(sent.combos, (std::vector<int>{7, 9}));
  EXPECT_FALSE(sent.skipSingleCiphers);
}

TEST_F(CryptoBenchmarkPageTest, ResultCardsFollowTheResult) {
  struct Case {
    bool skipped;
    int scores;
    bool wolfssl;
    const char* facts;
  };
  // The second case turns each condition round on the same page, so a card left over from the
  // first run would be noticed. The count of skipped ciphers is part of the facts only when there
  // are some.
  const Case cases[] = {
      {false, 2, true,
       "wolfSSL: available  •  2 cipher tests  •  1 router tests  •  1234 ms total"},
      {true, 1, false,
       "wolfSSL: not available  •  2 cipher tests  •  1 skipped  •  1 router tests  •  1234 ms "
       "total"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.facts);
    const ZaqBenchmarkResult fixture = fixtureResult(c.skipped, c.scores, c.wolfssl);
    worker.answer = fixture.toJsonString();
    runOnce();
    ASSERT_TRUE(page.result());
    // The result went through JSON text on its way to the page, so equality also shows that
    // encoding and decoding lose nothing.
    EXPECT_EQ(*page.result(), fixture);
    EXPECT_EQ(facts(page), c.facts);
    EXPECT_EQ(shown(page, "BenchmarkSkipped") != nullptr, c.skipped);
    // The card needs at least two scores: the first case has 2 and shows it, the second has 1 and
    // does not.
    EXPECT_EQ(shown(page, "BenchmarkScores") != nullptr, c.scores > 1);
    auto* raw = shown<QPlainTextEdit>(page, "BenchmarkRawText");
    ASSERT_TRUE(raw);
    EXPECT_EQ(raw->toPlainText().toStdString(), fixture.toDisplayString());
    EXPECT_TRUE(page.copyJsonButton()->isVisibleTo(&page));
    EXPECT_TRUE(page.exportButton()->isVisibleTo(&page));
    EXPECT_TRUE(page.clearButton()->isVisibleTo(&page));
  }
  // Reads what the last case left on the page, so the case with a skipped cipher has to stay last.
  auto* skipped = page.findChild<QLabel*>("BenchmarkSkippedLine");
  ASSERT_TRUE(skipped);
  EXPECT_EQ(skipped->text(), "Ascon-128a (wolfssl) — feature not compiled");
  click(page.clearButton());
  EXPECT_FALSE(page.result());
  EXPECT_FALSE(shown(page, "BenchmarkSummary"));
  EXPECT_FALSE(page.copyJsonButton()->isVisibleTo(&page));
}

TEST_F(CryptoBenchmarkPageTest, NoAnswerOrABadAnswerShowsTheErrorCard) {
  // An empty text in the second place means that any message will do, as long as there is one. The
  // last answer is valid JSON that lacks the other fields of a result.
  const std::pair<std::optional<std::string>, QString> cases[] = {
      {std::nullopt, CryptoBenchmarkPage::kNoResultsText},
      {std::string(), CryptoBenchmarkPage::kNoResultsText},
      {std::string("not json"), QString()},  // the decoder's own text
      {std::string("{\"wolfsslAvailable\": true}"), QString()},
  };
  for (const auto& [answer, text] : cases) {
    SCOPED_TRACE(answer.value_or("none"));
    worker.answer = answer;
    runOnce();
    EXPECT_FALSE(page.result());
    ASSERT_TRUE(page.error());
    ASSERT_TRUE(shown(page, "BenchmarkErrorCard"));
    const QString error = page.findChild<QLabel*>("BenchmarkErrorText")->text();
    EXPECT_EQ(error, *page.error());
    if (!text.isEmpty())
      EXPECT_EQ(error, text);
    else
      EXPECT_FALSE(error.isEmpty());
    // A failed run must release the controls too; the next round runs on this same page.
    EXPECT_FALSE(page.running());
    EXPECT_TRUE(page.runButton()->isEnabled());
  }
  // The cases above compare with the constant itself, so its wording is pinned only here.
  EXPECT_EQ(CryptoBenchmarkPage::kNoResultsText,
            "Benchmark returned no results. Check that the background service is running.");
}

TEST_F(CryptoBenchmarkPageTest, ControlsAreDisabledWhileRunning) {
  worker.answer = fixtureResult(false, 2, true).toJsonString();
  worker.delayOn = &ui.clock;
  // Started by the button and not by runOnce(), which would wait for an end that comes only when
  // the clock moves.
  click(page.runButton());
  vornel_test::settleEvents();
  EXPECT_TRUE(page.running());
  EXPECT_TRUE(shown(page, "BenchmarkRunning"));
  EXPECT_FALSE(page.runButton()->isEnabled());
  EXPECT_FALSE(page.payloadChip(64)->isEnabled());
  EXPECT_FALSE(page.providerButton(ProviderSelection::softwareOnly)->isEnabled());
  click(page.payloadChip(64));
  // The size is still chosen, so the click on the disabled chip did nothing.
  EXPECT_TRUE(page.payloadSizes().count(64));
  ui.clock.advance(1s);
  // A run started by the button leaves no task to watch, so the page's own state is polled.
  ASSERT_TRUE(spinUntil([&] { return !page.running(); }));
  EXPECT_TRUE(page.result());
  EXPECT_FALSE(shown(page, "BenchmarkRunning"));
}

// Stands outside the fixture because the page has to be destroyed in the middle of its run, while
// the fixture holds its page as a member.
TEST(CryptoBenchmarkPageAlone, APageClosedDuringItsRunShowsNothingLater) {
  vornel_test::UiClockScope ui;
  ScriptedWorker worker;
  worker.answer = "not json";  // would show an error card
  worker.delayOn = &ui.clock;
  auto page = std::make_unique<CryptoBenchmarkPage>(worker.options(ui.clock));
  QWidget window;
  page->setParent(&window);
  window.show();
  auto run = startTask(page->runBenchmark());
  EXPECT_TRUE(page->running());
  // The run is now suspended in the worker's sleep. Destroying the page here also takes it out of
  // the window, so the window will not delete it a second time.
  page.reset();
  ui.clock.advance(1s);
  ASSERT_TRUE(spinUntil([&] { return run->ended(); }));
  // The resumed run has to notice that its page is gone and end with this error, without handling
  // the bad answer.
  EXPECT_EQ(run->error(), "CryptoBenchmarkPage is closed");
  // Looked for on the window, which outlives the page and could still carry a message.
  EXPECT_FALSE(Toast::current(&window));
  EXPECT_EQ(worker.asked.size(), 1u);
}

TEST(CryptoBenchmarkPageAlone, ExportNameIsTheLocalTimeWithMicroseconds) {
  const QDateTime local(QDate(2025, 3, 5), QTime(14, 3, 7, 123), Qt::LocalTime);
  // Milliseconds times 1000 plus 456 gives the fraction 123456. Starting from a local time keeps
  // the expected name the same in every time zone.
  const int64_t micros = local.toMSecsSinceEpoch() * 1000 + 456;
  EXPECT_EQ(CryptoBenchmarkPage::exportFileName(micros),
            "zaq_benchmark_2025-03-05T14-03-07-123456.json");
  const QDateTime whole(QDate(2025, 12, 31), QTime(23, 59, 59), Qt::LocalTime);
  // A whole second still gets six digits, so all names have the same length.
  EXPECT_EQ(CryptoBenchmarkPage::exportFileName(whole.toMSecsSinceEpoch() * 1000),
            "zaq_benchmark_2025-12-31T23-59-59-000000.json");
}

TEST_F(CryptoBenchmarkPageTest, CopiesAndExportsTheIndentedJson) {
  QTemporaryDir temp;
  auto sheet = std::make_shared<vornel_test::FakeShareSheet>();
  PlatformServices::instance().shareSheet = sheet;
  const QDateTime local(QDate(2025, 3, 5), QTime(14, 3, 7, 123), Qt::LocalTime);
  CryptoBenchmarkPageOptions options = worker.options(ui.clock);
  options.tempDir = temp.path();
  // The time stands still, so both exports below get the same file name; the second one relies on
  // that.
  options.nowMicros = [&] { return local.toMSecsSinceEpoch() * 1000 + 456; };
  CryptoBenchmarkPage exporting(options);
  exporting.resize(480, 900);
  exporting.show();
  exporting.exportJson();  // nothing to export yet
  EXPECT_TRUE(sheet->shared.empty());

  const ZaqBenchmarkResult fixture = fixtureResult(true, 2, true);
  worker.answer = fixture.toJsonString();
  auto run = startTask(exporting.runBenchmark());
  ASSERT_TRUE(spinUntil([&] { return run->ended(); }));
  // ordered_json keeps the keys in the order of the source text, where the plain json type would
  // sort them and the comparison with the page's text could fail.
  const std::string expected = nlohmann::ordered_json::parse(fixture.toJsonString()).dump(2);
  // Makes sure that the expected text is itself indented, by two spaces a level, before the page
  // is measured against it.
  EXPECT_NE(expected.find("\n  \"cipherBenchmarks\": [\n    {"), std::string::npos);

  click(exporting.copyJsonButton());
  EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), expected);
  ASSERT_TRUE(Toast::current(&exporting));
  EXPECT_EQ(Toast::current(&exporting)->text(), "Results copied to clipboard as JSON");
  // The message lasts exactly 4000 ms on the page's clock: it is there after 3999 and gone one
  // millisecond later.
  ui.clock.advance(3999ms);
  EXPECT_TRUE(Toast::current(&exporting));
  ui.clock.advance(1ms);
  EXPECT_FALSE(Toast::current(&exporting));
  click(exporting.findChild<QToolButton*>("BenchmarkCopyRaw"));
  EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), fixture.toDisplayString());
  EXPECT_EQ(Toast::current(&exporting)->text(), "Raw output copied to clipboard");

  click(exporting.exportButton());
  const QString path = temp.filePath("zaq_benchmark_2025-03-05T14-03-07-123456.json");
  ASSERT_EQ(sheet->shared.size(), 1u);
  EXPECT_EQ(sheet->shared[0], QStringList{path});
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_EQ(file.readAll().toStdString(), expected);
  EXPECT_EQ(ZaqBenchmarkResult::fromJsonString(expected), fixture);

  // The same name again: the file there is not overwritten, and the failure is said.
  click(exporting.exportButton());
  // Still one entry: a failed write must not open the share sheet with the older file.
  EXPECT_EQ(sheet->shared.size(), 1u);
  ASSERT_TRUE(Toast::current(&exporting));
  EXPECT_TRUE(Toast::current(&exporting)->text().startsWith("Export failed: "));
  // The services are shared by the whole process, so the fake must not stay behind for later
  // tests.
  PlatformServices::instance().shareSheet = nullptr;
}

TEST_F(CryptoBenchmarkPageTest, TheGuideHasItsFiveHeadingsAndCloses) {
  QWidget window;
  // The fixture's page gets a parent for this test, so that the guide opens over a window that can
  // be asked for its overlays.
  page.setParent(&window);
  window.resize(500, 900);
  window.show();
  worker.answer = fixtureResult(false, 0, true).toJsonString();
  runOnce();
  click(page.findChild<QToolButton*>("BenchmarkGuideButton"));
  vornel_test::settleEvents();
  const QList<ModalOverlay*> open = ModalHost::open(&window);
  ASSERT_EQ(open.size(), 1);
  QStringList headings;
  for (QLabel* l : open.front()->findChildren<QLabel*>("BenchmarkGuideHeading"))
    headings << l->text();
  EXPECT_EQ(headings, (QStringList{"Providers", "Single Cipher Benchmarks", "Router Benchmarks",
                                   "Efficiency Scores", "Skipped Ciphers"}));
  EXPECT_EQ(open.front()->findChild<QLabel*>("BenchmarkGuideTitle")->text(),
            "Benchmark Output Guide");
  click(open.front()->findChild<KitButton*>("BenchmarkGuideGotIt"));
  vornel_test::settleEvents();
  EXPECT_TRUE(ModalHost::open(&window).isEmpty());
  // The page is a member of the fixture. Left inside the window, it would be deleted by the
  // window's destructor and then destroyed again with the fixture.
  page.setParent(nullptr);
}

// A router run with the default choices through the real worker program.
TEST(CryptoBenchmarkPageBgWorker, RouterRunMeasuresTheDefaultCombosOnly) {
  vornel_test::UiClockScope ui;
  // Declared before the worker's owner, so the folder is removed only after that owner is gone.
  QTemporaryDir root;
  QDir(root.path()).mkpath("data");
  QDir(root.path()).mkpath("keys");
  BgWorkerProcessOptions how;
  how.program = QStringLiteral(VORNEL_BGWORKER_PATH);
  how.arguments = QStringList{"--store-key-dir", root.filePath("keys")};
  how.environment = {{"QT_LOGGING_RULES", "*.debug=false"}};
  ProcMain::Options options;
  options.clock = &ui.clock;
  options.launcher = std::make_shared<BgWorkerProcessLauncher>(how);
  auto started = startTask(ProcMain::create(root.filePath("data").toStdString(), options));
  ASSERT_TRUE(spinUntil([&] { return started->ended(); }));
  ASSERT_TRUE(started->value) << started->error();
  std::unique_ptr<ProcMain> main = std::move(*started->value);
  {
    // The start-up answer is awaited before the page asks for anything; the block ends this task
    // before the long run begins.
    auto init = startTask(main->getIsoInitResult());
    ASSERT_TRUE(spinUntil([&] { return init->ended(); }));
  }
  CryptoBenchmarkPageOptions pageOptions;
  pageOptions.clock = &ui.clock;
  // Holds main by reference, so the page lives in an inner block that ends before main is closed.
  pageOptions.runBenchmark = [&main](vessa::Map config) { return main->runBenchmark(config); };
  {
    CryptoBenchmarkPage page(pageOptions);
    page.resize(480, 900);
    page.show();
    click(page.modeButton(BenchmarkMode::router));
    auto run = startTask(page.runBenchmark());
    // The measuring takes real time in another process, which the test clock cannot shorten; hence
    // the long limit.
    ASSERT_TRUE(spinUntil([&] { return run->ended(); }, 240s));
    vornel_test::settleEvents();
    ASSERT_TRUE(page.result()) << (page.error() ? page.error()->toStdString() : "no error");
    const ZaqBenchmarkResult& result = *page.result();
    // The router mode asks to skip the single ciphers, so neither their rows nor any scores may
    // come back.
    EXPECT_TRUE(result.cipherBenchmarks.empty());
    EXPECT_TRUE(result.scores.empty());
    // Each combo returns once for every payload size; the set folds these repeats, and the count
    // of rows is checked apart from it.
    std::set<int> combos;
    for (const ZaqRouterBenchmark& r : result.routerBenchmarks) {
      combos.insert(r.combo);
      EXPECT_EQ(r.iterations, 100);
      EXPECT_GT(r.throughputMBps, 0);
    }
    EXPECT_EQ(combos, (std::set<int>{5, 8, 9}));
    EXPECT_EQ(result.routerBenchmarks.size(), 12u);  // three combos at four sizes
    EXPECT_FALSE(shown(page, "BenchmarkScores"));
    EXPECT_TRUE(shown(page, "BenchmarkSummary"));
    EXPECT_TRUE(shown(page, "BenchmarkRaw"));
  }
  // Closing is awaited while the folder and the clock still exist.
  auto closing = startTask(main->close());
  ASSERT_TRUE(spinUntil([&] { return closing->ended(); }));
}

}  // namespace
