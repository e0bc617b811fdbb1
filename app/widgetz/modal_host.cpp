/*
 * Puts a content widget on a barrier over a window or its navigator and resumes the awaiting
 * opener with a result. ModalHost::show creates the shared outcome and the overlay, then suspends;
 * close, dismiss, a barrier tap or Escape lead to finish, which plays the exit motion if there is
 * one and then calls complete. The outcome's done flag lets only the first completion through,
 * including the one from the destructor. The outcome is shared because the overlay and the
 * suspended opener can end at different times.
 */
#include "app/widgetz/modal_host.h"

#include <QtCore/QCoreApplication>
#include <QtGui/QKeyEvent>
#include <QtGui/QPainter>

#include "app/widgetz/animation_controller.h"
#include "app/widgetz/navigator.h"
#include "qex_loading_animations/cubic_curves.h"

namespace {
// The search starts at w itself, so passing the overlay works as well as passing a widget inside
// it.
ModalOverlay* modalOverlayOf(QWidget* w) {
  for (; w; w = w->parentWidget()) {
    if (auto* o = qobject_cast<ModalOverlay*>(w)) return o;
  }
  return nullptr;
}
}  // namespace

ModalOverlay::ModalOverlay(QWidget* window, QWidget* content, ModalOptions options,
                           std::shared_ptr<ModalOutcome> outcome)
    : QWidget(window),
      content_(content),
      options_(std::move(options)),
      outcome_(std::move(outcome)) {
  setAttribute(Qt::WA_NoMousePropagation);
  setFocusPolicy(Qt::StrongFocus);
  setAccessibleName(options_.barrierLabel);
  content->setParent(this);
  // motion_ stays null without a transition, and the other methods take that to mean the content
  // is placed and removed at once.
  if (options_.transition == ModalOptions::Transition::slideUp) {
    motion_ = new AnimationController(options_.transitionLength, this);
    connect(motion_, &AnimationController::valueChanged, this, [this] { relayout(); });
  }
  window->installEventFilter(this);
  setGeometry(window->rect());
  // Laid out before it is shown, so sliding content first appears at its starting position.
  relayout();
  content->show();
  show();
  raise();
  setFocus();
  if (motion_) motion_->animateTo(1, easeOutCubicCurve());
}

ModalOverlay::~ModalOverlay() {
  // Removed with its window: the opener learns it was dismissed.
  if (!outcome_->done) complete(std::nullopt, false);
}

void ModalOverlay::finish(std::optional<QVariant> value) {
  if (closing_) return;
  // Set before the exit motion, so further taps or close calls during it cannot replace the value,
  // and ModalHost::open leaves this overlay out.
  closing_ = true;
  if (motion_) {
    motion_->animateTo(0, easeInCubicCurve(), [this, value] { complete(value, true); });
  } else {
    complete(value, true);
  }
}

void ModalOverlay::complete(std::optional<QVariant> value, bool removeOverlay) {
  if (outcome_->done) return;
  outcome_->done = true;
  outcome_->value = std::move(value);
  if (removeOverlay) {
    // A modal route leaves its navigator, which takes the overlay with it.
    if (Route* route = Navigator::routeOf(this); route && route->navigator()) {
      route->navigator()->removeRoute(route);
    } else {
      hide();
      deleteLater();
    }
  }
  if (auto waiter = outcome_->waiter) {
    // Cleared before the resume is queued, so the coroutine is resumed once. The queued call holds
    // the outcome too, which keeps it alive until the opener has read the value.
    outcome_->waiter = nullptr;
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [waiter, keep = outcome_] { waiter.resume(); },
        Qt::QueuedConnection);
  }
}

