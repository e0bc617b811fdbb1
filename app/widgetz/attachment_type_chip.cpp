/*
 * Draws small attachment views with QPainter and builds the dialog that explains a missing
 * preview. The chip measures its text into a natural size, and both its layout hints and its
 * painting start from that size, so shrinking is only a painter scale. The badge reports a tap
 * through a callback. For the dialog, the card is built first and then handed to ModalHost, and
 * the coroutine resumes when the modal ends. File icons take two steps, from name to kind and from
 * kind to strokes drawn through kitIconPixmap.
 */
#include "app/widgetz/attachment_type_chip.h"

#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QVBoxLayout>
#include <algorithm>

#include "app/theme/theme_factory.h"
#include "app/widgetz/kit_button.h"
#include "app/widgetz/kit_icons.h"
#include "app/widgetz/modal_host.h"
#include "app/widgetz/my_text.h"

namespace {

// Padding on one side, so sizeHint() adds it twice: text 40 wide and 16 high gives a chip of 52 by
// 20.
constexpr int kAtcPadH = 6;
constexpr int kAtcPadV = 2;

// The error-outline mark: a ring with an exclamation mark, on the 24-unit grid.
void atcDrawErrorOutline(QPainter& p) {
  p.drawEllipse(QPointF(12, 12), 8.5, 8.5);
  p.drawLine(QPointF(12, 7.5), QPointF(12, 13));
  // A bare point has no size of its own; the dot is as thick as the painter's pen.
  p.drawPoint(QPointF(12, 16.5));
}

// A picture frame crossed out.
void atcDrawImageNotSupported(QPainter& p) {
  p.drawRoundedRect(QRectF(4, 5, 16, 14), 2, 2);
  p.drawPolyline(QPolygonF(
      {QPointF(6, 16), QPointF(10, 11.5), QPointF(13, 14.5), QPointF(15, 12.5), QPointF(18, 16)}));
  p.drawLine(QPointF(3, 3), QPointF(21, 21));
}

// A page with a folded corner, the mark inside from y = 12 down.
void atcDrawPage(QPainter& p) {
  // The outline spans x 6 to 19 and y 3 to 21, and the marks drawn by attachmentFileIcon() must
  // stay within it.
  QPainterPath page;
  page.moveTo(6, 3), page.lineTo(14, 3), page.lineTo(19, 8), page.lineTo(19, 21),
      page.lineTo(6, 21), page.closeSubpath();
  page.moveTo(14, 3), page.lineTo(14, 8), page.lineTo(19, 8);
  p.drawPath(page);
}

}  // namespace

AttachmentTypeChipW::AttachmentTypeChipW(const QString& label, bool scaleDown, QWidget* parent)
    : QWidget(parent), label_(label), scaleDown_(scaleDown) {
  setObjectName(QStringLiteral("attachment-type-chip"));
  setAccessibleName(label);
  // Preferred lets a layout squeeze the chip towards minimumSizeHint(); Fixed holds the width at
  // sizeHint(), which is why scale() then has nothing to do.
  setSizePolicy(scaleDown ? QSizePolicy::Preferred : QSizePolicy::Fixed, QSizePolicy::Fixed);
}

// Used for measuring in sizeHint() and for drawing in paintEvent(). Both must use the same font,
// or the text no longer matches its box.
QFont AttachmentTypeChipW::chipFont() const {
  QFont f = font();
  f.setPointSizeF(10);
  f.setBold(true);
  f.setLetterSpacing(QFont::AbsoluteSpacing, 0.5);
  return f;
}

QSize AttachmentTypeChipW::sizeHint() const {
  const QFontMetrics fm(chipFont());
  return {fm.horizontalAdvance(label_) + 2 * kAtcPadH, fm.height() + 2 * kAtcPadV};
}

QSize AttachmentTypeChipW::minimumSizeHint() const {
  if (!scaleDown_) return sizeHint();
  // Only the width may shrink. The height stays natural, and paintEvent() centres the smaller
  // drawing in it.
  return {1, sizeHint().height()};
}

// With a natural width of 80, a width of 60 gives 0.75 and a width of 120 gives 1. The floor of
// 0.05 keeps the painter's transform from collapsing to zero, and the test for a natural width of
// 0 prevents a division by zero.
double AttachmentTypeChipW::scale() const {
  const QSize natural = sizeHint();
  if (!scaleDown_ || width() >= natural.width() || natural.width() <= 0) return 1.0;
  return std::max(0.05, double(width()) / natural.width());
}

