#include "app/macos/logind_sleep_reader.h"

#include <QtDBus/QDBusConnectionInterface>

#include "app/macos/lifecycle_channel.h"
#include "core/utilz/qlog.h"

LogindSleepReader::LogindSleepReader(QDBusConnection bus, LifecycleChannel& channel,
                                     QObject* parent)
    : QObject(parent), bus_(std::move(bus)), channel_(channel) {}

bool LogindSleepReader::start() {
  if (started_) return true;
  if (!bus_.isConnected()) {
    Qlog::log().warning("[MacOSLifecycleWatcher] no system bus: sleep and wake are not followed");
    return false;
  }
  auto* busInterface = bus_.interface();
  if (!busInterface || !busInterface->isServiceRegistered(QLatin1String(kService)).value()) {
    Qlog::log().warning(
        "[MacOSLifecycleWatcher] logind is not running: sleep and wake are not followed");
    return false;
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
