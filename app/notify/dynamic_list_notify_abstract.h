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
#include <utility>
#include <vector>

// What a listener learns: rows inserted or removed at an index (of the list after an
// insertion, before a removal), the whole list replaced, or the rows' contents changed.
struct ListChange {
  enum class Kind { inserted, removed, reset, contentsChanged };
  Kind kind;
  size_t index = 0;
};

template <typename T, typename List = std::vector<T>>
class DynamicListNotifyAbstract {
 public:
  using Listener = std::function<void(const ListChange&)>;
  using ListenerId = uint64_t;

  DynamicListNotifyAbstract() = default;
  explicit DynamicListNotifyAbstract(List initial) : llist(std::move(initial)) {}
  virtual ~DynamicListNotifyAbstract() = default;
  DynamicListNotifyAbstract(const DynamicListNotifyAbstract&) = delete;
  DynamicListNotifyAbstract& operator=(const DynamicListNotifyAbstract&) = delete;

  // The given list becomes `llist` (moved in, not copied).
  virtual void setList(List list) {
    llist = std::move(list);
    announce(ListChange{ListChange::Kind::reset});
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

  List llist;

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
