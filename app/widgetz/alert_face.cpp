/*
 * Turns an alert into a chip that can be shown, tapped and animated, and tracks which alert is in
 * hand. A face must go through layoutFor first, which settles the shown text, both rectangles and
 * the widget size; its own painting and the two free paint functions then read that result. The
 * easing curve feeds a progress value to AlertTransitionFrame::at, which answers with the side,
 * angle and opacities to draw. AlertHand runs beside this as plain state: take, then startHold,
 * then one report per alert taken.
 */
#include "app/widgetz/alert_face.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QMetaObject>
#include <QtGui/QFontMetrics>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtGui/QTransform>
#include <algorithm>
#include <cmath>

#include "app/ui_utilz/mobile_top_banner.h"
#include "core/async/clock.h"

QString alertAnimationName(AlertAnimation kind) {
  switch (kind) {
    case AlertAnimation::flipHorizontal:
      return QStringLiteral("AlertAnimation.flipHorizontal");
    case AlertAnimation::flipVertical:
      return QStringLiteral("AlertAnimation.flipVertical");
    case AlertAnimation::fade:
      return QStringLiteral("AlertAnimation.fade");
  }
  return {};
}

AlertAnimation alertAnimationFromIndex(long long index) {
  // The clamp runs in long long before the cast, so no stored number can produce a value outside
  // the enum: 7 becomes fade and -3 becomes flipHorizontal.
  return static_cast<AlertAnimation>(std::clamp<long long>(index, 0, 2));
}

AlertAnimation AlertPresenterSettings::current() {
  return alertAnimationFromIndex(alertAnimationIndex ? alertAnimationIndex() : 1);
}

QEasingCurve alertEaseInOut() {
  QEasingCurve curve(QEasingCurve::BezierSpline);
  // The control points mirror each other about (0.5, 0.5), so the run looks the same in reverse.
  // The segment has to end at (1, 1) to complete the easing curve.
  curve.addCubicBezierSegment(QPointF(0.42, 0), QPointF(0.58, 1), QPointF(1, 1));
  return curve;
}

AlertTransitionFrame AlertTransitionFrame::at(AlertAnimation kind, double v, bool crossFade) {
  AlertTransitionFrame f;
  f.kind = kind;
  if (kind == AlertAnimation::fade) {
    if (crossFade) {
      f.outgoingOpacity = std::clamp(1 - v, 0.0, 1.0);
      f.incomingOpacity = std::clamp(v, 0.0, 1.0);
    } else {
      // The two fades never overlap here. At v = 0.25 the outgoing side is at 0.5 and the incoming
      // one at 0; at 0.5 both are 0; at 0.75 the incoming side reaches 0.5.
      f.outgoingOpacity = std::clamp(1 - 2 * v, 0.0, 1.0);
      f.incomingOpacity = std::clamp(2 * (v - 0.5), 0.0, 1.0);
    }
    return f;
  }
  // flipVertical turns about the horizontal axis, flipHorizontal about the vertical one.
  f.axis = kind == AlertAnimation::flipVertical ? Qt::XAxis : Qt::YAxis;
  f.showsOutgoing = v < 0.5;
  // The face swaps when it is edge-on. The angle climbs from 0 to almost 90, jumps to -90 at v =
  // 0.5, then returns to 0: v = 0.25 gives 45 and v = 0.75 gives -45.
  f.angle = (f.showsOutgoing ? v : v - 1) * 180.0;
  f.outgoingOpacity = f.showsOutgoing ? 1 : 0;
  f.incomingOpacity = f.showsOutgoing ? 0 : 1;
  return f;
}

AlertFaceW::AlertFaceW(const AlertData& alert, Style style, QWidget* parent)
    : QWidget(parent), alert_(alert), style_(style) {
  setAttribute(Qt::WA_TranslucentBackground);
  setAccessibleName(alert_.text);
}

QFont AlertFaceW::textFont() const {
  QFont f = font();
  f.setPixelSize(kFontPixels);
  f.setWeight(static_cast<QFont::Weight>(style_.textWeight));
  return f;
}

