/*
 * Queues the changes of a box and later hands them to its listeners one event at a time. notify
 * only appends, deliver drains the queue, and close delivers before it ends the streams. The
 * delivering_ flag keeps a nested deliver from overtaking the running one.
 */
#include "vessa/change_notifier.h"

#include <exception>
#include <typeinfo>

#include "vessa/logger.h"

namespace vessa {

size_t BoxEventHash::operator()(const BoxEvent& e) const {
  // The deletion mark is left out because equality ignores it, and equal events must hash alike.
  return typeid(BoxEvent).hash_code() ^ KeyHash()(e.key) ^ ValueHash()(e.value);
}

ChangeNotifier::Subscription ChangeNotifier::watch(Listener onEvent, DoneListener onDone) {
  Subscription id = nextId_++;
  if (closed_) {
    if (onDone) onDone();
    return id;
  }
  listeners_.push_back({id, std::move(onEvent), std::move(onDone)});
  return id;
}

void ChangeNotifier::unwatch(Subscription subscription) {
  std::erase_if(listeners_, [&](const Entry& e) { return e.id == subscription; });
}

void ChangeNotifier::notify(const Frame& frame, const Value& deletedValue) {
  if (!listening()) return;
  queue_.push_back({frame.key, frame.deleted ? deletedValue : frame.value, frame.deleted});
}

void ChangeNotifier::deliver() {
  if (delivering_) return;
  delivering_ = true;
  while (!queue_.empty()) {
    // Listeners are copied anew for each event: one unwatched during this event may still get it,
    // but not the next.
    BoxEvent event = std::move(queue_.front());
    queue_.pop_front();
    // A listener may watch or unwatch while it runs: walk a copy.
    std::vector<Entry> listeners = listeners_;
    for (auto& l : listeners) {
      if (!l.onEvent) continue;
      try {
        l.onEvent(event);
      } catch (const std::exception& e) {
        Logger::log(std::string("Uncaught error in a box listener: ") + e.what());
      } catch (...) {
        Logger::log("Uncaught error in a box listener.");
      }
    }
  }
  delivering_ = false;
}

void ChangeNotifier::close() {
  if (closed_) return;
  deliver();
  closed_ = true;
  queue_.clear();
  // Moved out first, so an onDone that calls unwatch cannot disturb the loop.
  std::vector<Entry> listeners = std::move(listeners_);
  listeners_.clear();
  for (auto& l : listeners)
    if (l.onDone) l.onDone();
}

}  // namespace vessa
