// The text body of a message, the day divider and the details line of the message list, and
// the two time texts they show.
//
// `TextWidget`: a bubble at most 90 % of the row wide, own messages on the primary-container
// colours, others on the highest surface container; the text is plain text whose addresses are
// made links only by `Linkify`. `ReactionBarW` runs along the outer edge (right for own).
// A tapped link opens through the platform's URL opener when its scheme is http, https, mailto
// or tel; the log lines name the scheme only, never the link (it is message content).
#pragma once

#include <QtCore/QDateTime>
#include <QtWidgets/QWidget>
#include <optional>

#include "core/async/clock.h"
#include "core/bloc/channel_state_ui.h"

class QLabel;
class QPainterPath;

class ChatToolsWidget {
 public:
  // "M/D/YYYY HH:mm" in the time's own zone: month, day and year unpadded, hour and minute
  // padded to two digits.
  static QString getFullTimestamp(const QDateTime& time);
  // "Just now", "N min ago", "N hour(s) ago", ... measured from the clock's now with whole
  // microseconds truncated.
  static QString getSmartTimestamp(const QDateTime& time, const Clock& clock = Clock::system());
};

class WavyLinePainter {
 public:
  explicit WavyLinePainter(QColor color) : color(color) {}
  // The stroked wave over a strip of `width` x `height`.
  static QPainterPath path(qreal width, qreal height);
  void paint(QPainter& painter, const QSizeF& size) const;
  bool shouldRepaint(const WavyLinePainter& old) const { return old.color != color; }
  QColor color;
};

class DateDividerWidget final : public QWidget {
  Q_OBJECT

 public:
  DateDividerWidget(const QString& label, QWidget* parent = nullptr);
  QLabel* label() const { return label_; }

 private:
  QLabel* label_;
};

class ChatMsgDetailsWidget final : public QWidget {
  Q_OBJECT

 public:
  ChatMsgDetailsWidget(const MsgDataUI& message, const Clock& clock, QWidget* parent = nullptr);
  // The message's ingestOrderLocal when present and at least 1.
  static std::optional<int64_t> displaySequence(const MsgDataUI& message);
  // "#<n>" or "#-".
  static QString sequenceText(const MsgDataUI& message);
  // Right for own, left for others when the kind has a sender header, else centred.
  static Qt::Alignment alignmentFor(const MsgDataUI& message);
  Qt::Alignment alignment() const { return alignment_; }

 private:
  Qt::Alignment alignment_;
};

class TextWidget final : public QWidget {
  Q_OBJECT

 public:
  TextWidget(MsgDataUIPtr message, std::shared_ptr<ChannelStateUI> channel,
             QWidget* parent = nullptr);
  QLabel* textLabel() const { return label_; }
  QWidget* bubble() const { return bubble_; }
  QWidget* reactionBar() const { return bar_; }

  // The link handler (`TextWidgetState.onTap`): opens http, https, mailto and tel links only.
  static void onTap(const QString& link);

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;

 protected:
  void resizeEvent(QResizeEvent* e) override;

 private:
  QSize bubbleSizeFor(int width) const;

  MsgDataUIPtr message_;
  QWidget* bubble_;
  QLabel* label_;
  QWidget* bar_;
};
