/*
 * Shows a menu of rows at a tap and runs the chosen action after the menu has closed. A row
 * reports only its index: the click goes through the card's callback to ModalHost::close, the
 * awaited ModalHost::show yields that index, and the coroutine looks the action up in its own copy
 * of the items. The card's layout and the placement share the row height, padding and minimum
 * width, so the corner is worked out without measuring a widget.
 */
#include "app/widgetz/styled_popup_menu.h"

#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QVBoxLayout>

#include "app/theme/theme_factory.h"
#include "app/widgetz/modal_host.h"

namespace {
constexpr int kPopupEdge = 8;
constexpr int kPopupIcon = 20;

// The icon's pixels in one colour.
QPixmap popupTinted(const QIcon& icon, QColor color, int size, qreal dpr) {
  QPixmap pm = icon.pixmap(QSize(size, size), dpr);
  // A painter cannot draw on a null pixmap.
  if (pm.isNull()) return pm;
  QPainter p(&pm);
  // SourceIn keeps the alpha already in the pixmap and takes only the new colour, so the icon's
  // shape and soft edges stay.
  p.setCompositionMode(QPainter::CompositionMode_SourceIn);
  p.fillRect(pm.rect(), color);
  return pm;
}

class PopupMenuRow final : public QAbstractButton {
 public:
  PopupMenuRow(const StyledMenuItem& item, QWidget* parent) : QAbstractButton(parent) {
    const ColorScheme& c = ThemeFactory::current().scheme;
    color_ = item.isDestructive ? c.error : c.onSurface;
    // Comes after the destructive choice so that a disabled destructive entry is muted too.
    if (!item.enabled) color_ = c.onSurfaceVariant;
    icon_ = item.icon;
    setText(item.label);
    setAccessibleName(item.label);
    setFixedHeight(StyledPopupMenuContent::kRowHeight);
    setEnabled(item.enabled);
    if (item.enabled) setCursor(Qt::PointingHandCursor);
  }
  QColor color() const { return color_; }
  QSize sizeHint() const override {
    QFont f = font();
    f.setPixelSize(14);
    const int textW = QFontMetrics(f).horizontalAdvance(text());
    // Margin, icon, gap, text, margin: the same offsets and the same 14 pixel font as in
    // paintEvent, or the label would not fit. A text 80 wide gives 144.
    return {16 + kPopupIcon + 12 + textW + 16, StyledPopupMenuContent::kRowHeight};
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (isDown() || underMouse()) {
      QPainterPath path;
      path.addRoundedRect(QRectF(rect()), 8, 8);
      p.fillPath(path, ThemeFactory::current().highlightColor);
    }
    const int y = (height() - kPopupIcon) / 2;
    if (!icon_.isNull()) {
      p.drawPixmap(QRect(16, y, kPopupIcon, kPopupIcon),
                   popupTinted(icon_, color_, kPopupIcon, devicePixelRatioF()));
    }
    QFont f = font();
    f.setPixelSize(14);
    p.setFont(f);
    p.setPen(color_);
    // The icon's place is kept even when there is no icon, so the labels of all rows start at 48.
    const int x = 16 + kPopupIcon + 12;
    p.drawText(QRect(x, 0, width() - x - 16, height()), Qt::AlignLeft | Qt::AlignVCenter, text());
  }

 private:
  QIcon icon_;
  QColor color_;
};
}  // namespace

StyledPopupMenuContent::StyledPopupMenuContent(const std::vector<StyledMenuItem>& items,
                                               std::function<void(int)> onClose, QWidget* parent)
    : QWidget(parent) {
  setObjectName(QStringLiteral("StyledPopupMenuContent"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, kVerticalPadding, 0, kVerticalPadding);
  column->setSpacing(0);
  for (size_t i = 0; i < items.size(); ++i) {
    auto* row = new PopupMenuRow(items[i], this);
    connect(row, &QAbstractButton::clicked, this, [onClose, i] {
      if (onClose) onClose(static_cast<int>(i));
    });
    column->addWidget(row);
  }
  // Qt holds a widget's geometry to its minimum size, so a card whose rows need less still becomes
  // 200 wide.
  setMinimumWidth(kMinWidth);
}

void StyledPopupMenuContent::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const ColorScheme& c = ThemeFactory::current().scheme;
  QPainterPath path;
  // The half-pixel inset puts the one-pixel outline on pixel centres and keeps it inside the
  // widget.
  path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
  p.fillPath(path, c.surface);
  p.setPen(QPen(c.outlineVariant, 1));
  p.drawPath(path);
}

// In a 400 x 800 window with three rows, a tap at (350, 700) first gives left 250, which would end
// at 450, so left becomes 192. The height is 3 * 48 + 16 = 160 and would end at 860, so the menu
// moves above the tap, to 532. The last check puts a menu that fits neither below nor above at the
// top edge.
QPoint StyledPopupMenu::placement(QPoint tap, QSize window, int itemCount) {
  int left = tap.x() - 100;
  int top = tap.y();
  if (left < kPopupEdge) left = kPopupEdge;
  if (left + StyledPopupMenuContent::kMinWidth > window.width() - kPopupEdge) {
    left = window.width() - StyledPopupMenuContent::kMinWidth - kPopupEdge;
  }
  const int height =
      itemCount * StyledPopupMenuContent::kRowHeight + 2 * StyledPopupMenuContent::kVerticalPadding;
  if (top + height > window.height() - kPopupEdge) top = top - height - kPopupEdge;
  if (top < kPopupEdge) top = kPopupEdge;
  return {left, top};
}

QCoro::Task<void> StyledPopupMenu::show(QWidget* page, std::vector<StyledMenuItem> items,
                                        QPoint tapInWindow) {
  if (!page) co_return;
  // A row closes the menu with its index; the action runs once the menu is gone.
  auto self = std::make_shared<QPointer<QWidget>>();
  // The callback is needed before the card exists, so it shares a holder that is filled right
  // after construction. The QPointer in it turns null once the card is destroyed.
  auto* content = new StyledPopupMenuContent(items, [self](int index) {
    if (*self) ModalHost::close(*self, index);
  });
  *self = content;
  const int count = static_cast<int>(items.size());
  ModalOptions options;
  options.barrier = QColor(0, 0, 0, 138);  // black at 54 %
  options.barrierLabel = QStringLiteral("Dismiss");
  options.layout = [tapInWindow, count](QWidget* menu, const QRect& overlay) {
    const QPoint at = placement(tapInWindow, overlay.size(), count);
    menu->setGeometry(QRect(at, menu->sizeHint()));
  };
  const std::optional<QVariant> chosen =
      co_await ModalHost::show(page, content, std::move(options));
  if (!chosen) co_return;
  const int index = chosen->toInt();
  // An item without an action just closes the menu.
  if (index >= 0 && index < count && items[static_cast<size_t>(index)].onTap) {
    items[static_cast<size_t>(index)].onTap();
  }
}
