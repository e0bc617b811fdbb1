/*
 * Shows queued alerts as a banner near the top of its parent widget and tells the queue when each
 * is over. A notifier change puts the alert in hand_ and starts the entry animation, whose end
 * starts the hold. The end of the hold, or a tap, either passes on to the next queued alert or
 * runs the exit animation. While isTransitioning_ is set the face widgets stay hidden and
 * paintEvent draws them; at rest the current face shows itself. rebuildFaces must follow each
 * change of the alerts in hand or of that flag.
 */
#include "app/widgetz/mobile_alert_overlay_w.h"

#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>

#include "app/ui_utilz/global_ui_alert.h"
#include "app/widgetz/animation_controller.h"
#include "core/async/clock.h"

namespace {
AlertFaceW::Style overlayChipStyle() { return AlertFaceW::Style{0, 10, 6, 400}; }
}  // namespace

MobileAlertOverlayW::MobileAlertOverlayW(QWidget* overlay, int topOffset, Clock* clock)
    : QWidget(overlay),
      clock_(clock ? *clock : AnimationController::defaultClock()),
      topOffset_(topOffset),
      controller_(new AnimationController(AlertPresenterSettings::kTransition, this, &clock_)) {
  setObjectName(QStringLiteral("MobileAlertOverlayW"));
  connect(controller_, &AnimationController::valueChanged, this, [this] { update(); });
  // Set here and cleared in the destructor, so the flag spans the life of this widget.
  GlobalUIAlert::mobilePresenterMounted = true;
  listener_ = GlobalUIAlert::mobileAlertNotifier.addListener([this] { onAlertNotified(); });
  if (overlay) overlay->installEventFilter(this);
  place();
}

// The hold timer and the animation stop first, since their callbacks capture this. The listener,
// the mounted flag and the overlay entry are cleared before the completion is reported, so the
// queue no longer finds this banner when it goes on.
MobileAlertOverlayW::~MobileAlertOverlayW() {
  hand_.holdTimer.reset();
  controller_->stop();
  GlobalUIAlert::mobileAlertNotifier.removeListener(listener_);
  GlobalUIAlert::mobilePresenterMounted = false;
  if (GlobalUIAlert::mobileOverlayEntry == this) GlobalUIAlert::mobileOverlayEntry = nullptr;
  // Gone while holding an alert: the queue must not wait for it any longer.
  hand_.reportLater(&GlobalUIAlert::onMobileAlertComplete);
}

void MobileAlertOverlayW::registerWithQueue() {
  GlobalUIAlert::setOverlayPresenterFactory([](QWidget* overlay, int topOffset) -> QWidget* {
    return new MobileAlertOverlayW(overlay, topOffset);
  });
}

double MobileAlertOverlayW::animationValue() const { return controller_->value(); }

void MobileAlertOverlayW::onAlertNotified() {
  const auto& value = GlobalUIAlert::mobileAlertNotifier.value();
  if (!value) return;
  phase_ = hand_.take(*value) ? Phase::alertToAlert : Phase::comingIn;
  // passOn and animateOut compare this count around a report, so it must rise for each alert
  // taken.
  ++taken_;
  isTransitioning_ = true;
  rebuildFaces();
  controller_->setValue(0);
  // The outgoing alert is kept until the animation ends, because paintEvent still draws its face.
  controller_->animateTo(1, alertEaseInOut(), [this] {
    hand_.previousAlert.reset();
    isTransitioning_ = false;
    phase_ = Phase::holding;
    rebuildFaces();
    hand_.startHold(clock_, [this] { onHoldComplete(); });
  });
}

void MobileAlertOverlayW::onHoldComplete() {
  hand_.holdTimer.reset();
  if (!GlobalUIAlert::hasQueuedAlerts()) {
    animateOut();
    return;
  }
  passOn();
}

void MobileAlertOverlayW::passOn() {
  if (!hand_.owesCompletion) {
    animateOut();
    return;
  }
  hand_.chainNext = true;
  // The report may call onAlertNotified before it returns. If taken_ was 3 and is now 4, the next
  // alert is already animating here; if it is still 3, nothing arrived and the banner must go out.
  const unsigned before = taken_;
  hand_.report(&GlobalUIAlert::onMobileAlertComplete);  // the next comes at once when ours
  if (taken_ == before) {
    // It went to the title bar (or was skipped): nothing follows here, so the banner leaves.
    hand_.chainNext = false;
    animateOut();
  }
}

