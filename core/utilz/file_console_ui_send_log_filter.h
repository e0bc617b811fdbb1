// The filter of the file logger: formats each event as one log line, appends it to the log
// file, optionally to the worker's log list and to the UI worker's port, and lets it through.
//
// The file is written through a buffer and flushed at once for error and fatal events, else
// only when more than 5 s have passed since the last flush.
#pragma once

#include <QtCore/QFile>
#include <memory>

#include "core/utilz/qlog.h"

class FileConsoleUISendLogFilter : public LogFilter {
 public:
  static constexpr std::chrono::microseconds kFlushPeriod{5'000'000};

  // `file` is already open for appending (or failed to open: its lines are then dropped).
  // Events below `fileLevel` skip the file only: lines below info name too much of what a
  // user does to lie on disk.
  FileConsoleUISendLogFilter(std::unique_ptr<QFile> file, bool addToLogList, LogSendPort sendPort,
                             LogLevel fileLevel = LogLevel::info);

  bool shouldLog(const LogEvent& event) override;
  // Flushes and closes the file; errors are ignored. Later lines skip the file.
  void close();

  bool addToLogList() const { return addToLogList_; }
  bool hasSendPort() const { return static_cast<bool>(sendPort_); }

 private:
  std::unique_ptr<QFile> file_;
  bool addToLogList_;
  LogSendPort sendPort_;
  LogLevel fileLevel_;
  LogTime lastFlush_;
};
