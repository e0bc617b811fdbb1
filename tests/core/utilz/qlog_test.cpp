/*
 * Checks logging from event to destination: how a line is formatted, which levels a filter passes,
 * how printers render it, and when it reaches the in-memory list, a file or a forwarding callback.
 * The tests drive static Qlog state, so those that log or inspect the list hold a QlogCapture, and
 * a replaced clock makes times repeatable. File tests first build a logger on a path in a
 * temporary directory, usually install it with setLog, then log and read the file back from disk.
 * Because lines may still be buffered, a file is read only after an error, an elapsed flush period
 * or closeFileLogger.
 */
#include "core/utilz/qlog.h"

#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <QtCore/QTemporaryDir>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "core/exceptionz/qex_wtf_exception.h"
#include "core/qlog_capture.h"
#include "core/utilz/file_console_ui_send_log_filter.h"

namespace {

using vornel_test::CollectOutput;
using vornel_test::localTime;
using vornel_test::QlogCapture;

// Opens the path anew on each call, so it sees what has reached the file and not what a logger
// still buffers. A missing file also gives an empty string, so an empty result alone does not
// prove that the file exists.
std::string readFile(const QString& path) {
  std::ifstream in(path.toStdString(), std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// One event and the exact line it must give. Empty details must leave no trace, so neither the
// "Error:" nor the "StackTrace:" label appears for them.
struct LineCase {
  LogLevel level;
  LogTime time;
  LogDetail error;
  LogDetail stack;
  std::string expected;
};

TEST(QlogLineTest, FormatsLevelTimeMessageErrorAndStack) {
  QlogCapture capture;
  // The 731'250 microseconds must vanish from the line: 09:15:02.731250 prints as 09:15:02.
  const LogTime t = localTime(2025, 3, 4, 9, 15, 2, 731'250);
  const std::vector<LineCase> cases = {
      {LogLevel::trace, t, {}, {}, "[TRACE] 2025-03-04 09:15:02: M"},
      {LogLevel::debug, t, {}, {}, "[DEBUG] 2025-03-04 09:15:02: M"},
      {LogLevel::info, t, {}, {}, "[INFO] 2025-03-04 09:15:02: M"},
      {LogLevel::warning, t, {}, {}, "[WARNING] 2025-03-04 09:15:02: M"},
      {LogLevel::error, t, {}, {}, "[ERROR] 2025-03-04 09:15:02: M"},
      {LogLevel::fatal, t, {}, {}, "[FATAL] 2025-03-04 09:15:02: M"},
      {LogLevel::error, t, "boom", {}, "[ERROR] 2025-03-04 09:15:02: M Error: boom"},
      {LogLevel::info, t, {}, "#0 a\n#1 b", "[INFO] 2025-03-04 09:15:02: M StackTrace: #0 a\n#1 b"},
      {LogLevel::error, t, QexWtfException("out of order"), "trace",
       "[ERROR] 2025-03-04 09:15:02: M Error: QexWtfException: out of order StackTrace: trace"},
      // The fraction is cut, never carried into the seconds (or the next day).
      {LogLevel::info,
       localTime(2025, 3, 4, 9, 5, 3, 750'000),
       {},
       {},
       "[INFO] 2025-03-04 09:05:03: M"},
      {LogLevel::info,
       localTime(2024, 12, 31, 23, 59, 59, 999'999),
       {},
       {},
       "[INFO] 2024-12-31 23:59:59: M"},
  };
  for (const auto& c : cases) {
    // Emptying the list each round lets the size check prove that one call makes one line, and
    // makes front() the line of this case.
    Qlog::clearLogList();
    Qlog::setClock([&] { return c.time; });
    Qlog::log().log(c.level, "M", c.error, c.stack);
    ASSERT_EQ(Qlog::logList().size(), 1u) << c.expected;
    EXPECT_EQ(Qlog::logList().front(), c.expected);
  }
}

// off serves as a threshold for filters. Used as the level of an event it must be dropped, or a
// line with no meaningful level would enter the list.
TEST(QlogLineTest, OffIsNeverAnEventLevel) {
  QlogCapture capture;
  Qlog::log().log(LogLevel::off, "never");
  EXPECT_TRUE(Qlog::logList().empty());
}

TEST(QlogListTest, KeepsTheNewest2000Lines) {
  QlogCapture capture;
  for (int i = 1; i <= 2001; ++i) Qlog::appendToLogList("line " + std::to_string(i));
  ASSERT_EQ(Qlog::logList().size(), 2000u);
  EXPECT_EQ(Qlog::logList().front(), "line 2");
  EXPECT_EQ(Qlog::logList().back(), "line 2001");
}

TEST(QlogFilterTest, DevelopmentOnlyLoggersFilterByBuildAndLevel) {
  auto event = [](LogLevel l) { return LogEvent{l, LogTime{}, "m", {}, {}}; };
  const LogLevel all[] = {LogLevel::trace,   LogLevel::debug, LogLevel::info,
                          LogLevel::warning, LogLevel::error, LogLevel::fatal};
  for (LogLevel l : all) {
    SCOPED_TRACE(std::string(logLevelName(l)));
    // The comparison relies on LogLevel being declared in rising severity, with error and fatal at
    // the top of the levels tried here.
    bool errorOrFatal = l >= LogLevel::error;
    // Comparing with kDevBuild instead of true keeps the test valid in both kinds of build: in a
    // release build the expected answer becomes false for each level.
    EXPECT_EQ(Qlog::logNormal()->filter()->shouldLog(event(l)), DevelopmentLogFilter::kDevBuild);
    EXPECT_EQ(Qlog::logErrorsOnly()->filter()->shouldLog(event(l)),
              DevelopmentLogFilter::kDevBuild && errorOrFatal);
    EXPECT_FALSE(Qlog::logOff()->filter()->shouldLog(event(l)));
    // What a release build gets from the same filters: nothing.
    EXPECT_FALSE(DevelopmentLogFilter(LogLevel::trace, false).shouldLog(event(l)));
    EXPECT_FALSE(DevelopmentLogFilter(LogLevel::error, false).shouldLog(event(l)));
  }
}

TEST(QlogFilterTest, AReleaseBuildLoggerReachesNoOutput) {
  QlogCapture capture;
  auto out = std::make_shared<CollectOutput>();
  // Passing false as the build flag imitates a release build inside any test binary. The level is
  // trace and the event fatal, so the flag alone can be what stops it.
  LevelLogger release(std::make_shared<DevelopmentLogFilter>(LogLevel::trace, false),
                      Qlog::prettyPrinter(), out);
  release.fatal("nothing", "at all");
  EXPECT_TRUE(out->batches.empty());
  EXPECT_TRUE(Qlog::logList().empty());
}

TEST(QlogPrinterTest, FramesOnlyErrorEventsAndPlainHasNoEscapes) {
  LogEvent info{LogLevel::info, LogTime{}, "hello", {}, {}};
  LogEvent error{LogLevel::error, LogTime{}, "bad", std::string("why"), std::string("s1\ns2")};
  auto pretty = Qlog::prettyPrinter()->render(info);
  ASSERT_EQ(pretty.size(), 1u);
  EXPECT_NE(pretty[0].find("hello"), std::string::npos);

  auto framed = Qlog::prettyPrinter()->render(error);
  // The bound is loose so that the frame style may change: one message, one error and two trace
  // lines make four, and the frame must add at least one more.
  EXPECT_GT(framed.size(), 4u);  // frame, message, error, two trace lines, frame
  auto plain = Qlog::prettyPrinterPlain()->render(error);
  // Exactly four lines, because the stack "s1\ns2" is split at its line break and only its first
  // part carries the label. The plain form has no time in it, so the default LogTime does not
  // matter.
  ASSERT_EQ(plain.size(), 4u);
  EXPECT_EQ(plain[0], "[ERROR] bad");
  EXPECT_EQ(plain[1], "Error: why");
  EXPECT_EQ(plain[2], "StackTrace: s1");
  EXPECT_EQ(plain[3], "s2");
  for (const auto& l : plain) EXPECT_EQ(l.find('\x1b'), std::string::npos);
}

// GoogleTest builds a new fixture object for each test, so each one starts with its own capture
// and its own empty directory, and file names can repeat between tests.
class QlogFileTest : public ::testing::Test {
 protected:
  // A fatal failure in SetUp keeps the test body from running, so no test goes on to write to
  // paths under a directory that was never made.
  void SetUp() override { ASSERT_TRUE(dir_.isValid()); }
  QString path(const QString& name) const { return dir_.filePath(name); }

  QlogCapture capture_;
  QTemporaryDir dir_;
};

// Times count from the start of the test, not from the previous step. The flush period is
// therefore the difference to the last flushed step: 9 is 3 s after the flush at 6.
struct FlushStep {
  double secondsAfterStart;
  LogLevel level;
  bool flushed;  // whether every line so far is on disk after this one
};

TEST_F(QlogFileTest, FlushesErrorsAtOnceOthersAtMostEveryFiveSeconds) {
  const LogTime start = localTime(2025, 3, 4, 9, 0, 0);
  LogTime now = start;
  // The clock reads now by reference, so assigning to now moves the time. It is set before the
  // logger is built because the first flush period starts at that moment.
  Qlog::setClock([&] { return now; });
  const QString file = path(Qlog::kUiLogFileName);
  Qlog::setLog(Qlog::logFileConsoleUI(file));

  const std::vector<FlushStep> steps = {
      {3, LogLevel::info, false},            // 3 s after the filter was made: buffered
      {6, LogLevel::info, true},             // more than 5 s: flushed, period restarts at 6
      {9, LogLevel::warning, false},         // 3 s after the flush
      {10, LogLevel::error, true},           // errors flush at once and restart the period
      {15, LogLevel::info, false},           // exactly 5 s is not more than 5 s
      {15.000001, LogLevel::warning, true},  // one microsecond more is
      {16, LogLevel::fatal, true},
  };
  std::string expected;
  for (size_t i = 0; i < steps.size(); ++i) {
    const auto& s = steps[i];
    SCOPED_TRACE("step " + std::to_string(i));
    // Adding 0.5 rounds to the nearest microsecond. A plain cast cuts the fraction, so 15.000001 s
    // could fall to 15000000 microseconds, which is exactly 5 s after the last flush and would not
    // flush.
    now = start + std::chrono::microseconds(static_cast<int64_t>(s.secondsAfterStart * 1e6 + 0.5));
    // Taken before logging, since a buffered step must leave the disk exactly as it was.
    std::string before = readFile(file);
    Qlog::log().log(s.level, "step " + std::to_string(i));
    // Grows on each step, flushed or not, because a flush writes the earlier buffered lines too:
    // step 1 must put both "step 0" and "step 1" on disk.
    expected += Qlog::formatLine({s.level, now, "step " + std::to_string(i), {}, {}}) + "\n";
    if (s.flushed)
      EXPECT_EQ(readFile(file), expected);
    else
      EXPECT_EQ(readFile(file), before);
  }
  // The fatal step has already flushed, so closing must neither repeat nor lose a line.
  Qlog::closeFileLogger();
  EXPECT_EQ(readFile(file), expected);
}

TEST_F(QlogFileTest, CreatesMissingDirectoriesAndAppendsToAnExistingFile) {
  const QString nested = path("a/b/c/" + QString(Qlog::kUiLogFileName));
  Qlog::setLog(Qlog::logFileConsoleUI(nested));
  // The folders must exist as soon as the logger is built, before any line is logged.
  EXPECT_TRUE(QDir(path("a/b/c")).exists());
  EXPECT_EQ(readFile(nested), "");
  Qlog::log().error("first");
  Qlog::closeFileLogger();

  // Opening the same path again must append. If it truncated the file, "first" would be gone and
  // the order check below would fail.
  Qlog::setLog(Qlog::logFileConsoleUI(nested));
  Qlog::log().error("second");
  Qlog::closeFileLogger();
  std::string text = readFile(nested);
  EXPECT_NE(text.find("first\n"), std::string::npos);
  EXPECT_NE(text.find("second\n"), std::string::npos);
  EXPECT_LT(text.find("first"), text.find("second"));
}

TEST_F(QlogFileTest, TheFileIsTheUsersOnlyAndHoldsInfoAndAbove) {
  // A new file, and one an earlier version left readable by others.
  const QString fresh = path("fresh/" + QString(Qlog::kBgLogFileName));
  const QString older = path("older.log");
  {
    // The inner scope closes this handle before a logger opens the same file. The permissions are
    // set explicitly, so the starting state does not depend on the umask.
    QFile made(older);
    ASSERT_TRUE(made.open(QIODevice::WriteOnly));
    ASSERT_TRUE(made.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                    QFileDevice::ReadGroup | QFileDevice::ReadOther));
  }
  for (const QString& file : {fresh, older}) {
    SCOPED_TRACE(file.toStdString());
    std::vector<std::string> sent;
    Qlog::setLog(Qlog::logFileConsoleUI(
        file, {.sendPort = [&](const std::string& l) { sent.push_back(l); }}));
    namespace fs = std::filesystem;
    // An exact comparison, made before the first line is logged: an existing file has to lose its
    // group and other read bits, not just gain the owner bits.
    EXPECT_EQ(fs::status(file.toStdString()).permissions(),
              fs::perms::owner_read | fs::perms::owner_write);
    for (LogLevel level : {LogLevel::trace, LogLevel::debug, LogLevel::info, LogLevel::warning,
                           LogLevel::error, LogLevel::fatal})
      Qlog::log().log(level, "level " + std::string(logLevelName(level)));
    Qlog::closeFileLogger();
    const std::string text = readFile(file);
    EXPECT_EQ(text.find("level TRACE"), std::string::npos);
    EXPECT_EQ(text.find("level DEBUG"), std::string::npos);
    for (const char* kept : {"level INFO", "level WARNING", "level ERROR", "level FATAL"})
      EXPECT_NE(text.find(kept), std::string::npos) << kept;
    // The level limit belongs to the file alone: of six events four are written, while the
    // callback receives all six, trace and debug included.
    EXPECT_EQ(sent.size(), 6u);  // the port still gets every line
  }
}

TEST_F(QlogFileTest, WhereEachLineGoesByOptions) {
  // The UI file logger: file and list. A plain file logger: file only.
  Qlog::setLog(Qlog::logFileConsoleUI(path("ui.log"), {.addToLogList = true}));
  Qlog::log().info("to list");
  ASSERT_EQ(Qlog::logList().size(), 1u);
  EXPECT_NE(Qlog::logList()[0].find("to list"), std::string::npos);
  Qlog::clearLogList();
  Qlog::setLog(Qlog::logFileConsoleUI(path("plain.log")));
  // Logged as an error so that it is flushed at once and can be read back without closing the
  // logger.
  Qlog::log().error("file only");
  EXPECT_TRUE(Qlog::logList().empty());
  EXPECT_NE(readFile(path("plain.log")).find("file only"), std::string::npos);
}

TEST_F(QlogFileTest, BackgroundLinesAreForwardedAndNotKeptLocally) {
  std::vector<std::string> sent;
  Qlog::setLog(Qlog::logFileConsoleUI(
      path(Qlog::kBgLogFileName), {.sendPort = [&](const std::string& l) { sent.push_back(l); }}));
  // The list stays empty here because addToLogList is not set; forwarding a line does not imply
  // keeping it.
  Qlog::log().info("[PBGi] started");
  Qlog::log().error("[AABG] failed", "why");
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_NE(sent[0].find("[INFO] "), std::string::npos);
  EXPECT_NE(sent[0].find(": [PBGi] started"), std::string::npos);
  EXPECT_NE(sent[1].find(": [AABG] failed Error: why"), std::string::npos);
  EXPECT_TRUE(Qlog::logList().empty());
  Qlog::closeFileLogger();
  // What the file holds is exactly what was sent.
  EXPECT_EQ(readFile(path(Qlog::kBgLogFileName)), sent[0] + "\n" + sent[1] + "\n");

  // The UI worker appends what arrives to its own list, with the same limit.
  for (const auto& l : sent) Qlog::appendToLogList(l);
  EXPECT_EQ(Qlog::logList().size(), 2u);
}

TEST_F(QlogFileTest, AFailingPortLosesNothingElse) {
  int calls = 0;
  Qlog::setLog(Qlog::logFileConsoleUI(path("bg.log"),
                                      {.addToLogList = true, .sendPort = [&](const std::string&) {
                                         ++calls;
                                         // The exception must not leave the log call. Two calls
                                         // show that a failed send does not switch the callback
                                         // off for later lines, and the list and file still
                                         // receive them.
                                         throw std::runtime_error("port closed");
                                       }}));
  EXPECT_NO_THROW(Qlog::log().error("one"));
  EXPECT_NO_THROW(Qlog::log().error("two"));
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(Qlog::logList().size(), 2u);
  EXPECT_NE(readFile(path("bg.log")).find("two"), std::string::npos);
}

TEST_F(QlogFileTest, CloseStopsTheFileOnlyAndASecondCloseDoesNothing) {
  std::vector<std::string> sent;
  const QString file = path("bg.log");
  Qlog::setLog(Qlog::logFileConsoleUI(
      file, {.addToLogList = true, .sendPort = [&](const std::string& l) { sent.push_back(l); }}));
  Qlog::log().info("before");
  Qlog::closeFileLogger();
  const std::string atClose = readFile(file);
  EXPECT_NE(atClose.find("before"), std::string::npos);  // close flushed it

  // An error would reach the disk immediately if the file were still in use, so unchanged contents
  // show that it is detached. The callback and the list go on, which gives two entries in each.
  Qlog::log().error("after");
  EXPECT_EQ(readFile(file), atClose);
  EXPECT_EQ(sent.size(), 2u);
  EXPECT_EQ(Qlog::logList().size(), 2u);
  EXPECT_NO_THROW(Qlog::closeFileLogger());
}

TEST_F(QlogFileTest, ANewFileLoggerReplacesTheRememberedOneWithoutClosingIt) {
  auto first = Qlog::logFileConsoleUI(path("one.log"));
  auto second = Qlog::logFileConsoleUI(path("two.log"));
  // Building a file logger is enough to make it the remembered one; neither was passed to setLog.
  // The later of the two is therefore the one closed, and the first keeps writing through its own
  // pointer.
  Qlog::closeFileLogger();  // closes two.log only
  first->error("still open");
  second->error("closed");
  EXPECT_NE(readFile(path("one.log")).find("still open"), std::string::npos);
  EXPECT_EQ(readFile(path("two.log")), "");
}

TEST(QlogWorkerTest, EachWorkerThreadHasItsOwnState) {
  QlogCapture capture;
  Qlog::log().info("ui worker");
  // 99 cannot be mistaken for a result: it stays only if the thread never stores its list size.
  size_t otherListSize = 99;
  bool otherHadOwnLogger = false;
  // The thread only records what it sees. The checks run on the main thread after join, which also
  // makes reading these variables free of a data race.
  std::thread worker([&] {
    // A fresh worker starts with a development logger of its own and an empty list.
    otherHadOwnLogger = Qlog::log().filter() != nullptr &&
                        dynamic_cast<DevelopmentLogFilter*>(Qlog::log().filter().get());
    Qlog::setLog(Qlog::logSystemConsole());
    Qlog::appendToLogList("background");
    otherListSize = Qlog::logList().size();
  });
  worker.join();
  EXPECT_TRUE(otherHadOwnLogger);
  EXPECT_EQ(otherListSize, 1u);
  // Still one line: neither the setLog nor the append made in the other thread has touched this
  // thread's state.
  ASSERT_EQ(Qlog::logList().size(), 1u);
  EXPECT_NE(Qlog::logList()[0].find("ui worker"), std::string::npos);
}

// message() gives the bare text, while what() and toString() carry the type name in front. That
// prefixed form is what log lines show after "Error:".
TEST(QexWtfExceptionTest, TextFormPrefixesTheMessage) {
  QexWtfException e("store write produced nothing");
  EXPECT_EQ(e.message(), "store write produced nothing");
  EXPECT_STREQ(e.what(), "QexWtfException: store write produced nothing");
  EXPECT_EQ(e.toString(), e.what());
}

}  // namespace
