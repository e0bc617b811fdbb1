#include "app/macos/lifecycle_channel.h"

#include <vector>

LifecycleChannel& LifecycleChannel::instance() {
  static LifecycleChannel channel;
  return channel;
}

std::uint64_t LifecycleChannel::listen(Listener listener) {
  const std::uint64_t id = next_++;
  listeners_.emplace(id, std::move(listener));
  return id;
}

void LifecycleChannel::cancel(std::uint64_t subscription) { listeners_.erase(subscription); }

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
