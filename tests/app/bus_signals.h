// The D-Bus signals tests send on a private bus as the system's services would: logind's
// PrepareForSleep and the notification service's ActionInvoked.
#pragma once

#include <QtDBus/QDBusMessage>

#include "app/macos/logind_sleep_reader.h"
#include "app/notifications/local_notification.h"

namespace vornel_test {

inline QDBusMessage prepareForSleepSignal(bool sleeping) {
  auto signal = QDBusMessage::createSignal(QLatin1String(LogindSleepReader::kPath),
                                           QLatin1String(LogindSleepReader::kInterface),
                                           QStringLiteral("PrepareForSleep"));
  signal << sleeping;
  return signal;
}

inline QDBusMessage actionInvokedSignal(quint32 id, const QString& key) {
  auto signal = QDBusMessage::createSignal(QLatin1String(LocalNotification::kPath),
                                           QLatin1String(LocalNotification::kInterface),
                                           QStringLiteral("ActionInvoked"));
  signal << id << key;
  return signal;
}

}  // namespace vornel_test
