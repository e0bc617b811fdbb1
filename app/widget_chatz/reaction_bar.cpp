/*
 * Paints a coloured strip beside a message row and turns a left press on it into a request for the
 * reaction popup. The press hands message, channel and global position to
 * ReactionMenuHelper::show, which settles the channel, finds the chat column above the strip and
 * passes everything on to it.
 */
#include "app/widget_chatz/reaction_bar.h"

#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>

#include "app/bloc/app_state.h"
#include "app/widgetz/chat_widget.h"
#include "core/utilz/qlog.h"

ReactionBarW::ReactionBarW(MsgDataUIPtr message, std::shared_ptr<ChannelStateUI> channel,
                           bool isOwn, QColor color, QWidget* parent)
    : QWidget(parent),
      message_(std::move(message)),
      channel_(std::move(channel)),
      isOwn_(isOwn),
      color_(color) {
  setObjectName(QStringLiteral("reaction-bar"));
  setFixedWidth(kWidth);
  setCursor(Qt::PointingHandCursor);
}

// An own message has its right corners rounded, another's its left. For an own box 16 wide at x =
// 0 the path runs from -8 to 16, and the clip hides the left corners.
void ReactionBarW::paintBar(QPainter& painter, const QRectF& box, bool isOwn, const QColor& color) {
  const qreal r = 8;
  QPainterPath path;
  // Rounded on the outer side only: a rounded rect widened past the inner edge, clipped.
  const QRectF wide = isOwn ? box.adjusted(-r, 0, 0, 0) : box.adjusted(0, 0, r, 0);
  path.addRoundedRect(wide, r, r);
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  // Intersecting keeps whatever clip the caller's painter already has.
  painter.setClipRect(box, Qt::IntersectClip);
  painter.fillPath(path, color);
  painter.restore();
}

void ReactionBarW::paintEvent(QPaintEvent*) {
  QPainter p(this);
  paintBar(p, rect(), isOwn_, color_);
}

void ReactionBarW::mousePressEvent(QMouseEvent* e) {
  // Accepted for other buttons too, so no press on the strip travels on to the row.
  e->accept();
  if (e->button() != Qt::LeftButton) return;
  ReactionMenuHelper::show(channel_, this, e->globalPosition().toPoint(), message_);
}

void ReactionMenuHelper::show(std::shared_ptr<ChannelStateUI> channel, QWidget* from,
                              QPoint globalPosition, const MsgDataUIPtr& message) {
  if (!channel) channel = AppState::instance().currentChannel;
  if (!channel) {
    Qlog::log().error("[REACTION-BAR] Current channel is null");
    return;
  }
  ChatWidget* column = ChatWidget::of(from);
  if (!column) {
    Qlog::log().error("[REACTION-BAR] No ChatWidgetState ancestor found");
    return;
  }
  column->showReactionOverlay(std::move(channel), globalPosition, message);
}
