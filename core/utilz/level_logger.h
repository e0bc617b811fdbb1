// A small leveled logger built from three roles: a filter that decides (and may record) each
// event, a printer that renders a let-through event as console lines, and an output that
// takes those lines. `Qlog` assembles the ready-made loggers of the application from these.
#pragma once

#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class QString;

// Levels from lowest to highest. `off` is a logger setting only, never the level of an event.
enum class LogLevel { trace, debug, info, warning, error, fatal, off };

// Upper-case name of a level: TRACE, DEBUG, INFO, WARNING, ERROR, FATAL (OFF for `off`).
std::string_view logLevelName(LogLevel level);

using LogTime = std::chrono::system_clock::time_point;

// The optional text form of an error object or a stack trace handed to a log call.
class LogDetail {
 public:
  LogDetail() = default;
  LogDetail(std::nullopt_t) {}
  LogDetail(std::string text) : text_(std::move(text)) {}
  LogDetail(std::string_view text) : text_(std::string(text)) {}
  LogDetail(const char* text) : text_(text ? std::optional<std::string>(text) : std::nullopt) {}
  LogDetail(const QString& text);
  // An exception is logged by its text form.
  LogDetail(const std::exception& error) : text_(std::string(error.what())) {}

  const std::optional<std::string>& text() const { return text_; }

 private:
  std::optional<std::string> text_;
};

struct LogEvent {
  LogLevel level = LogLevel::info;
  LogTime time;
  std::string message;
  std::optional<std::string> error;
  std::optional<std::string> stackTrace;
};

class LogFilter {
 public:
  virtual ~LogFilter() = default;
  // Asked once per event: whether the event is printed.
  virtual bool shouldLog(const LogEvent& event) = 0;
};

class LogPrinter {
 public:
  virtual ~LogPrinter() = default;
  virtual std::vector<std::string> render(const LogEvent& event) = 0;
};

class LogOutput {
 public:
  virtual ~LogOutput() = default;
  virtual void output(const std::vector<std::string>& lines) = 0;
};

class LevelLogger {
 public:
  LevelLogger(std::shared_ptr<LogFilter> filter, std::shared_ptr<LogPrinter> printer,
              std::shared_ptr<LogOutput> output);

  // Never throws: a failing filter, printer or output loses only this event.
  void log(LogLevel level, std::string_view message, const LogDetail& error = {},
           const LogDetail& stackTrace = {});
  void trace(std::string_view m, const LogDetail& e = {}, const LogDetail& s = {});
  void debug(std::string_view m, const LogDetail& e = {}, const LogDetail& s = {});
  void info(std::string_view m, const LogDetail& e = {}, const LogDetail& s = {});
  void warning(std::string_view m, const LogDetail& e = {}, const LogDetail& s = {});
  void error(std::string_view m, const LogDetail& e = {}, const LogDetail& s = {});
  void fatal(std::string_view m, const LogDetail& e = {}, const LogDetail& s = {});

  const std::shared_ptr<LogFilter>& filter() const { return filter_; }

 private:
  std::shared_ptr<LogFilter> filter_;
  std::shared_ptr<LogPrinter> printer_;
  std::shared_ptr<LogOutput> output_;
};

// Passes events at or above its level, and only in a development build: a release build
// passes nothing. A level of `off` passes nothing in any build.
class DevelopmentLogFilter : public LogFilter {
 public:
#ifdef NDEBUG
  static constexpr bool kDevBuild = false;
#else
  static constexpr bool kDevBuild = true;
#endif
  explicit DevelopmentLogFilter(LogLevel level, bool devBuild = kDevBuild)
      : level_(level), devBuild_(devBuild) {}
  bool shouldLog(const LogEvent& event) override;

 private:
  LogLevel level_;
  bool devBuild_;
};

// Renders an event as its level, message, error and stack-trace lines; with colours as ANSI
// escapes, and with a frame around error and fatal events. No call-site lines, no emoji.
class PrettyLogPrinter : public LogPrinter {
 public:
  explicit PrettyLogPrinter(bool colors = true, bool frameErrors = true)
      : colors_(colors), frameErrors_(frameErrors) {}
  std::vector<std::string> render(const LogEvent& event) override;

 private:
  bool colors_;
  bool frameErrors_;
};

// Joins the lines, each followed by a line break, and hands the text to Qt's debug message
// channel, which an attached debugger or the terminal of a development run shows.
class ConsoleOutputFix : public LogOutput {
 public:
  void output(const std::vector<std::string>& lines) override;
};

// Joins the lines the same way and writes the text to standard output.
class SystemConsoleOutput : public LogOutput {
 public:
  void output(const std::vector<std::string>& lines) override;
};
