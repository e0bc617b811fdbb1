#include <gtest/gtest.h>

#include <QtDBus/QDBusMessage>
#include <QtTest/QTest>

#include "app/bus_signals.h"
#include "app/macos/lifecycle_channel.h"
#include "app/macos/logind_sleep_reader.h"
#include "app/macos/macos_lifecycle_watcher.h"
#include "app/private_bus.h"
#include "core/qlog_capture.h"

namespace {

using vornel_test::prepareForSleepSignal;

TEST(MacOSLifecycleWatcher, OnlyTheExactEventTextsCount) {
  LifecycleChannel channel;
  std::vector<std::string> calls;
  MacOSLifecycleWatcher watcher([&] { calls.push_back("suspend"); },
                                [&] { calls.push_back("wake"); });
  watcher.startListening(channel);
  watcher.startListening(channel);  // a second start does not listen twice
  for (const char* event : {"sleep", "Sleep", "wake ", "WAKE", "wake", ""}) channel.send(event);
  EXPECT_EQ(calls, (std::vector<std::string>{"suspend", "wake"}));
}

TEST(LogindSleepReader, PrepareForSleepBecomesSleepThenWake) {
  vornel_test::PrivateBus bus;
  ASSERT_TRUE(bus.ok()) << "dbus-daemon did not start";
  auto logind = bus.connectAs(QLatin1String(LogindSleepReader::kService));
  ASSERT_TRUE(logind);
  QDBusConnection stranger = bus.connect();

  LifecycleChannel channel;
  std::vector<QString> events;
  channel.listen([&](const QString& event) { events.push_back(event); });
  LogindSleepReader reader(bus.connect(), channel);
  ASSERT_TRUE(reader.start());

  // A client that is not logind cannot put the application to sleep.
  stranger.send(prepareForSleepSignal(true));
  logind->send(prepareForSleepSignal(true));
  logind->send(prepareForSleepSignal(false));
  ASSERT_TRUE(QTest::qWaitFor([&] { return events.size() >= 2; }, 10000));
  QTest::qWait(50);
  EXPECT_EQ(events, (std::vector<QString>{"sleep", "wake"}));
}

TEST(LogindSleepReader, MissingLogindOrBusWarnsOnceAndGoesOn) {
  vornel_test::QlogCapture log;
  vornel_test::PrivateBus bus;
  ASSERT_TRUE(bus.ok());
  LifecycleChannel channel;
  LogindSleepReader noLogind(bus.connect(), channel);
  EXPECT_FALSE(noLogind.start());
  LogindSleepReader noBus(QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent"),
                                                        QStringLiteral("vornel-test-nobus")),
                          channel);
  EXPECT_FALSE(noBus.start());
  QDBusConnection::disconnectFromBus(QStringLiteral("vornel-test-nobus"));
  int warnings = 0;
  for (const auto& line : log.lines())
    warnings += line.find("[MacOSLifecycleWatcher]") != std::string::npos;
  EXPECT_EQ(warnings, 2);
}

}  // namespace
