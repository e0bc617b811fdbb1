#include "core/data/test_data_gen.h"

#include <QtCore/QDateTime>
#include <QtCore/QTime>

#include "core/data/records/record_time.h"

namespace {

constexpr int64_t kMicrosPerSecond = 1'000'000;
constexpr int64_t kSecondsPerDay = 86'400;

vessa::DateTime secondsBefore(const vessa::DateTime& now, int64_t seconds) {
  return vessa::DateTime{now.micros - seconds * kMicrosPerSecond, false};
}

// The wall-clock time h:m on the local calendar day that `dayOf` falls on.
vessa::DateTime atLocalTime(const vessa::DateTime& dayOf, int hour, int minute) {
  const QDate day = QDateTime::fromMSecsSinceEpoch(RecordTime::toMillis(dayOf)).date();
  const QDateTime at(day, QTime(hour, minute), Qt::LocalTime);
  return RecordTime::localFromMillis(at.toMSecsSinceEpoch());
}

}  // namespace

std::vector<MsgLifecycleTestPoint> TestDataGen::msgLifecycleTestPoints() {
  return msgLifecycleTestPoints(RecordTime::now());
}

std::vector<MsgLifecycleTestPoint> TestDataGen::msgLifecycleTestPoints(const vessa::DateTime& now) {
  std::vector<MsgLifecycleTestPoint> points;
  points.push_back({"Boundary (366 days ago)", secondsBefore(now, 366 * kSecondsPerDay)});
  for (int n = 12; n >= 1; --n) {
    for (int i = 1; i <= 3; ++i) {
      points.push_back({"Mon " + std::to_string(n) + " #" + std::to_string(i),
                        secondsBefore(now, (30 * n - 10 * i + 5) * kSecondsPerDay)});
    }
  }
  const auto weekAgo = secondsBefore(now, 7 * kSecondsPerDay);
  points.push_back({"Week ago AM", atLocalTime(weekAgo, 9, 0)});
  points.push_back({"Week ago midday", atLocalTime(weekAgo, 13, 30)});
  points.push_back({"Week ago PM", atLocalTime(weekAgo, 19, 0)});
  const auto twoDaysAgo = secondsBefore(now, 2 * kSecondsPerDay);
  points.push_back({"Day 3 morning", atLocalTime(twoDaysAgo, 10, 15)});
  points.push_back({"Day 3 afternoon", atLocalTime(twoDaysAgo, 16, 45)});
  const auto yesterday = secondsBefore(now, kSecondsPerDay);
  points.push_back({"Yesterday AM", atLocalTime(yesterday, 11, 0)});
  points.push_back({"Yesterday PM", atLocalTime(yesterday, 20, 30)});
  points.push_back({"Today morning", atLocalTime(now, 8, 0)});
  points.push_back({"Today afternoon", atLocalTime(now, 12, 30)});
  points.push_back({"Today evening", atLocalTime(now, 17, 0)});
  return points;
}
