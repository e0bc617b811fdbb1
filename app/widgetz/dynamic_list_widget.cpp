/*
 * Builds widgets only for the rows near the view and places them by hand from a tree of row
 * heights. Listener events, resizes, the scroll controller's hook and rows that change size lead
 * to relayout(), which corrects the offset, builds and measures the missing rows and repeats until
 * the heights settle. heights_ and live_ go by row index and must be shifted together, while
 * measured_ goes by row key and outlives the widgets. An anchor taken before a change tells
 * relayout() what must keep its place on screen.
 */
#include "app/widgetz/dynamic_list_widget.h"

#include <QtGui/QMouseEvent>
#include <QtGui/QWheelEvent>
#include <algorithm>
#include <cmath>
#include <vector>

namespace {
constexpr int kDlwMaxLayoutPasses = 6;
constexpr double kDlwDragSlop = 6;
// A wheel notch (120) moves 60 px, about three lines.
constexpr double kDlwPixelsPerNotch = 60;
}  // namespace

DynamicListWidget::DynamicListWidget(std::shared_ptr<DynamicListNotifyBase> notifier,
                                     std::shared_ptr<ListScrollController> scroll,
                                     std::shared_ptr<const NamedRowValues> values, Options options,
                                     QWidget* parent)
    : QWidget(parent),
      notifier_(std::move(notifier)),
      scroll_(scroll ? std::move(scroll) : std::make_shared<ListScrollController>()),
      values_(values ? std::move(values) : std::make_shared<const NamedRowValues>()),
      options_(options),
      viewport_(new QWidget(this)) {
  setObjectName(QStringLiteral("ListDynamicWidget"));
  viewport_->setObjectName(QStringLiteral("ListDynamicViewport"));
  viewport_->installEventFilter(this);
  listenerId_ = notifier_->addListener([this](const ListChange& c) { onChange(c); });
  scroll_->setLayoutHook(this, [this] { relayout(); });
  resetHeights();
}

DynamicListWidget::~DynamicListWidget() {
  // The listener and the hook capture this, and the notifier and the scroll controller are shared
  // and may live longer, so both are detached before the rows go.
  notifier_->removeListener(listenerId_);
  scroll_->clearLayoutHook(this);
  dropAllRows();
}

DynamicListWidget* DynamicListWidget::of(QWidget* inside) {
  for (QWidget* w = inside; w; w = w->parentWidget()) {
    if (auto* list = qobject_cast<DynamicListWidget*>(w)) return list;
  }
  return nullptr;
}

int DynamicListWidget::leading() const {
  return options_.reverse ? options_.listPaddingBottom : options_.listPaddingTop;
}
int DynamicListWidget::trailing() const {
  return options_.reverse ? options_.listPaddingTop : options_.listPaddingBottom;
}
int DynamicListWidget::rowWidth() const {
  return std::max(0, viewport_->width() - options_.rowInset.left() - options_.rowInset.right());
}
int64_t DynamicListWidget::contentExtent() const {
  return leading() + heights_.total() + trailing();
}

int DynamicListWidget::heightOf(size_t index) const {
  // A measured height already holds the row insets, while an estimate gets them added. With insets
  // of 4 and 4, an estimate of 40 gives 48; one of 0 or less gives 0, so a row expected to be
  // empty takes no space.
  const auto it = measured_.find(notifier_->rowKey(index));
  if (it != measured_.end()) return it->second;
  const int estimate = notifier_->estimatedRowHeight(index);
  return estimate <= 0 ? 0 : estimate + options_.rowInset.top() + options_.rowInset.bottom();
}

void DynamicListWidget::resetHeights() {
  const size_t n = notifier_->rowCount();
  std::vector<int> hs(n);
  for (size_t i = 0; i < n; ++i) hs[i] = heightOf(i);
  heights_.assign(hs);
}

int DynamicListWidget::measure(QWidget* row) const {
  const int w = rowWidth();
  // A row whose height depends on its width is asked for the width it will get; a negative answer
  // falls back to the size hint.
  int h = row->hasHeightForWidth() ? row->heightForWidth(w) : -1;
  if (h < 0) h = row->sizeHint().height();
  h = std::max({h, row->minimumHeight(), 0});
  return h + options_.rowInset.top() + options_.rowInset.bottom();
}

void DynamicListWidget::dropRow(std::map<size_t, LiveRow>::iterator it) {
  if (QWidget* w = it->second.widget) {
    w->hide();
    w->deleteLater();  // a row may be removing itself from inside its own handler
  }
  live_.erase(it);
}

void DynamicListWidget::dropAllRows() {
  while (!live_.empty()) dropRow(live_.begin());
}

std::map<size_t, QWidget*> DynamicListWidget::rowWidgets() const {
  std::map<size_t, QWidget*> out;
  for (const auto& [i, row] : live_) {
    if (row.widget) out[i] = row.widget;
  }
  return out;
}

