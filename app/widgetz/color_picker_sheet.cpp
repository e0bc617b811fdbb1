/*
 * Lets the user pick one colour from a themed palette and hands it back to an awaiting caller. The
 * sheet content owns the palette and the selected index; the grid keeps no copy and reads both
 * through a reference whenever it paints or tests a tap. A tap goes back through a callback to
 * select(), and every accepted change ends in refresh(), which updates the Save button and
 * repaints. Save closes the modal with the colour as its result, which showColorPickerSheet()
 * unpacks.
 */
#include "app/widgetz/color_picker_sheet.h"

#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>
#include <cmath>
#include <functional>

#include "app/bloc/app_notifier.h"
#include "app/widgetz/card_buttons.h"
#include "app/widgetz/kit_icons.h"
#include "app/widgetz/modal_host.h"
#include "app/widgetz/styled_sheet_container.h"

namespace {

constexpr int kCpsGap = 1;

// The painted grid: square cells, 1 px apart; taps select.
class CpsGrid final : public QWidget {
 public:
  // The grid is a child of the sheet and is destroyed with it, which is what keeps the stored
  // reference valid.
  CpsGrid(ColorPickerSheetContent& sheet, std::function<void(int)> onTap)
      : QWidget(&sheet), sheet_(sheet), onTap_(std::move(onTap)) {
    setObjectName(QStringLiteral("color-grid"));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  }
  static int cellSize(int width) {
    const int cols = ColorPickerSheetContent::kColumns;
    // Takes the gaps off first, then rounds down: at a width of 380, (380 - 15) / 16 gives cells
    // of 22 px, and the pixels left over stay empty on the right. The floor of 1 keeps cells from
    // vanishing in a very narrow widget.
    return std::max(1, (width - (cols - 1) * kCpsGap) / cols);
  }
  // Painting, tap testing and cellRect() all use this one formula, so they cannot disagree. Cells
  // fill row by row: at a width of 380, index 17 is column 1, row 1, and starts at (23, 23).
  QRect cell(int index, int width) const {
    const int s = cellSize(width);
    const int cols = ColorPickerSheetContent::kColumns;
    return {(index % cols) * (s + kCpsGap), (index / cols) * (s + kCpsGap), s, s};
  }
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override {
    const int n = static_cast<int>(sheet_.colors().size());
    // Rounds up so that a partly filled last row counts: 128 colours give (128 + 15) / 16 = 8
    // rows. At a width of 380 the height is 8 * 22 + 7 = 183; with no colours it is 0.
    const int rows =
        (n + ColorPickerSheetContent::kColumns - 1) / ColorPickerSheetContent::kColumns;
    return rows * cellSize(width) + std::max(0, rows - 1) * kCpsGap;
  }
  QSize sizeHint() const override {
    // The 380 is kMaxWidth - 20 written out, so the two must change together or the hinted height
    // will not fit the hinted width.
    return {ColorPickerSheetContent::kMaxWidth - 20, heightForWidth(380)};
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const ColorScheme& cs = ThemeFactory::current().scheme;
    const auto& colors = sheet_.colors();
    for (int i = 0; i < static_cast<int>(colors.size()); ++i) {
      const QRectF r = cell(i, width());
      const QColor fill = QColor::fromRgba(colors[static_cast<size_t>(i)]);
      p.fillRect(r, fill);
      const bool selected = sheet_.selectedIndex() == i;
      if (selected) {
        p.setPen(QPen(cs.primary, 3));
        p.setBrush(Qt::NoBrush);
        // A pen is centred on its path, so the inset of half its width keeps the 3 px frame inside
        // the cell and off the neighbours; the 0.25 inset of the thin outline below does the same.
        p.drawRect(r.adjusted(1.5, 1.5, -1.5, -1.5));
        // The 16 px check mark, centred.
        const QPointF c = r.center();
        QPainterPath check;
        check.moveTo(c + QPointF(-5.5, 0.5));
        check.lineTo(c + QPointF(-1.5, 4.5));
        check.lineTo(c + QPointF(6, -4));
        // The mark lies directly on the cell's colour, so its own colour follows that fill and not
        // the theme.
        p.setPen(QPen(ColorPickerSheetContent::getContrastingColor(fill), 2.2, Qt::SolidLine,
                      Qt::RoundCap, Qt::RoundJoin));
        p.drawPath(check);
      } else {
        p.setPen(QPen(cs.outline, 0.5));
        p.setBrush(Qt::NoBrush);
        p.drawRect(r.adjusted(0.25, 0.25, -0.25, -0.25));
      }
    }
  }
  void mouseReleaseEvent(QMouseEvent* e) override {
    const QPoint at = e->position().toPoint();
    // The point of release decides. A release in a gap or beyond the last cell matches nothing and
    // leaves the selection as it was.
    for (int i = 0; i < static_cast<int>(sheet_.colors().size()); ++i) {
      if (cell(i, width()).contains(at)) {
        onTap_(i);
        return;
      }
    }
  }

 private:
  ColorPickerSheetContent& sheet_;
  std::function<void(int)> onTap_;
};

}  // namespace

double ColorPickerSheetContent::relativeLuminance(const QColor& c) {
  // The leading :: picks the free function; without it the member would call itself without end.
  return ::relativeLuminance(c);
}

