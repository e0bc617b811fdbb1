// The push side of notifications. This desktop has no push service: `FCM` never has a token and
// nothing registers `fcmBackgroundHandler`; the handler is kept whole for a platform that runs it
// in a context of its own, where it raises the application badge by the count a message carries.
#pragma once

#include <QtCore/QMap>
#include <QtCore/QString>
#include <QtCore/QVariant>
#include <optional>

struct PushMessage {
  QString messageId;
  QString category;
  QString messageType;
  // Text keys; "badge" holds the number of new unread messages as decimal text.
  QMap<QString, QVariant> data;
};

// The application's badge on the dock or task bar.
class AppBadge {
 public:
  virtual ~AppBadge() = default;
  virtual bool isSupported() = 0;
  virtual void update(qint64 count) = 0;
  // This desktop's badge: not supported.
  static AppBadge& platform();
};

// Prints its steps to standard output, never to the log file; every failure is printed and
// swallowed. Opens its own preference store (the path `AppInitPrefs::storePath` gives).
void fcmBackgroundHandler(const PushMessage& message, AppBadge& badge = AppBadge::platform());

class FCM {
 public:
  // Never a token on this desktop.
  std::optional<QString> forceRefreshToken() { return std::nullopt; }
};

class AppInitPrefs;

class Permissions {
 public:
  // Asks for the notification permission while no answer was ever recorded.
  static void checkAppPermissions(AppInitPrefs& prefs);
  // Nothing to ask on this desktop: the notification service needs no permission.
  static void requestNotifyPermission() {}
};
