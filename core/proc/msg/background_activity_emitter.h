// Where the activity tracker's snapshots go. The background service implements it and sends
// each snapshot to the UI worker as its background-activity notification.
#pragma once

#include <QtCore/QString>
#include <QtCore/QStringList>

class BackgroundActivityEmitter {
 public:
  virtual ~BackgroundActivityEmitter() = default;
  // `totals`: the text given by the job that ended last, kept until the linger runs out.
  virtual void sendUIBgActivity(bool busy, bool visible, const QString& summary,
                                const QStringList& details, const QString& totals) = 0;
};
