// What both alert presenters share: the transition kind from the user's setting, the ease
// in-out curve, the geometry of a flip or fade at a point v of its run, and the alert chip.
#pragma once

#include <QtCore/QEasingCurve>
#include <QtCore/QString>
#include <QtWidgets/QWidget>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "app/ui_utilz/alert_data.h"

enum class AlertAnimation { flipHorizontal = 0, flipVertical = 1, fade = 2 };

// "AlertAnimation.flipHorizontal" and so on.
QString alertAnimationName(AlertAnimation kind);
// The stored index clamped to 0..2.
AlertAnimation alertAnimationFromIndex(long long index);

class AlertPresenterSettings {
 public:
  static constexpr std::chrono::milliseconds kTransition{350};
  // The stored alert animation index (`UserSettingsData.alertAnimation` of the application
  // state's user settings); read at every transition. Unset: the record's default, 1.
  static inline std::function<long long()> alertAnimationIndex;
  static AlertAnimation current();
};

// Ease in-out, forward and in reverse.
QEasingCurve alertEaseInOut();

// What a transition draws at the curved value v (0..1).
struct AlertTransitionFrame {
  AlertAnimation kind = AlertAnimation::flipVertical;
  // Flips: the outgoing face (before the middle) or the incoming one, turned by `angle` degrees
  // about `axis` around the face's centre.
  bool showsOutgoing = true;
  Qt::Axis axis = Qt::XAxis;
  double angle = 0;
  // Fades: the opacities of the outgoing and the incoming face (0..1).
  double outgoingOpacity = 1;
  double incomingOpacity = 0;

  // `crossFade`: both sides are alerts (texts blend over one chip); else the title and an
  // alert, which leave the middle empty.
  static AlertTransitionFrame at(AlertAnimation kind, double v, bool crossFade);
};

// The chip of one alert: text in at most two lines (the second elided), centred, and when the
// alert has an action, a bold underlined label after a gap of 8 that runs the action on a tap.
// Plain text only.
class AlertFaceW final : public QWidget {
  Q_OBJECT

 public:
  struct Style {
    int maxWidth = 0;  // 0: no limit (the chip takes the width it is given)
    int padH = 10;
    int padV = 4;
    int textWeight = 400;
  };
  static constexpr int kRadius = 6;
  static constexpr int kFontPixels = 16;
  static constexpr int kActionGap = 8;

  AlertFaceW(const AlertData& alert, Style style, QWidget* parent = nullptr);

  // Lays the chip out for `available` width: the chip's own size.
  QSize layoutFor(int available);
  // The text as drawn (lines joined by "\n").
  QString shownText() const { return shown_; }
  QRect actionRect() const { return actionRect_; }
  const AlertData& alert() const { return alert_; }
  QSize sizeHint() const override { return size(); }

 protected:
  void paintEvent(QPaintEvent*) override;
  void mousePressEvent(QMouseEvent* e) override;

 private:
  QFont textFont() const;
  QFont actionFont() const;

  AlertData alert_;
  Style style_;
  QString shown_;
  QRect textRect_, actionRect_;
};

// Paints `face` (laid out) centred in `area`, turned by the frame's angle about its axis with
// Qt's perspective, at `opacity`.
void paintAlertFace(QPainter& p, QWidget* face, const QRect& area, Qt::Axis axis, double angle,
                    double opacity = 1.0);

// The cross-fade between two alerts (either may be null): one chip centred in `area` whose
// size and background blend by v from the outgoing face to the incoming one, holding both
// texts (at 1 - v and v) in their text colours at `textWeight`; no action label.
void paintAlertCrossFade(QPainter& p, const QRect& area, const AlertFaceW* outgoing,
                         const AlertFaceW* incoming, double v, int textWeight);

class Clock;
class TimerHandle;

// The alert a presenter has in hand, and its one report of completion to the queue.
class AlertHand {
 public:
  AlertHand();
  ~AlertHand();

  std::optional<AlertData> currentAlert;
  std::optional<AlertData> previousAlert;
  // A hold ended with alerts waiting: the next alert replaces this one directly.
  bool chainNext = false;
  // The alert in hand has not been reported complete yet.
  bool owesCompletion = false;
  std::unique_ptr<TimerHandle> holdTimer;

  // Takes a new alert; true when it replaces the current one directly (chained).
  bool take(const AlertData& alert);
  // Holds the current alert for its duration, then runs `onHoldComplete`.
  void startHold(Clock& clock, std::function<void()> onHoldComplete);
  // Reports the alert in hand with `complete`, once.
  void report(void (*complete)());
  // The same from the event loop (a presenter that goes while holding: a page that replaces
  // its page registers first, so the next alert finds it).
  void reportLater(void (*complete)());
};
