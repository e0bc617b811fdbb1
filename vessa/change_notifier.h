// Change events of a box and the notifier that delivers them to listeners.
//
// Events are queued by `notify` while an operation runs and handed to the listeners by
// `deliver`, which the box layer calls once the operation has finished; listeners therefore
// never run inside the operation that caused the event, and see every event in the order it
// was emitted. Single-threaded: the notifier belongs to the thread that owns its box.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <vector>

#include "vessa/frame.h"
#include "vessa/key.h"
#include "vessa/value.h"

namespace vessa {

// One change of a box. For a write, `value` is the value written; for a deletion, the value
// that was removed (null when the box is lazy).
struct BoxEvent {
  Key key;
  Value value;
  bool deleted = false;

  // Keys and values are compared; the deletion mark is not.
  friend bool operator==(const BoxEvent& a, const BoxEvent& b) {
    return a.key == b.key && a.value == b.value;
  }
};

struct BoxEventHash {
  size_t operator()(const BoxEvent& e) const;
};

class ChangeNotifier {
 public:
  using Listener = std::function<void(const BoxEvent&)>;
  using DoneListener = std::function<void()>;
  using Subscription = uint64_t;

  ChangeNotifier() = default;
  ChangeNotifier(const ChangeNotifier&) = delete;
  ChangeNotifier& operator=(const ChangeNotifier&) = delete;

  // Adds a listener; `onDone` runs once when the notifier closes (at once when it is closed
  // already). Answers the handle for `unwatch`.
  Subscription watch(Listener onEvent, DoneListener onDone = {});
  void unwatch(Subscription subscription);

  // Queues BoxEvent(frame's key, deletedValue for a deletion frame else the frame's value,
  // the frame's deletion mark). Ignored once closed, and while nobody listens (an unwatched
  // box's writes would copy every value for nothing).
  void notify(const Frame& frame, const Value& deletedValue = Value());

  // Hands every queued event to every listener, in order. Events queued by a listener are
  // delivered by the same call; a nested call returns at once. A listener's exception is
  // printed through the engine's logger and does not stop the delivery.
  void deliver();

  // Whether `notify` would queue an event (open, and somebody listens), so that a caller can
  // spare itself making an event's value for nothing.
  bool listening() const { return !closed_ && !listeners_.empty(); }

  size_t pendingCount() const { return queue_.size(); }
  bool isClosed() const { return closed_; }

  // Delivers what is queued, then ends every listener's stream (`onDone`) and drops them.
  void close();

 private:
  struct Entry {
    Subscription id;
    Listener onEvent;
    DoneListener onDone;
  };
  std::vector<Entry> listeners_;
  std::deque<BoxEvent> queue_;
  Subscription nextId_ = 1;
  bool delivering_ = false;
  bool closed_ = false;
};

}  // namespace vessa
