/*
 * Each event is formatted once, and the same line then goes to the file, the log list and the send
 * port in that order; the minimum level holds back the file alone. Exceptions from writing the
 * file or from the port are swallowed where they arise, so the remaining steps still run.
 */
#include "core/utilz/file_console_ui_send_log_filter.h"

FileConsoleUISendLogFilter::FileConsoleUISendLogFilter(std::unique_ptr<QFile> file,
                                                       bool addToLogList, LogSendPort sendPort,
                                                       LogLevel fileLevel)
    : file_(std::move(file)),
      addToLogList_(addToLogList),
      sendPort_(std::move(sendPort)),
      fileLevel_(fileLevel),
      lastFlush_(Qlog::now()) {}

bool FileConsoleUISendLogFilter::shouldLog(const LogEvent& event) {
  std::string line = Qlog::formatLine(event);
  try {
    // A closed file (after close, or one that never opened) drops the line silently rather
    // than letting Qt warn about every write.
    if (file_ && file_->isOpen() && event.level >= fileLevel_) {
      line.push_back('\n');
      file_->write(line.data(), static_cast<qint64>(line.size()));
      // The line break is for the file only; the list and the port get the bare line.
      line.pop_back();
      LogTime now = Qlog::now();
      if (event.level >= LogLevel::error || now - lastFlush_ > kFlushPeriod) {
        file_->flush();
        lastFlush_ = now;
      }
    }
  } catch (...) {
  }
  if (addToLogList_) Qlog::appendToLogList(line);
  if (sendPort_) {
    try {
      sendPort_(line);
    } catch (...) {
    }
  }
  return true;
}

void FileConsoleUISendLogFilter::close() {
  if (!file_) return;
  try {
    if (file_->isOpen()) {
      file_->flush();
      file_->close();
    }
  } catch (...) {
  }
}