void AttachmentTypeChipW::paintEvent(QPaintEvent*) {
  const QColor primary = ThemeFactory::current().scheme.primary;
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QSize natural = sizeHint();
  const double s = scale();
  // Centred vertically; scaled around the top left corner.
  p.translate(0, (height() - natural.height() * s) / 2.0);
  // Must follow the translate, whose offset is in widget pixels: a chip 20 high at scale 0.5 in a
  // widget 20 high moves down by 5. From here on all coordinates are natural ones.
  p.scale(s, s);
  // The inset of half a unit keeps the whole one-unit border inside the chip; on the edge itself,
  // half of it would be clipped.
  const QRectF box(0.5, 0.5, natural.width() - 1, natural.height() - 1);
  p.setPen(QPen(withOpacity(primary, 0.4), 1));
  p.setBrush(withOpacity(primary, 0.15));
  p.drawRoundedRect(box, 4, 4);
  p.setFont(chipFont());
  p.setPen(primary);
  p.drawText(QRectF(0, 0, natural.width(), natural.height()), Qt::AlignCenter, label_);
}

ThumbnailErrorBadgeW::ThumbnailErrorBadgeW(std::function<void()> onTap, QWidget* parent)
    : QAbstractButton(parent) {
  setObjectName(QStringLiteral("thumbnail-error-badge"));
  setAccessibleName(QStringLiteral("Preview unavailable"));
  setCursor(Qt::PointingHandCursor);
  setFixedSize(kSize, kSize);
  connect(this, &QAbstractButton::clicked, this, [onTap = std::move(onTap)] {
    // Calling an empty std::function throws, so a badge made without a callback ignores the tap.
    if (onTap) onTap();
  });
}

void ThumbnailErrorBadgeW::paintEvent(QPaintEvent*) {
  const ColorScheme& cs = ThemeFactory::current().scheme;
  // A theme may leave errorContainer unset; the plain error colour then stands in.
  const QColor back = cs.errorContainer.isValid() ? cs.errorContainer : cs.error;
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(withOpacity(back, 0.9));
  p.drawEllipse(rect());
  if (isDown()) {
    p.setBrush(withOpacity(cs.error, 0.2));  // the touch ripple's press tint
    p.drawEllipse(rect());
  }
  const int icon = 16;
  p.drawPixmap((width() - icon) / 2, (height() - icon) / 2,
               kitIconPixmap(cs.error, icon, atcDrawErrorOutline));
}

QString thumbnailUnavailableText(const QString& formatLabel, const QString& extra) {
  return QStringLiteral("A preview thumbnail could not be generated for this ") + formatLabel +
         QStringLiteral(" image.\n\n") + extra;
}

QWidget* thumbnailUnavailableCard(const QString& formatLabel, const QString& extra) {
  const ColorScheme& cs = ThemeFactory::current().scheme;
  // Created without a parent, so the caller has to give it an owner.
  auto* card = new QWidget;
  card->setObjectName(QStringLiteral("preview-unavailable-dialog"));
  card->setAttribute(Qt::WA_StyledBackground, true);
  // The selector uses the object name set above, so the background and radius do not spread to the
  // labels inside. The two names must stay equal.
  card->setStyleSheet(
      QStringLiteral("#preview-unavailable-dialog { background: %1; border-radius: 28px; }")
          .arg(cs.surfaceContainerHigh.name()));
  auto* column = new QVBoxLayout(card);
  column->setContentsMargins(24, 24, 24, 20);
  column->setSpacing(16);
  auto* icon = new QLabel(card);
  icon->setPixmap(kitIconPixmap(cs.error, 32, atcDrawImageNotSupported));
  icon->setAlignment(Qt::AlignHCenter);
  column->addWidget(icon);
  auto* title =
      MyText::label(QStringLiteral("Preview unavailable"), TextStyle{cs.onSurface, 24}, card);
  title->setObjectName(QStringLiteral("dialog-title"));
  title->setAlignment(Qt::AlignHCenter);
  column->addWidget(title);
  auto* body = MyText::label(thumbnailUnavailableText(formatLabel, extra),
                             TextStyle{cs.onSurfaceVariant, 14}, card);
  body->setObjectName(QStringLiteral("dialog-text"));
  // Keeps markup characters in the caller's strings literal and the blank line in the text as a
  // line break.
  body->setTextFormat(Qt::PlainText);
  body->setWordWrap(true);
  column->addWidget(body);
  KitButton::Look look;
  look.kind = KitButton::Kind::text;
  look.foreground = cs.primary;
  auto* ok = new KitButton({}, QStringLiteral("OK"), look, card);
  ok->setObjectName(QStringLiteral("DialogOk"));
  // Passes the button itself to ModalHost, so the card needs no handle on the modal it sits in.
  QObject::connect(ok, &QAbstractButton::clicked, ok, [ok] { ModalHost::close(ok, true); });
  auto* row = new QHBoxLayout;
  row->addStretch(1);
  row->addWidget(ok);
  column->addLayout(row);
  return card;
}

