/*
 * Converts between microsecond date-times and whole milliseconds and formats them through Qt, so
 * digits below a millisecond appear in neither form.
 */
#include "core/data/records/record_time.h"

#include <QtCore/QDateTime>
#include <chrono>

#include "core/data/records/record_errors.h"

vessa::DateTime RecordTime::now() {
  auto micros = std::chrono::duration_cast<std::chrono::microseconds>(
                    std::chrono::system_clock::now().time_since_epoch())
                    .count();
  return vessa::DateTime{micros, false};
}

vessa::DateTime RecordTime::localFromMillis(int64_t millis) {
  // The limit also keeps the multiplication below inside int64_t: 8.64e15 * 1000 is 8.64e18, under
  // the maximum of about 9.22e18.
  if (millis > kMaxMillis || millis < -kMaxMillis)
    throw RecordFormatError("date outside the range of representable times");
  return vessa::DateTime{millis * 1000, false};
}

int64_t RecordTime::toMillis(const vessa::DateTime& t) {
  int64_t q = t.micros / 1000;
  // Division truncates toward zero, so a negative remainder needs one less: -1500 micros gives q =
  // -1 and remainder -500, hence -2, while -2000 stays -2.
  return (t.micros % 1000 < 0) ? q - 1 : q;
}

vessa::Value RecordTime::millisOrNull(const std::optional<vessa::DateTime>& t) {
  return t ? vessa::Value(toMillis(*t)) : vessa::Value();
}

std::string RecordTime::text(const vessa::DateTime& t) {
  QDateTime d = t.utc ? QDateTime::fromMSecsSinceEpoch(toMillis(t), Qt::UTC)
                      : QDateTime::fromMSecsSinceEpoch(toMillis(t));
  std::string out = d.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")).toStdString();
  return t.utc ? out + "Z" : out;
}

std::string RecordTime::textOrNull(const std::optional<vessa::DateTime>& t) {
  return t ? text(*t) : "null";
}
