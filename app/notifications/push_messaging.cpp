#include "app/notifications/push_messaging.h"

#include <QtCore/QDateTime>
#include <exception>
#include <iostream>
#include <stdexcept>

#include "app/bloc/app_init_prefs.h"
#include "core/utilz/whole_number.h"

namespace {

class UnsupportedBadge final : public AppBadge {
 public:
  bool isSupported() override { return false; }
  void update(qint64) override {}
};

std::string pushDataText(const QMap<QString, QVariant>& data) {
  std::string text = "{";
  bool first = true;
  for (auto it = data.begin(); it != data.end(); ++it) {
    if (!first) text += ", ";
    first = false;
    text += it.key().toStdString() + ": " + it.value().toString().toStdString();
  }
  return text + "}";
}

}  // namespace

AppBadge& AppBadge::platform() {
  static UnsupportedBadge badge;
  return badge;
}

void fcmBackgroundHandler(const PushMessage& message, AppBadge& badge) {
  const QString started = QDateTime::currentDateTime().toString(Qt::ISODateWithMs);
  try {
    std::cout << "[FCM] Handling a background message:  " << message.messageId.toStdString() << "  "
              << message.category.toStdString() << "  " << message.messageType.toStdString() << "  "
              << pushDataText(message.data) << std::endl;
    if (!badge.isSupported()) return;
    const auto found = message.data.find(QStringLiteral("badge"));
    if (found == message.data.end()) {
      std::cout << "[FCM] No badge count in notification data" << std::endl;
      return;
    }
    if (found->typeId() != QMetaType::QString) {
      throw std::invalid_argument("the badge count is not text");
    }
    const qint64 delta = wholeNumber(found->toString().toStdString()).value_or(0);
    std::cout << "[FCM-BG] Parsed incoming delta: " << delta << std::endl;
    if (delta < 1) {
      std::cout << "[FCM-BG] Incoming count is 0 or negative, skipping badge update" << std::endl;
      return;
    }
    AppInitPrefs prefs;
    prefs.init();
    const qint64 total = prefs.getTotalUnreadCount();
    std::cout << "[FCM-BG] Current total from prefs: " << total << std::endl;
    qint64 sum = 0;
    if (__builtin_add_overflow(total, delta, &sum)) {
      throw std::overflow_error("the badge total would overflow");
    }
    std::cout << "[FCM-BG] Calculation: " << total << " + " << delta << " = " << sum << std::endl;
    prefs.setTotalUnreadCount(sum);
    badge.update(sum);
    std::cout << "[FCM-BG][" << started.toStdString()
              << "] === Background message handler completed ===" << std::endl;
  } catch (const std::exception& e) {
    std::cout << "[FCM-BG] Exception: " << e.what() << "\n" << std::endl;
  }
}

void Permissions::checkAppPermissions(AppInitPrefs& prefs) {
  if (!prefs.getNotificationPermission()) requestNotifyPermission();
}
