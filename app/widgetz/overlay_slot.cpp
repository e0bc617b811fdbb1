#include "app/widgetz/overlay_slot.h"

#include <QtGui/QKeyEvent>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLayout>
#include <QtWidgets/QVBoxLayout>
#include <algorithm>

#include "app/theme/theme_factory.h"
#include "app/widgetz/animation_controller.h"
#include "app/widgetz/styled_sheet_container.h"

namespace {

// The content's frame: it takes every tap on it, so none reaches the barrier behind.
class OsFrame final : public QWidget {
 public:
  OsFrame(QWidget* content, QWidget* parent) : QWidget(parent), content_(content) {
    setObjectName(QStringLiteral("overlay-content"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    if (content) column->addWidget(content);
  }
  QWidget* inner() const { return content_; }

 protected:
  void mousePressEvent(QMouseEvent* e) override { e->accept(); }
  void mouseReleaseEvent(QMouseEvent* e) override { e->accept(); }

 private:
  QWidget* content_;
};

double osFade(double t) { return QEasingCurve(QEasingCurve::OutQuad).valueForProgress(t); }
double osSlide(double t) { return QEasingCurve(QEasingCurve::OutCubic).valueForProgress(t); }

}  // namespace

OverlaySlotW::OverlaySlotW(Owner owner, QWidget* parent)
    : QWidget(parent),
      owner_(std::move(owner)),
      motion_(new AnimationController(kAnimationLength, this)),
      reshape_(new AnimationController(kReshapeLength, this)) {
  setObjectName(QStringLiteral("overlay-slot"));
  setFocusPolicy(Qt::StrongFocus);  // Escape reaches it while nothing inside has the focus
  connect(motion_, &AnimationController::valueChanged, this, [this] {
    placeContent();
    update();
  });
  connect(reshape_, &AnimationController::valueChanged, this, [this] { placeContent(); });
  if (parent) {
    parent->installEventFilter(this);
    setGeometry(parent->rect());
  }
  // A content that drops the control holding the focus (it rebuilt itself) leaves the keys with
  // nobody: the open slot takes them back, so Escape still closes it.
  focusWatch_ = connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
    if (now || kind_ == 0) return;
    QPointer<OverlaySlotW> self(this);
    QMetaObject::invokeMethod(
        this,
        [self] {
          if (self && self->kind_ != 0 && self->isVisible() && !QApplication::focusWidget() &&
              QApplication::activeWindow() == self->window())
            self->setFocus(Qt::OtherFocusReason);
        },
        Qt::QueuedConnection);
  });
  QWidget::hide();
}

OverlaySlotW::~OverlaySlotW() {
  // Its own focus goes as the widget goes: not a change to answer.
  disconnect(focusWatch_);
}

double OverlaySlotW::progress() const { return motion_->value(); }

void OverlaySlotW::show(int kind) {
  kind_ = kind;
  closing_ = false;
  rebuild();
  if (parentWidget()) setGeometry(parentWidget()->rect());
  QWidget::show();
  raise();
  motion_->setValue(0);
  motion_->animateTo(1, QEasingCurve::Linear);  // replaces a running close: its reset is gone
  placeContent();
  // The keys go to what is shown, not to the view under it (a field of the content may have
  // taken the focus already, or gets it back once the fade is over).
  QWidget* focused = window()->focusWidget();
  if (!focused || !isAncestorOf(focused)) setFocus(Qt::OtherFocusReason);
}

void OverlaySlotW::dropFrame() {
  if (frame_) {
    frame_->hide();
    frame_->deleteLater();
  }
  frame_ = nullptr;
  fadeShot_ = QPixmap();
  fadeFocus_ = nullptr;
}

void OverlaySlotW::rebuild() {
  dropFrame();
  if (kind_ == 0) return;
  QWidget* content = owner_.build ? owner_.build(kind_) : nullptr;
  auto* frame = new OsFrame(content, this);
  frame_ = frame;
  // Sheets slide and do not fade (they carry their own shadow effect); a popup card with an
  // effect of its own appears without the fade as well.
  const Presentation how =
      owner_.presentation ? owner_.presentation(kind_) : Presentation::centredPopup;
  const bool ownEffect = content && content->graphicsEffect();
  fades_ = how != Presentation::bottomSheet && !ownEffect;
  frame->show();
  placeContent();
}

void OverlaySlotW::hide() {
  if (kind_ == 0 || closing_) return;
  closing_ = true;
  // The callback is the controller's own: it never runs once the slot (and its owner) is gone.
  motion_->animateTo(0, QEasingCurve::Linear, [this] { resetNow(); });
}

void OverlaySlotW::resetNow() {
  closing_ = false;
  kind_ = 0;
  dropFrame();
  QWidget::hide();
  if (owner_.onReset) owner_.onReset();
}

void OverlaySlotW::barrierTapped() {
  if (kind_ == 0) return;
  if (owner_.canDismissByBarrier && !owner_.canDismissByBarrier()) return;
  hide();
}

