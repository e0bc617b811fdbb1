#include "app/macos/app_delegate.h"

#include <gtest/gtest.h>

#include <QtDBus/QDBusMessage>
#include <QtTest/QTest>

#include "app/macos/logind_sleep_reader.h"
#include "app/private_bus.h"
#include "core/qlog_capture.h"

namespace {

void sendPrepareForSleep(QDBusConnection& logind, bool sleeping) {
  auto signal = QDBusMessage::createSignal(QLatin1String(LogindSleepReader::kPath),
                                           QLatin1String(LogindSleepReader::kInterface),
                                           QStringLiteral("PrepareForSleep"));
  signal << sleeping;
  logind.send(signal);
}

// Sends sleep then wake from the fake logind and waits until a second reader on the same bus
// has seen the wake, so the delegate's reader has had it too.
void sleepAndWake(vornel_test::PrivateBus& bus, QDBusConnection& logind) {
  std::vector<QString> seen;
  LogindSleepReader witness(bus.connect(), [&](const QString& e) { seen.push_back(e); });
  ASSERT_TRUE(witness.start());
  sendPrepareForSleep(logind, true);
  sendPrepareForSleep(logind, false);
  ASSERT_TRUE(QTest::qWaitFor([&] { return seen.size() >= 2; }, 10000));
  QTest::qWait(20);
}

TEST(AppDelegate, SendsSleepAndWakeOnlyWhileTheApplicationListens) {
  vornel_test::PrivateBus bus;
  ASSERT_TRUE(bus.ok()) << "dbus-daemon did not start";
  QDBusConnection logind = bus.connect();
  ASSERT_TRUE(logind.registerService(QLatin1String(LogindSleepReader::kService)));
  LifecycleChannel channel;
  AppDelegate delegate;
  delegate.applicationDidFinishLaunching(channel, bus.connect());

  std::vector<QString> first, second;
  sleepAndWake(bus, logind);  // nobody listens: dropped, not queued
  const auto a = channel.listen([&](const QString& e) { first.push_back(e); });
  sendPrepareForSleep(logind, true);
  sendPrepareForSleep(logind, false);
  ASSERT_TRUE(QTest::qWaitFor([&] { return first.size() >= 2; }, 10000));
  EXPECT_EQ(first, (std::vector<QString>{"sleep", "wake"}));

  // A second listener replaces the first.
  const auto b = channel.listen([&](const QString& e) { second.push_back(e); });
  sendPrepareForSleep(logind, true);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !second.empty(); }, 10000));
  EXPECT_EQ(second, (std::vector<QString>{"sleep"}));
  EXPECT_EQ(first.size(), 2u);

  channel.cancel(b);
  EXPECT_FALSE(static_cast<bool>(delegate.eventSink));
  sleepAndWake(bus, logind);
  EXPECT_EQ(second.size(), 1u);
  EXPECT_EQ(first.size(), 2u);
  channel.cancel(a);  // an old subscription: nothing changes
}

TEST(AppDelegate, WithoutASystemBusTheApplicationStartsAndLogs) {
  vornel_test::QlogCapture log;
  LifecycleChannel channel;
  AppDelegate delegate;
  delegate.applicationDidFinishLaunching(
      channel, QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent"),
                                             QStringLiteral("vornel-test-delegate-nobus")));
  QDBusConnection::disconnectFromBus(QStringLiteral("vornel-test-delegate-nobus"));
  EXPECT_TRUE(log.contains("[MacOSLifecycleWatcher] no system bus"));
  std::vector<QString> events;
  channel.listen([&](const QString& e) { events.push_back(e); });
  delegate.onSleep();  // the delegate still forwards what it is told
  EXPECT_EQ(events, (std::vector<QString>{"sleep"}));
}

}  // namespace
