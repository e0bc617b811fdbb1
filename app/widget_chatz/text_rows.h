// The text body of a message, the day divider and the details line of the message list, and
// the two time texts they show.
//
// `TextWidget`: the text body as the message row paints it (no widget of its own): a bubble at
// most 90 % of the row wide, own messages on the primary-container colours, others on the
// highest surface container; the text is plain text whose addresses are made links only by
// `Linkify`, laid out once per width. The 16 px reaction bar runs along the outer edge (right for
// own). A tapped link opens through the platform's URL opener when its scheme is http, https,
// mailto or tel; the log lines name the scheme only, never the link (it is message content).
#pragma once

#include <QtCore/QDateTime>
#include <QtGui/QTextLayout>
#include <QtWidgets/QWidget>
#include <optional>
#include <vector>

#include "app/ui_utilz/linkify.h"
#include "core/async/clock.h"
#include "core/bloc/channel_state_ui.h"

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

// The day divider above a message block, painted by the row: the label centred between two
// wavy lines.
class DateDividerWidget {
 public:
  explicit DateDividerWidget(QString label) : label_(std::move(label)) {}
  const QString& label() const { return label_; }
  static int height();
  void paint(QPainter& painter, const QRect& rect, const QColor& text) const;

 private:
  QString label_;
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

class TextWidget {
 public:
  static constexpr int kTextPixelSize = 14;
  static constexpr int kRadius = 12;

  explicit TextWidget(MsgDataUIPtr message);

  // The link handler (`TextWidgetState.onTap`): opens http, https, mailto and tel links only.
  static void onTap(const QString& link);

  // The bubble for a row `width` wide (laid out once per width).
  QSize bubbleSizeFor(int width);
  // Within the bubble: the text and the reaction bar.
  QRect textRect() const;
  QRect barRect() const;
  // The character under `pos` (bubble coordinates; the nearest one outside the text).
  int cursorAt(QPointF pos) const;
  // The link under `pos` (bubble coordinates), or none.
  const LinkSpan* linkAt(QPointF pos) const;
  const std::vector<LinkSpan>& links() const { return links_; }
  const QString& text() const { return text_; }
  QColor background() const { return background_; }
  QColor foreground() const { return foreground_; }
  QColor linkColor() const { return linkColor_; }

  // The selection, in characters of `text()`.
  void select(int anchor, int position);
  void selectAll() { select(0, static_cast<int>(text_.size())); }
  void clearSelection() { select(0, 0); }
  bool hasSelection() const { return selStart_ != selEnd_; }
  QString selectedText() const;

  void paint(QPainter& painter, QPoint bubbleTopLeft, const QPalette& palette) const;

 private:
  void layoutFor(int maxTextWidth);
  // Lays the lines out `width` wide; the widest line's width.
  qreal breakLines(QTextOption::WrapMode mode, int width);

  MsgDataUIPtr message_;
  QString text_;
  std::vector<LinkSpan> links_;
  QFont font_;
  QColor background_, foreground_, linkColor_;
  QTextLayout layout_;
  int laidOutFor_ = -1;
  QSize bubble_;
  int selStart_ = 0, selEnd_ = 0;
};
