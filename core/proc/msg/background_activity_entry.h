// One running background job of the activity tracker.
#pragma once

#include <QtCore/QDateTime>
#include <QtCore/QString>

struct BackgroundActivityEntry {
  QString label;        // what kind of job; fixed
  QString detail;       // its current progress
  QDateTime startedAt;  // when it first began

  // A new detail; label and start time stay.
  BackgroundActivityEntry copyWith(QString newDetail) const {
    return BackgroundActivityEntry{label, std::move(newDetail), startedAt};
  }
};
