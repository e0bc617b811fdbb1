/*
 * Draws the rounded sheet and works out its size, both for a box placed directly in a page and for
 * a modal one. Each path ends in heightFor, which takes the content's wanted height and cuts it to
 * effectiveMaxHeight. For a modal, show stacks the sheet on a strip for the bottom inset inside a
 * holder, and the layout callback places that holder at the bottom of sheetArea.
 */
#include "app/widgetz/styled_sheet_container.h"

#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtWidgets/QGraphicsDropShadowEffect>
#include <QtWidgets/QVBoxLayout>

#include "app/theme/theme_factory.h"
#include "app/widgetz/modal_host.h"
#include "app/widgetz/safe_area.h"
#include "app/widgetz/std_widgetz.h"

namespace {
constexpr int kSheetPadding = 10;
constexpr int kSheetRadius = 20;
constexpr int kSheetSideMargin = 16;
constexpr int kSheetTopMargin = 76;

// A strip in the surface colour under a modal sheet, as tall as the bottom inset.
class SheetInsetStrip final : public QWidget {
 public:
  explicit SheetInsetStrip(int height) { setFixedHeight(height); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter(this).fillRect(rect(), ThemeFactory::current().scheme.surface);
  }
};
}  // namespace

StyledSheetContainer::StyledSheetContainer(QWidget* content, std::optional<int> maxHeight,
                                           QWidget* parent)
    : QWidget(parent), content_(content), maxHeight_(maxHeight) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(kSheetPadding, 0, kSheetPadding, 0);
  layout->setSpacing(0);
  layout->addWidget(content);
  setMaximumWidth(kMaxWidth);
  auto* shadow = new QGraphicsDropShadowEffect(this);
  shadow->setColor(QColor(0, 0, 0, 51));
  // The negative offset casts the shadow upwards, over the page above the sheet.
  shadow->setOffset(0, -5);
  shadow->setBlurRadius(10);
  setGraphicsEffect(shadow);
}

// A maximum of 600 with 500 available gives 480. With less than 20 available the result is 0 and
// not negative.
int StyledSheetContainer::effectiveMaxHeight(int available) const {
  const int own = maxHeight_ ? *maxHeight_ : StdWidgetz::sheetMaxHeight(this);
  return std::max(0, std::min(own, available - 20));
}

// The padding is taken off first because wrapped content depends on its real width: a box of 400
// asks its content for the height at 380.
int StyledSheetContainer::heightFor(int width, int available) const {
  const int inner = width - 2 * kSheetPadding;
  const int wanted = content_->hasHeightForWidth() ? content_->heightForWidth(inner)
                                                   : content_->sizeHint().height();
  return std::min(wanted, effectiveMaxHeight(available));
}

QSize StyledSheetContainer::sizeHint() const {
  const int width = std::min(
      kMaxWidth, std::max(minimumWidth(), content_->sizeHint().width() + 2 * kSheetPadding));
  // Without a parent there is no height to fit into, so a huge one is offered and only the sheet's
  // own maximum counts.
  const int available = parentWidget() ? parentWidget()->height() : QWIDGETSIZE_MAX / 2;
  return {width, heightFor(width, available)};
}

// A 400 x 800 window with a top inset of 24 and a keyboard of 300 leaves an area 368 wide and 400
// high that starts at (16, 100).
QRect StyledSheetContainer::sheetArea(const QRect& window, int topInset, int keyboardHeight) {
  return window.adjusted(kSheetSideMargin, topInset + kSheetTopMargin, -kSheetSideMargin,
                         -keyboardHeight);
}

void StyledSheetContainer::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF r = rect();
  QPainterPath path;
  path.moveTo(r.left(), r.bottom() + 1);
  path.lineTo(r.left(), r.top() + kSheetRadius);
  // Angles run counter-clockwise from three o'clock, so starting at 180 with a sweep of -90 goes
  // from the left edge over to the top. The bottom corners stay square to meet the inset strip or
  // the window's edge.
  path.arcTo(QRectF(r.left(), r.top(), 2 * kSheetRadius, 2 * kSheetRadius), 180, -90);
  path.lineTo(r.right() + 1 - kSheetRadius, r.top());
  path.arcTo(QRectF(r.right() + 1 - 2 * kSheetRadius, r.top(), 2 * kSheetRadius, 2 * kSheetRadius),
             90, -90);
  path.lineTo(r.right() + 1, r.bottom() + 1);
  path.closeSubpath();
  p.fillPath(path, ThemeFactory::current().scheme.surface);
}

QCoro::Task<std::optional<QVariant>> StyledSheetContainer::show(QWidget* page, QWidget* content) {
  const QMargins insets = SafeArea::insets(page);
  auto* sheet = new StyledSheetContainer(content, StdWidgetz::sheetMaxHeight(page));
  auto* holder = new QWidget;
  holder->setObjectName(QStringLiteral("StyledSheetHolder"));
  auto* column = new QVBoxLayout(holder);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  column->addWidget(sheet);
  // The strip's height is fixed, so the layout gives the rest of the holder to the sheet.
  if (insets.bottom() > 0) column->addWidget(new SheetInsetStrip(insets.bottom()));

  ModalOptions options;
  options.barrierLabel = QStringLiteral("Dismiss");
  options.transition = ModalOptions::Transition::slideUp;
  options.transitionLength = kSlide;
  options.layout = [sheet, insets, page = QPointer<QWidget>(page)](QWidget* holderWidget,
                                                                   const QRect& overlay) {
    // The keyboard's height is read at each layout call, while the insets stay as they were when
    // the sheet was opened.
    const QRect area = sheetArea(overlay, insets.top(), SafeArea::keyboardHeight(page));
    const int width = std::min(kMaxWidth, area.width());
    // The inset is taken off the offered height and added back afterwards, so sheet and strip fit
    // into the area together.
    const int height = sheet->heightFor(width, area.height() - insets.bottom()) + insets.bottom();
    // QRect's centre is rounded down and its bottom is the last row inside, hence both additions
    // of 1. In a window 1000 wide the centre is 499, and a sheet of 400 starts at 300.
    holderWidget->setGeometry(area.center().x() - width / 2 + 1, area.bottom() + 1 - height, width,
                              height);
  };
  co_return co_await ModalHost::show(page, holder, std::move(options));
}
