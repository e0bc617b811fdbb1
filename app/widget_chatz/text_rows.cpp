/*
 * Turns message times into short texts and lays out, paints and hit-tests a message's text bubble,
 * with the day divider and the details line beside it. The bubble is painted by its row, so it
 * works as a small state machine: the constructor fixes text, links and colours, bubbleSizeFor
 * lays the lines out for the row's width, and painting, hit tests and the text and bar rectangles
 * then read that one layout. Call bubbleSizeFor first, and again whenever the row width changes.
 * Link ranges, cursor positions and the selection all index the same text, so positions pass
 * between them without conversion.
 */
#include "app/widget_chatz/text_rows.h"

#include <QtCore/QTimeZone>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <algorithm>
#include <cmath>

#include "app/theme/theme_factory.h"
#include "app/ui_utilz/platform_services.h"
#include "app/widget_chatz/reaction_bar.h"
#include "core/utilz/qlog.h"

namespace {

// Callers pass 1 or more, since each branch of getSmartTimestamp divides only once the value has
// reached the divisor. 1 gives "1 hour ago", 2 gives "2 hours ago".
QString trPlural(int64_t n, const char* unit) {
  return QString::number(n) + QLatin1Char(' ') + QLatin1String(unit) +
         (n >= 2 ? QStringLiteral("s") : QString()) + QStringLiteral(" ago");
}

}  // namespace

// Reads the date and time in whatever zone the value carries, so the caller picks the zone before
// calling.
QString ChatToolsWidget::getFullTimestamp(const QDateTime& time) {
  const QDate d = time.date();
  const QTime t = time.time();
  return QStringLiteral("%1/%2/%3 %4:%5")
      .arg(d.month())
      .arg(d.day())
      .arg(d.year())
      .arg(t.hour(), 2, 10, QLatin1Char('0'))
      .arg(t.minute(), 2, 10, QLatin1Char('0'));
}

QString ChatToolsWidget::getSmartTimestamp(const QDateTime& time, const Clock& clock) {
  // Milliseconds are the finest the clock gives; whole microseconds then truncate like it.
  const int64_t micros = (clock.nowMs() - time.toMSecsSinceEpoch()) * 1000;
  const int64_t seconds = micros / 1'000'000;
  // A time ahead of the clock gives a negative age and also ends here, so no negative count is
  // ever shown.
  if (seconds < 60) return QStringLiteral("Just now");
  const int64_t minutes = seconds / 60;
  if (minutes < 60) return QString::number(minutes) + QStringLiteral(" min ago");
  const int64_t hours = minutes / 60;
  if (hours < 24) return trPlural(hours, "hour");
  const int64_t days = hours / 24;
  if (days < 7) return trPlural(days, "day");
  // Each unit is cut down, not rounded: 13 days read "1 week ago" and 29 days "4 weeks ago".
  // Months count as 30 days and years as 365, so 364 days read "12 months ago".
  if (days < 30) return trPlural(days / 7, "week");
  if (days < 365) return trPlural(days / 30, "month");
  return trPlural(days / 365, "year");
}

QPainterPath WavyLinePainter::path(qreal width, qreal height) {
  const qreal m = height / 2;
  QPainterPath p(QPointF(0, m));
  // The curve may end past the asked width: for a width of 16 the last pass starts at x = 8 and
  // ends at 24. A caller that needs an exact end must clip. The control points lie 10 from the
  // middle line, which makes the curve swing 5 to each side, so it fits a 16 px strip.
  for (qreal x = 0; x < width; x += 8) {
    p.quadTo(QPointF(x + 4, m - 10), QPointF(x + 8, m));
    p.quadTo(QPointF(x + 12, m + 10), QPointF(x + 16, m));
  }
  return p;
}

void WavyLinePainter::paint(QPainter& painter, const QSizeF& size) const {
  painter.setPen(QPen(color, 1));
  painter.setBrush(Qt::NoBrush);
  painter.drawPath(path(size.width(), size.height()));
}

namespace {

constexpr int kTrDividerPad = 4;
constexpr int kTrDividerGap = 8;
constexpr int kTrWaveHeight = 16;

QFont trDividerFont() {
  QFont f;
  f.setPixelSize(12);
  f.setBold(true);
  return f;
}

}  // namespace

// Must agree with paint, which takes the same padding off the rectangle and centres a 16 px wave
// in the rest. With a font lower than the wave the result is 24.
int DateDividerWidget::height() {
  return std::max(QFontMetrics(trDividerFont()).height(), kTrWaveHeight) + 2 * kTrDividerPad;
}

