/*
 * Turns the begin, update and end calls of background jobs into snapshots for the emitter. Jobs
 * live in one ordered map, and three timers decide what is seen: the threshold timer turns the
 * indicator on, the linger timer turns it off, and the throttle timer gathers changes in between.
 * Each timer callback clears its own handle, because a non-null handle is what the other methods
 * read as "armed".
 */
#include "core/proc/msg/background_activity_tracker.h"

#include <algorithm>
#include <utility>
#include <vector>

BackgroundActivityTracker::BackgroundActivityTracker(BackgroundActivityEmitter& emitter,
                                                     Clock& clock)
    : emitter_(emitter), clock_(clock) {}

void BackgroundActivityTracker::beginActivity(const QString& id, const QString& detail,
                                              const QString& label) {
  // Read before the put below, after which the map is never empty.
  const bool wasEmpty = activities_.empty();
  const auto* running = activities_.find(id);
  const QDateTime startedAt = running ? running->startedAt : clock_.now();
  activities_.put(id, BackgroundActivityEntry{label, detail, startedAt});
  if (lingerTimer_) {
    lingerTimer_.reset();  // new work ends the linger; the indicator stays
  } else if (wasEmpty && !visible_ && !thresholdTimer_) {
    // An armed threshold is not restarted. If one job runs from 0 to 400 ms and another begins at
    // 700 ms, the indicator shows at 1000 ms, though the second job has run for only 300 ms.
    thresholdTimer_ = clock_.singleShot(kVisibleAfter, [this] { onThresholdTimer(); });
  }
  if (visible_) emitSnapshotThrottled();
}

void BackgroundActivityTracker::updateActivity(const QString& id, const QString& detail) {
  const auto* running = activities_.find(id);
  if (!running) {
    beginActivity(id, detail, kDefaultLabel);
    return;
  }
  activities_.put(id, running->copyWith(detail));
  if (visible_) emitSnapshotThrottled();
}

void BackgroundActivityTracker::endActivity(const QString& id,
                                            std::optional<QString> lingerDetail) {
  if (!activities_.contains(id)) return;
  // The last job's texts must be taken before the erase; afterwards the builders would give the
  // idle summary and no details.
  if (activities_.size() == 1 && visible_) {
    lingerSummary_ = buildSummary();
    lingerDetails_ = buildDetails();
    lingerDetail_ = lingerDetail.value_or(QString());
  }
  activities_.erase(id);
  if (!visible_) return;  // never shown: the threshold timer finds nothing to show
  // Armed before the emit, since the snapshot uses the saved texts only while the linger timer
  // exists.
  if (activities_.empty()) armLingerTimer();
  emitSnapshotThrottled();
}

bool BackgroundActivityTracker::isIdle() const {
  return activities_.empty() && !visible_ && !thresholdTimer_ && !lingerTimer_;
}

void BackgroundActivityTracker::onThresholdTimer() {
  thresholdTimer_.reset();
  if (activities_.empty() || visible_) return;
  visible_ = true;
  emitSnapshotImmediate();
}

void BackgroundActivityTracker::armLingerTimer() {
  lingerTimer_ = clock_.singleShot(kLingerDuration, [this] { onLingerTimer(); });
}

void BackgroundActivityTracker::onLingerTimer() {
  lingerTimer_.reset();
  visible_ = false;
  lingerSummary_.clear();
  lingerDetails_.clear();
  lingerDetail_.clear();
  emitSnapshotImmediate();
}

QString BackgroundActivityTracker::buildSummary() const {
  if (activities_.empty()) return kIdleSummary;
  if (activities_.size() == 1) return activities_.entries().front().second.label;
  return QStringLiteral("%1 background tasks active").arg(activities_.size());
}

QStringList BackgroundActivityTracker::buildDetails() const {
  auto entries = activities_.entries();
  // Stable: jobs that began at the same instant keep the order they began in.
  std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
    return a.second.startedAt < b.second.startedAt;
  });
  QStringList lines;
  for (const auto& [id, entry] : entries) {
    const QString detail = entry.detail.trimmed();
    lines << (detail.isEmpty() ? entry.label : entry.label + QStringLiteral(": ") + detail);
  }
  return lines;
}

BackgroundActivityTracker::Snapshot BackgroundActivityTracker::buildSnapshot() const {
  Snapshot s;
  s.busy = !activities_.empty();
  s.visible = visible_;
  const bool lingering = !s.busy && lingerTimer_;
  s.summary = lingering ? lingerSummary_ : buildSummary();
  s.details = lingering ? lingerDetails_ : buildDetails();
  s.totals = lingerDetail_;
  return s;
}

QString BackgroundActivityTracker::Snapshot::signature() const {
  const auto b = [](bool v) { return v ? QStringLiteral("true") : QStringLiteral("false"); };
  // A NUL never occurs in a detail line, so joined lines cannot collide.
  return QStringList{b(busy), b(visible), summary, details.join(QChar(0)), totals}.join(u'|');
}

void BackgroundActivityTracker::emitSnapshotThrottled() {
  // Before the first send there is no last signature, so the first snapshot always counts as a
  // change.
  if (buildSnapshot().signature() == lastSignature_) return;
  emitPending_ = true;
  if (throttleTimer_) return;
  // The first change opens the window and later ones join it. Changes at 0, 100 and 250 ms give
  // one send at 300 ms, with the state of that moment, because the snapshot is built when the
  // timer fires.
  throttleTimer_ = clock_.singleShot(kThrottleInterval, [this] {
    throttleTimer_.reset();
    if (emitPending_) emitSnapshotImmediate();
  });
}

void BackgroundActivityTracker::emitSnapshotImmediate() {
  // This send carries the newest state, so a waiting throttled one is dropped.
  throttleTimer_.reset();
  emitPending_ = false;
  const Snapshot s = buildSnapshot();
  QString signature = s.signature();
  // Checked again here, as the state may have returned to the last one sent while the throttle
  // waited.
  if (signature == lastSignature_) return;
  lastSignature_ = std::move(signature);
  emitter_.sendUIBgActivity(s.busy, s.visible, s.summary, s.details, s.totals);
}
