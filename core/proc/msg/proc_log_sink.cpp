/*
 * Prefixes each line with its tag before logging it.
 */
#include "core/proc/msg/proc_log_sink.h"

#include "core/utilz/qlog.h"

ProcLogSink qlogInfoSink(QString tag) {
  return
      [tag = std::move(tag)](const QString& line) { Qlog::log().info((tag + line).toStdString()); };
}
