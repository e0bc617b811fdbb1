// The application's one transient message: plain text near the bottom of the window for a while
// (on the project's Clock), over everything in it. A new message replaces the one shown.
//
//   Toast::show(this, QStringLiteral("Copied to clipboard"), std::chrono::seconds(4));
#pragma once

#include <QtCore/QPointer>
#include <QtCore/QString>
#include <QtWidgets/QLabel>
#include <chrono>
#include <memory>

class Clock;
class TimerHandle;

class Toast final : public QLabel {
  Q_OBJECT

 public:
  static constexpr std::chrono::milliseconds kDefaultLength{4000};

  // Shows `text` over the window of `anchor`; gone after `length`. Returns the message widget
  // (null when `anchor` is null or has no window).
  static Toast* show(QWidget* anchor, const QString& text,
                     std::chrono::milliseconds length = kDefaultLength, Clock* clock = nullptr);
  // The message shown over `anchor`'s window, or null.
  static Toast* current(const QWidget* anchor);

  ~Toast() override;

 protected:
  bool eventFilter(QObject* watched, QEvent* e) override;

 private:
  Toast(QWidget* window, const QString& text);
  void place();

  std::unique_ptr<TimerHandle> timer_;
};