void MobileAlertOverlayW::animateOut() {
  hand_.holdTimer.reset();
  // The current alert becomes the outgoing one and the current side is left empty, so the same 0
  // to 1 animation ends in nothing.
  hand_.previousAlert = hand_.currentAlert;
  hand_.currentAlert.reset();
  isTransitioning_ = true;
  phase_ = Phase::goingOut;
  rebuildFaces();
  controller_->setValue(0);
  controller_->animateTo(1, alertEaseInOut(), [this] {
    hand_.previousAlert.reset();
    isTransitioning_ = false;
    phase_ = Phase::empty;
    rebuildFaces();
    const unsigned before = taken_;
    hand_.report(&GlobalUIAlert::onMobileAlertComplete);
    // Stays only for a next alert that came here; the title bar's alerts are not ours.
    if (taken_ == before) leave();
  });
}

void MobileAlertOverlayW::dismiss() {
  hand_.holdTimer.reset();
  // A tap during a transition drops the outgoing face at once instead of letting the animation
  // finish.
  if (isTransitioning_) {
    controller_->stop();
    hand_.previousAlert.reset();
    isTransitioning_ = false;
  }
  if (GlobalUIAlert::hasQueuedAlerts() && hand_.owesCompletion) {
    passOn();
  } else {
    animateOut();
  }
}

void MobileAlertOverlayW::leave() {
  if (GlobalUIAlert::mobileOverlayEntry == this) {
    GlobalUIAlert::removeMobileOverlay();
  } else {
    hide();
    deleteLater();
  }
}

void MobileAlertOverlayW::rebuildFaces() {
  delete currentFace_;
  delete previousFace_;
  const auto& current = hand_.currentAlert;
  const auto& previous = hand_.previousAlert;
  currentFace_ = current ? new AlertFaceW(*current, overlayChipStyle(), this) : nullptr;
  previousFace_ = previous ? new AlertFaceW(*previous, overlayChipStyle(), this) : nullptr;
  place();
  update();
}

void MobileAlertOverlayW::place() {
  QWidget* overlay = parentWidget();
  // A parent 360 wide gives 360 - 2 * 8 = 344; a missing or very narrow parent gives 0.
  const int width = std::max(0, (overlay ? overlay->width() : 0) - 2 * kSideInset);
  int height = 0;
  for (AlertFaceW* face : {currentFace_, previousFace_}) {
    if (!face) continue;
    height = std::max(height, face->layoutFor(width).height());
    face->move(0, 0);
    face->setVisible(face == currentFace_ && !isTransitioning_);
  }
  // The taller face sets the height, so both fit during a change; with no face the height is 1.
  setGeometry(kSideInset, topOffset_ + kTopGap, width, std::max(height, 1));
}

AlertTransitionFrame MobileAlertOverlayW::frame() const {
  return AlertTransitionFrame::at(AlertPresenterSettings::current(),
                                  isTransitioning_ ? animationValue() : 1, true);
}

AlertFaceW* MobileAlertOverlayW::restingFace() const {
  return isTransitioning_ ? nullptr : currentFace_;
}

void MobileAlertOverlayW::paintEvent(QPaintEvent*) {
  if (!isTransitioning_) return;  // the resting chip shows itself
  QPainter p(this);
  const AlertTransitionFrame f = frame();
  // A missing side is the empty face: the first alert comes from nothing, the last goes to it.
  if (f.kind == AlertAnimation::fade) {
    paintAlertCrossFade(p, rect(), previousFace_, currentFace_, animationValue(), 400);
  } else {
    AlertFaceW* face = f.showsOutgoing ? previousFace_ : currentFace_;
    if (face) paintAlertFace(p, face, QRect(QPoint(0, 0), face->size()), f.axis, f.angle);
  }
}

void MobileAlertOverlayW::mousePressEvent(QMouseEvent* e) {
  e->accept();
  dismiss();
}

bool MobileAlertOverlayW::eventFilter(QObject* watched, QEvent* e) {
  // The banner is not in a layout, so it follows the parent's width through this filter.
  if (watched == parentWidget() && e->type() == QEvent::Resize) place();
  return QWidget::eventFilter(watched, e);
}