void ModalOverlay::relayout() {
  if (!content_) return;
  if (options_.layout) {
    options_.layout(content_, rect());
  } else {
    // Without a layout callback the content is centred at its size hint, cut to the window. In a
    // 400 by 800 window a 300 by 200 hint lands at (50, 300).
    const QSize hint = content_->sizeHint().boundedTo(size());
    content_->setGeometry(
        QRect(QPoint((width() - hint.width()) / 2, (height() - hint.height()) / 2), hint));
  }
  // The resting place is stored before the slide offset is applied.
  target_ = content_->geometry();
  if (motion_) {
    // Slides up from below the window's bottom edge.
    const int travel = height() - target_.top();
    // With a height of 800 and a resting top of 500 the travel is 300: value 0 puts the top at
    // 800, 0.25 at 725 and 1 at 500.
    content_->move(target_.left(),
                   target_.top() + static_cast<int>((1 - motion_->value()) * travel));
  }
  update();
}

void ModalOverlay::paintEvent(QPaintEvent*) {
  QPainter p(this);
  QColor barrier = options_.barrier;
  // The barrier fades with the slide, and the clamp keeps the factor within 0 to 1 if the curve
  // leaves that range.
  if (motion_) barrier.setAlphaF(barrier.alphaF() * std::clamp(motion_->value(), 0.0, 1.0));
  p.fillRect(rect(), barrier);
}

void ModalOverlay::mousePressEvent(QMouseEvent* e) {
  e->accept();
  // A press on the content's own area is swallowed and does not dismiss.
  if (content_ && content_->geometry().contains(e->position().toPoint())) return;
  if (options_.barrierDismissible) finish(std::nullopt);
}

void ModalOverlay::keyPressEvent(QKeyEvent* e) {
  if (e->key() == Qt::Key_Escape && options_.barrierDismissible) {
    finish(std::nullopt);
    return;
  }
  QWidget::keyPressEvent(e);
}

bool ModalOverlay::event(QEvent* e) {
  // The content's size hint changed: it posts this to its parent, which has no layout.
  if (e->type() == QEvent::LayoutRequest) relayout();
  return QWidget::event(e);
}

bool ModalOverlay::eventFilter(QObject* watched, QEvent* e) {
  if (watched == parentWidget() && e->type() == QEvent::Resize) {
    setGeometry(parentWidget()->rect());
    relayout();
  }
  return QWidget::eventFilter(watched, e);
}

QCoro::Task<std::optional<QVariant>> ModalHost::show(QWidget* page, QWidget* content,
                                                     ModalOptions options) {
  QWidget* window = page ? page->window() : nullptr;
  if (!window) {
    // With no window nothing will adopt the content, so it is deleted here and the opener gets the
    // dismissed result.
    delete content;
    co_return std::nullopt;
  }
  auto outcome = std::make_shared<ModalOutcome>();
  if (Navigator* navigator = Navigator::rootOf(page)) {
    // A modal route on the window's navigator: the page under it is no longer the topmost.
    // The overlay paints its own barrier and handles taps on it.
    auto route = Route::modal(
        [navigator, content, options = std::move(options), outcome]() mutable -> QWidget* {
          // The options are moved out, so this builder is good for one call.
          return new ModalOverlay(navigator, content, std::move(options), outcome);
        },
        RouteSettings{}, Qt::transparent, false, true);
    navigator->push(route);
  } else {
    new ModalOverlay(window, content, std::move(options), outcome);
  }
  const std::optional<QVariant> value = co_await ModalOutcomeWait{outcome.get()};
  co_return value;
}

void ModalHost::close(QWidget* inside, QVariant value) {
  if (auto* o = modalOverlayOf(inside)) o->finish(std::move(value));
}

void ModalHost::dismiss(QWidget* inside) {
  if (auto* o = modalOverlayOf(inside)) o->finish(std::nullopt);
}

QList<ModalOverlay*> ModalHost::open(QWidget* window) {
  QList<ModalOverlay*> out;
  if (!window) return out;
  // Both places are searched because show parents the overlay to the navigator when there is one
  // and to the window otherwise.
  QList<QWidget*> hosts{window};
  if (Navigator* navigator = Navigator::rootOf(window)) hosts.append(navigator);
  for (QWidget* host : hosts) {
    for (auto* o : host->findChildren<ModalOverlay*>(Qt::FindDirectChildrenOnly)) {
      if (!o->closing() && o->isVisible()) out.append(o);
    }
  }
  return out;
}
