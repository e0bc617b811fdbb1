// A private D-Bus message bus for one test: a dbus-daemon of its own, so that tests can own the
// names of system services (logind, the notification service) and send their signals.
#pragma once

#include <QtCore/QProcess>
#include <QtCore/QString>
#include <QtDBus/QDBusConnection>
#include <QtTest/QTest>
#include <atomic>
#include <optional>

namespace vornel_test {

class PrivateBus {
 public:
  PrivateBus() {
    daemon_.setProgram(QStringLiteral("dbus-daemon"));
    daemon_.setArguments({QStringLiteral("--session"), QStringLiteral("--nofork"),
                          QStringLiteral("--nopidfile"), QStringLiteral("--print-address=1")});
    daemon_.start();
    if (!daemon_.waitForStarted(10000)) return;
    while (address_.isEmpty() && daemon_.state() == QProcess::Running) {
      if (daemon_.canReadLine() || daemon_.waitForReadyRead(10000)) {
        address_ = QString::fromUtf8(daemon_.readLine()).trimmed();
      }
    }
  }
  ~PrivateBus() {
    for (const QString& name : names_) QDBusConnection::disconnectFromBus(name);
    daemon_.kill();
    daemon_.waitForFinished(5000);
  }
  PrivateBus(const PrivateBus&) = delete;
  PrivateBus& operator=(const PrivateBus&) = delete;

  bool ok() const { return !address_.isEmpty(); }

  // A new client connection to the bus.
  QDBusConnection connect() {
    static std::atomic<int> counter{0};
    const QString name = QStringLiteral("vornel-test-bus-%1").arg(counter++);
    names_ << name;
    return QDBusConnection::connectToBus(address_, name);
  }

  // A new client connection that owns `service`, as the system's service would; none when the
  // name could not be taken.
  std::optional<QDBusConnection> connectAs(const QString& service) {
    QDBusConnection connection = connect();
    if (!connection.registerService(service)) return std::nullopt;
    return connection;
  }

 private:
  QProcess daemon_;
  QString address_;
  QStringList names_;
};

}  // namespace vornel_test