QFont AlertFaceW::actionFont() const {
  QFont f = textFont();
  f.setWeight(QFont::Bold);
  f.setUnderline(true);
  return f;
}

QSize AlertFaceW::layoutFor(int available) {
  int outer = available;
  if (style_.maxWidth > 0) outer = std::min(outer, style_.maxWidth);
  // Leaves at least one pixel between the paddings, even if that exceeds the limits above. With
  // padH 10 the least width is 21.
  outer = std::max(outer, 2 * style_.padH + 1);
  const QFontMetrics tm(textFont());
  // Zero also stands for "no action" below; the extra pixel added to a real label keeps its width
  // above zero.
  int actionWidth = 0;
  if (alert_.hasActionButton())
    actionWidth = QFontMetrics(actionFont()).horizontalAdvance(*alert_.actionButtonText) + 1;
  const int inner = outer - 2 * style_.padH;
  // The label is served first and the text gets the rest: an inner width of 300 with a 60 wide
  // label leaves 300 - 68 = 232.
  const int textRoom = std::max(1, inner - (actionWidth ? actionWidth + kActionGap : 0));
  shown_ = MobileTopBanner::twoLines(alert_.text, textFont(), textRoom);
  int textWidth = 0;
  const QStringList lines = shown_.split(QLatin1Char('\n'));
  for (const QString& line : lines) textWidth = std::max(textWidth, tm.horizontalAdvance(line));
  textWidth = std::min(textWidth + 1, textRoom);
  const int contentHeight = static_cast<int>(lines.size()) * tm.lineSpacing();
  // A title-bar chip is as wide as its content; an overlay chip takes the width it is given.
  const int contentWidth = textWidth + (actionWidth ? kActionGap + actionWidth : 0);
  const int width = style_.maxWidth > 0 ? contentWidth + 2 * style_.padH : outer;
  const int height = contentHeight + 2 * style_.padV;
  const int left = (width - contentWidth) / 2;
  textRect_ = QRect(left, style_.padV, textWidth, contentHeight);
  // QRect::right() is the last pixel inside the rectangle, hence the + 1 before the gap.
  actionRect_ = actionWidth ? QRect(textRect_.right() + 1 + kActionGap, style_.padV, actionWidth,
                                    contentHeight)
                            : QRect();
  resize(width, height);
  update();
  return QSize(width, height);
}

void AlertFaceW::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(alert_.backgroundColor);
  p.drawRoundedRect(rect(), kRadius, kRadius);
  p.setPen(alert_.textColor);
  p.setFont(textFont());
  p.drawText(textRect_, Qt::AlignCenter, shown_);
  if (!actionRect_.isNull()) {
    p.setFont(actionFont());
    p.drawText(actionRect_, Qt::AlignCenter, *alert_.actionButtonText);
  }
}

void AlertFaceW::mousePressEvent(QMouseEvent* e) {
  // The rectangle is null without an action and before the first layout, so such a press goes on
  // to the parent.
  if (!actionRect_.isNull() && actionRect_.contains(e->position().toPoint())) {
    e->accept();
    auto action = alert_.onActionButton;  // the action may end this face
    if (action) action();
    return;
  }
  QWidget::mousePressEvent(e);  // passes to the presenter (a tap on the banner)
}

void paintAlertFace(QPainter& p, QWidget* face, const QRect& area, Qt::Axis axis, double angle,
                    double opacity) {
  if (!face || opacity <= 0) return;
  const QSize s = face->size();
  if (s.isEmpty()) return;
  const QPointF centre = QRectF(area).center();
  QTransform t;
  // Transform calls act on points in reverse order: the face is first shifted so its middle lies
  // on the origin, then turned, then moved to the centre of the area.
  t.translate(centre.x(), centre.y());
  // Qt's rotation about X or Y projects with its own fixed plane distance.
  if (angle != 0) t.rotate(angle, axis);
  t.translate(-s.width() / 2.0, -s.height() / 2.0);
  p.save();
  // Multiplied, not replaced, so a painter already at 0.5 draws a half-faded face at 0.25.
  p.setOpacity(p.opacity() * opacity);
  p.setTransform(t, true);
  // The face paints into a picture of its own: rendering it straight into the painter of the
  // widget being painted would open a second painter on that widget, which Qt refuses.
  p.drawPixmap(QPoint(), face->grab());
  p.restore();
}

