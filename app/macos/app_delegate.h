// The host's application delegate: the stream handler of the "macos.lifecycle" channel. It reads
// system sleep and wake from logind and sends "sleep" and "wake" through `eventSink` only while
// the application listens; events while nobody listens are dropped, not queued. A new listener
// replaces the sink; cancelling clears it.
#pragma once

#include <QtCore/QObject>
#include <QtDBus/QDBusConnection>

#include "app/macos/lifecycle_channel.h"

class LogindSleepReader;

class AppDelegate final : public QObject, public LifecycleChannel::StreamHandler {
  Q_OBJECT

 public:
  explicit AppDelegate(QObject* parent = nullptr);
  ~AppDelegate() override;

  static constexpr bool applicationShouldTerminateAfterLastWindowClosed() { return true; }

  // Becomes `channel`'s stream handler and follows logind on `bus` (without logind or a bus it
  // logs once and the application runs without sleep and wake).
  void applicationDidFinishLaunching(LifecycleChannel& channel,
                                     QDBusConnection bus = QDBusConnection::systemBus());

  void onListen(LifecycleChannel::Listener sink) override;
  void onCancel() override;
  void onSleep();
  void onWake();

  LifecycleChannel::Listener eventSink;

 private:
  LifecycleChannel* channel_ = nullptr;
  LogindSleepReader* reader_ = nullptr;
};
