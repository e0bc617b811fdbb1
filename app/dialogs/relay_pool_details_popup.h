// The relay-pool details popup, opened as a modal dialog over a page. Until the pool details view
// exists it shows a card titled "Relay Pool" with the pool's name and "Close".
#pragma once

#include <QCoro/QCoroTask>
#include <QtCore/QString>
#include <functional>
#include <memory>

class QWidget;
class RelayPoolUI;

// Shows the details of `pool` (may be none) over the window of `context`; ends when it closes.
QCoro::Task<void> showRelayPoolDetailsPopup(QWidget* context, std::shared_ptr<RelayPoolUI> pool);

// A card with a bold title, optional plain lines and a "Close" button that runs `onClose`
// (none: it dismisses the modal that holds it). The relay sheets that come later stand on it.
QWidget* relayStandInCard(const QString& title, const QStringList& lines,
                          std::function<void()> onClose);
// Lays `sheet` out around that card, with the pool's name (when there is a pool) as its line.
void relayStandInFill(QWidget* sheet, const QString& title,
                      const std::shared_ptr<RelayPoolUI>& pool, std::function<void()> onClose);
