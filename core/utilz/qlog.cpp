#include "core/utilz/qlog.h"

#include <QtCore/QDateTime>
#include <QtCore/QDir>
#include <QtCore/QFileInfo>

#include "core/utilz/file_console_ui_send_log_filter.h"

namespace {

struct QlogState {
  std::shared_ptr<LevelLogger> log;
  std::deque<std::string> logList;
  std::shared_ptr<FileConsoleUISendLogFilter> fileFilter;
  LogClock clock;
};

// One facade state per worker thread; the workers share no memory.
QlogState& state() {
  thread_local QlogState s;
  return s;
}

int64_t floorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

}  // namespace

bool DeviceLogFilter::shouldLog(const LogEvent& event) {
  Qlog::appendToLogList(Qlog::formatLine(event));
  return true;
}

LevelLogger& Qlog::log() {
  auto& s = state();
  if (!s.log) s.log = logNormal();
  return *s.log;
}

void Qlog::setLog(std::shared_ptr<LevelLogger> logger) { state().log = std::move(logger); }

const std::deque<std::string>& Qlog::logList() { return state().logList; }

void Qlog::appendToLogList(std::string line) {
  auto& list = state().logList;
  list.push_back(std::move(line));
  while (list.size() > kLogListLimit) list.pop_front();
}

void Qlog::clearLogList() { state().logList.clear(); }

std::shared_ptr<LevelLogger> Qlog::logNormal() {
  return std::make_shared<LevelLogger>(std::make_shared<DevelopmentLogFilter>(LogLevel::trace),
                                       prettyPrinter(), std::make_shared<ConsoleOutputFix>());
}

std::shared_ptr<LevelLogger> Qlog::logErrorsOnly() {
  return std::make_shared<LevelLogger>(std::make_shared<DevelopmentLogFilter>(LogLevel::error),
                                       prettyPrinter(), std::make_shared<ConsoleOutputFix>());
}

std::shared_ptr<LevelLogger> Qlog::logSystemConsole() {
  return std::make_shared<LevelLogger>(std::make_shared<DeviceLogFilter>(), prettyPrinterPlain(),
                                       std::make_shared<SystemConsoleOutput>());
}

std::shared_ptr<LevelLogger> Qlog::logOff() {
  return std::make_shared<LevelLogger>(std::make_shared<DevelopmentLogFilter>(LogLevel::off),
                                       std::make_shared<PrettyLogPrinter>(),
                                       std::make_shared<ConsoleOutputFix>());
}

std::shared_ptr<LevelLogger> Qlog::logFileConsoleUI(const QString& logFile,
                                                    FileLoggerOptions options) {
  QDir().mkpath(QFileInfo(logFile).absolutePath());
  auto file = std::make_unique<QFile>(logFile);
  // A file that cannot be opened leaves the logger without a file; the list and the port
  // still get every line.
  // The log names what a user does: readable and writable by the user only, also a file
  // that an earlier version left wider open.
  constexpr auto kOwnerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
  if (file->open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text, kOwnerOnly))
    (void)file->setPermissions(kOwnerOnly);  // a file made before keeps no wider access
  // The file takes info and above (the filter's default); the list and the port get all.
  auto filter = std::make_shared<FileConsoleUISendLogFilter>(std::move(file), options.addToLogList,
                                                             std::move(options.sendPort));
  state().fileFilter = filter;
  return std::make_shared<LevelLogger>(filter, prettyPrinter(),
                                       std::make_shared<ConsoleOutputFix>());
}

void Qlog::closeFileLogger() {
  auto& s = state();
  if (!s.fileFilter) return;
  s.fileFilter->close();
  s.fileFilter.reset();
}

std::shared_ptr<LogPrinter> Qlog::prettyPrinter() {
  return std::make_shared<PrettyLogPrinter>(true, true);
}

std::shared_ptr<LogPrinter> Qlog::prettyPrinterPlain() {
  return std::make_shared<PrettyLogPrinter>(false, false);
}

std::string Qlog::formatLine(const LogEvent& event) {
  int64_t micros =
      std::chrono::duration_cast<std::chrono::microseconds>(event.time.time_since_epoch()).count();
  // Whole milliseconds towards the past, so that the seconds are cut, never rounded up.
  QDateTime local = QDateTime::fromMSecsSinceEpoch(floorDiv(micros, 1000), Qt::LocalTime);
  std::string line = "[";
  line += logLevelName(event.level);
  line += "] ";
  line += local.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")).toStdString();
  line += ": ";
  line += event.message;
  if (event.error) line += " Error: " + *event.error;
  if (event.stackTrace) line += " StackTrace: " + *event.stackTrace;
  return line;
}

LogTime Qlog::now() {
  auto& clock = state().clock;
  return clock ? clock() : std::chrono::system_clock::now();
}

void Qlog::setClock(LogClock clock) { state().clock = std::move(clock); }
