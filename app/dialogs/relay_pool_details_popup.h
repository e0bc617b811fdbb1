// The relay-pool details popup: a framed panel with the pool's name and a close button over the
// pool's details, or, for a chat space that lost its pool, a note that it has none. Shown as a
// dialog over a page, or in a chat column's or list column's overlay slot.
#pragma once

#include <QCoro/QCoroTask>
#include <QtCore/QString>
#include <QtWidgets/QFrame>
#include <functional>
#include <memory>

class InputFormManager;
class QLabel;
class QVBoxLayout;
class QWidget;
class RelayPoolUI;
#include <QtGui/QColor>

class RelayPoolDetailsPopupContent final : public QFrame {
  Q_OBJECT

 public:
  static constexpr int kMaxWidth = 400;
  // `pool` may be none; `onClose` runs on the close button.
  RelayPoolDetailsPopupContent(std::shared_ptr<RelayPoolUI> pool, std::function<void()> onClose,
                               QWidget* parent = nullptr);
  QString title() const;

 private:
  std::shared_ptr<RelayPoolUI> pool_;
};

// Shows the details of `pool` (may be none) over the window of `context`; ends when it closes.
QCoro::Task<void> showRelayPoolDetailsPopup(QWidget* context, std::shared_ptr<RelayPoolUI> pool);

// The parts the relay form sheets share.
struct RelayFormSheet {
  QWidget* formBody;  // scrolls; its layout holds the inputs, then what the sheet adds
  QVBoxLayout* form;
  QWidget* actionSlot;  // the action row goes here
};
// Lays `sheet` out: a bold centred title, the scrolling form that starts with the inputs of
// `inputs` (each followed by an `inputGap` px gap), a 20 px gap and the action slot.
RelayFormSheet buildRelayFormSheet(QWidget* sheet, const QString& title, InputFormManager& inputs,
                                   const QString& formName, int inputGap = 10);
// Plain text in the subtitle style with the given size, weight and colour; word-wrapped.
QLabel* relaySheetText(const QString& text, const QWidget* page, double size, int weight,
                       QColor color, bool italic = false);
// Half opacity and no input while `busy`.
void relaySheetBusy(QWidget* widget, bool busy);
// Closes a relay sheet once: the host's close action when there is one, else the modal that
// holds the sheet.
void closeRelaySheet(QWidget* sheet, bool& closed, const std::function<void()>& onClose);