void DateDividerWidget::paint(QPainter& painter, const QRect& rect, const QColor& text) const {
  const QFont font = trDividerFont();
  const QFontMetrics fm(font);
  const int labelW = fm.boundingRect(QRect(0, 0, 2000, 2000), Qt::AlignLeft, label_).width();
  const QRect inner = rect.adjusted(0, kTrDividerPad, 0, -kTrDividerPad);
  // The waves share what the label and the gaps leave, each at least 16 px.
  const int waves = std::max(0, inner.width() - labelW - 2 * kTrDividerGap);
  // An odd pixel goes to the left wave. A width of 300 with a label of 84 leaves 200, so 100 each;
  // a label of 83 leaves 201, so 101 and 100.
  const int leftW = std::max(kTrWaveHeight, waves - waves / 2);
  const int rightW = std::max(kTrWaveHeight, waves / 2);
  const int waveTop = inner.top() + (inner.height() - kTrWaveHeight) / 2;
  const WavyLinePainter wave(ThemeFactory::current().scheme.primary);
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  for (const QRect strip : {QRect(inner.left(), waveTop, leftW, kTrWaveHeight),
                            QRect(inner.right() + 1 - rightW, waveTop, rightW, kTrWaveHeight)}) {
    painter.save();
    // The clip is set before the translation because the strip is in the divider's coordinates.
    // The inner save and restore drop both again, so the second strip and the label start from the
    // divider's own origin.
    painter.setClipRect(strip);
    painter.translate(strip.topLeft());
    wave.paint(painter, strip.size());
    painter.restore();
  }
  painter.setFont(font);
  painter.setPen(text);
  painter.drawText(QRect(inner.left() + leftW + kTrDividerGap, inner.top(), labelW, inner.height()),
                   Qt::AlignLeft | Qt::AlignVCenter, label_);
  painter.restore();
}

std::optional<int64_t> ChatMsgDetailsWidget::displaySequence(const MsgDataUI& message) {
  const auto& seq = message.msgData.ingestOrderLocal();
  if (seq && *seq >= 1) return seq;
  return std::nullopt;
}

QString ChatMsgDetailsWidget::sequenceText(const MsgDataUI& message) {
  const auto seq = displaySequence(message);
  return QStringLiteral("#") + (seq ? QString::number(*seq) : QStringLiteral("-"));
}

Qt::Alignment ChatMsgDetailsWidget::alignmentFor(const MsgDataUI& message) {
  if (!message.showHeader()) return Qt::AlignHCenter;
  return message.me ? Qt::AlignRight : Qt::AlignLeft;
}

ChatMsgDetailsWidget::ChatMsgDetailsWidget(const MsgDataUI& message, const Clock& clock,
                                           QWidget* parent)
    : QWidget(parent), alignment_(alignmentFor(message)) {
  setObjectName(QStringLiteral("message-details"));
  // The system zone is set here because getFullTimestamp prints the time in the zone it is given.
  const QDateTime at = QDateTime::fromMSecsSinceEpoch(message.msgData.timestampMillis(),
                                                      QTimeZone::systemTimeZone());
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(4, 0, 4, 0);
  row->setSpacing(8);
  const auto add = [&](const QString& text, QFont::Weight weight, const char* name) {
    auto* l = new QLabel(this);
    l->setObjectName(QLatin1String(name));
    l->setTextFormat(Qt::PlainText);
    l->setText(text);
    QFont f = l->font();
    f.setPixelSize(11);
    f.setWeight(weight);
    l->setFont(f);
    row->addWidget(l);
  };
  // One stretch pushes the labels to the far side, two centre them: right alignment gets only this
  // one, left only the one after the labels, centred both.
  if (alignment_ != Qt::AlignLeft) row->addStretch(1);
  // The age is worked out once, at construction; the label does not count on by itself.
  add(ChatToolsWidget::getSmartTimestamp(at, clock), QFont::Bold, "details-smart");
  add(ChatToolsWidget::getFullTimestamp(at), QFont::Light, "details-full");
  add(sequenceText(message), QFont::Normal, "details-sequence");
  if (alignment_ != Qt::AlignRight) row->addStretch(1);
}

namespace {

// More room on the outer side, where the reaction bar lies.
constexpr int kTrInnerPad = 10;
// The bar's width plus an 8 px gap between bar and text.
constexpr int kTrOuterPad = ReactionBarW::kWidth + 8;
constexpr int kTrVerticalPad = 8;

}  // namespace

