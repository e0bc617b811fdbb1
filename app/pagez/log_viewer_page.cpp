/*
 * Feeds the shared log page with the device log: each read copies Qlog's in-memory list line by
 * line into a QStringList, and clearing empties that Qlog list itself, not the copy.
 */
#include "app/pagez/log_viewer_page.h"

#include "core/utilz/qlog.h"

QStringList LogViewerPage::readLogList() {
  QStringList lines;
  const auto& source = Qlog::logList();
  lines.reserve(static_cast<qsizetype>(source.size()));
  for (const std::string& line : source) lines.append(QString::fromStdString(line));
  return lines;
}

LogViewerPage::LogViewerPage(Clock* clock, QWidget* parent)
    : LogListPage(Source{QStringLiteral("Device Log Viewer"), &LogViewerPage::readLogList,
                         [] { Qlog::clearLogList(); }, &deviceLogLineTone},
                  clock, parent) {
  setObjectName(QStringLiteral("LogViewerPage"));
}
