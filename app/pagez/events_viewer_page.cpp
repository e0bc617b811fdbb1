/*
 * Connects LogListPage to the global alert list: reading takes a copy of it, while clearing
 * empties the list itself.
 */
#include "app/pagez/events_viewer_page.h"

#include "app/ui_utilz/global_ui_alert.h"

EventsViewerPage::EventsViewerPage(Clock* clock, QWidget* parent)
    : LogListPage(
          Source{QStringLiteral("Alert Log Viewer"), [] { return GlobalUIAlert::alertList; },
                 [] { GlobalUIAlert::alertList.clear(); }, &alertLogLineTone},
          clock, parent) {
  setObjectName(QStringLiteral("EventsViewerPage"));
}
