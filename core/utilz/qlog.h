// The logging facade of both workers.
//
// Every worker (thread) has its own facade state: the current logger `Qlog::log()`, the
// in-memory log list (at most 2000 lines, oldest dropped first), the remembered file filter
// and the clock. Nothing is shared between workers and nothing is locked; background lines
// reach the UI worker only through the send port of the background file logger.
//
// Log line: "[LEVEL] YYYY-MM-DD HH:MM:SS: message", then " Error: <error>" and
// " StackTrace: <trace>" when present. Local time, no fraction of a second.
//
// Logging never fails towards the caller: file, flush and send errors are swallowed.
#pragma once

#include <QtCore/QString>
#include <deque>
#include <functional>
#include <memory>
#include <string>

#include "core/utilz/level_logger.h"

class FileConsoleUISendLogFilter;

// Where the background file logger forwards each line (as a `BgLogMessage` with id 0 once
// the worker port wraps it).
using LogSendPort = std::function<void(const std::string& line)>;
using LogClock = std::function<LogTime()>;

struct FileLoggerOptions {
  bool addToLogList = false;
  LogSendPort sendPort = nullptr;
};

// Formats each event as one line, appends it to the worker's log list, and lets it through.
class DeviceLogFilter : public LogFilter {
 public:
  bool shouldLog(const LogEvent& event) override;
};

class Qlog {
 public:
  static constexpr size_t kLogListLimit = 2000;
  static constexpr const char* kUiLogFileName = "qex_ui.log";
  static constexpr const char* kBgLogFileName = "qex_bg.log";

  // The worker's current shared logger; a `logNormal` logger on first use.
  static LevelLogger& log();
  static void setLog(std::shared_ptr<LevelLogger> logger);

  // The worker's log list, oldest line first.
  static const std::deque<std::string>& logList();
  // Appends one line, dropping the oldest when the list then holds more than 2000 lines.
  // The UI worker appends the lines of each `BgLogMessage` through this.
  static void appendToLogList(std::string line);
  static void clearLogList();

  static std::shared_ptr<LevelLogger> logNormal();
  static std::shared_ptr<LevelLogger> logErrorsOnly();
  static std::shared_ptr<LevelLogger> logSystemConsole();
  static std::shared_ptr<LevelLogger> logOff();
  // Creates the parent directory (with all missing ancestors), opens the file for appending,
  // and remembers the new filter as the worker's file filter (an earlier one is replaced,
  // not closed).
  static std::shared_ptr<LevelLogger> logFileConsoleUI(const QString& logFile,
                                                       FileLoggerOptions options = {});
  // Flushes and closes the remembered file filter's file, ignoring errors, and forgets it.
  // The current logger stays; its lines no longer reach the file.
  static void closeFileLogger();

  static std::shared_ptr<LogPrinter> prettyPrinter();
  static std::shared_ptr<LogPrinter> prettyPrinterPlain();

  // The log line of an event.
  static std::string formatLine(const LogEvent& event);

  // The worker's clock (the system clock unless replaced). Event times and the file
  // logger's flush period come from it.
  static LogTime now();
  // Replaces the worker's clock; an empty function restores the system clock.
  static void setClock(LogClock clock);
};
