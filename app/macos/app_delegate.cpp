#include "app/macos/app_delegate.h"

#include "app/macos/logind_sleep_reader.h"

AppDelegate::AppDelegate(QObject* parent) : QObject(parent) {}

AppDelegate::~AppDelegate() {
  if (channel_) channel_->setStreamHandler(nullptr);
}

void AppDelegate::applicationDidFinishLaunching(LifecycleChannel& channel, QDBusConnection bus) {
  channel_ = &channel;
  channel.setStreamHandler(this);
  delete reader_;
  reader_ = new LogindSleepReader(
      std::move(bus),
      [this](const QString& event) {
        if (event == QLatin1String("sleep"))
          onSleep();
        else
          onWake();
      },
      this);
  reader_->start();
}

void AppDelegate::onListen(LifecycleChannel::Listener sink) { eventSink = std::move(sink); }

void AppDelegate::onCancel() { eventSink = nullptr; }

void AppDelegate::onSleep() {
  if (eventSink) eventSink(QStringLiteral("sleep"));
}

void AppDelegate::onWake() {
  if (eventSink) eventSink(QStringLiteral("wake"));
}
