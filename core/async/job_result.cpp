#include "core/async/job_result.h"

#include <mutex>
#include <vector>

namespace async_detail {

QEvent::Type jobResultEventType() {
  static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
  return type;
}

namespace {

class Inbox final : public QObject {
 public:
  bool event(QEvent* e) override {
    if (e->type() != jobResultEventType()) return QObject::event(e);
    static_cast<DeliveryEvent*>(e)->arrive();
    return true;
  }
};

}  // namespace

QObject* inboxOfThisThread() {
  // Never deleted: a waiter may still be waiting when its thread ends, and its late result
  // must find the object. Kept in a list that lives as long, one small object a thread.
  thread_local Inbox* mine = nullptr;
  if (!mine) {
    static std::mutex mutex;
    static auto* all = new std::vector<Inbox*>;
    mine = new Inbox;
    std::lock_guard lock(mutex);
    all->push_back(mine);
  }
  return mine;
}

}  // namespace async_detail
