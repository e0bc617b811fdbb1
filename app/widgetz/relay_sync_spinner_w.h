// The background-activity indicator of the chat pages' app bars: a cloud (tooltip "Activity")
// while the background worker shows no work, the moving dots (tooltip: the status text) while it
// does. A tap opens a popup 8 px below it with the activity's details and "View Relays", which
// closes the popup and then runs the host page's action. It holds no state: it draws again on
// every change of the UI model.
#pragma once

#include <QtWidgets/QAbstractButton>
#include <functional>

class Clock;

class RelaySyncSpinnerW final : public QAbstractButton {
  Q_OBJECT

 public:
  static constexpr int kSize = 28;
  static constexpr int kPopupGap = 8;

  explicit RelaySyncSpinnerW(std::function<void()> onOpenRelayPage, Clock* clock = nullptr,
                             QWidget* parent = nullptr);
  ~RelaySyncSpinnerW() override;

  bool showsActivity() const { return dots_ != nullptr; }
  // The colour of the app bar's icons around it.
  QColor actionColor() const;
  // Opens the popup (what a tap does); returns once it has closed.
  void openPopup();
  QSize sizeHint() const override { return {40, 40}; }

 protected:
  void paintEvent(QPaintEvent* e) override;

 private:
  void redraw();

  std::function<void()> onOpenRelayPage_;
  Clock* clock_;
  QWidget* dots_ = nullptr;
  QMetaObject::Connection notifyConnection_;
};
