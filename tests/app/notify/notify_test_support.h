// Helpers of the list notifier tests: Berlin local times and messages at those times.
#pragma once

#include <QtCore/QDateTime>
#include <QtCore/QTimeZone>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <optional>
#include <string>

#include "core/bloc/msg_data_ui.h"
#include "core/time_zone_guard.h"

namespace notify_test {

using vornel_test::TimeZoneGuard;

inline QDateTime berlin(int y, int mo, int d, int h = 12, int mi = 0) {
  return QDateTime(QDate(y, mo, d), QTime(h, mi), QTimeZone("Europe/Berlin"));
}

inline std::shared_ptr<MsgDataUI> messageAt(const QDateTime& t, MsgType type = MsgType::text,
                                            std::string user = "u1") {
  return std::make_shared<MsgDataUI>(
      MsgData("x", type, std::move(user),
              MsgDataOptions{.timestamp = vessa::DateTime{t.toMSecsSinceEpoch() * 1000, false}}));
}

}  // namespace notify_test
