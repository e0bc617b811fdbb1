#include "app/macos/lifecycle_channel.h"

#include <vector>

LifecycleChannel& LifecycleChannel::instance() {
  static LifecycleChannel channel;
  return channel;
}

std::uint64_t LifecycleChannel::listen(Listener listener) {
  const std::uint64_t id = next_++;
  if (handler_) {
    handlerListener_ = id;
    handler_->onListen(std::move(listener));
    return id;
  }
  listeners_.emplace(id, std::move(listener));
  return id;
}

void LifecycleChannel::cancel(std::uint64_t subscription) {
  if (handler_ && subscription == handlerListener_) {
    handlerListener_ = 0;
    handler_->onCancel();
    return;
  }
  listeners_.erase(subscription);
}

void LifecycleChannel::send(const QString& event) {
  // A listener may cancel itself or others while it runs.
  std::vector<std::uint64_t> ids;
  for (const auto& entry : listeners_) ids.push_back(entry.first);
  for (std::uint64_t id : ids) {
    auto it = listeners_.find(id);
    if (it != listeners_.end()) {
      auto listener = it->second;
      listener(event);
    }
  }
}
