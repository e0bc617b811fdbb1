// "Alert Log Viewer": every alert the alert queue has shown since the process started
// (`GlobalUIAlert::alertList`, no bound), in the form of `LogListPage`.
//
// Route "/EventsViewerPage", no argument.
#pragma once

#include "app/pagez/log_list_page.h"

class EventsViewerPage final : public LogListPage {
  Q_OBJECT

 public:
  explicit EventsViewerPage(Clock* clock = nullptr, QWidget* parent = nullptr);
};
