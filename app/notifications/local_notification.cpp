#include "app/notifications/local_notification.h"

#include <QtDBus/QDBusConnectionInterface>
#include <QtDBus/QDBusMessage>
#include <exception>
#include <iostream>
#include <stdexcept>

LocalNotification::LocalNotification(QDBusConnection bus, QObject* parent)
    : QObject(parent), bus_(std::move(bus)) {}

void LocalNotification::init() {
  if (isInitialized) return;
  if (!bus_.isConnected()) throw std::runtime_error("no session bus for notifications");
  auto* busInterface = bus_.interface();
  if (!busInterface || !busInterface->isServiceRegistered(QLatin1String(kService)).value()) {
    throw std::runtime_error("the desktop notification service is not running");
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
  handleNotificationResponse(NotificationResponse{id, actionKey, actionKey});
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
