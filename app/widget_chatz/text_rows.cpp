#include "app/widget_chatz/text_rows.h"

#include <QtCore/QTimeZone>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>

#include "app/theme/theme_factory.h"
#include "app/ui_utilz/linkify.h"
#include "app/ui_utilz/platform_services.h"
#include "app/widget_chatz/reaction_bar.h"
#include "core/utilz/qlog.h"

namespace {

QString trPlural(int64_t n, const char* unit) {
  return QString::number(n) + QLatin1Char(' ') + QLatin1String(unit) +
         (n >= 2 ? QStringLiteral("s") : QString()) + QStringLiteral(" ago");
}

class TrWavyStrip final : public QWidget {
 public:
  TrWavyStrip(QColor color, QWidget* parent) : QWidget(parent), painter_(color) {
    setFixedHeight(16);
    setMinimumWidth(16);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    painter_.paint(p, size());
  }

 private:
  WavyLinePainter painter_;
};

}  // namespace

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
  if (seconds < 60) return QStringLiteral("Just now");
  const int64_t minutes = seconds / 60;
  if (minutes < 60) return QString::number(minutes) + QStringLiteral(" min ago");
  const int64_t hours = minutes / 60;
  if (hours < 24) return trPlural(hours, "hour");
  const int64_t days = hours / 24;
  if (days < 7) return trPlural(days, "day");
  if (days < 30) return trPlural(days / 7, "week");
  if (days < 365) return trPlural(days / 30, "month");
  return trPlural(days / 365, "year");
}

QPainterPath WavyLinePainter::path(qreal width, qreal height) {
  const qreal m = height / 2;
  QPainterPath p(QPointF(0, m));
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

DateDividerWidget::DateDividerWidget(const QString& label, QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("date-divider-row"));
  const QColor primary = ThemeFactory::current().scheme.primary;
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 4, 0, 4);
  row->setSpacing(8);
  label_ = new QLabel(this);
  label_->setObjectName(QStringLiteral("date-divider"));
  label_->setTextFormat(Qt::PlainText);
  label_->setText(label);
  QFont f = label_->font();
  f.setPixelSize(12);
  f.setBold(true);
  label_->setFont(f);
  row->addWidget(new TrWavyStrip(primary, this), 1);
  row->addWidget(label_, 0, Qt::AlignCenter);
  row->addWidget(new TrWavyStrip(primary, this), 1);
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
  if (alignment_ != Qt::AlignLeft) row->addStretch(1);
  add(ChatToolsWidget::getSmartTimestamp(at, clock), QFont::Bold, "details-smart");
  add(ChatToolsWidget::getFullTimestamp(at), QFont::Light, "details-full");
  add(sequenceText(message), QFont::Normal, "details-sequence");
  if (alignment_ != Qt::AlignRight) row->addStretch(1);
}

TextWidget::TextWidget(MsgDataUIPtr message, std::shared_ptr<ChannelStateUI> channel,
                       QWidget* parent)
    : QWidget(parent), message_(std::move(message)) {
  setObjectName(QStringLiteral("text-widget"));
  const ColorScheme& s = ThemeFactory::current().scheme;
  const bool own = message_->me;
  const QColor bg = own ? s.primaryContainer : s.surfaceContainerHighest;
  const QColor fg = own ? s.onPrimaryContainer : s.onSurface;
  const QColor link = own ? s.primary : s.primary.lighter(own ? 100 : 110);

  bubble_ = new QWidget(this);
  bubble_->setObjectName(QStringLiteral("text-bubble"));
  bubble_->setAttribute(Qt::WA_StyledBackground, true);
  bubble_->setStyleSheet(
      QStringLiteral("#text-bubble { background: %1; border-radius: 12px; }").arg(bg.name()));
  auto* inner = new QHBoxLayout(bubble_);
  // More room on the outer side, where the 16 px reaction bar lies.
  const int outerPad = ReactionBarW::kWidth + 8;
  inner->setContentsMargins(own ? 10 : outerPad, 8, own ? outerPad : 10, 8);
  label_ = new QLabel(bubble_);
  label_->setObjectName(QStringLiteral("message-text"));
  label_->setTextFormat(Qt::RichText);
  label_->setText(Linkify::toRichText(QString::fromStdString(message_->msgData.content()), link));
  label_->setWordWrap(true);
  label_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::LinksAccessibleByMouse);
  label_->setOpenExternalLinks(false);
  label_->setContextMenuPolicy(Qt::DefaultContextMenu);  // Copy and Select All
  QFont f = label_->font();
  f.setPixelSize(14);
  label_->setFont(f);
  QPalette pal = label_->palette();
  pal.setColor(QPalette::WindowText, fg);
  pal.setColor(QPalette::Link, link);
  label_->setPalette(pal);
  connect(label_, &QLabel::linkActivated, this, &TextWidget::onTap);
  inner->addWidget(label_);

  bar_ = new ReactionBarW(message_, std::move(channel), own, bg.darker(115), bubble_);
}

QSize TextWidget::bubbleSizeFor(int width) const {
  const int maxW = std::max(1, width * 9 / 10);
  const QMargins pad = bubble_->layout()->contentsMargins();
  const int padW = pad.left() + pad.right();
  // The text's own width, wrapped only where the 90 % limit asks for it.
  const QRect text = QFontMetrics(label_->font())
                         .boundingRect(QRect(0, 0, std::max(1, maxW - padW), 100000),
                                       Qt::TextWordWrap | Qt::TextWrapAnywhere,
                                       QString::fromStdString(message_->msgData.content()));
  const int w = std::min(maxW, text.width() + padW + 2);
  const int hfw = label_->heightForWidth(w - padW);
  const int h = (hfw > 0 ? hfw : label_->sizeHint().height()) + pad.top() + pad.bottom();
  return {w, h};
}

int TextWidget::heightForWidth(int width) const { return bubbleSizeFor(width).height(); }

QSize TextWidget::sizeHint() const {
  const QSize b = bubble_->sizeHint();
  return {b.width() * 10 / 9 + 1, b.height()};
}

void TextWidget::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  const QSize b = bubbleSizeFor(width());
  bubble_->setGeometry(message_->me ? width() - b.width() : 0, 0, b.width(), b.height());
  bar_->setGeometry(message_->me ? b.width() - ReactionBarW::kWidth : 0, 0, ReactionBarW::kWidth,
                    b.height());
  bar_->raise();
}

void TextWidget::onTap(const QString& link) {
  try {
    const QUrl url(link);
    // The link is message content: only its scheme reaches the log.
    Qlog::log().info("Tapped URL: " + url.scheme().toStdString());
    auto opener = PlatformServices::instance().urlOpener;
    if (!Linkify::isOpenable(url) || !opener || !opener->openUrl(url)) {
      Qlog::log().warning("Cannot launch URL: " + url.scheme().toStdString());
    }
  } catch (const std::exception& e) {
    Qlog::log().error(std::string("Error handling link tap: ") + e.what());
  }
}
