#include "app/notify/message_day_dividers.h"

#include <algorithm>
#include <array>
#include <climits>
#include <ctime>

#include "core/async/clock.h"

namespace {

struct DividerCivil {
  int64_t year;
  unsigned month;
  unsigned day;
};

// Days since 1970-01-01 of a proleptic Gregorian date, and back (H. Hinnant's algorithms).
int64_t dividerDaysFromCivil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

DividerCivil dividerCivilFromDays(int64_t z) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  return {static_cast<int64_t>(yoe) + era * 400 + (m <= 2), m, d};
}

int64_t dividerFloorDiv(int64_t a, int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

// The zone that localtime_r last worked in (tzset sets these; tests and the system may change
// the zone while the program runs). The C library keeps each zone name once, so its address
// tells names apart.
struct DividerZone {
  const char* standard = nullptr;
  const char* summer = nullptr;
  long offset = 0;
  bool operator==(const DividerZone&) const = default;
};

DividerZone dividerZone() { return {tzname[0], tzname[1], timezone}; }

// The local calendar day of a time, as a day number. Every zone's offset has been a whole
// number of minutes since 1972, so the day cannot change inside one minute of UTC: the last
// few minutes asked for are remembered with the zone they were converted in (a list's rows and
// "now" mostly share a minute), which keeps the time-zone conversion off the path of each
// incoming row.
int64_t dividerLocalDay(int64_t millis) {
  struct Remembered {
    int64_t minute = INT64_MIN;
    int64_t day = 0;
    DividerZone zone;
  };
  thread_local std::array<Remembered, 4> remembered{};
  thread_local size_t nextSlot = 0;
  const int64_t minute = dividerFloorDiv(millis, 60'000);
  const DividerZone zone = dividerZone();
  for (const auto& r : remembered)
    if (r.minute == minute && r.zone == zone) return r.day;
  const time_t t = static_cast<time_t>(dividerFloorDiv(millis, 1000));
  std::tm tm{};
  localtime_r(&t, &tm);
  const int64_t day = dividerDaysFromCivil(
      tm.tm_year + 1900LL, static_cast<unsigned>(tm.tm_mon + 1), static_cast<unsigned>(tm.tm_mday));
  // localtime_r may have read the zone only now.
  remembered[nextSlot] = {minute, day, dividerZone()};
  nextSlot = (nextSlot + 1) % remembered.size();
  return day;
}

bool dividerCounts(const MsgDataUI& m) {
  if (m.isRemoved) return false;
  switch (m.msgData.type()) {
    case MsgType::text:
    case MsgType::emoji_large:
    case MsgType::attachment:
    case MsgType::alias:
    case MsgType::leave:
    case MsgType::deleted:
    case MsgType::clear_messages:
      return true;
    default:
      return false;
  }
}

}  // namespace

std::string MessageDayDividers::isoDateKey(int64_t millis) {
  const DividerCivil c = dividerCivilFromDays(dividerLocalDay(millis));
  char out[32];
  std::snprintf(out, sizeof out, "%04lld-%02u-%02u", static_cast<long long>(c.year), c.month,
                c.day);
  return out;
}

void MessageDayDividers::noteDay(int64_t day, size_t index) {
  const auto it =
      std::find_if(days_.begin(), days_.end(), [day](const auto& e) { return e.first == day; });
  if (it == days_.end()) {
    days_.emplace_back(day, index);
  } else {
    it->second = std::max(it->second, index);  // the list is newest first: keep the oldest
  }
}

void MessageDayDividers::recompute(const MsgDataUIList& list) {
  days_.clear();
  for (size_t i = 0; i < list.size(); ++i) {
    if (!dividerCounts(*list[i])) continue;
    noteDay(dividerLocalDay(list[i]->msgData.timestampMillis()), i);
  }
  relabel();
}

void MessageDayDividers::inserted(const MsgDataUIList& list, size_t index) {
  for (auto& e : days_)
    if (e.second >= index) ++e.second;
  if (dividerCounts(*list[index]))
    noteDay(dividerLocalDay(list[index]->msgData.timestampMillis()), index);
  relabel();
}

void MessageDayDividers::removed(const MsgDataUIList& list, size_t index) {
  const bool heldDivider =
      std::any_of(days_.begin(), days_.end(), [index](const auto& e) { return e.second == index; });
  if (heldDivider) {
    // The day's next older counted row is somewhere in the list.
    recompute(list);
    return;
  }
  for (auto& e : days_)
    if (e.second > index) --e.second;
  relabel();
}

bool MessageDayDividers::relabel() {
  const int64_t today = dividerLocalDay(clock_.nowMs());
  if (today == today_) return false;
  today_ = today;
  return !days_.empty();
}

std::string MessageDayDividers::label(int64_t day) const {
  static constexpr std::array<const char*, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  if (day == today_) return "TODAY";
  if (day == today_ - 1) return "YESTERDAY";
  const DividerCivil c = dividerCivilFromDays(day);
  std::string text = std::string(kMonths[c.month - 1]) + " " + std::to_string(c.day);
  if (c.year != dividerCivilFromDays(today_).year) text += ", " + std::to_string(c.year);
  return text;
}

std::map<size_t, std::string> MessageDayDividers::labels() const {
  std::map<size_t, std::string> out;
  for (const auto& [day, index] : days_) out[index] = label(day);
  return out;
}

std::optional<std::string> MessageDayDividers::labelAt(size_t index) const {
  for (const auto& [day, i] : days_)
    if (i == index) return label(day);
  return std::nullopt;
}
