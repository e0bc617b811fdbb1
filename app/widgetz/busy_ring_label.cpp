/*
 * Builds a centred row of ring and text that lets mouse events through to whatever lies beneath
 * it. The row is returned without a parent, so the caller has to place it.
 */
#include "app/widgetz/busy_ring_label.h"

#include <QtGui/QPainter>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>

#include "app/widgetz/my_text.h"

namespace {

// A 16 px ring, stroke 2, three quarters drawn.
class BrlRing final : public QWidget {
 public:
  explicit BrlRing(QColor color) : color_(color) { setFixedSize(16, 16); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(color_, 2, Qt::SolidLine, Qt::RoundCap));
    // Qt counts arcs in sixteenths of a degree, so this starts at twelve o'clock and runs 270
    // degrees clockwise to nine o'clock. The 1 px inset leaves room for half of the 2 px pen.
    p.drawArc(QRectF(1, 1, 14, 14), 90 * 16, -270 * 16);
  }

 private:
  QColor color_;
};

}  // namespace

QWidget* busyRingLabel(const QString& text, QColor color) {
  auto* row = new QWidget;
  row->setObjectName(QStringLiteral("BusyRingLabel"));
  row->setAttribute(Qt::WA_TransparentForMouseEvents);
  auto* h = new QHBoxLayout(row);
  h->setContentsMargins(0, 0, 0, 0);
  h->setSpacing(8);
  h->addStretch(1);
  h->addWidget(new BrlRing(color));
  auto* label = MyText::label(text, TextStyle{color, 16, 700});
  label->setObjectName(QStringLiteral("BusyRingText"));
  h->addWidget(label);
  h->addStretch(1);
  return row;
}