void OverlaySlotW::placeContent() {
  if (!frame_) return;
  const double t = motion_->value();
  const Presentation how =
      owner_.presentation ? owner_.presentation(kind_) : Presentation::centredPopup;
  const QSize hint = frame_->sizeHint().expandedTo(frame_->minimumSizeHint());
  bool placed = true;
  switch (how) {
    case Presentation::centredPopup: {
      const int w = std::min(hint.width(), std::max(0, width() - 2 * kSheetSideMargin));
      const int h0 = frame_->hasHeightForWidth() ? frame_->heightForWidth(w) : hint.height();
      const int h = std::min(h0, height());
      frame_->setGeometry((width() - w) / 2, (height() - h) / 2, w, h);
      break;
    }
    case Presentation::bottomSheet: {
      const int w = std::min(kSheetMaxWidth, std::max(0, width() - 2 * kSheetSideMargin));
      const int area = std::max(0, height() - kSheetTopGap);
      // A sheet container knows its height for the area it is offered.
      const auto* sheet = qobject_cast<const StyledSheetContainer*>(
          static_cast<const OsFrame*>(frame_.data())->inner());
      const int h0 = sheet                         ? sheet->heightFor(w, area)
                     : frame_->hasHeightForWidth() ? frame_->heightForWidth(w)
                                                   : hint.height();
      const int h = std::min(h0, area);
      const int y = height() - h + static_cast<int>((1.0 - osSlide(t)) * h);
      frame_->setGeometry((width() - w) / 2, y, w, h);
      break;
    }
    case Presentation::anchoredMenu:
    case Presentation::positionedPopup: {
      const QRect at = owner_.place ? owner_.place(size(), hint) : QRect();
      placed = !at.isEmpty();
      // While its picture fades, the frame stays hidden.
      if (!placed || fadeShot_.isNull()) frame_->setVisible(placed);
      if (!placed) break;
      if (how == Presentation::positionedPopup) {
        placePositioned(at);
      } else {
        frame_->setGeometry(at);
      }
      break;
    }
  }
  fadeStep(osFade(t), placed);
}

void OverlaySlotW::fadeStep(double opacity, bool placed) {
  if (!fades_ || !frame_) return;
  if (opacity >= 1.0 && !closing_) {
    if (fadeShot_.isNull()) return;
    fadeShot_ = QPixmap();
    if (!placed) return;
    frame_->show();
    if (fadeFocus_ && fadeFocus_->isVisible()) fadeFocus_->setFocus(Qt::OtherFocusReason);
    fadeFocus_ = nullptr;
    return;
  }
  if (fadeShot_.isNull()) {
    // A grab sends the resize events still pending, which place the content again.
    if (!placed || grabbing_) return;
    // The picture of the laid-out frame: it is what fades, drawn by the slot, while the frame
    // itself waits hidden (a graphics effect here painted an empty, dark card on a real screen).
    if (QLayout* l = frame_->layout()) l->activate();
    grabbing_ = true;
    QPixmap shot = frame_->grab();
    grabbing_ = false;
    if (!frame_) return;
    fadeShot_ = std::move(shot);
    QWidget* focused = QApplication::focusWidget();
    fadeFocus_ = focused && frame_->isAncestorOf(focused) ? focused : nullptr;
    frame_->hide();
  }
  update();
}

void OverlaySlotW::placePositioned(const QRect& at) {
  if (placedFrame_ != frame_) {
    placedFrame_ = frame_;
    reshape_->stop();
    reshapeFrom_ = reshapeTo_ = at;
  } else if (at != reshapeTo_) {
    reshapeFrom_ = frame_->geometry();
    reshapeTo_ = at;
    reshape_->setValue(0);
    reshape_->animateTo(1, QEasingCurve::OutCubic);
  }
  const double t = reshape_->value();
  auto mix = [t](int a, int b) { return a + static_cast<int>(std::lround((b - a) * t)); };
  frame_->setGeometry(mix(reshapeFrom_.x(), reshapeTo_.x()), mix(reshapeFrom_.y(), reshapeTo_.y()),
                      mix(reshapeFrom_.width(), reshapeTo_.width()),
                      mix(reshapeFrom_.height(), reshapeTo_.height()));
}

void OverlaySlotW::paintEvent(QPaintEvent*) {
  if (kind_ == 0) return;
  const bool dark = ThemeFactory::current().brightness == Brightness::dark;
  QColor barrier(0, 0, 0);
  barrier.setAlphaF((dark ? kBarrierOpacityDark : kBarrierOpacityLight) * osFade(motion_->value()));
  QPainter p(this);
  p.fillRect(rect(), barrier);
  if (!fadeShot_.isNull() && frame_) {
    p.setOpacity(osFade(motion_->value()));
    p.drawPixmap(frame_->geometry(), fadeShot_);
  }
}

void OverlaySlotW::mousePressEvent(QMouseEvent* e) {
  // A press on the fading picture is a press on the frame, not on the barrier.
  const bool onPicture = !fadeShot_.isNull() && frame_ &&
                         frame_->geometry().contains(e->position().toPoint());
  pressed_ = e->button() == Qt::LeftButton && !onPicture;
  e->accept();
}

void OverlaySlotW::mouseReleaseEvent(QMouseEvent* e) {
  e->accept();
  if (!pressed_) return;
  pressed_ = false;
  if (rect().contains(e->position().toPoint())) barrierTapped();
}

void OverlaySlotW::keyPressEvent(QKeyEvent* e) {
  if (e->key() == Qt::Key_Escape && kind_ != 0 && !closing_) {
    barrierTapped();
    return;
  }
  QWidget::keyPressEvent(e);
}

bool OverlaySlotW::event(QEvent* e) {
  // The frame's size hint changed: it posts this to its parent, which has no layout of its own.
  if (e->type() == QEvent::LayoutRequest) placeContent();
  return QWidget::event(e);
}

bool OverlaySlotW::eventFilter(QObject* watched, QEvent* e) {
  if (watched == parentWidget() && e->type() == QEvent::Resize) {
    setGeometry(parentWidget()->rect());
    placeContent();
  }
  return QWidget::eventFilter(watched, e);
}
