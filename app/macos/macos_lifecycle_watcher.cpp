#include "app/macos/macos_lifecycle_watcher.h"

#include "app/macos/lifecycle_channel.h"

MacOSLifecycleWatcher::MacOSLifecycleWatcher(std::function<void()> sleepEvent,
                                             std::function<void()> wakeEvent)
    : sleepEvent_(std::move(sleepEvent)), wakeEvent_(std::move(wakeEvent)) {}

MacOSLifecycleWatcher::~MacOSLifecycleWatcher() {
  if (channel_) channel_->cancel(subscription_);
}

void MacOSLifecycleWatcher::startListening(LifecycleChannel& channel) {
  if (channel_) return;
  channel_ = &channel;
  subscription_ = channel.listen([this](const QString& event) { handleEvent(event); });
}

void MacOSLifecycleWatcher::handleEvent(const QString& event) {
  if (event == QLatin1String("wake")) {
    if (wakeEvent_) wakeEvent_();
  } else if (event == QLatin1String("sleep")) {
    if (sleepEvent_) sleepEvent_();
  }
}
