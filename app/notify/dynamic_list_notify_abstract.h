// A change-notifying list model: it holds the list a view shows (`llist`), tells its
// listeners what changed, and then calls its one new-item callback. A template cannot carry
// Qt signals, so the listeners are a plain list of functions.
//
// Listeners run first, in the order they were added, then the callback; everything runs on
// the UI thread, synchronously. A listener may remove itself (or another) while it runs.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

// What a listener learns: rows inserted or removed at an index (of the list after an
// insertion, before a removal), the whole list replaced, the rows' contents changed, or the
// contents of one row changed (rowChanged: only that row is built again).
struct ListChange {
  enum class Kind { inserted, removed, reset, contentsChanged, rowChanged };
  Kind kind;
  size_t index = 0;
};

class QWidget;
struct NamedRowValues;

// What a list view needs of any notifier, whatever its element type: the row count, each
// row's view and identity, and the change listeners.
class DynamicListNotifyBase {
 public:
  using Listener = std::function<void(const ListChange&)>;
  using ListenerId = uint64_t;

  DynamicListNotifyBase() = default;
  virtual ~DynamicListNotifyBase() = default;
  DynamicListNotifyBase(const DynamicListNotifyBase&) = delete;
  DynamicListNotifyBase& operator=(const DynamicListNotifyBase&) = delete;

  virtual size_t rowCount() const = 0;
  // The view of row `index`, made as a child of `parent`; `length` is the row count the view
  // counted when it asked. None: the row shows nothing.
  virtual QWidget* genWidget(QWidget* parent, size_t index, const NamedRowValues& values,
                             size_t length) {
    (void)parent, (void)index, (void)values, (void)length;
    return nullptr;
  }
  // A text that names the row's element across insertions and removals (the list keeps
  // measured heights by it).
  virtual std::string rowKey(size_t index) const { return std::to_string(index); }
  // The height a row probably takes before it was built once.
  virtual int estimatedRowHeight(size_t index) const {
    (void)index;
    return 48;
  }

  // After a change inside the listed objects or of a named row value.
  void notify() { announce(ListChange{ListChange::Kind::contentsChanged}); }

  ListenerId addListener(Listener listener) {
    listeners_.push_back({++lastListenerId_, std::move(listener)});
    return lastListenerId_;
  }
  void removeListener(ListenerId id) {
    std::erase_if(listeners_, [id](const auto& e) { return e.first == id; });
  }

  void setCallback(std::function<void()> callback) { newItemCallback_ = std::move(callback); }
  void delCallback() { newItemCallback_ = nullptr; }
  bool hasCallback() const { return static_cast<bool>(newItemCallback_); }

 protected:
  void announce(const ListChange& change) {
    tellListeners(change);
    runCallback();
  }
  // Listeners only: for a change among several, or one the callback must not hear of.
  void tellListeners(const ListChange& change) {
    std::vector<ListenerId> ids;
    ids.reserve(listeners_.size());
    for (const auto& e : listeners_) ids.push_back(e.first);
    for (ListenerId id : ids) {
      const auto it = std::find_if(listeners_.begin(), listeners_.end(),
                                   [id](const auto& e) { return e.first == id; });
      if (it == listeners_.end()) continue;  // removed by an earlier listener
      const Listener listener = it->second;
      listener(change);
    }
  }
  void runCallback() {
    if (!newItemCallback_) return;
    const auto callback = newItemCallback_;  // the callback may replace itself
    callback();
  }

 private:
  std::vector<std::pair<ListenerId, Listener>> listeners_;
  ListenerId lastListenerId_ = 0;
  std::function<void()> newItemCallback_;
};

template <typename T, typename List = std::vector<T>>
class DynamicListNotifyAbstract : public DynamicListNotifyBase {
 public:
  DynamicListNotifyAbstract() = default;
  explicit DynamicListNotifyAbstract(List initial) : llist(std::move(initial)) {}

  // The given list becomes `llist` (moved in, not copied).
  virtual void setList(List list) {
    llist = std::move(list);
    announce(ListChange{ListChange::Kind::reset});
  }

  size_t rowCount() const override { return llist.size(); }

  List llist;
};