QColor ColorPickerSheetContent::getContrastingColor(const QColor& c) {
  return relativeLuminance(c) > 0.5 ? QColor(Qt::black) : QColor(Qt::white);
}

ColorPickerSheetContent::ColorPickerSheetContent(const AppNotifier& notifier, QWidget* parent)
    : QWidget(parent),
      colors_(ThemeFactory::getColors128(
          notifier.themeOption,
          notifier.themeMode == AppThemeMode::light ? Brightness::light : Brightness::dark)) {
  setObjectName(QStringLiteral("color-picker"));
  setMaximumWidth(kMaxWidth);
  // A QWidget subclass does not paint a style sheet background without this attribute. The id
  // selector below keeps that background from spreading to the child widgets.
  setAttribute(Qt::WA_StyledBackground, true);
  setStyleSheet(QStringLiteral("#color-picker { background: %1; }")
                    .arg(ThemeFactory::current().scaffoldBackground.name()));
  const ColorScheme& cs = ThemeFactory::current().scheme;
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(6, 12, 6, 12);
  column->setSpacing(12);

  auto* head = new QHBoxLayout;
  auto* title = new QLabel(QStringLiteral("Select a Color"), this);
  title->setTextFormat(Qt::PlainText);
  QFont tf = title->font();
  tf.setPixelSize(18);
  tf.setWeight(QFont::Medium);
  title->setFont(tf);
  head->addWidget(title, 1);
  auto* shuffle = new QToolButton(this);
  shuffle->setObjectName(QStringLiteral("color-shuffle"));
  shuffle->setToolTip(QStringLiteral("Shuffle colors"));
  shuffle->setIcon(kitIconPixmap(cs.onPrimary, 20, [](QPainter& p) {
    p.drawLine(QPointF(4, 7), QPointF(8, 7));
    p.drawLine(QPointF(8, 7), QPointF(16, 17));
    p.drawLine(QPointF(16, 17), QPointF(20, 17));
    p.drawLine(QPointF(4, 17), QPointF(8, 17));
    p.drawLine(QPointF(8, 17), QPointF(16, 7));
    p.drawLine(QPointF(16, 7), QPointF(20, 7));
    p.drawLine(QPointF(18, 5), QPointF(20, 7));
    p.drawLine(QPointF(18, 19), QPointF(20, 17));
  }));
  shuffle->setIconSize(QSize(20, 20));
  shuffle->setFixedSize(40, 40);
  shuffle->setStyleSheet(QStringLiteral("QToolButton { background: %1; border-radius: 20px; }")
                             .arg(cs.primary.name()));
  connect(shuffle, &QToolButton::clicked, this, [this] { shuffleColors(); });
  shuffle_ = shuffle;
  head->addWidget(shuffle);
  column->addLayout(head);

  grid_ = new CpsGrid(*this, [this](int i) { select(i); });
  column->addWidget(grid_);

  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  auto* cancel = new CardButton(CardButton::Kind::text, QStringLiteral("Cancel"), this);
  cancel->setObjectName(QStringLiteral("color-cancel"));
  connect(cancel, &QAbstractButton::clicked, this, [this] { ModalHost::dismiss(this); });
  auto* save = new CardButton(CardButton::Kind::tonal, QStringLiteral("Save"), this);
  save->setObjectName(QStringLiteral("color-save"));
  connect(save, &QAbstractButton::clicked, this, [this] {
    // The index must be set before it is dereferenced; refresh() also keeps the button disabled
    // until then.
    if (!selected_) return;
    ModalHost::close(this, QColor::fromRgba(colors_[static_cast<size_t>(*selected_)]));
  });
  cancel_ = cancel;
  save_ = save;
  buttons->addWidget(cancel);
  buttons->addWidget(save);
  column->addLayout(buttons);
  // Must come after the grid and the Save button exist, since refresh() uses both. Save starts out
  // disabled because nothing is selected yet.
  refresh();
}

QRect ColorPickerSheetContent::cellRect(int index) const {
  // The cast relies on grid_ being set in the constructor to a CpsGrid and nowhere to anything
  // else.
  return static_cast<CpsGrid*>(grid_)->cell(index, grid_->width());
}

void ColorPickerSheetContent::select(int index) {
  // An index out of range is ignored and the earlier selection stays; with 128 colours, 0 to 127
  // are accepted.
  if (index < 0 || index >= static_cast<int>(colors_.size())) return;
  selected_ = index;
  refresh();
}

void ColorPickerSheetContent::shuffleColors() {
  colors_ = ThemeFactory::shuffleColors(colors_);
  // The selection is a position, not a colour: kept, it would now point at whatever colour landed
  // there.
  selected_.reset();
  refresh();
}

void ColorPickerSheetContent::refresh() {
  save_->setEnabled(selected_.has_value());
  grid_->update();
}

QCoro::Task<std::optional<QColor>> showColorPickerSheet(const AppNotifier& notifier,
                                                        QWidget* page) {
  // The notifier is read only while the content is being built, before the wait begins. A sheet
  // closed without a result, or with one that is not a colour, gives none.
  const std::optional<QVariant> result =
      co_await StyledSheetContainer::show(page, new ColorPickerSheetContent(notifier));
  if (!result || !result->canConvert<QColor>()) co_return std::nullopt;
  co_return result->value<QColor>();
}
