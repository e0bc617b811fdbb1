// The background worker's list of long-running jobs (the message loop, the pending replay
// after a resume, attachment work), published to the UI's activity indicator.
//
// It hides short jobs (the indicator shows only when work has run for `kVisibleAfter`), keeps
// the last job's summary on screen for `kLingerDuration` after everything ended, and sends
// changes at most once per `kThrottleInterval`; the moments of showing and hiding are sent at
// once. A snapshot equal to the last one sent is never sent again. Timers run on the given
// clock, on the worker's thread; the tracker is used on that thread only.
#pragma once

#include <QtCore/QString>
#include <QtCore/QStringList>
#include <chrono>
#include <memory>
#include <optional>

#include "core/async/clock.h"
#include "core/proc/msg/background_activity_emitter.h"
#include "core/proc/msg/background_activity_entry.h"
#include "core/proc/msg/insertion_ordered_map.h"

class BackgroundActivityTracker {
 public:
  static constexpr std::chrono::milliseconds kVisibleAfter{1000};
  static constexpr std::chrono::milliseconds kLingerDuration{2000};
  static constexpr std::chrono::milliseconds kThrottleInterval{300};
  static inline const QString kIdleSummary = QStringLiteral("No background work");
  static inline const QString kDefaultLabel = QStringLiteral("Background activity");

  // Both must outlive the tracker.
  BackgroundActivityTracker(BackgroundActivityEmitter& emitter, Clock& clock);
  BackgroundActivityTracker(const BackgroundActivityTracker&) = delete;
  BackgroundActivityTracker& operator=(const BackgroundActivityTracker&) = delete;

  // Starts a job, or refreshes one already running under `id` (it keeps its first start).
  void beginActivity(const QString& id, const QString& detail, const QString& label);
  // A running job's new detail; an unknown id begins a job labelled "Background activity".
  void updateActivity(const QString& id, const QString& detail);
  // Ends a job; `lingerDetail` is the totals text shown until the linger runs out. Unknown
  // ids change nothing.
  void endActivity(const QString& id, std::optional<QString> lingerDetail = std::nullopt);
  // No job, not shown, and neither the threshold nor the linger timer armed.
  bool isIdle() const;

  bool isVisible() const { return visible_; }

 private:
  struct Snapshot {
    bool busy = false;
    bool visible = false;
    QString summary;
    QStringList details;
    QString totals;
    QString signature() const;
  };

  Snapshot buildSnapshot() const;
  QString buildSummary() const;
  QStringList buildDetails() const;
  void onThresholdTimer();
  void armLingerTimer();
  void onLingerTimer();
  void emitSnapshotThrottled();
  void emitSnapshotImmediate();

  BackgroundActivityEmitter& emitter_;
  Clock& clock_;
  InsertionOrderedMap<QString, BackgroundActivityEntry> activities_;
  std::unique_ptr<TimerHandle> thresholdTimer_;
  std::unique_ptr<TimerHandle> lingerTimer_;
  std::unique_ptr<TimerHandle> throttleTimer_;
  bool visible_ = false;
  bool emitPending_ = false;
  std::optional<QString> lastSignature_;
  QString lingerSummary_;
  QStringList lingerDetails_;
  QString lingerDetail_;
};
