// Whether a D-Bus service can be used on a bus: the bus is connected and the service's name is
// registered on it. Callers report each problem in their own words.
#pragma once

#include <QtCore/QString>
#include <QtDBus/QDBusConnection>

enum class DBusServiceProblem { none, noBus, notRegistered };

DBusServiceProblem dbusServiceProblem(const QDBusConnection& bus, const QString& service);