// The two strings are references, but they are read only while the card is built, before the
// coroutine suspends, so they need not outlive the open dialog.
QCoro::Task<void> showThumbnailUnavailableDialog(QWidget* context, const QString& formatLabel,
                                                 const QString& extra) {
  QWidget* card = thumbnailUnavailableCard(formatLabel, extra);
  ModalOptions options;
  options.barrierLabel = QStringLiteral("Dismiss");
  options.layout = [card](QWidget*, const QRect& overlay) {
    // Leaves 40 at each side, within limits: an overlay 400 wide gives 320, one 1000 wide gives
    // 480, and one 300 wide gives 260 rather than 220.
    const int width = std::clamp(overlay.width() - 80, 260, 480);
    // The wrapped text makes the height depend on the width chosen above, so that comes first. At
    // least 24 stays free above and below.
    const int height = std::min(
        card->hasHeightForWidth() ? card->heightForWidth(width) : card->sizeHint().height(),
        overlay.height() - 48);
    card->setGeometry(overlay.center().x() - width / 2, overlay.center().y() - height / 2, width,
                      height);
  };
  co_await ModalHost::show(context, card, std::move(options));
}

AttachmentFileKind attachmentFileKind(const QString& fileName) {
  // Only the last dot counts: "a.tar.gz" gives "gz", and ".md" gives "md". A name without a dot,
  // or ending in one, gives an empty string and so the generic kind.
  const qsizetype dot = fileName.lastIndexOf(u'.');
  const QString ext = dot < 0 ? QString() : fileName.mid(dot + 1).toLower();
  using K = AttachmentFileKind;
  // Built once, on the first call. The extensions must be lower case, since the name's extension
  // is lowered before the lookup.
  static const std::vector<std::pair<QStringList, K>> kinds = {
      {{QStringLiteral("pdf")}, K::pdf},
      {{QStringLiteral("doc"), QStringLiteral("docx")}, K::document},
      {{QStringLiteral("xls"), QStringLiteral("xlsx"), QStringLiteral("csv")}, K::table},
      {{QStringLiteral("zip"), QStringLiteral("rar"), QStringLiteral("7z"), QStringLiteral("tar"),
        QStringLiteral("gz")},
       K::archive},
      {{QStringLiteral("mp4"), QStringLiteral("mov"), QStringLiteral("avi"), QStringLiteral("mkv")},
       K::video},
      {{QStringLiteral("mp3"), QStringLiteral("wav"), QStringLiteral("aac"),
        QStringLiteral("flac")},
       K::audio},
      {{QStringLiteral("txt"), QStringLiteral("md"), QStringLiteral("rst")}, K::article},
  };
  if (ext.isEmpty()) return K::generic;
  for (const auto& [exts, kind] : kinds)
    if (exts.contains(ext)) return kind;
  return K::generic;
}

QIcon attachmentFileIcon(AttachmentFileKind kind, QColor color, int size) {
  return QIcon(kitIconPixmap(color, size, [kind](QPainter& p) {
    using K = AttachmentFileKind;
    // Has to return before the page is drawn, because this icon fills the whole grid.
    if (kind == K::article) {  // lines of text, no page
      for (double y : {6.0, 10.0, 14.0}) p.drawLine(QPointF(4, y), QPointF(20, y));
      p.drawLine(QPointF(4, 18), QPointF(14, 18));
      return;
    }
    atcDrawPage(p);
    switch (kind) {
      case K::pdf: {
        // The size is in grid units, small enough for three letters across the 13-unit width of
        // the page.
        QFont f = p.font();
        f.setPixelSize(6);
        f.setBold(true);
        p.setFont(f);
        p.drawText(QRectF(6, 12, 13, 8), Qt::AlignCenter, QStringLiteral("PDF"));
        break;
      }
      case K::document:
        for (double y : {12.0, 15.0, 18.0}) p.drawLine(QPointF(9, y), QPointF(16, y));
        break;
      case K::table:
        p.drawRect(QRectF(8.5, 11.5, 8, 7));
        p.drawLine(QPointF(12.5, 11.5), QPointF(12.5, 18.5));
        p.drawLine(QPointF(8.5, 15), QPointF(16.5, 15));
        break;
      case K::archive:
        for (double y : {6.0, 9.0, 12.0, 15.0}) p.drawLine(QPointF(10, y), QPointF(12, y));
        p.drawRect(QRectF(9.5, 16, 3, 3));
        break;
      case K::video: {
        QPainterPath play;
        play.moveTo(10, 11.5), play.lineTo(16, 15), play.lineTo(10, 18.5), play.closeSubpath();
        p.drawPath(play);
        break;
      }
      case K::audio:
        // The note's head reaches x = 11 + 1.8 = 12.8, exactly where the stem starts; move them
        // together.
        p.drawEllipse(QPointF(11, 17.5), 1.8, 1.5);
        p.drawLine(QPointF(12.8, 17.5), QPointF(12.8, 11));
        p.drawLine(QPointF(12.8, 11), QPointF(16, 12.5));
        break;
      // The generic kind ends up here and stays a blank page.
      default:
        break;
    }
  }));
}
