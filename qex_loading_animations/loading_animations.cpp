/*
 * Runs a looping indicator: a clock-driven loop gives a position in 0..1, and each paint asks the
 * subclass's shapes() for the boxes at that position and fills them in one colour. Showing the
 * widget starts the loop and hiding it stops it. A tick only requests a repaint; the position
 * comes from elapsed time, so a late tick skips ahead instead of slowing the cycle.
 */
#include "qex_loading_animations/loading_animations.h"

#include <QtGui/QPainter>
#include <QtGui/QPainterPath>

namespace {
constexpr std::chrono::milliseconds kLoadingFrame{16};

void paintRoundedRectangle(QPainter& p, const RoundedRectangle& r) {
  const double radius = r.radius();
  p.drawRoundedRect(r.rect, radius, radius);
}
}  // namespace

LoadingLoop::LoadingLoop(Clock& clock, std::chrono::milliseconds period,
                         std::function<void()> onTick)
    : clock_(clock), period_(period), onTick_(std::move(onTick)) {}

void LoadingLoop::start() {
  // A second start keeps the running cycle's phase instead of jumping back to 0.
  if (running()) return;
  startedAt_ = clock_.steadyNow();
  schedule();
}

void LoadingLoop::stop() { tick_.reset(); }

double LoadingLoop::value() const {
  // A stopped loop reads as the start of the cycle, and a period of zero never reaches the modulo.
  if (!running() || period_.count() <= 0) return 0;
  // With a 2000 ms period, 4500 ms after the start leaves 500, which gives 0.25.
  const auto elapsed = (clock_.steadyNow() - startedAt_).count() % period_.count();
  return static_cast<double>(elapsed) / static_cast<double>(period_.count());
}

void LoadingLoop::schedule() {
  tick_ = clock_.singleShot(kLoadingFrame, [this] {
    ++ticks_;
    // The next tick is armed before the callback runs, so a stop() made inside onTick_ cancels it;
    // in the other order the loop would start itself again.
    schedule();
    onTick_();
  });
}

LoadingAnimationWidget::LoadingAnimationWidget(QColor color, int size,
                                               std::chrono::milliseconds period, Clock& clock,
                                               QWidget* parent)
    : QWidget(parent), color_(color), size_(size), loop_(clock, period, [this] { update(); }) {
  setFixedSize(size, size);
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

void LoadingAnimationWidget::showEvent(QShowEvent* e) {
  loop_.start();
  QWidget::showEvent(e);
}

void LoadingAnimationWidget::hideEvent(QHideEvent* e) {
  loop_.stop();
  QWidget::hideEvent(e);
}

void LoadingAnimationWidget::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(color_);
  for (const auto& [transform, box] : shapes()) {
    // setTransform replaces the previous matrix, so one box's placement does not carry into the
    // next.
    p.setTransform(transform);
    paintRoundedRectangle(p, box);
  }
}

StretchedDots::StretchedDots(QColor color, int size, Clock& clock, QWidget* parent)
    : LoadingAnimationWidget(color, size, kCycle, clock, parent) {}

std::vector<std::pair<QTransform, RoundedRectangle>> StretchedDots::shapes() const {
  std::vector<std::pair<QTransform, RoundedRectangle>> out;
  // The empty transform is the identity: the dots are already in widget coordinates.
  for (const auto& dot : stretchedDotsGeometry(size_, loop_.value()).dots) out.push_back({{}, dot});
  return out;
}

DotsTriangle::DotsTriangle(QColor color, int size, Clock& clock, QWidget* parent)
    : LoadingAnimationWidget(color, size, kCycle, clock, parent) {}

std::vector<std::pair<QTransform, RoundedRectangle>> DotsTriangle::shapes() const {
  std::vector<std::pair<QTransform, RoundedRectangle>> out;
  for (const auto& side : dotsTriangleGeometry(size_, loop_.value()).sides) {
    out.push_back({side.toWidget, side.pill});
  }
  return out;
}

StretchedDots* LoadingAnimations::stretchedDots(QColor color, int size, Clock& clock) {
  return new StretchedDots(color, size, clock);
}

DotsTriangle* LoadingAnimations::dotsTriangle(QColor color, int size, Clock& clock) {
  return new DotsTriangle(color, size, clock);
}