TextWidget::TextWidget(MsgDataUIPtr message)
    : message_(std::move(message)), text_(QString::fromStdString(message_->msgData.content())) {
  // The colours are read from the theme once, here. After a theme change a bubble keeps its old
  // colours until it is built anew.
  const Theme& theme = ThemeFactory::current();
  const ColorScheme& s = theme.scheme;
  const bool own = message_->me;
  background_ = own ? s.primaryContainer : s.surfaceContainerHighest;
  foreground_ = own ? s.onPrimaryContainer : s.onSurface;
  // Where the side's link colour melts into its bubble (the default theme's own bubble is its
  // primary colour), links take the bubble's text colour and stand apart by their underline.
  linkColor_ = readableLinkColor(own ? s.primary : s.primary.lighter(110), background_,
                                 theme.scaffoldBackground, foreground_);
  font_.setPixelSize(kTextPixelSize);
  links_ = Linkify::findLinks(text_);
  // Plain text: line breaks are the only markup it has.
  QString shown = text_;
  // QTextLayout breaks lines at the line separator, not at a newline. One character replaces one
  // character, so positions in the layout stay valid in text_ and in the link ranges, which were
  // found before the swap.
  shown.replace(QLatin1Char('\n'), QChar::LineSeparator);
  layout_.setText(shown);
  layout_.setFont(font_);
  QList<QTextLayout::FormatRange> formats;
  for (const LinkSpan& link : links_) {
    QTextLayout::FormatRange range;
    range.start = static_cast<int>(link.start);
    range.length = static_cast<int>(link.length);
    range.format.setForeground(linkColor_);
    range.format.setFontUnderline(true);
    formats.push_back(range);
  }
  layout_.setFormats(formats);
}

// Replaces any earlier line layout. The returned width is that of the widest line's text, not the
// width offered, which is how layoutFor learns how narrow the bubble can be.
qreal TextWidget::breakLines(QTextOption::WrapMode mode, int width) {
  QTextOption option = layout_.textOption();
  option.setWrapMode(mode);
  layout_.setTextOption(option);
  layout_.beginLayout();
  qreal y = 0, natural = 0;
  for (QTextLine line = layout_.createLine(); line.isValid(); line = layout_.createLine()) {
    // The width must be set before the height and natural width are read, as it decides which
    // characters the line holds.
    line.setLineWidth(width);
    line.setPosition(QPointF(0, y));
    y += line.height();
    natural = std::max(natural, line.naturalTextWidth());
  }
  layout_.endLayout();
  return natural;
}

void TextWidget::layoutFor(int maxTextWidth) {
  // Text, font and formats do not change after construction, so the width alone decides whether
  // the layout still holds. The initial -1 never matches, since bubbleSizeFor passes at least 1.
  if (laidOutFor_ == maxTextWidth) return;
  laidOutFor_ = maxTextWidth;
  // The text's own width, broken anywhere where the 90 % limit asks for it (long text takes
  // about the whole width), then broken at words within that width. The glyphs are shaped once.
  const qreal natural = breakLines(QTextOption::WrapAnywhere, maxTextWidth);
  // Rounding up and adding 2 px keeps the second pass from breaking a line that just fitted. A
  // natural width of 120.3 gives 123, unless the limit is lower.
  const int textW = std::min(maxTextWidth, static_cast<int>(std::ceil(natural)) + 2);
  // This pass must come last: its lines are the ones painted and hit-tested. Its return value is
  // not needed.
  breakLines(QTextOption::WrapAtWordBoundaryOrAnywhere, textW);
  const QRectF box = layout_.boundingRect();
  bubble_ = QSize(textW + kTrInnerPad + kTrOuterPad,
                  static_cast<int>(std::ceil(box.height())) + 2 * kTrVerticalPad);
}

QSize TextWidget::bubbleSizeFor(int width) {
  // A row of 400 allows a bubble of 360 and, less the 34 px of side padding, 326 for text. Very
  // narrow rows fall back to a text width of 1, so the layout never gets zero or less.
  const int maxW = std::max(1, width * 9 / 10);
  layoutFor(std::max(1, maxW - kTrInnerPad - kTrOuterPad));
  return bubble_;
}

