/*
 * Draws the diagnostic pages' icons from strokes and builds the small widgets those pages are put
 * together from. An icon takes one path: diagDrawIcon strokes it, diagIconPixmap renders it in a
 * colour and size, and diagIcon or diagIconLabel wraps the pixmap. The functions that make widgets
 * give them no parent, so the caller has to place them in a layout or another widget. Theme
 * colours are read when a widget is made, and a later theme change does not reach it.
 * DiagElidedText breaks its text with the same helper for measuring and for painting, which keeps
 * the two in step.
 */
#include "app/pagez/diag_page_kit.h"

#include <QtGui/QFontMetrics>
#include <QtGui/QPainter>
#include <QtGui/QTextLayout>
#include <QtWidgets/QFrame>
#include <QtWidgets/QLabel>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QToolButton>
#include <algorithm>
#include <cstdlib>

#include "app/theme/theme_factory.h"
#include "app/widgetz/desktop_aware_app_bar.h"
#include "app/widgetz/kit_icons.h"
#include "app/widgetz/my_text.h"
#include "app/widgetz/navigator.h"

namespace {

// One set of coordinates, between 2 and 22, serves all sizes, since the size goes only to
// kitIconPixmap. The switch has no default: an enumerator added without a case here would draw
// nothing.
void diagDrawIcon(DiagIcon icon, QPainter& p) {
  switch (icon) {
    case DiagIcon::refresh:  // a circular arrow
      // Qt counts arc angles in sixteenths of a degree, counter-clockwise from three o'clock. The
      // arc starts at 45 degrees and spans 290, so it ends at 335 and leaves a gap of 70 on the
      // right, below the arrowhead.
      p.drawArc(QRectF(4, 4, 16, 16), 45 * 16, 290 * 16);
      p.drawPolyline(QPolygonF({QPointF(14.5, 4.5), QPointF(19.5, 4.5), QPointF(19.5, 9.5)}));
      return;
    case DiagIcon::clearAll:  // three lines, stepped
      p.drawLine(QPointF(4, 7), QPointF(16, 7));
      p.drawLine(QPointF(6, 12), QPointF(18, 12));
      p.drawLine(QPointF(8, 17), QPointF(20, 17));
      return;
    case DiagIcon::copy:  // two overlapping sheets
      p.drawRoundedRect(QRectF(8, 8, 12, 12), 2, 2);
      p.drawPolyline(QPolygonF({QPointF(4, 15), QPointF(4, 4), QPointF(15, 4)}));
      return;
    case DiagIcon::share:  // an arrow out of a tray
      p.drawLine(QPointF(12, 3), QPointF(12, 15));
      p.drawPolyline(QPolygonF({QPointF(8, 7), QPointF(12, 3), QPointF(16, 7)}));
      p.drawPolyline(QPolygonF({QPointF(5, 12), QPointF(5, 20), QPointF(19, 20), QPointF(19, 12)}));
      return;
    case DiagIcon::info:  // an "i" in a circle
      p.drawEllipse(QRectF(3, 3, 18, 18));
      p.drawLine(QPointF(12, 11), QPointF(12, 16.5));
      p.drawPoint(QPointF(12, 7.5));
      return;
    case DiagIcon::checkCircle:  // a tick in a circle
      p.drawEllipse(QRectF(3, 3, 18, 18));
      p.drawPolyline(QPolygonF({QPointF(8, 12.5), QPointF(11, 15.5), QPointF(16.5, 9)}));
      return;
    case DiagIcon::cancel:  // a cross in a circle
      p.drawEllipse(QRectF(3, 3, 18, 18));
      p.drawLine(QPointF(9, 9), QPointF(15, 15));
      p.drawLine(QPointF(15, 9), QPointF(9, 15));
      return;
    case DiagIcon::warning:  // an exclamation mark in a triangle
      p.drawPolygon(QPolygonF({QPointF(12, 3.5), QPointF(21.5, 20), QPointF(2.5, 20)}));
      p.drawLine(QPointF(12, 9.5), QPointF(12, 14));
      p.drawPoint(QPointF(12, 17));
      return;
    case DiagIcon::play:  // a triangle pointing right
      p.drawPolygon(QPolygonF({QPointF(8, 5), QPointF(19, 12), QPointF(8, 19)}));
      return;
    case DiagIcon::error:  // an exclamation mark in a circle
      p.drawEllipse(QRectF(2, 2, 20, 20));
      p.drawLine(QPointF(12, 7), QPointF(12, 13.5));
      p.drawPoint(QPointF(12, 17));
      return;
  }
}

}  // namespace

QPixmap diagIconPixmap(DiagIcon icon, QColor color, int size) {
  return kitIconPixmap(color, size, [icon](QPainter& p) { diagDrawIcon(icon, p); });
}

QIcon diagIcon(DiagIcon icon, QColor color, int size) {
  QIcon out(diagIconPixmap(icon, color, size));
  // With a pixmap of its own for the disabled state, QIcon uses this faded one instead of
  // generating a grey version.
  out.addPixmap(diagIconPixmap(icon, withOpacity(color, 0.38), size), QIcon::Disabled);
  return out;
}

QColor diagBarIconColor() {
  const Theme& t = ThemeFactory::current();
  // A theme may leave its bar icon colour unset, which shows as an invalid QColor; the general
  // text colour then stands in.
  return t.appBar.iconColor.isValid() ? t.appBar.iconColor : t.scheme.onSurface;
}

