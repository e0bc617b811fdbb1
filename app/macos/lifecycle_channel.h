// The in-process event channel "macos.lifecycle": whoever listens gets every event text in the
// order sent ("sleep", "wake"). With a stream handler (the host's `AppDelegate`), the handler
// sends: a new listener replaces the handler's sink, and cancelling it clears the sink. Used on
// the UI thread only.
#pragma once

#include <QtCore/QString>
#include <cstdint>
#include <functional>
#include <map>

class LifecycleChannel {
 public:
  static constexpr const char* kName = "macos.lifecycle";
  using Listener = std::function<void(const QString& event)>;

  class StreamHandler {
   public:
    virtual ~StreamHandler() = default;
    virtual void onListen(Listener sink) = 0;
    virtual void onCancel() = 0;
  };
  void setStreamHandler(StreamHandler* handler) { handler_ = handler; }

  static LifecycleChannel& instance();

  // Returns a subscription to `cancel`.
  std::uint64_t listen(Listener listener);
  void cancel(std::uint64_t subscription);
  void send(const QString& event);
  bool hasListeners() const { return !listeners_.empty(); }

 private:
  StreamHandler* handler_ = nullptr;
  std::uint64_t handlerListener_ = 0;
  std::uint64_t next_ = 1;
  std::map<std::uint64_t, Listener> listeners_;
};
