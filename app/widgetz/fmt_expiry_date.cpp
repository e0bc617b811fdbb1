/*
 * Builds an English date text and adds the whole days left by the given clock; an invalid value
 * gives an empty string.
 */
#include "app/widgetz/fmt_expiry_date.h"

#include <array>

QString fmtExpiryDate(const QDateTime& value, const Clock& clock) {
  static const std::array<const char*, 12> months = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  if (!value.isValid()) return {};
  const QDate d = value.date();
  QString out = QStringLiteral("%1 %2, %3")
                    .arg(QLatin1String(months[static_cast<size_t>(d.month() - 1)]))
                    .arg(d.day())
                    .arg(d.year());
  constexpr qint64 kDayMs = 24LL * 60 * 60 * 1000;
  const qint64 aheadMs = value.toMSecsSinceEpoch() - clock.nowMs();
  // 47 hours ahead gives 1 and adds (1d); 23 hours ahead or 23 hours past both give 0 and add
  // nothing.
  const qint64 days = aheadMs / kDayMs;  // towards zero
  if (days >= 1) out += QStringLiteral(" (%1d)").arg(days);
  return out;
}
