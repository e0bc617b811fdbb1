#include "app/macos/logind_sleep_reader.h"

#include "app/macos/lifecycle_channel.h"
#include "app/utilz/dbus_service.h"
#include "core/utilz/qlog.h"

LogindSleepReader::LogindSleepReader(QDBusConnection bus, LifecycleChannel& channel,
                                     QObject* parent)
    : QObject(parent), bus_(std::move(bus)), channel_(channel) {}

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
  channel_.send(sleeping ? QStringLiteral("sleep") : QStringLiteral("wake"));
}
