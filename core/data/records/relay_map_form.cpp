/*
 * Turns date-times and byte fields of record maps into typed values, and date-times back into ISO
 * 8601 text. Writing goes through civilOf, which picks UTC or local wall-clock time, and then
 * through integer calendar arithmetic on microseconds since 1970. Reading matches one pattern,
 * checks the parts, and then either counts the days itself for a text with a zone or lets Qt
 * resolve a local one. The per-key date reader wraps the parser and adds the record and key to its
 * error, since the parser knows neither.
 */
#include "core/data/records/relay_map_form.h"

#include <QtCore/QDate>
#include <QtCore/QDateTime>
#include <QtCore/QTime>
#include <cstdio>
#include <regex>
#include <stdexcept>

#include "vessa/type_registry.h"

namespace {

// Rounds towards minus infinity, where C++ division rounds towards zero. Times before 1970 depend
// on it: -1 microsecond must fall on day -1, not on day 0.
int64_t floorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// Days since 1970-01-01 of a proleptic Gregorian date, and back.
int64_t daysFromCivil(int64_t y, int64_t m, int64_t d) {
  // Years are counted from March, so the leap day comes last and needs no special case. 1970-01-01
  // becomes year 1969, era 4, yoe 369, doy 306 and doe 135080; 4 * 146097 + 135080 - 719468 gives
  // day 0.
  y -= m <= 2;
  const int64_t era = floorDiv(y, 400);
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

struct Civil {
  int64_t year;
  int month, day, hour, minute, second, milli, micro;
};

Civil civilFromUtcMicros(int64_t micros) {
  int64_t days = floorDiv(micros, 86'400'000'000LL);
  // Never negative, because the day was rounded down: -1 microsecond leaves 86'399'999'999, the
  // last microsecond of 1969-12-31.
  int64_t rest = micros - days * 86'400'000'000LL;
  int64_t z = days + 719468;
  const int64_t era = floorDiv(z, 146097);
  const int64_t doe = z - era * 146097;
  // Takes out the leap days passed so far before dividing by 365. The last term matters on the
  // final day of an era: 146096 - 100 + 4 - 1 = 145999 gives year 399, where 146000 would give
  // 400.
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Month counted from March as 0: doy 306 gives 10, which the next steps turn into day 1 of month
  // 1. January and February then add one to the year again.
  const int64_t mp = (5 * doy + 2) / 153;
  const int64_t d = doy - (153 * mp + 2) / 5 + 1;
  const int64_t m = mp + (mp < 10 ? 3 : -9);
  Civil c{};
  c.year = yoe + era * 400 + (m <= 2);
  c.month = static_cast<int>(m);
  c.day = static_cast<int>(d);
  c.hour = static_cast<int>(rest / 3'600'000'000LL);
  c.minute = static_cast<int>(rest / 60'000'000LL % 60);
  c.second = static_cast<int>(rest / 1'000'000 % 60);
  c.milli = static_cast<int>(rest / 1000 % 1000);
  c.micro = static_cast<int>(rest % 1000);
  return c;
}

Civil civilOf(const vessa::DateTime& t) {
  if (t.utc) return civilFromUtcMicros(t.micros);
  // Local wall-clock time: shift by the zone offset at that instant.
  int64_t ms = floorDiv(t.micros, 1000);
  QDateTime local = QDateTime::fromMSecsSinceEpoch(ms, Qt::LocalTime);
  // Qt gives the offset in seconds, positive east of UTC. The shifted count is then split as if it
  // were UTC, which yields the local clock reading.
  int64_t offsetMicros = static_cast<int64_t>(local.offsetFromUtc()) * 1'000'000;
  return civilFromUtcMicros(t.micros + offsetMicros);
}

std::string yearText(int64_t y) {
  char buf[24];
  // The sign is printed apart from the digits because a width of 4 would count it: year -5 gives
  // "-0005". Beyond four digits the sign is mandatory and six digits are used, so 12345 gives
  // "+012345", as parseIso demands.
  if (y >= -9999 && y <= 9999)
    std::snprintf(buf, sizeof buf, "%s%04lld", y < 0 ? "-" : "",
                  static_cast<long long>(y < 0 ? -y : y));
  else
    std::snprintf(buf, sizeof buf, "%s%06lld", y < 0 ? "-" : "+",
                  static_cast<long long>(y < 0 ? -y : y));
  return buf;
}

std::string civilText(const vessa::DateTime& t) {
  Civil c = civilOf(t);
  char buf[64];
  std::snprintf(buf, sizeof buf, "-%02d-%02dT%02d:%02d:%02d.%03d", c.month, c.day, c.hour, c.minute,
                c.second, c.milli);
  std::string text = yearText(c.year) + buf;
  // These digits directly follow the milliseconds: 123456 microseconds give ".123" and then "456".
  // The buffer can be reused because its first text is already copied into the result.
  if (c.micro != 0) {
    std::snprintf(buf, sizeof buf, "%03d", c.micro);
    text += buf;
  }
  if (t.utc) text += "Z";
  return text;
}

bool isLeap(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// The month must be 1 to 12, as it indexes the table unchecked.
int daysInMonth(int64_t y, int m) {
  static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && isLeap(y) ? 29 : days[m - 1];
}

[[noreturn]] void invalidIso() { throw RecordFormatError("invalid ISO 8601 date-time"); }

}  // namespace

std::optional<vessa::Bytes> bytesFromMapValue(const vessa::Value& value) {
  if (value.isNull()) return std::nullopt;
  if (const auto* b = value.getIf<vessa::Bytes>()) return *b;
  // Names the type of the offending element but not its value, which may be part of a key.
  auto notAnInteger = [](const vessa::Value& e) {
    return RecordTypeError("byte field element is not an integer: " + e.typeName());
  };
  vessa::Bytes out;
  if (const auto* l = value.getIf<vessa::IntList>()) {
    // Keeps the low 8 bits, so 256 becomes 0 and -1 becomes 255.
    for (int64_t i : *l) out.push_back(static_cast<uint8_t>(i & 0xFF));
    return out;
  }
  if (const auto* l = value.getIf<vessa::List>()) {
    out.reserve(l->size());
    for (const auto& e : *l) {
      if (!e.isInt()) throw notAnInteger(e);
      out.push_back(static_cast<uint8_t>(e.asInt() & 0xFF));
    }
    return out;
  }
  // The other typed lists hold no integers: only an empty one is a byte sequence.
  if (const auto* l = value.getIf<vessa::RealList>()) {
    if (!l->empty()) throw notAnInteger(vessa::Value((*l)[0]));
    return out;
  }
  if (const auto* l = value.getIf<vessa::BoolList>()) {
    if (!l->empty()) throw notAnInteger(vessa::Value(bool((*l)[0])));
    return out;
  }
  if (const auto* l = value.getIf<vessa::TextList>()) {
    if (!l->empty()) throw notAnInteger(vessa::Value((*l)[0]));
    return out;
  }
  throw std::invalid_argument("Unsupported byte field type: " + value.typeName());
}

// The base is initialised before the member, so the name is still whole when passed on and is
// moved from afterwards.
RelayMapForm::RelayMapForm(const vessa::Map& map, std::string record)
    : RecordMap(map, record), record_(std::move(record)) {}

std::optional<vessa::DateTime> RelayMapForm::optionalDateTime(const char* key) const {
  auto text = optional<std::string>(key);
  if (!text) return std::nullopt;
  try {
    return parseIso(*text);
  } catch (const RecordFormatError& e) {
    throw RecordFormatError(record_ + ": key \"" + key + "\": " + e.what());
  }
}

vessa::DateTime RelayMapForm::requiredDateTime(const char* key) const {
  if (!present(key)) throw RecordTypeError(record_ + ": required key \"" + key + "\" is missing");
  return *optionalDateTime(key);
}

std::optional<vessa::Bytes> RelayMapForm::optionalBytes(const char* key) const {
  const vessa::Value* v = present(key);
  return v ? bytesFromMapValue(*v) : std::nullopt;
}

std::string RelayMapForm::isoText(const vessa::DateTime& t) { return civilText(t); }

vessa::Value RelayMapForm::isoOrNull(const std::optional<vessa::DateTime>& t) {
  return t ? vessa::Value(isoText(*t)) : vessa::Value();
}

vessa::DateTime RelayMapForm::parseIso(std::string_view text) {
  // Groups: 1 to 3 date, 4 to 6 time, 7 fraction, 8 whole zone, 9 to 11 offset sign, hours and
  // minutes. The zone sits inside the time part, so a bare date is local. For "20240102" the year
  // first takes too many digits and backtracks to four.
  static const std::regex pattern(R"(^([+-]?\d{4,6})-?(\d\d)-?(\d\d))"
                                  R"((?:[ T](\d\d)(?::?(\d\d)(?::?(\d\d)(?:[.,](\d+))?)?)?)"
                                  R"(( ?[zZ]| ?([-+])(\d\d)(?::?(\d\d))?)?)?$)");
  std::match_results<std::string_view::const_iterator> m;
  if (!std::regex_match(text.begin(), text.end(), m, pattern)) invalidIso();
  auto number = [&](int group) -> int64_t {
    // An absent part counts as 0, so "2024-01-02T10" means 10:00:00. The pattern bounds the digits
    // of the groups read here, so the conversion cannot overflow.
    return m[group].matched ? std::stoll(m[group].str()) : 0;
  };
  const int64_t year = number(1);
  const int month = static_cast<int>(number(2));
  const int day = static_cast<int>(number(3));
  const int hour = static_cast<int>(number(4));
  const int minute = static_cast<int>(number(5));
  const int second = static_cast<int>(number(6));
  int64_t fraction = 0;
  if (m[7].matched) {
    // Cut, not rounded, to microseconds, then padded on the right: "5" becomes 500000. The cut
    // also keeps the padding count from going below zero.
    std::string digits = m[7].str().substr(0, 6);
    digits.append(6 - digits.size(), '0');
    fraction = std::stoll(digits);
  }
  // A six-digit year must carry its sign.
  if (m[1].length() > 4 && m[1].str()[0] != '+' && m[1].str()[0] != '-') invalidIso();
  // The month is tested first, because daysInMonth may not be called with one out of range.
  if (month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month)) invalidIso();
  if (hour > 23 || minute > 59 || second > 59) invalidIso();

  const int64_t timeMicros =
      ((static_cast<int64_t>(hour) * 60 + minute) * 60 + second) * 1'000'000 + fraction;
  int64_t micros;
  bool utc = m[8].matched;
  if (utc) {
    micros = daysFromCivil(year, month, day) * 86'400'000'000LL + timeMicros;
    if (m[9].matched) {
      int offH = static_cast<int>(number(10));
      int offM = static_cast<int>(number(11));
      if (offH > 23 || offM > 59) invalidIso();
      int64_t offset = (static_cast<int64_t>(offH) * 60 + offM) * 60'000'000LL;
      // An offset east of UTC is subtracted: 10:00+02:00 is 08:00 UTC. The offset itself is not
      // kept.
      micros += m[9].str() == "-" ? offset : -offset;
    }
  } else {
    if (year < -999999 || year > 999999) invalidIso();
    QDateTime local(QDate(static_cast<int>(year), month, day),
                    QTime(hour, minute, second, static_cast<int>(fraction / 1000)), Qt::LocalTime);
    if (!local.isValid()) invalidIso();
    // QTime holds milliseconds, so the rest is added here: of 123456, Qt gets 123 and 456 follows.
    micros = local.toMSecsSinceEpoch() * 1000 + fraction % 1000;
  }
  if (micros > vessa::kMaxDateMillis * 1000 || micros < -vessa::kMaxDateMillis * 1000) invalidIso();
  return vessa::DateTime{micros, utc};
}
