// The page tour's diagnostic pages: the two log viewers, a benchmark result and the self test,
// each opened over the first screen of the running application and photographed.
#pragma once

#include <QtCore/QString>
#include <functional>

class QMainWindow;

// `shoot(window, page)` photographs the window as `page`; answers how many pages failed.
int runDiagTour(QMainWindow& window, const std::function<bool(QWidget*, const QString&)>& shoot,
                const std::function<bool(const std::function<bool()>&, int)>& waitFor);
