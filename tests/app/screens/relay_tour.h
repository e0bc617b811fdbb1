// The relay pages of the page tour: the relay list page's four tabs (an orchestrator with its
// relays added to the UI model for the photo, one card open), the relay delete sheet, and the
// background-activity popup over the channel list page.
#pragma once

#include <QtCore/QString>
#include <functional>

class QWidget;

// Runs from the channel list page; `shoot` photographs the window as the named page. Returns
// the number of pages that could not be written.
int relayTourShots(QWidget& window, const std::function<bool(QWidget*, const QString&)>& shoot,
                   const std::function<bool(const QString& route)>& reach);
