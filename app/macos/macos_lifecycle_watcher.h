// Turns the lifecycle channel's "sleep" and "wake" into the background worker's suspend and
// wake. Any other event text (another letter case, an extra blank) is ignored.
#pragma once

#include <QtCore/QString>
#include <cstdint>
#include <functional>

class LifecycleChannel;

class MacOSLifecycleWatcher {
 public:
  // What sleep and wake do: the background bridge's desktop sleep and wake.
  MacOSLifecycleWatcher(std::function<void()> sleepEvent, std::function<void()> wakeEvent);
  ~MacOSLifecycleWatcher();

  // Subscribes to the channel; a second call does nothing.
  void startListening(LifecycleChannel& channel);
  void handleEvent(const QString& event);

 private:
  std::function<void()> sleepEvent_;
  std::function<void()> wakeEvent_;
  LifecycleChannel* channel_ = nullptr;
  std::uint64_t subscription_ = 0;
};
