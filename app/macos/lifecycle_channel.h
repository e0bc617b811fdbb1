// The in-process event channel "macos.lifecycle": whoever listens gets every event text in the
// order sent ("sleep", "wake"). Used on the UI thread only.
#pragma once

#include <QtCore/QString>
#include <cstdint>
#include <functional>
#include <map>

class LifecycleChannel {
 public:
  static constexpr const char* kName = "macos.lifecycle";
  using Listener = std::function<void(const QString& event)>;

  static LifecycleChannel& instance();

  // Returns a subscription to `cancel`.
  std::uint64_t listen(Listener listener);
  void cancel(std::uint64_t subscription);
  void send(const QString& event);
  bool hasListeners() const { return !listeners_.empty(); }

 private:
  std::uint64_t next_ = 1;
  std::map<std::uint64_t, Listener> listeners_;
};
