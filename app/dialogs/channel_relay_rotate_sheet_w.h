// The "Rotate Relay" sheet: shows the chat space's current orchestrator relay (the one the
// rotation replaces, worked out again at every redraw from the live models), lets the user pick
// the grace period reported for the previous relay (2 or 7 days) and starts the rotation.
// A success closes the sheet after its alert; a failure shows the action's message and leaves
// the sheet open; an exception from the action ends the attempt without an alert.
#pragma once

#include <QCoro/QCoroTask>
#include <QtWidgets/QWidget>
#include <chrono>
#include <functional>
#include <memory>

class ChannelStateUI;
class ChatWidget;
class RelayRotationResult;
class RelayStateUI;

class ChannelRelayRotateSheetW final : public QWidget {
  Q_OBJECT

 public:
  static constexpr std::chrono::milliseconds kTwoDays{172800000};
  static constexpr std::chrono::milliseconds kSevenDays{604800000};
  // The rotation itself (AppActionsUI.rotateOrchRelayForChannel unless a test says otherwise).
  using Rotate = std::function<QCoro::Task<RelayRotationResult>(std::shared_ptr<ChannelStateUI>,
                                                                std::chrono::milliseconds)>;

  // Without `onClose`, closing ends the modal or route that holds the sheet.
  explicit ChannelRelayRotateSheetW(std::shared_ptr<ChannelStateUI> channel,
                                    std::function<void()> onClose = nullptr,
                                    Rotate rotate = nullptr, QWidget* parent = nullptr);
  ~ChannelRelayRotateSheetW() override;

  // The sheet as a modal bottom sheet over the window of `context`; ends when it closes.
  static QCoro::Task<void> show(QWidget* context, std::shared_ptr<ChannelStateUI> channel);

  // "2 days", "7 days", "36 hours": whole days when the whole hours are a multiple of 24.
  static QString graceText(std::chrono::milliseconds grace);
  // The relay the rotation would replace now, none without one.
  std::shared_ptr<RelayStateUI> currentRelay() const;
  // The summary line under the relay's name: "<orchestrator> · host:port", or "host:port" when
  // the model does not know the orchestrator; empty without a relay.
  QString relaySummary() const;

  bool isRotating() const { return isRotating_; }
  std::chrono::milliseconds selectedGrace() const { return selectedGrace_; }
  void setSelectedGrace(std::chrono::milliseconds grace);

  QCoro::Task<void> handleRotate();
  void closeSheet();
  bool closed() const { return closed_; }

 private:
  void redraw();

  std::shared_ptr<ChannelStateUI> channel_;
  std::function<void()> onClose_;
  Rotate rotate_;
  bool isRotating_ = false;
  bool closed_ = false;
  std::chrono::milliseconds selectedGrace_ = kTwoDays;
  QWidget* content_ = nullptr;
  QMetaObject::Connection notifyConnection_;
};

// The chat column's overlay content: the sheet in its sheet box; closing hides the overlay.
QWidget* buildChatColumnRotateRelaySheet(ChatWidget* column);
