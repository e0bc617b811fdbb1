// One list view for every list notifier: virtualised, optionally reversed.
//
// Only the rows that meet the viewport, plus half a viewport of margin on each side, exist as
// widgets: the notifier's `genWidget` builds a row when it comes near, and the row is
// destroyed when it leaves. Each row's height is estimated by the notifier before it was built
// once and measured when it is built; heights are kept by row key (measured ones survive a
// reset) and summed in a RowHeightTree, so the row at an offset is found in O(log n).
//
// Offsets: 0 is the list's start. Reversed (the chat column): index 0, the newest message,
// sits at the bottom and offset 0 shows it; the maximum offset shows the oldest row. Not
// reversed (the relay pages): index 0 at the top.
//
// Changes come from the notifier's listener events: an insertion or removal lays out that
// row and shifts the others (no other row is rebuilt); `notify` rebuilds the rows in view;
// a row change rebuilds that row; a reset rebuilds everything. While the offset is 0 the list
// follows its start (a new row at index 0 shows); at the maximum offset it follows the far
// end; in between, the rows in view keep their place on screen when rows are inserted or
// removed outside the view or when a measured height replaces an estimate.
//
// Input: the wheel and a drag scroll the list through the scroll controller (which allows the
// over-pull past the last row), except from a press that a row keeps (ListRowPressKeeper);
// scroll bars are never shown. `onScrollStart` runs when a gesture starts.
#pragma once

#include <QtCore/QMargins>
#include <QtCore/QPointer>
#include <QtWidgets/QWidget>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

#include "app/notify/dynamic_list_notify_abstract.h"
#include "app/notify/named_row_values.h"
#include "app/widgetz/list_scroll_controller.h"
#include "app/widgetz/row_height_tree.h"

// A row that keeps some presses for itself (a text selection, a control it paints): the list
// does not drag from a press the row keeps.
class ListRowPressKeeper {
 public:
  virtual ~ListRowPressKeeper() = default;
  virtual bool keepsPress(QPoint pos) const = 0;
};

class DynamicListWidget final : public QWidget {
  Q_OBJECT

 public:
  struct Options {
    QMargins outerInset;        // around the whole list
    QMargins rowInset;          // around every row
    int listPaddingTop = 0;     // empty space inside the scrolled list, above the top row
    int listPaddingBottom = 0;  // ... and below the bottom row
    bool reverse = false;
  };

  // `scroll`: none makes one of its own. `values`: what every row receives; the list reads it
  // each time it builds a row, so a change followed by `notify` reaches the rebuilt rows.
  DynamicListWidget(std::shared_ptr<DynamicListNotifyBase> notifier,
                    std::shared_ptr<ListScrollController> scroll,
                    std::shared_ptr<const NamedRowValues> values, Options options,
                    QWidget* parent = nullptr);
  ~DynamicListWidget() override;

  DynamicListNotifyBase* notifier() const { return notifier_.get(); }
  ListScrollController& scrollController() const { return *scroll_; }
  // The nearest enclosing list of `inside` (a row's way to its notifier), or none.
  static DynamicListWidget* of(QWidget* inside);

  // The rows that exist as widgets, by index (a row whose view is empty is left out).
  std::map<size_t, QWidget*> rowWidgets() const;
  // Where row `index` lies in this widget's coordinates (estimated when not built).
  QRect rowRect(size_t index) const;
  int64_t contentExtent() const;

  std::function<void()> onScrollStart;

 protected:
  void resizeEvent(QResizeEvent* e) override;
  void wheelEvent(QWheelEvent* e) override;
  bool eventFilter(QObject* watched, QEvent* e) override;

 private:
  // What stays in place through a change: a row (its start minus the offset), or the list's
  // far end (the offset minus the maximum: at the oldest row, the over-pull).
  struct Anchor {
    bool farEnd = false;
    size_t index = 0;
    double distance = 0;
  };
  struct LiveRow {
    QPointer<QWidget> widget;
    bool empty = false;
  };

  void onChange(const ListChange& change);
  std::optional<Anchor> anchorNow() const;
  void relayout(std::optional<Anchor> anchor = std::nullopt);
  void resetHeights();
  void dropRow(std::map<size_t, LiveRow>::iterator it);
  void dropAllRows();
  int heightOf(size_t index) const;
  int measure(QWidget* row) const;
  int leading() const;
  int trailing() const;
  int rowWidth() const;
  void gestureStarted();

  std::shared_ptr<DynamicListNotifyBase> notifier_;
  std::shared_ptr<ListScrollController> scroll_;
  std::shared_ptr<const NamedRowValues> values_;
  Options options_;
  QWidget* viewport_;
  DynamicListNotifyBase::ListenerId listenerId_ = 0;
  RowHeightTree heights_;
  std::unordered_map<std::string, int> measured_;
  int measuredWidth_ = -1;
  std::map<size_t, LiveRow> live_;
  bool inLayout_ = false;
  // Drag state.
  bool pressed_ = false;
  bool dragging_ = false;
  double lastDragY_ = 0;
  double pressY_ = 0;
};
