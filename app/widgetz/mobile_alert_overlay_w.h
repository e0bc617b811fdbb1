// The overlay alert presenter: a banner that the alert queue inserts into the current page's
// overlay while no title-bar presenter is mounted. It comes in from nothing (flip or fade,
// 350 ms), holds, and goes out, or passes straight on to the next queued alert; a tap anywhere
// on it dismisses it early (the action label runs its action instead).
//
// Every alert it takes is reported complete exactly once: when it leaves, when the next alert
// replaces it, or when the banner itself goes while holding it. A banner whose next alert went
// elsewhere (the title bar mounted meanwhile) leaves without reporting again.
#pragma once

#include <QtWidgets/QWidget>
#include <memory>
#include <optional>

#include "app/ui_utilz/alert_data.h"
#include "app/widgetz/alert_face.h"

class AnimationController;
class Clock;
class TimerHandle;

class MobileAlertOverlayW final : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kSideInset = 8;
  static constexpr int kTopGap = 4;

  enum class Phase { empty, comingIn, holding, alertToAlert, goingOut };

  MobileAlertOverlayW(QWidget* overlay, int topOffset, Clock* clock = nullptr);
  ~MobileAlertOverlayW() override;

  // Registers this presenter as the queue's overlay presenter.
  static void registerWithQueue();

  int topOffset() const { return topOffset_; }
  Phase phase() const { return phase_; }
  bool isTransitioning() const { return isTransitioning_; }
  const std::optional<AlertData>& currentAlert() const { return hand_.currentAlert; }
  bool holdRunning() const { return hand_.holdTimer != nullptr; }
  double animationValue() const;
  AlertTransitionFrame frame() const;
  AlertFaceW* restingFace() const;

  // A tap on the banner.
  void dismiss();

 protected:
  void paintEvent(QPaintEvent*) override;
  void mousePressEvent(QMouseEvent* e) override;
  bool eventFilter(QObject* watched, QEvent* e) override;

 private:
  void onAlertNotified();
  void onHoldComplete();
  void animateOut();
  // Reports the alert in hand, then leaves when no next alert came to this banner.
  void passOn();
  void leave();
  void rebuildFaces();
  void place();

  Clock& clock_;
  int topOffset_;
  AnimationController* controller_;
  int listener_ = 0;
  Phase phase_ = Phase::empty;
  AlertHand hand_;
  bool isTransitioning_ = false;
  // Counts alerts taken, to see whether a report brought the next one here.
  unsigned taken_ = 0;
  AlertFaceW* currentFace_ = nullptr;
  AlertFaceW* previousFace_ = nullptr;
};
