/*
 * Converts between microseconds since the epoch and ISO text. Qt does the calendar work down to
 * milliseconds; the last three digits are split off before formatting, and on reading the whole
 * fraction is added to the parsed seconds.
 */
#include "core/crypto/provider_time_text.h"

#include <QtCore/QDateTime>
#include <QtCore/QTimeZone>
#include <cctype>
#include <cstdio>

#include "core/data/records/record_errors.h"

namespace {

// Rounds toward minus infinity, which keeps the remainder within 0 to 999 for times before 1970:
// -1 microsecond splits into -1 ms and 999, where plain division would give 0 and -1.
int64_t floorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

}  // namespace

std::string ProviderTimeText::iso(const vessa::DateTime& time) {
  int64_t millis = floorDiv(time.micros, 1000);
  int64_t micros = time.micros - millis * 1000;
  QDateTime t = time.utc ? QDateTime::fromMSecsSinceEpoch(millis, QTimeZone::utc())
                         : QDateTime::fromMSecsSinceEpoch(millis);
  char extra[4];
  std::snprintf(extra, sizeof extra, "%03d", static_cast<int>(micros));
  std::string out = t.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")).toStdString() + extra;
  return time.utc ? out + "Z" : out;
}

vessa::DateTime ProviderTimeText::parseIso(const std::string& text) {
  const auto bad = [] { return RecordFormatError("not an ISO 8601 date-time"); };
  constexpr size_t kBaseLength = 19;  // yyyy-MM-ddTHH:mm:ss
  if (text.size() < kBaseLength) throw bad();
  std::string rest = text.substr(kBaseLength);
  bool utc = false;
  if (!rest.empty() && rest.back() == 'Z') {
    utc = true;
    rest.pop_back();
  }
  int64_t fraction = 0;
  if (!rest.empty()) {
    if (rest[0] != '.' || rest.size() < 2 || rest.size() > 7) throw bad();
    std::string digits = rest.substr(1);
    for (char c : digits)
      if (!std::isdigit(static_cast<unsigned char>(c))) throw bad();
    // Padding on the right scales the fraction to microseconds: ".5" becomes 500000, ".123"
    // becomes 123000.
    digits.resize(6, '0');
    fraction = std::stoll(digits);
  }
  QDateTime base = QDateTime::fromString(QString::fromStdString(text.substr(0, kBaseLength)),
                                         QStringLiteral("yyyy-MM-ddTHH:mm:ss"));
  if (!base.isValid()) throw bad();
  // Keeps the clock digits and reads them as UTC; a conversion would shift them.
  if (utc) base.setTimeZone(QTimeZone::utc());
  return vessa::DateTime{base.toMSecsSinceEpoch() * 1000 + fraction, utc};
}
