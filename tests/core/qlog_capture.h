// Test helpers around the worker's logging facade.
#pragma once

#include <QtCore/QDate>
#include <QtCore/QDateTime>
#include <QtCore/QTime>
#include <QtCore/QtGlobal>
#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "core/utilz/qlog.h"

namespace vornel_test {

// Collects what a logger renders instead of printing it.
class CollectOutput : public LogOutput {
 public:
  void output(const std::vector<std::string>& lines) override { batches.push_back(lines); }
  std::vector<std::vector<std::string>> batches;
};

// A local date-time as a log time, with microseconds.
inline LogTime localTime(int y, int mo, int d, int h, int mi, int s, int micros = 0) {
  QDateTime t(QDate(y, mo, d), QTime(h, mi, s), Qt::LocalTime);
  return LogTime(std::chrono::milliseconds(t.toMSecsSinceEpoch()) +
                 std::chrono::microseconds(micros));
}

// While it lives: Qt's own debug messages are dropped (the console outputs write there),
// the worker's logger records every line in the log list and prints nothing, and the log
// list starts empty. Restores the defaults afterwards.
class QlogCapture {
 public:
  QlogCapture() {
    previousHandler_ =
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    Qlog::clearLogList();
    Qlog::setLog(std::make_shared<LevelLogger>(std::make_shared<DeviceLogFilter>(),
                                               Qlog::prettyPrinterPlain(),
                                               std::make_shared<CollectOutput>()));
  }
  ~QlogCapture() {
    Qlog::closeFileLogger();
    Qlog::setLog(nullptr);
    Qlog::setClock({});
    Qlog::clearLogList();
    qInstallMessageHandler(previousHandler_);
  }
  QlogCapture(const QlogCapture&) = delete;
  QlogCapture& operator=(const QlogCapture&) = delete;

  std::vector<std::string> lines() const {
    return {Qlog::logList().begin(), Qlog::logList().end()};
  }
  // Whether a captured line holds `part`.
  bool contains(const std::string& part) const {
    const auto all = lines();
    return std::any_of(all.begin(), all.end(),
                       [&](const std::string& l) { return l.find(part) != std::string::npos; });
  }

 private:
  QtMessageHandler previousHandler_;
};

}  // namespace vornel_test
