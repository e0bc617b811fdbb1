// Feeds the lifecycle channel from logind: PrepareForSleep(true) is "sleep", (false) "wake".
// Only signals sent by the owner of org.freedesktop.login1 count (on the system bus only logind
// can own that name).
#pragma once

#include <QtCore/QObject>
#include <QtDBus/QDBusConnection>
#include <functional>

class LifecycleChannel;

class LogindSleepReader : public QObject {
  Q_OBJECT
 public:
  static constexpr const char* kService = "org.freedesktop.login1";
  static constexpr const char* kPath = "/org/freedesktop/login1";
  static constexpr const char* kInterface = "org.freedesktop.login1.Manager";

  LogindSleepReader(QDBusConnection bus, LifecycleChannel& channel, QObject* parent = nullptr);
  // Hands each event ("sleep", "wake") to `onEvent` instead.
  LogindSleepReader(QDBusConnection bus, std::function<void(const QString&)> onEvent,
                    QObject* parent = nullptr);

  // Subscribes to the signal. False, with one warning logged, when the bus or logind is missing;
  // the application then runs without sleep and wake.
  bool start();

 private slots:
  void onPrepareForSleep(bool sleeping);

 private:
  QDBusConnection bus_;
  std::function<void(const QString&)> onEvent_;
  bool started_ = false;
};
