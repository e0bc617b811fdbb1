#include <gtest/gtest.h>

#include <QtCore/QSettings>
#include <QtCore/QTemporaryDir>
#include <QtDBus/QDBusMessage>
#include <QtTest/QTest>
#include <sstream>

#include "app/bloc/app_init_prefs.h"
#include "app/bus_signals.h"
#include "app/notifications/local_notification.h"
#include "app/notifications/push_messaging.h"
#include "app/private_bus.h"
#include "core/qlog_capture.h"

namespace {

using vornel_test::actionInvokedSignal;

// The service reports every application's actions, and this one shows no notification of its
// own: the service's actions are logged at debug and never reach the tap handler. A response
// handed to the tap handler does; its failure is swallowed.
TEST(LocalNotification, TheServicesActionsAreOtherApplicationsAndNeverTaps) {
  vornel_test::QlogCapture log;
  vornel_test::PrivateBus bus;
  ASSERT_TRUE(bus.ok());
  QDBusConnection service = bus.connect();
  ASSERT_TRUE(service.registerService(QLatin1String(LocalNotification::kService)));

  LocalNotification notifications(bus.connect());
  std::vector<NotificationResponse> taps;
  notifications.handleNotificationResponse({1, "default", "dropped: nobody listens yet"});
  notifications.cancelAllNotifications();  // before init: nothing
  notifications.init();
  EXPECT_TRUE(notifications.isInitialized);
  EXPECT_FALSE(notifications.launchResponse);
  notifications.onNotificationTap = [&](const NotificationResponse& r) {
    taps.push_back(r);
    if (r.actionId == "bad") throw std::runtime_error("not a link");
  };

  service.send(actionInvokedSignal(7, "default"));
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        return log.contains(
            "[LocalNotification] Ignored an action of another application's notification (id 7");
      },
      10000));
  EXPECT_TRUE(taps.empty());

  notifications.handleNotificationResponse({9, "bad", "com.vornel://qex/settings"});
  notifications.handleNotificationResponse({10, "default", "com.vornel://qex/relay"});
  ASSERT_EQ(taps.size(), 2u);
  EXPECT_EQ(taps[1].payload, "com.vornel://qex/relay");
}

TEST(LocalNotification, InitFailsWithoutTheService) {
  vornel_test::PrivateBus bus;
  ASSERT_TRUE(bus.ok());
  LocalNotification notifications(bus.connect());
  EXPECT_THROW(notifications.init(), std::runtime_error);
  EXPECT_FALSE(notifications.isInitialized);
}

class RecordingBadge final : public AppBadge {
 public:
  bool isSupported() override { return supported; }
  void update(qint64 count) override { shown.push_back(count); }
  bool supported = true;
  std::vector<qint64> shown;
};

class PushHandlerTest : public ::testing::Test {
 protected:
  void SetUp() override { AppInitPrefs::setStorePath(dir.filePath("prefs.ini")); }
  void TearDown() override { AppInitPrefs::setStorePath({}); }
  // Runs the handler and returns what it printed.
  std::string handle(const QMap<QString, QVariant>& data) {
    std::ostringstream out;
    auto* previous = std::cout.rdbuf(out.rdbuf());
    fcmBackgroundHandler(PushMessage{"m1", "cat", "type", data}, badge);
    std::cout.rdbuf(previous);
    return out.str();
  }
  qint64 storedTotal() {
    return QSettings(dir.filePath("prefs.ini"), QSettings::IniFormat)
        .value("totalUnreadCount")
        .toLongLong();
  }
  QTemporaryDir dir;
  RecordingBadge badge;
};

TEST_F(PushHandlerTest, BadgeGrowsByTheCountAMessageCarries) {
  QSettings(dir.filePath("prefs.ini"), QSettings::IniFormat).setValue("totalUnreadCount", 5);
  const std::string out = handle({{"badge", QString("3")}});
  EXPECT_NE(out.find("[FCM-BG] Calculation: 5 + 3 = 8"), std::string::npos) << out;
  EXPECT_EQ(storedTotal(), 8);
  EXPECT_EQ(badge.shown, (std::vector<qint64>{8}));
}

TEST_F(PushHandlerTest, CountsThatAreNotPositiveWholeTextChangeNothing) {
  QSettings(dir.filePath("prefs.ini"), QSettings::IniFormat).setValue("totalUnreadCount", 5);
  struct Case {
    QVariant badgeValue;
    const char* printed;
  } cases[] = {
      {QString("abc"), "Incoming count is 0 or negative"},
      {QString("0"), "Incoming count is 0 or negative"},
      {QString("-2"), "Incoming count is 0 or negative"},
      {QVariant(3), "[FCM-BG] Exception: "},
      {QString("9223372036854775807"), "[FCM-BG] Exception: "},
  };
  for (const auto& c : cases) {
    const std::string out = handle({{"badge", c.badgeValue}});
    EXPECT_NE(out.find(c.printed), std::string::npos) << out;
  }
  EXPECT_NE(handle({{"other", QString("1")}}).find("[FCM] No badge count in notification data"),
            std::string::npos);
  EXPECT_EQ(storedTotal(), 5);
  EXPECT_TRUE(badge.shown.empty());

  badge.supported = false;
  const std::string out = handle({{"badge", QString("3")}});
  EXPECT_NE(out.find("[FCM] Handling a background message:  m1  cat  type"), std::string::npos);
  EXPECT_EQ(out.find("[FCM-BG]"), std::string::npos);
  EXPECT_EQ(storedTotal(), 5);
}

}  // namespace
