#include "app/macos/logind_sleep_reader.h"

#include "app/macos/lifecycle_channel.h"
#include "app/utilz/dbus_service.h"
#include "core/utilz/qlog.h"

LogindSleepReader::LogindSleepReader(QDBusConnection bus, LifecycleChannel& channel,
                                     QObject* parent)
    : LogindSleepReader(
          std::move(bus), [&channel](const QString& event) { channel.send(event); }, parent) {}

LogindSleepReader::LogindSleepReader(QDBusConnection bus,
                                     std::function<void(const QString&)> onEvent, QObject* parent)
    : QObject(parent), bus_(std::move(bus)), onEvent_(std::move(onEvent)) {}

bool LogindSleepReader::start() {
  if (started_) return true;
  switch (dbusServiceProblem(bus_, QLatin1String(kService))) {
    case DBusServiceProblem::noBus:
      Qlog::log().warning("[MacOSLifecycleWatcher] no system bus: sleep and wake are not followed");
      return false;
    case DBusServiceProblem::notRegistered:
      Qlog::log().warning(
          "[MacOSLifecycleWatcher] logind is not running: sleep and wake are not followed");
      return false;
    case DBusServiceProblem::none:
      break;
  }
  started_ = bus_.connect(QLatin1String(kService), QLatin1String(kPath), QLatin1String(kInterface),
                          QStringLiteral("PrepareForSleep"), this, SLOT(onPrepareForSleep(bool)));
  if (!started_) {
    Qlog::log().warning(
        "[MacOSLifecycleWatcher] cannot follow logind's PrepareForSleep: sleep and wake are not "
        "followed");
  }
  return started_;
}

void LogindSleepReader::onPrepareForSleep(bool sleeping) {
  if (onEvent_) onEvent_(sleeping ? QStringLiteral("sleep") : QStringLiteral("wake"));
}
