/*
 * Shows one alert as a box laid over its parent widget. The full text is kept apart from the
 * label, because every placement wraps it afresh for the current width. Placement runs once at
 * construction and again whenever the parent is resized, which the banner learns through an event
 * filter.
 */
#include "app/ui_utilz/mobile_top_banner.h"

#include <QtGui/QFontMetrics>
#include <QtGui/QMouseEvent>
#include <QtGui/QTextLayout>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>

MobileTopBanner::MobileTopBanner(QWidget* overlay, const AlertData& alert, int topOffset)
    : QFrame(overlay), text_(alert.text), topOffset_(topOffset), label_(new QLabel(this)) {
  setObjectName(QStringLiteral("MobileTopBanner"));
  setAttribute(Qt::WA_StyledBackground, true);
  // The selector names this object, so the background and radius don't spread to the label inside.
  setStyleSheet(QStringLiteral("#MobileTopBanner { background-color: %1; border-radius: %2px; }")
                    .arg(alert.backgroundColor.name(QColor::HexArgb))
                    .arg(kRadius));
  QFont font = label_->font();
  font.setPixelSize(kFontPixels);
  label_->setFont(font);
  label_->setTextFormat(Qt::PlainText);  // alert texts may hold what a peer wrote
  label_->setAlignment(Qt::AlignCenter);
  QPalette palette = label_->palette();
  palette.setColor(QPalette::WindowText, alert.textColor);
  label_->setPalette(palette);
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(12, 8, 12, 8);
  layout->addWidget(label_);
  overlay->installEventFilter(this);
  place();
}

QString MobileTopBanner::shownText() const { return label_->text(); }

// Lays out at most two lines to find where the first one breaks. A text that fits on one line, or
// a width of zero or less, returns the text unchanged.
QString MobileTopBanner::twoLines(const QString& text, const QFont& font, int width) {
  if (width <= 0) return text;
  QTextLayout layout(text, font);
  QTextOption option;
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  layout.setTextOption(option);
  layout.beginLayout();
  QTextLine first = layout.createLine();
  if (!first.isValid()) {
    layout.endLayout();
    return text;
  }
  // The width must be set before the next line is created, since the second line starts where the
  // first one ends.
  first.setLineWidth(width);
  QTextLine second = layout.createLine();
  if (!second.isValid()) {
    layout.endLayout();
    return text;
  }
  second.setLineWidth(width);
  layout.endLayout();
  const QString head = text.left(first.textLength()).trimmed();
  // Takes everything after the first break, not just the second line, so that elidedText sees the
  // overflow and ends it with an ellipsis.
  const QString rest = text.mid(second.textStart());
  return head + QLatin1Char('\n') + QFontMetrics(font).elidedText(rest, Qt::ElideRight, width);
}

void MobileTopBanner::place() {
  QWidget* overlay = parentWidget();
  const int width = qMax(0, overlay->width() - 2 * kSideInset);
  const QMargins margins = layout()->contentsMargins();
  // With an overlay 400 wide, the banner gets 384 and the text 384 - 12 - 12 = 360. The text is
  // set before the height is read, because the size hint depends on the number of lines.
  label_->setText(twoLines(text_, label_->font(), width - margins.left() - margins.right()));
  const int height = label_->sizeHint().height() + margins.top() + margins.bottom();
  setGeometry(kSideInset, topOffset_ + kTopGap, width, height);
}

void MobileTopBanner::mousePressEvent(QMouseEvent* event) {
  // Accepting the press keeps it from passing on to the overlay underneath.
  event->accept();
  if (onTap_) onTap_();
}

bool MobileTopBanner::eventFilter(QObject* watched, QEvent* event) {
  if (watched == parentWidget() && event->type() == QEvent::Resize) place();
  return QFrame::eventFilter(watched, event);
}
