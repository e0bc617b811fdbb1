// The pool sheets of the page tour, over the relay list page: the add-relay sheet, the pool
// editor for a plain and an Ultra pool, the Ultra pool's details and the pool delete sheet.
#pragma once

#include <QtCore/QString>
#include <functional>

class QWidget;
class RelayListPage;

// Returns the number of pages that could not be written.
int relayPoolTourShots(QWidget& window, RelayListPage& page,
                       const std::function<bool(QWidget*, const QString&)>& shoot);
