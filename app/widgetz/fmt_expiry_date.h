// "Mar 5, 2026", followed by " (30d)" when the value lies at least one whole day ahead of now.
// The date is the value's own calendar date (a UTC value shows its UTC date).
#pragma once

#include <QtCore/QDateTime>

#include "core/async/clock.h"

QString fmtExpiryDate(const QDateTime& value, const Clock& clock = Clock::system());
