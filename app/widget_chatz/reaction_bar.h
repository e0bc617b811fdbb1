// The 16 px reaction strip along the outer edge of a text or attachment row: corners of radius
// 8 on its outer side only; a press (not the release) opens the reaction popup of the enclosing
// chat column at the press point.
#pragma once

#include <QtWidgets/QWidget>

class QPainter;

#include "core/bloc/channel_state_ui.h"

class ReactionBarW final : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kWidth = 16;

  ReactionBarW(MsgDataUIPtr message, std::shared_ptr<ChannelStateUI> channel, bool isOwn,
               QColor color, QWidget* parent = nullptr);
  // The bar over `box` (rows that paint their body draw it themselves).
  static void paintBar(QPainter& painter, const QRectF& box, bool isOwn, const QColor& color);

 protected:
  void paintEvent(QPaintEvent*) override;
  void mousePressEvent(QMouseEvent* e) override;

 private:
  MsgDataUIPtr message_;
  std::shared_ptr<ChannelStateUI> channel_;
  bool isOwn_;
  QColor color_;
};

// `ReactionMenuHelper.show`: the given chat space, else the application's current one; then
// the enclosing chat column's reaction overlay. Either missing: an error line, no popup.
class ReactionMenuHelper {
 public:
  static void show(std::shared_ptr<ChannelStateUI> channel, QWidget* from, QPoint globalPosition,
                   const MsgDataUIPtr& message);
};
