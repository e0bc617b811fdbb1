/*
 * Shows queued alerts in place of a title text by running a small state machine: title, turningIn,
 * holding, then either alertToAlert or turningBack. A new notifier value starts a turn, the end of
 * the turn starts the hold, and the end of the hold asks the queue whether to pass on or go back.
 * hand_ keeps the alerts and reports them complete, and the faces are rebuilt from it at each
 * phase change. At rest a child widget shows itself, while during a turn the children are hidden
 * and paintEvent draws them.
 */
#include "app/widgetz/desktop_title_alert_w.h"

#include <QtGui/QPainter>
#include <QtWidgets/QLabel>

#include "app/theme/theme_factory.h"
#include "app/ui_utilz/global_ui_alert.h"
#include "app/widgetz/animation_controller.h"
#include "app/widgetz/my_text.h"
#include "core/async/clock.h"

namespace {
constexpr int kTitleAlertFadeTextWeight = 500;
// Title-bar presenters alive; the queue counts one as mounted while any is.
int liveTitleAlertPresenters = 0;

AlertFaceW::Style titleChipStyle() {
  return AlertFaceW::Style{DesktopTitleAlertW::kMaxChipWidth, 10, 4, 400};
}
}  // namespace

DesktopTitleAlertW::DesktopTitleAlertW(QWidget* parent, Clock* clock)
    : QWidget(parent),
      clock_(clock ? *clock : AnimationController::defaultClock()),
      controller_(new AnimationController(AlertPresenterSettings::kTransition, this, &clock_)),
      title_(new QLabel(this)) {
  setObjectName(QStringLiteral("DesktopTitleAlertW"));
  title_->setTextFormat(Qt::PlainText);
  title_->setText(QString::fromLatin1(kTitle));
  title_->setAlignment(Qt::AlignCenter);
  refreshTitleStyle();
  connect(controller_, &AnimationController::valueChanged, this, [this] { update(); });
  listener_ = GlobalUIAlert::desktopAlertNotifier.addListener([this] { onAlertNotified(); });
  ++liveTitleAlertPresenters;
  GlobalUIAlert::desktopPresenterMounted = true;
  placeFaces();
}

DesktopTitleAlertW::~DesktopTitleAlertW() {
  // The timer and the animation stop first, because their callbacks use this object. The listener
  // goes and the mounted flag is updated before the report, so the queue cannot hand its next
  // alert back to this presenter.
  hand_.holdTimer.reset();
  controller_->stop();
  GlobalUIAlert::desktopAlertNotifier.removeListener(listener_);
  // With two presenters alive the count falls from 2 to 1 and the flag stays true; with one it
  // falls to 0 and the flag turns false.
  GlobalUIAlert::desktopPresenterMounted = --liveTitleAlertPresenters > 0;
  // Gone while holding an alert: the queue must not wait for it any longer.
  hand_.reportLater(&GlobalUIAlert::onDesktopAlertComplete);
}

double DesktopTitleAlertW::animationValue() const { return controller_->value(); }

void DesktopTitleAlertW::onAlertNotified() {
  const auto& value = GlobalUIAlert::desktopAlertNotifier.value();
  if (!value) return;
  // take() runs before the faces are rebuilt, since they are built from the alerts it stores. Its
  // answer tells whether the turn starts from an earlier alert or from the title.
  phase_ = hand_.take(*value) ? Phase::alertToAlert : Phase::turningIn;
  rebuildFaces();
  // Passing on from a held alert finds the value at 1; without this step the new turn would have
  // no way left to run.
  controller_->setValue(0);
  controller_->animateTo(1, alertEaseInOut(), [this] {
    hand_.previousAlert.reset();
    phase_ = Phase::holding;
    rebuildFaces();
    hand_.startHold(clock_, [this] { onHoldComplete(); });
  });
}

void DesktopTitleAlertW::onHoldComplete() {
  hand_.holdTimer.reset();
  if (!GlobalUIAlert::hasQueuedAlerts()) {
    animateBackToTitle();
    return;
  }
  // Set before the report, because the next alert may reach onAlertNotified while report() is
  // still running.
  hand_.chainNext = true;
  hand_.report(&GlobalUIAlert::onDesktopAlertComplete);  // the next alert comes at once
}

void DesktopTitleAlertW::animateBackToTitle() {
  phase_ = Phase::turningBack;
  rebuildFaces();
  // The turn is played backwards, from 1 to 0, so the title counts as the outgoing face here too.
  controller_->animateTo(0, alertEaseInOut(), [this] {
    hand_.currentAlert.reset();
    phase_ = Phase::title;
    rebuildFaces();
    // Reported last, when the phase and the faces are back at the title, so an alert that follows
    // at once starts from a settled state.
    hand_.report(&GlobalUIAlert::onDesktopAlertComplete);
  });
}