namespace {
QColor alertBlend(QColor a, QColor b, double t) {
  return QColor::fromRgbF(
      a.redF() + (b.redF() - a.redF()) * t, a.greenF() + (b.greenF() - a.greenF()) * t,
      a.blueF() + (b.blueF() - a.blueF()) * t, a.alphaF() + (b.alphaF() - a.alphaF()) * t);
}
}  // namespace

void paintAlertCrossFade(QPainter& p, const QRect& area, const AlertFaceW* outgoing,
                         const AlertFaceW* incoming, double v, int textWeight) {
  if (!outgoing && !incoming) return;
  v = std::clamp(v, 0.0, 1.0);
  // A missing side borrows the other's size, so the chip then keeps its size and only the colour
  // changes.
  const QSize from = outgoing ? outgoing->size() : incoming->size();
  const QSize to = incoming ? incoming->size() : outgoing->size();
  // Going from 200 to 300 wide at v = 0.25 gives 225.
  const QSize size(static_cast<int>(from.width() + (to.width() - from.width()) * v),
                   static_cast<int>(from.height() + (to.height() - from.height()) * v));
  const QRect chip(area.center() - QPoint(size.width() / 2, size.height() / 2), size);
  const QColor fromBg = outgoing ? outgoing->alert().backgroundColor : QColor(Qt::transparent);
  const QColor toBg = incoming ? incoming->alert().backgroundColor : QColor(Qt::transparent);
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(alertBlend(fromBg, toBg, v));
  p.drawRoundedRect(chip, AlertFaceW::kRadius, AlertFaceW::kRadius);
  QFont f = p.font();
  f.setPixelSize(AlertFaceW::kFontPixels);
  f.setWeight(static_cast<QFont::Weight>(textWeight));
  p.setFont(f);
  // The incoming text is drawn over the outgoing one. Both keep the line breaks from their own
  // layoutFor and are not wrapped again for the blended size.
  for (const auto& [face, opacity] : {std::pair{outgoing, 1 - v}, std::pair{incoming, v}}) {
    if (!face || opacity <= 0) continue;
    p.setOpacity(opacity);
    p.setPen(face->alert().textColor);
    p.drawText(chip, Qt::AlignCenter, face->shownText());
  }
  p.restore();
}

// Defined here because the header only forward-declares TimerHandle, and unique_ptr needs the
// complete type to destroy it.
AlertHand::AlertHand() = default;
AlertHand::~AlertHand() = default;

bool AlertHand::take(const AlertData& alert) {
  // Must be worked out before chainNext is cleared and currentAlert is overwritten.
  const bool chained = chainNext && currentAlert.has_value();
  chainNext = false;
  holdTimer.reset();
  previousAlert = chained ? currentAlert : std::nullopt;
  currentAlert = alert;
  owesCompletion = true;
  return chained;
}

void AlertHand::startHold(Clock& clock, std::function<void()> onHoldComplete) {
  const auto duration = currentAlert ? currentAlert->duration : std::chrono::milliseconds(0);
  holdTimer = clock.singleShot(duration, std::move(onHoldComplete));
}

void AlertHand::report(void (*complete)()) {
  if (!owesCompletion) return;
  // Cleared before the call, so if `complete` leads to a new take, the flag that take sets
  // survives.
  owesCompletion = false;
  complete();
}

void AlertHand::reportLater(void (*complete)()) {
  if (!owesCompletion) return;
  owesCompletion = false;
  // The application object is the context and a plain function pointer is queued, so the call does
  // not depend on this hand still existing.
  QMetaObject::invokeMethod(QCoreApplication::instance(), complete, Qt::QueuedConnection);
}
