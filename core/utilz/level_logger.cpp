/*
 * Turns a log call into an event and passes it through a filter, a printer and an output, in that
 * order. The per-level methods of LevelLogger all end in log, where an event the filter refuses is
 * never rendered. PrettyLogPrinter makes the list of lines, with label, colour and frame as
 * configured, and the two outputs join such a list into one text for Qt's debug channel or for
 * standard output.
 */
#include "core/utilz/level_logger.h"

#include <QtCore/QString>
#include <QtCore/QtDebug>
#include <cstdio>

#include "core/utilz/qlog.h"

namespace {

std::string joinLines(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& l : lines) {
    text += l;
    text += '\n';
  }
  return text;
}

// Splits on line breaks so that a multi-line stack trace is framed line by line.
void appendSplit(std::vector<std::string>& out, const std::string& prefix,
                 const std::string& text) {
  size_t start = 0;
  bool first = true;
  while (true) {
    size_t nl = text.find('\n', start);
    std::string part = text.substr(start, nl == std::string::npos ? nl : nl - start);
    // Only the first piece carries the prefix: "Error: " with "a\nb" gives "Error: a" and "b". An
    // empty text still gives one line, the prefix alone.
    out.push_back(first ? prefix + part : part);
    first = false;
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
}

// Terminal escape codes. An empty result means no colour, and render then leaves out the reset
// code too.
const char* colorOf(LogLevel level) {
  switch (level) {
    case LogLevel::trace:
      return "\x1b[90m";
    case LogLevel::debug:
      return "";
    case LogLevel::info:
      return "\x1b[34m";
    case LogLevel::warning:
      return "\x1b[33m";
    case LogLevel::error:
      return "\x1b[31m";
    case LogLevel::fatal:
      return "\x1b[35m";
    case LogLevel::off:
      break;
  }
  return "";
}

}  // namespace

std::string_view logLevelName(LogLevel level) {
  switch (level) {
    case LogLevel::trace:
      return "TRACE";
    case LogLevel::debug:
      return "DEBUG";
    case LogLevel::info:
      return "INFO";
    case LogLevel::warning:
      return "WARNING";
    case LogLevel::error:
      return "ERROR";
    case LogLevel::fatal:
      return "FATAL";
    case LogLevel::off:
      break;
  }
  return "OFF";
}

LogDetail::LogDetail(const QString& text) : text_(text.toStdString()) {}

LevelLogger::LevelLogger(std::shared_ptr<LogFilter> filter, std::shared_ptr<LogPrinter> printer,
                         std::shared_ptr<LogOutput> output)
    : filter_(std::move(filter)), printer_(std::move(printer)), output_(std::move(output)) {}

void LevelLogger::log(LogLevel level, std::string_view message, const LogDetail& error,
                      const LogDetail& stackTrace) {
  // Off serves as a threshold, not as the level of an event.
  if (level == LogLevel::off) return;
  try {
    // Built inside the try block because copying the texts can throw as well.
    LogEvent event{level, Qlog::now(), std::string(message), error.text(), stackTrace.text()};
    if (!filter_ || !filter_->shouldLog(event)) return;
    // Tested only after the filter has run: a filter may write the event somewhere itself, and
    // that works without a printer or an output.
    if (!printer_ || !output_) return;
    output_->output(printer_->render(event));
  } catch (...) {
    // Logging never fails towards the caller.
  }
}

void LevelLogger::trace(std::string_view m, const LogDetail& e, const LogDetail& s) {
  log(LogLevel::trace, m, e, s);
}
void LevelLogger::debug(std::string_view m, const LogDetail& e, const LogDetail& s) {
  log(LogLevel::debug, m, e, s);
}
void LevelLogger::info(std::string_view m, const LogDetail& e, const LogDetail& s) {
  log(LogLevel::info, m, e, s);
}
void LevelLogger::warning(std::string_view m, const LogDetail& e, const LogDetail& s) {
  log(LogLevel::warning, m, e, s);
}
void LevelLogger::error(std::string_view m, const LogDetail& e, const LogDetail& s) {
  log(LogLevel::error, m, e, s);
}
void LevelLogger::fatal(std::string_view m, const LogDetail& e, const LogDetail& s) {
  log(LogLevel::fatal, m, e, s);
}

bool DevelopmentLogFilter::shouldLog(const LogEvent& event) {
  // Off is tested on its own, so as a threshold it blocks every event wherever it ranks among the
  // levels.
  return devBuild_ && level_ != LogLevel::off && event.level >= level_;
}

std::vector<std::string> PrettyLogPrinter::render(const LogEvent& event) {
  std::vector<std::string> body;
  // The body is collected without colour or frame, so message, error and stack trace are all
  // decorated by the same loop below.
  appendSplit(body, "[" + std::string(logLevelName(event.level)) + "] ", event.message);
  if (event.error) appendSplit(body, "Error: ", *event.error);
  if (event.stackTrace) appendSplit(body, "StackTrace: ", *event.stackTrace);

  bool framed = frameErrors_ && event.level >= LogLevel::error;
  std::string color = colors_ ? colorOf(event.level) : "";
  std::string reset = color.empty() ? "" : "\x1b[0m";
  std::vector<std::string> out;
  const std::string rule(60, '-');
  if (framed) out.push_back(color + "+" + rule + reset);
  // Colour and reset go on each line separately, so no colour runs on past a line break and a line
  // shown alone still looks right.
  for (const auto& line : body) out.push_back(color + (framed ? "| " : "") + line + reset);
  if (framed) out.push_back(color + "+" + rule + reset);
  return out;
}

void ConsoleOutputFix::output(const std::vector<std::string>& lines) {
  std::string text = joinLines(lines);
  // The test matters for an empty list, since pop_back on an empty string is undefined.
  if (!text.empty()) text.pop_back();  // the debug channel adds its own line break
  // Without noquote Qt would put the text in quotes and escape its line breaks and colour codes.
  qDebug().noquote() << QString::fromStdString(text);
}

void SystemConsoleOutput::output(const std::vector<std::string>& lines) {
  std::string text = joinLines(lines);
  // Written by length, so a zero byte inside a message does not cut it short. The last line keeps
  // its break here, as nothing else adds one.
  std::fwrite(text.data(), 1, text.size(), stdout);
}
