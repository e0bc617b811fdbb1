#include "app/notifications/local_notification.h"

#include <QtDBus/QDBusMessage>
#include <exception>
#include <iostream>
#include <stdexcept>

#include "app/utilz/dbus_service.h"
#include "core/utilz/qlog.h"

LocalNotification::LocalNotification(QDBusConnection bus, QObject* parent)
    : QObject(parent), bus_(std::move(bus)) {}

void LocalNotification::init() {
  if (isInitialized) return;
  switch (dbusServiceProblem(bus_, QLatin1String(kService))) {
    case DBusServiceProblem::noBus:
      throw std::runtime_error("no session bus for notifications");
    case DBusServiceProblem::notRegistered:
      throw std::runtime_error("the desktop notification service is not running");
    case DBusServiceProblem::none:
      break;
  }
  // Taps count only when they come from the notification service itself.
  if (!bus_.connect(QLatin1String(kService), QLatin1String(kPath), QLatin1String(kInterface),
                    QStringLiteral("ActionInvoked"), this,
                    SLOT(onActionInvoked(quint32, QString)))) {
    throw std::runtime_error("cannot follow the notification service's taps");
  }
  isInitialized = true;
}

void LocalNotification::cancelAllNotifications() {}

void LocalNotification::onActionInvoked(quint32 id, const QString& actionKey) {
  // The service tells every listener about every application's notifications, and this
  // application shows none of its own: an action here is another application's, never a tap
  // that could carry a link of ours.
  Qlog::log().debug(("[LocalNotification] Ignored an action of another application's "
                     "notification (id " +
                     QString::number(id) + ", action " + actionKey + ")")
                        .toStdString());
}

void LocalNotification::handleNotificationResponse(const NotificationResponse& response) {
  if (!onNotificationTap) return;
  try {
    onNotificationTap(response);
  } catch (const std::exception& e) {
    std::cout << "[LocalNotification] Error handling notification response: " << e.what()
              << std::endl;
  }
}
