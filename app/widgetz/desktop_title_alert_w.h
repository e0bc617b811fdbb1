// The title-bar alert presenter: the title of the multi-column chat page's app bar. At rest it
// reads "Chat Spaces"; an alert of the queue turns the title into the alert chip (flip or fade,
// 350 ms), holds it, and turns back to the title, or passes straight on to the next queued
// alert. While it lives the queue sends it every alert.
//
// Leaving while it holds an alert (coming in, holding, passing on or turning back), it reports
// that alert complete once, after it has stopped counting as mounted, so the next alert reaches
// whichever presenter is mounted then.
#pragma once

#include <QtWidgets/QWidget>
#include <memory>
#include <optional>

#include "app/ui_utilz/alert_data.h"
#include "app/widgetz/alert_face.h"

class AnimationController;
class AlertFaceW;
class Clock;
class QLabel;
class TimerHandle;

class DesktopTitleAlertW final : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kMaxChipWidth = 480;
  static constexpr const char* kTitle = "Chat Spaces";

  enum class Phase { title, turningIn, holding, alertToAlert, turningBack };

  explicit DesktopTitleAlertW(QWidget* parent = nullptr, Clock* clock = nullptr);
  ~DesktopTitleAlertW() override;

  Phase phase() const { return phase_; }
  const std::optional<AlertData>& currentAlert() const { return hand_.currentAlert; }
  const std::optional<AlertData>& previousAlert() const { return hand_.previousAlert; }
  // The curved animation value v.
  double animationValue() const;
  // What is drawn now: the transition frame and the texts of its outgoing and incoming faces
  // (the title's text, an alert's shown text, or empty for no face).
  AlertTransitionFrame frame() const;
  QString outgoingText() const;
  QString incomingText() const;
  // The chip at rest (null while the title shows or a transition runs).
  AlertFaceW* restingFace() const;

  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent*) override;
  void resizeEvent(QResizeEvent*) override;
  void changeEvent(QEvent* e) override;

 private:
  void onAlertNotified();
  void onHoldComplete();
  void animateBackToTitle();
  void rebuildFaces();
  void refreshTitleStyle();
  void placeFaces();

  Clock& clock_;
  AnimationController* controller_;
  int listener_ = 0;
  Phase phase_ = Phase::title;
  AlertHand hand_;
  QLabel* title_;
  AlertFaceW* currentFace_ = nullptr;
  AlertFaceW* previousFace_ = nullptr;
};