std::optional<DynamicListWidget::Anchor> DynamicListWidget::anchorNow() const {
  const double p = scroll_->pixels();
  if (p <= 0 || heights_.size() == 0) return std::nullopt;  // following the start
  const double max = scroll_->maxScrollExtent();
  if (p >= max) return Anchor{true, 0, p - max};
  const size_t index =
      std::min(heights_.indexAt(static_cast<int64_t>(p) - leading()), heights_.size() - 1);
  // Example: leading 8, rows of 50 and 70, offset 70. Position 62 among the rows falls in the
  // second one, and its distance is 8 + 50 - 70 = -12, so it starts 12 before the view.
  return Anchor{false, index, static_cast<double>(leading() + heights_.offsetOf(index)) - p};
}

void DynamicListWidget::onChange(const ListChange& change) {
  std::optional<Anchor> anchor = anchorNow();
  switch (change.kind) {
    case ListChange::Kind::inserted: {
      std::map<size_t, LiveRow> shifted;
      for (auto& [i, row] : live_) shifted[i >= change.index ? i + 1 : i] = row;
      live_.swap(shifted);
      // heightOf() asks the notifier about this index, so the notifier must already hold the new
      // row when the event arrives.
      heights_.insert(change.index, heightOf(change.index));
      if (anchor && !anchor->farEnd && anchor->index >= change.index) ++anchor->index;
      break;
    }
    case ListChange::Kind::removed: {
      // The removed row's widget goes before the shift; otherwise it would share its key with the
      // row that moves down from index + 1.
      if (const auto it = live_.find(change.index); it != live_.end()) dropRow(it);
      std::map<size_t, LiveRow> shifted;
      for (auto& [i, row] : live_) shifted[i > change.index ? i - 1 : i] = row;
      live_.swap(shifted);
      if (change.index < heights_.size()) heights_.erase(change.index);
      if (anchor && !anchor->farEnd && anchor->index > change.index) --anchor->index;
      // When the anchor row itself was removed, the row after it takes over its index and its
      // place. If there is none, relayout() picks a new anchor.
      if (anchor && !anchor->farEnd && anchor->index >= heights_.size()) anchor.reset();
      break;
    }
    case ListChange::Kind::reset:
      dropAllRows();
      resetHeights();
      anchor.reset();
      break;
    case ListChange::Kind::contentsChanged:
      dropAllRows();
      // With the same row count the old heights and the anchor stay, so the view does not jump
      // while the rows are rebuilt.
      if (heights_.size() != notifier_->rowCount()) {
        resetHeights();
        anchor.reset();
      }
      break;
    case ListChange::Kind::rowChanged:
      if (const auto it = live_.find(change.index); it != live_.end()) dropRow(it);
      break;
  }
  relayout(anchor);
}

void DynamicListWidget::relayout(std::optional<Anchor> anchor) {
  // The work below may call back in here through the scroll hook; such a call is dropped, since
  // the running layout goes on to settle and place the rows.
  if (inLayout_) return;
  inLayout_ = true;
  viewport_->setGeometry(rect().marginsRemoved(options_.outerInset));
  if (rowWidth() != measuredWidth_) {
    // Heights depend on the width: every measurement is stale.
    measuredWidth_ = rowWidth();
    measured_.clear();
    resetHeights();
    // Rows that already exist are not built again below, so they are measured here for the new
    // width.
    for (auto& [i, row] : live_) {
      if (row.widget) heights_.set(i, measure(row.widget));
    }
  }
  if (!anchor) anchor = anchorNow();
  const double view = viewport_->height();
  const size_t n = heights_.size();
  size_t first = 0, last = 0;
  const auto window = [&] {
    // Rows that meet the view plus half a view of margin on each side, in scroll space.
    const double p = scroll_->pixels();
    // With a view of 600 at offset 1000 the window covers 700 to 1900 in scroll space; taking off
    // the leading padding gives positions among the rows.
    const int64_t lo = static_cast<int64_t>(std::floor(p - view / 2)) - leading();
    const int64_t hi = static_cast<int64_t>(std::ceil(p + view * 3 / 2)) - leading();
    first = heights_.indexAt(std::max<int64_t>(lo, 0));
    last = n == 0 ? 0 : std::min(heights_.indexAt(std::max<int64_t>(hi, 0)), n - 1);
  };
  // A measured height that differs from its estimate moves the rows after it and the maximum
  // offset, so the window must be worked out again. The passes end when no height changed, or
  // after six.
  for (int pass = 0; pass < kDlwMaxLayoutPasses; ++pass) {
    const double max = std::max(0.0, static_cast<double>(contentExtent()) - view);
    scroll_->setMaxScrollExtent(max);
    if (anchor && anchor->farEnd) {
      scroll_->correctBy(max + anchor->distance - scroll_->pixels());
    } else if (anchor && anchor->index < n) {
      // Solves the anchor's distance for the offset. In the example at anchorNow(), a new row of
      // 40 at index 0 moves the anchor to index 2 at 90, so the offset becomes 8 + 90 + 12 = 110
      // and the row still starts 12 before the view.
      const double want =
          static_cast<double>(leading() + heights_.offsetOf(anchor->index)) - anchor->distance;
      scroll_->correctBy(std::min(want, max) - scroll_->pixels());
    }
    window();
    // Rows are only added while heights settle; those left outside go at the end.
    bool changed = false;
    if (n > 0 && first < n) {
      for (size_t i = first; i <= last; ++i) {
        if (live_.contains(i)) continue;
        QWidget* w = notifier_->genWidget(viewport_, i, *values_, n);
        LiveRow row;
        int h = 0;
        if (w) {
          row.widget = w;
          w->installEventFilter(this);
          h = measure(w);
        } else {
          // A row without a widget is still recorded, with height 0, so it is not asked for again
          // while it stays in the window.
          row.empty = true;
        }
        live_[i] = row;
        measured_[notifier_->rowKey(i)] = h;
        if (heights_.at(i) != h) {
          heights_.set(i, h);
          changed = true;
        }
      }
    }
    if (!changed) break;
  }
  window();
  for (auto it = live_.begin(); it != live_.end();) {
    const auto next = std::next(it);
    if (n == 0 || it->first < first || it->first > last) dropRow(it);
    it = next;
  }
  // Place the rows.
  const double p = scroll_->pixels();
  const int w = rowWidth();
  for (auto& [i, row] : live_) {
    if (!row.widget) continue;
    const int h = heights_.at(i);
    const double start = leading() + static_cast<double>(heights_.offsetOf(i)) - p;
    // Reversed rows are placed from the bottom: in a view of 600, a row of 50 at start 0 gets top
    // 550.
    const double top = options_.reverse ? view - start - h : start;
    row.widget->setGeometry(options_.rowInset.left(),
                            static_cast<int>(std::lround(top)) + options_.rowInset.top(), w,
                            std::max(0, h - options_.rowInset.top() - options_.rowInset.bottom()));
    if (row.widget->isHidden()) row.widget->show();
  }
  inLayout_ = false;
}

