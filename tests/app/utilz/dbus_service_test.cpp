/*
 * Checks that dbusServiceProblem tells a missing bus from a missing service, using a private bus
 * daemon, so the result does not depend on the session's own bus.
 */
#include "app/utilz/dbus_service.h"

#include <gtest/gtest.h>

#include "app/private_bus.h"

namespace {

TEST(DBusServiceProblem, BusAndServiceAreBothChecked) {
  vornel_test::PrivateBus bus;
  ASSERT_TRUE(bus.ok()) << "dbus-daemon did not start";
  // The bus drops a name when its owner's connection closes, so this one has to stay open during
  // the checks.
  QDBusConnection owner = bus.connect();
  ASSERT_TRUE(owner.registerService(QStringLiteral("org.example.Present")));
  QDBusConnection client = bus.connect();
  const QString noBusName = QStringLiteral("vornel-test-dbus-service-nobus");
  QDBusConnection noBus =
      QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent"), noBusName);

  struct Case {
    QDBusConnection* bus;
    const char* service;
    DBusServiceProblem expected;
  };
  const Case cases[] = {
      {&noBus, "org.example.Present", DBusServiceProblem::noBus},
      {&client, "org.example.Absent", DBusServiceProblem::notRegistered},
      {&client, "org.example.Present", DBusServiceProblem::none},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.service);
    EXPECT_EQ(dbusServiceProblem(*c.bus, QLatin1String(c.service)), c.expected);
  }
  QDBusConnection::disconnectFromBus(noBusName);
}

}  // namespace
