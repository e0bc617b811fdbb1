// "Device Log Viewer": the newest lines of both workers' logs (`Qlog::logList`, at most 2000),
// in the form of `LogListPage`.
//
// Route "/LogViewerPage", no argument.
#pragma once

#include "app/pagez/log_list_page.h"

class LogViewerPage final : public LogListPage {
  Q_OBJECT

 public:
  explicit LogViewerPage(Clock* clock = nullptr, QWidget* parent = nullptr);
  // The source list as the page shows it.
  static QStringList readLogList();
};