// The outer padding changes sides with the sender, matching barRect. In a bubble 157 wide the text
// is 123 wide, starting at 10 for own messages and at 24 for others. Before the first layout the
// rectangle is empty.
QRect TextWidget::textRect() const {
  const int left = message_->me ? kTrInnerPad : kTrOuterPad;
  return {left, kTrVerticalPad, std::max(0, bubble_.width() - kTrInnerPad - kTrOuterPad),
          std::max(0, bubble_.height() - 2 * kTrVerticalPad)};
}

QRect TextWidget::barRect() const {
  return {message_->me ? bubble_.width() - ReactionBarW::kWidth : 0, 0, ReactionBarW::kWidth,
          bubble_.height()};
}

int TextWidget::cursorAt(QPointF pos) const {
  if (layout_.lineCount() == 0) return 0;
  const QPointF p = pos - textRect().topLeft();
  int i = 0;
  while (i + 1 < layout_.lineCount() && p.y() >= layout_.lineAt(i).rect().bottom()) ++i;
  // Above the first line counts as the start and below the last as the end, so a drag that leaves
  // the bubble selects up to that edge.
  if (p.y() < 0) return 0;
  if (p.y() >= layout_.lineAt(layout_.lineCount() - 1).rect().bottom()) {
    return static_cast<int>(text_.size());
  }
  return layout_.lineAt(i).xToCursor(p.x());
}

const LinkSpan* TextWidget::linkAt(QPointF pos) const {
  const QPointF p = pos - textRect().topLeft();
  for (int i = 0; i < layout_.lineCount(); ++i) {
    const QTextLine line = layout_.lineAt(i);
    // The natural rectangle covers only the text, so the blank space after a short line does not
    // hit a link.
    if (!line.naturalTextRect().contains(p)) continue;
    // The character under the point is needed, not the nearest gap between two. For a link at 5 of
    // length 10, the right half of its last character, 14, would otherwise give 15 and miss.
    const int at = line.xToCursor(p.x(), QTextLine::CursorOnCharacter);
    for (const LinkSpan& link : links_) {
      if (at >= link.start && at < link.start + link.length) return &link;
    }
    return nullptr;
  }
  return nullptr;
}

void TextWidget::select(int anchor, int position) {
  // Either end may come first and both are clamped: on a text of 5 characters, select(9, 3) gives
  // 3 to 5. Equal ends mean no selection.
  selStart_ = std::clamp(std::min(anchor, position), 0, static_cast<int>(text_.size()));
  selEnd_ = std::clamp(std::max(anchor, position), 0, static_cast<int>(text_.size()));
}

// Taken from text_ and not from the layout, so copied text keeps its newlines.
QString TextWidget::selectedText() const { return text_.mid(selStart_, selEnd_ - selStart_); }

void TextWidget::paint(QPainter& painter, QPoint bubbleTopLeft, const QPalette& palette) const {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  const QRect bubble(bubbleTopLeft, bubble_);
  QPainterPath shape;
  shape.addRoundedRect(QRectF(bubble), kRadius, kRadius);
  painter.fillPath(shape, background_);
  ReactionBarW::paintBar(painter, QRectF(barRect().translated(bubbleTopLeft)), message_->me,
                         background_.darker(115));
  QList<QTextLayout::FormatRange> selection;
  if (hasSelection()) {
    QTextLayout::FormatRange range;
    range.start = selStart_;
    range.length = selEnd_ - selStart_;
    range.format.setBackground(palette.color(QPalette::Highlight));
    // Laid over the stored formats for this draw only, so selected link text takes the highlight
    // colours as well.
    range.format.setForeground(palette.color(QPalette::HighlightedText));
    selection.push_back(range);
  }
  painter.setRenderHint(QPainter::Antialiasing, false);  // crisp underlines, as labels draw them
  painter.setPen(foreground_);
  layout_.draw(&painter, bubbleTopLeft + textRect().topLeft(), selection);
  painter.restore();
}

void TextWidget::onTap(const QString& link) {
  try {
    const QUrl url(link);
    // The link is message content: only its scheme reaches the log.
    Qlog::log().info("Tapped URL: " + url.scheme().toStdString());
    auto opener = PlatformServices::instance().urlOpener;
    // The order matters: a link whose scheme is not openable never reaches the opener. A missing
    // opener and a failed open end in the same warning, and the caller is told nothing.
    if (!Linkify::isOpenable(url) || !opener || !opener->openUrl(url)) {
      Qlog::log().warning("Cannot launch URL: " + url.scheme().toStdString());
    }
  } catch (const std::exception& e) {
    Qlog::log().error(std::string("Error handling link tap: ") + e.what());
  }
}
