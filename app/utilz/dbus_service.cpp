/*
 * Reports the first obstacle to using a D-Bus service, testing the connection before the bus
 * interface is asked about the name.
 */
#include "app/utilz/dbus_service.h"

#include <QtDBus/QDBusConnectionInterface>

DBusServiceProblem dbusServiceProblem(const QDBusConnection& bus, const QString& service) {
  if (!bus.isConnected()) return DBusServiceProblem::noBus;
  auto* busInterface = bus.interface();
  if (!busInterface || !busInterface->isServiceRegistered(service).value())
    return DBusServiceProblem::notRegistered;
  return DBusServiceProblem::none;
}