// `onPressed` must hold a function, as calling an empty one throws. It is copied into the
// connection, so whatever it captures by pointer has to live as long as the button can be clicked.
QToolButton* diagBarButton(DiagIcon icon, const QString& tooltip, std::function<void()> onPressed) {
  auto* button = new QToolButton;
  button->setIcon(diagIcon(icon, diagBarIconColor()));
  button->setIconSize(QSize(24, 24));
  button->setAutoRaise(true);
  button->setToolTip(tooltip);
  button->setAccessibleName(tooltip);
  QObject::connect(button, &QToolButton::clicked, button, [onPressed] { onPressed(); });
  return button;
}

DesktopAwareAppBar* diagAppBar(QWidget* page, const QString& title, QList<QWidget*> actions) {
  auto* label = MyText::label(title, ThemeFactory::appBarTitleStyle(ThemeFactory::current()));
  label->setObjectName(QStringLiteral("DiagPageTitle"));
  auto* bar = new DesktopAwareAppBar(label, std::move(actions));
  // With the page as context object, Qt drops the connection when the page is destroyed. The
  // navigator is looked up at the press, because a page that builds its bar in its constructor may
  // not be inside one yet; without one the press does nothing.
  QObject::connect(bar, &DesktopAwareAppBar::popRequested, page, [page] {
    if (Navigator* n = Navigator::of(page)) n->maybePop();
  });
  return bar;
}

QWidget* diagCard(const QString& objectName, QColor background, QColor foreground) {
  auto* card = new QFrame;
  card->setObjectName(objectName);
  // The selector uses the object name, so the name has to be a valid style sheet identifier, and
  // renaming the card later would lose the style. HexArgb keeps the alpha of both colours.
  card->setStyleSheet(
      QStringLiteral("QFrame#%1 { background: %2; border-radius: 12px; }"
                     " QFrame#%1 QLabel { color: %3; background: transparent; }")
          .arg(objectName, background.name(QColor::HexArgb), foreground.name(QColor::HexArgb)));
  return card;
}

QColor diagInkOn(QColor preferred, QColor background, QColor fallback) {
  // Adds up the differences of the three channels, from 0 to 765. Colours that differ by 40 in
  // each channel reach 120 and keep `preferred`; with 40, 40 and 39 the sum is 119 and `fallback`
  // is used. Alpha plays no part.
  const int distance = std::abs(preferred.red() - background.red()) +
                       std::abs(preferred.green() - background.green()) +
                       std::abs(preferred.blue() - background.blue());
  return distance < 120 ? fallback : preferred;
}

QLabel* diagIconLabel(DiagIcon icon, QColor color, int size) {
  auto* label = new QLabel;
  label->setPixmap(diagIconPixmap(icon, color, size));
  // Keeps layouts from stretching or squeezing the label away from the icon's size.
  label->setFixedSize(size, size);
  return label;
}

// The accessible name holds the full text, so what the ellipsis cuts off can still be read by
// assistive tools.
DiagElidedText::DiagElidedText(const QString& text, const TextStyle& style, int maxLines,
                               QWidget* parent)
    : QWidget(parent), text_(text), color_(style.color), maxLines_(maxLines) {
  setFont(style.font());
  setAccessibleName(text);
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
}

namespace {

// The lines of `text` in `width`, at most `maxLines`, the last cut with an ellipsis when the
// text goes on.
QStringList diagElidedLines(const QString& text, const QFont& font, int width, int maxLines) {
  QStringList out;
  QTextLayout layout(text, font);
  layout.beginLayout();
  while (out.size() < maxLines) {
    QTextLine line = layout.createLine();
    if (!line.isValid()) break;
    // A widget can be asked about a width of 0 before it is laid out; the line is given at least
    // one pixel.
    line.setLineWidth(std::max(width, 1));
    const QString part = text.mid(line.textStart(), line.textLength());
    if (out.size() == maxLines - 1 && line.textStart() + line.textLength() < text.size()) {
      out << QFontMetrics(font).elidedText(text.mid(line.textStart()).simplified(), Qt::ElideRight,
                                           std::max(width, 1));
      break;
    }
    out << part.trimmed();
  }
  layout.endLayout();
  return out;
}

}  // namespace

// Counts at least one line, so the widget keeps a height even when the helper returns none.
int DiagElidedText::heightForWidth(int width) const {
  const int lines = static_cast<int>(
      std::max<qsizetype>(1, diagElidedLines(text_, font(), width, maxLines_).size()));
  return lines * QFontMetrics(font()).lineSpacing();
}

QSize DiagElidedText::sizeHint() const {
  // Asks for the width of the text on one line, plus a pixel of slack, up to 400. A text 900 wide
  // asks for 400 and the height of its wrapped lines.
  const int width = std::min(QFontMetrics(font()).horizontalAdvance(text_) + 1, 400);
  return {width, heightForWidth(width)};
}

void DiagElidedText::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setFont(font());
  p.setPen(color_);
  const QFontMetrics metrics(font());
  // drawText takes the baseline as y, so the first line starts one ascent below the top edge.
  int y = metrics.ascent();
  for (const QString& line : diagElidedLines(text_, font(), width(), maxLines_)) {
    p.drawText(0, y, line);
    y += metrics.lineSpacing();
  }
}