QRect DynamicListWidget::rowRect(size_t index) const {
  if (index >= heights_.size()) return {};
  const double view = viewport_->height();
  const int h = heights_.at(index);
  const double start =
      leading() + static_cast<double>(heights_.offsetOf(index)) - scroll_->pixels();
  const double top = options_.reverse ? view - start - h : start;
  return QRect(viewport_->x(), viewport_->y() + static_cast<int>(std::lround(top)),
               viewport_->width(), h);
}

void DynamicListWidget::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  relayout();
}

void DynamicListWidget::gestureStarted() {
  if (onScrollStart) onScrollStart();
}

void DynamicListWidget::wheelEvent(QWheelEvent* e) {
  double delta = e->pixelDelta().y();
  if (delta == 0) delta = e->angleDelta().y() / 120.0 * kDlwPixelsPerNotch;
  if (delta == 0) return;
  gestureStarted();
  // Wheel up shows what lies above: older rows of a reversed list, earlier ones otherwise.
  scroll_->scrollBy(options_.reverse ? delta : -delta);
  e->accept();
}

bool DynamicListWidget::eventFilter(QObject* watched, QEvent* e) {
  switch (e->type()) {
    case QEvent::MouseButtonPress: {
      auto* me = static_cast<QMouseEvent*>(e);
      if (me->button() != Qt::LeftButton) break;
      const auto* keeper = dynamic_cast<const ListRowPressKeeper*>(watched);
      pressed_ = !(keeper && keeper->keepsPress(me->position().toPoint()));
      if (!pressed_) break;
      dragging_ = false;
      // Global positions are used because the rows move under the pointer during a drag, which
      // would shift local ones.
      pressY_ = lastDragY_ = me->globalPosition().y();
      // The viewport itself takes the press so that the drag's moves come here.
      return watched == viewport_;
    }
    case QEvent::MouseMove: {
      auto* me = static_cast<QMouseEvent*>(e);
      if (!pressed_ || !(me->buttons() & Qt::LeftButton)) break;
      const double y = me->globalPosition().y();
      if (!dragging_ && std::abs(y - pressY_) > kDlwDragSlop) {
        dragging_ = true;
        // Scrolling counts from here, so the slop is left out: after a press at 300, a move to 307
        // scrolls by 0 and a further move to 312 by 5.
        lastDragY_ = y;
        gestureStarted();
      }
      if (!dragging_) break;
      const double dy = y - lastDragY_;
      lastDragY_ = y;
      // Pulling the rows down shows what lies above.
      scroll_->scrollBy(options_.reverse ? dy : -dy);
      return true;
    }
    case QEvent::MouseButtonRelease: {
      const bool wasDragging = dragging_;
      pressed_ = dragging_ = false;
      if (wasDragging) return true;  // the end of a drag is no tap
      break;
    }
    case QEvent::LayoutRequest:
      // A row whose height moves by itself (an expanding body) is measured again.
      for (auto& [i, row] : live_) {
        if (row.widget != watched || inLayout_) continue;
        const int h = measure(row.widget);
        if (heights_.at(i) == h) break;
        // The anchor is read while the tree still holds the old height, so it describes what is on
        // screen now.
        const std::optional<Anchor> anchor = anchorNow();
        heights_.set(i, h);
        measured_[notifier_->rowKey(i)] = h;
        relayout(anchor);
        break;
      }
      break;
    default:
      break;
  }
  return QWidget::eventFilter(watched, e);
}