void DesktopTitleAlertW::rebuildFaces() {
  delete currentFace_;
  delete previousFace_;
  const auto& current = hand_.currentAlert;
  const auto& previous = hand_.previousAlert;
  currentFace_ = current ? new AlertFaceW(*current, titleChipStyle(), this) : nullptr;
  previousFace_ = previous ? new AlertFaceW(*previous, titleChipStyle(), this) : nullptr;
  placeFaces();
  update();
}

void DesktopTitleAlertW::placeFaces() {
  const bool atRest = phase_ == Phase::title || phase_ == Phase::holding;
  title_->setGeometry(rect());
  title_->setVisible(phase_ == Phase::title);
  for (AlertFaceW* face : {currentFace_, previousFace_}) {
    if (!face) continue;
    face->layoutFor(width());
    face->move((width() - face->width()) / 2, (height() - face->height()) / 2);
    // Faces are sized and placed even while hidden, because paintEvent draws them during a turn;
    // only a held alert is shown as a child.
    face->setVisible(atRest && face == currentFace_ && phase_ == Phase::holding);
  }
}

void DesktopTitleAlertW::refreshTitleStyle() {
  const TextStyle style = ThemeFactory::appBarTitleStyle(ThemeFactory::current());
  MyText::applyStyle(title_, style);
  // The sheet goes on the label and not on this widget, whose own StyleChange would call this
  // method again.
  title_->setStyleSheet(QStringLiteral("color: %1;").arg(ThemeFactory::cssColor(style.color)));
}

AlertTransitionFrame DesktopTitleAlertW::frame() const {
  const AlertAnimation kind = AlertPresenterSettings::current();
  switch (phase_) {
    case Phase::title:
      return AlertTransitionFrame::at(kind, 0, false);
    case Phase::holding:
      return AlertTransitionFrame::at(kind, 1, false);
    case Phase::alertToAlert:
      return AlertTransitionFrame::at(kind, animationValue(), true);
    case Phase::turningIn:
    case Phase::turningBack:
      return AlertTransitionFrame::at(kind, animationValue(), false);
  }
  return {};
}

QString DesktopTitleAlertW::outgoingText() const {
  if (phase_ == Phase::alertToAlert) return previousFace_ ? previousFace_->shownText() : QString();
  return QString::fromLatin1(kTitle);
}

QString DesktopTitleAlertW::incomingText() const {
  return currentFace_ ? currentFace_->shownText() : QString();
}

AlertFaceW* DesktopTitleAlertW::restingFace() const {
  return phase_ == Phase::holding ? currentFace_ : nullptr;
}

QSize DesktopTitleAlertW::sizeHint() const { return QSize(kMaxChipWidth, 48); }

void DesktopTitleAlertW::paintEvent(QPaintEvent*) {
  if (phase_ == Phase::title || phase_ == Phase::holding) return;  // the child shows itself
  QPainter p(this);
  const AlertTransitionFrame f = frame();
  const double v = animationValue();
  if (phase_ == Phase::alertToAlert) {
    if (f.kind == AlertAnimation::fade) {
      paintAlertCrossFade(p, rect(), previousFace_, currentFace_, v, kTitleAlertFadeTextWeight);
    } else {
      paintAlertFace(p, f.showsOutgoing ? previousFace_ : currentFace_, rect(), f.axis, f.angle);
    }
    return;
  }
  // Title <-> alert: the front face is the title, the back face the alert.
  if (f.kind == AlertAnimation::fade) {
    // A fade draws both faces unturned, each with its own opacity; a flip draws one face at a
    // time, chosen by showsOutgoing.
    paintAlertFace(p, title_, rect(), Qt::XAxis, 0, f.outgoingOpacity);
    paintAlertFace(p, currentFace_, rect(), Qt::XAxis, 0, f.incomingOpacity);
  } else {
    paintAlertFace(p, f.showsOutgoing ? static_cast<QWidget*>(title_) : currentFace_, rect(),
                   f.axis, f.angle);
  }
}

void DesktopTitleAlertW::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  placeFaces();
}

void DesktopTitleAlertW::changeEvent(QEvent* e) {
  QWidget::changeEvent(e);
  if (e->type() == QEvent::PaletteChange || e->type() == QEvent::StyleChange) {
    // A change of dependencies (the theme): the presenter counts as mounted again.
    GlobalUIAlert::desktopPresenterMounted = true;
    refreshTitleStyle();
  }
}
