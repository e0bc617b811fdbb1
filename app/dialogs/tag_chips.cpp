/*
 * Lays out tag chips in wrapping rows, builds the chips, and holds two small helpers for closing
 * the surrounding sheet and for splitting tag text. The layout does its placing in a single
 * routine, arrange, which Qt reaches in two ways: heightForWidth runs it dry to learn the height,
 * and setGeometry runs it again to move the items. Both passes must wrap alike, or the reserved
 * height would not fit the rows drawn.
 */
#include "app/dialogs/tag_chips.h"

#include <QtWidgets/QLabel>
#include <QtWidgets/QWidget>
#include <algorithm>

#include "app/theme/theme_factory.h"
#include "app/widgetz/modal_host.h"
#include "app/widgetz/navigator.h"

TagFlowLayout::TagFlowLayout(int hSpacing, int vSpacing, QWidget* parent)
    : QLayout(parent), hSpacing_(hSpacing), vSpacing_(vSpacing) {
  setContentsMargins(0, 0, 0, 0);
}

// The layout owns its items from addItem on. Deleting an item does not delete the widget it stands
// for; that belongs to its parent widget.
TagFlowLayout::~TagFlowLayout() {
  for (QLayoutItem* item : items_) delete item;
}

void TagFlowLayout::addItem(QLayoutItem* item) { items_.push_back(item); }

// Qt walks a layout by counting up until it gets null, so an index out of range must give null.
QLayoutItem* TagFlowLayout::itemAt(int index) const {
  return index >= 0 && index < count() ? items_[static_cast<size_t>(index)] : nullptr;
}

// Ownership passes to the caller; the item leaves the vector, so the destructor will not delete it
// a second time.
QLayoutItem* TagFlowLayout::takeAt(int index) {
  if (index < 0 || index >= count()) return nullptr;
  QLayoutItem* item = items_[static_cast<size_t>(index)];
  items_.erase(items_.begin() + index);
  return item;
}

int TagFlowLayout::heightForWidth(int width) const { return arrange(QRect(0, 0, width, 0), false); }

// The largest single item in each direction, not the sum, so the layout may shrink until each row
// holds one chip.
QSize TagFlowLayout::minimumSize() const {
  QSize size;
  for (QLayoutItem* item : items_) size = size.expandedTo(item->minimumSize());
  return size;
}

// The size of one unwrapped row. Widths 40 and 60 with spacing 8 add up to 116, less the trailing
// gap 108; with no items the maximum turns -8 into 0.
QSize TagFlowLayout::sizeHint() const {
  int width = 0, height = 0;
  for (QLayoutItem* item : items_) {
    width += item->sizeHint().width() + hSpacing_;
    height = std::max(height, item->sizeHint().height());
  }
  return {std::max(0, width - hSpacing_), height};
}

void TagFlowLayout::setGeometry(const QRect& rect) {
  QLayout::setGeometry(rect);
  arrange(rect, true);
}

// Returns the height used and moves items only when `apply` is set. In a width of 100 with
// spacings 8 and 4, chips of 40x20 and 60x20 do not share a row (48 + 60 = 108), so the second
// goes to y = 24 and the height is 44.
int TagFlowLayout::arrange(const QRect& rect, bool apply) const {
  int x = rect.x(), y = rect.y(), lineHeight = 0;
  for (QLayoutItem* item : items_) {
    const QSize hint = item->sizeHint();
    // The first item of a row is never wrapped, so one wider than the rectangle does not leave an
    // empty row above it. QRect::right() is left + width - 1, hence the + 1.
    if (x > rect.x() && x + hint.width() > rect.right() + 1) {
      x = rect.x();
      y += lineHeight + vSpacing_;
      lineHeight = 0;
    }
    if (apply) item->setGeometry(QRect(QPoint(x, y), hint));
    x += hint.width() + hSpacing_;
    lineHeight = std::max(lineHeight, hint.height());
  }
  return y + lineHeight - rect.y();
}

TagChip::TagChip(const QString& tag, bool checkable, bool selected, QWidget* parent)
    : QPushButton(parent) {
  // Keeps the tag as given; the doubling of "&" below touches only the shown text.
  setProperty("tag", tag);
  setObjectName(QStringLiteral("tag-chip"));
  setCheckable(checkable);
  setChecked(checkable && selected);
  // The chip's text comes from users (tags travel with shared chat spaces): QPushButton shows
  // plain text and no mnemonics once "&" is doubled.
  QString shown = tag;
  shown.replace(QLatin1Char('&'), QStringLiteral("&&"));
  setText(checkable && selected ? QStringLiteral("\u2713 ") + shown : shown);
  const ColorScheme& cs = ThemeFactory::current().scheme;
  setStyleSheet(QStringLiteral("QPushButton { border: 1px solid %1; border-radius: 8px;"
                               " padding: 5px 12px; background: transparent; color: %2; }"
                               "QPushButton:checked { background: %3; color: %4;"
                               " border-color: %3; }"
                               "QPushButton:disabled { color: %5; }")
                    .arg(cs.outline.name(), cs.onSurface.name(), cs.secondaryContainer.name(),
                         cs.onSecondaryContainer.name(), cs.onSurfaceVariant.name()));
  setCursor(Qt::PointingHandCursor);
}

QWidget* tagChipsRow(const std::vector<QString>& tags, const QString& emptyText, QWidget* parent) {
  auto* box = new QWidget(parent);
  box->setObjectName(QStringLiteral("tag-chips"));
  auto* flow = new TagFlowLayout(8, 4, box);
  if (tags.empty()) {
    auto* none = new QLabel(emptyText, box);
    none->setObjectName(QStringLiteral("tag-chips-empty"));
    // A QLabel would otherwise guess the format and might render the text as markup.
    none->setTextFormat(Qt::PlainText);
    QPalette pal = none->palette();
    pal.setColor(QPalette::WindowText, ThemeFactory::current().scheme.onSurfaceVariant);
    none->setPalette(pal);
    flow->addWidget(none);
  }
  for (const QString& tag : tags) {
    auto* chip = new TagChip(tag, false, false, box);
    // These chips are for display, so they stay out of the tab order.
    chip->setFocusPolicy(Qt::NoFocus);
    flow->addWidget(chip);
  }
  return box;
}

void closeSheetOrRoute(QWidget* inside, std::optional<QVariant> value) {
  // The search starts at `inside` itself and the nearest overlay wins, so a modal opened over a
  // page is closed before the page's route is popped. With neither an overlay nor a navigator
  // nothing happens.
  for (QWidget* w = inside; w; w = w->parentWidget()) {
    if (qobject_cast<ModalOverlay*>(w)) {
      if (value)
        ModalHost::close(inside, *value);
      else
        ModalHost::dismiss(inside);
      return;
    }
  }
  if (Navigator* navigator = Navigator::of(inside)) navigator->pop(std::move(value));
}

// For example, "a, b,,a" gives "a", "b", "a".
std::vector<QString> splitTagText(const QString& text) {
  std::vector<QString> out;
  for (const QString& piece : text.split(QLatin1Char(','))) {
    const QString tag = piece.trimmed();
    if (!tag.isEmpty()) out.push_back(tag);
  }
  return out;
}
