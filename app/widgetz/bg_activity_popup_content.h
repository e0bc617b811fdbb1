// The body of the background-activity popup: a header ("Background Activity" beside a cloud, or
// the moving dots while work is shown), the status text, one line per running activity and the
// totals. It reads the application's background-activity state at every drawing and draws
// again on every change of the UI model, so an open popup follows the worker's snapshots.
#pragma once

#include <QtWidgets/QWidget>

class Clock;
struct BgActivityStateUI;

class BgActivityPopupContent final : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kMinWidth = 200;
  static constexpr int kMaxWidth = 400;

  explicit BgActivityPopupContent(Clock* clock = nullptr, QWidget* parent = nullptr);
  ~BgActivityPopupContent() override;

  // Draws again from the state as it is now.
  void redraw();

 private:
  Clock* clock_;
  QWidget* content_ = nullptr;
  QMetaObject::Connection notifyConnection_;
};
