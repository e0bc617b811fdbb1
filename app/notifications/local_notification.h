// Local notifications over the desktop's notification service (org.freedesktop.Notifications on
// the session bus). The application posts none of its own, so every action the service reports
// (ActionInvoked) belongs to another application's notification: it is logged at debug and
// ignored. A response handed to `handleNotificationResponse` reaches `onNotificationTap`, which
// the deep-link state sets.
#pragma once

#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtDBus/QDBusConnection>
#include <functional>
#include <optional>

struct NotificationResponse {
  quint32 id = 0;
  // The action the user chose ("default" for the notification itself); it carries the payload.
  QString actionId;
  QString payload;
};

class LocalNotification : public QObject {
  Q_OBJECT
 public:
  static constexpr const char* kService = "org.freedesktop.Notifications";
  static constexpr const char* kPath = "/org/freedesktop/Notifications";
  static constexpr const char* kInterface = "org.freedesktop.Notifications";

  explicit LocalNotification(QDBusConnection bus = QDBusConnection::sessionBus(),
                             QObject* parent = nullptr);

  // Connects to the service and follows its taps; throws std::runtime_error when the bus or the
  // service is missing (the caller logs it and goes on without notifications).
  void init();
  // Closes every notification the application shows: none, since it posts none. Does nothing
  // before `init`.
  void cancelAllNotifications();
  // The tap handler of our own notifications: passes the response on, once the deep-link state
  // listens.
  void handleNotificationResponse(const NotificationResponse& response);

  bool isInitialized = false;
  std::function<void(const NotificationResponse&)> onNotificationTap;
  // The notification that launched the application: never on this desktop, where a tap reaches
  // a running application only.
  std::optional<NotificationResponse> launchResponse;

 private slots:
  void onActionInvoked(quint32 id, const QString& actionKey);

 private:
  QDBusConnection bus_;
};
