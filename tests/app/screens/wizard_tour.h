// The creation wizard's pages of the page tour: every step (tiles with two user profiles), the
// details page without orchestrators and without pools, and the "Discard setup?" question.
#pragma once

#include <QtCore/QString>
#include <functional>

class QWidget;

// Runs from the channel list page, last (it empties the UI model for the pages without pools
// and orchestrators); `shoot` photographs the window as the named page. Returns the number of
// pages that could not be written.
int wizardTourShots(QWidget& window, const std::function<bool(QWidget*, const QString&)>& shoot,
                    const std::function<bool(const std::function<bool()>&)>& waitFor);
