// Deferred outbound release and route blocking: while a relay replays, outbound messages of
// channels that can only go through syncing relays are held back, and released relay by relay.
#include <QtCore/QStringList>
#include <algorithm>

#include "core/proc/msg/proc_processing_coordinator.h"

namespace {

QString relayList(const std::vector<int64_t>& relays) {
  QStringList parts;
  for (int64_t relay : relays) parts << QString::number(relay);
  return QStringLiteral("[%1]").arg(parts.join(QStringLiteral(", ")));
}

}  // namespace

// Holds a route only while a run is active, each of its relays is in scope and at least one still
// syncs. With scope {1, 2}, relay 1 replaying and relay 2 released, route {1, 2} is held, while
// {1, 3} may send because relay 3 is out of scope.
bool ProcProcessingCoordinator::shouldBlockOutboundForRoute(
    const std::vector<int64_t>& route) const {
  if (!activeRunEpoch_ || relayScope_.empty() || route.empty()) return false;
  const auto all = [&](auto&& pred) { return std::all_of(route.begin(), route.end(), pred); };
  // Relays in their release stage must let their held messages out, so a route made up wholly of
  // them passes before sync states are looked at.
  if (all([&](int64_t relay) { return releaseActive_.contains(relay); })) return false;
  // For a relay in scope, any state but `ackPending` and `released` counts as syncing, `idle` and
  // `failed` included.
  const bool nothingSyncing = all([&](int64_t relay) {
    const auto state = relayState(relay);
    return state == RelaySyncState::ackPending || state == RelaySyncState::released ||
           !relayScope_.contains(relay);
  });
  if (nothingSyncing) return false;
  // A route with one relay outside the syncing scope can always send.
  return all([&](int64_t relay) { return relayScope_.contains(relay); });
}

void ProcProcessingCoordinator::queueRelayForOutboundRelease(int64_t relayDbid,
                                                             const QString& reason,
                                                             bool requiresAck) {
  // The request only waits here until `consumeRelaysReadyForOutboundRelease` hands it over, in the
  // form `beginDeferredOutboundReleaseStage` takes.
  releaseReady_.put(relayDbid, DeferredOutboundReleaseRequest{relayDbid, requiresAck});
  log(QStringLiteral("relay=%1 queued for outbound release requiresAck=%2 (%3)")
          .arg(relayDbid)
          .arg(requiresAck ? QStringLiteral("true") : QStringLiteral("false"), reason));
  setRunState(ProcessingRunState::blocked);
}

std::vector<DeferredOutboundReleaseRequest>
ProcProcessingCoordinator::consumeRelaysReadyForOutboundRelease() {
  std::vector<DeferredOutboundReleaseRequest> out;
  for (auto& [relayDbid, request] : releaseReady_.entries()) out.push_back(request);
  // Emptied with the hand-over, so a second call returns nothing unless more was queued.
  releaseReady_.clear();
  return out;
}

void ProcProcessingCoordinator::beginDeferredOutboundReleaseStage(
    const std::vector<DeferredOutboundReleaseRequest>& requests) {
  std::vector<int64_t> relays;
  for (const auto& request : requests) {
    releaseActive_.insert(request.relayDbid);
    // A relay already in the stage keeps its count: starting it again with 3 results outstanding
    // must not drop it to 0.
    if (!releaseStagePending_.contains(request.relayDbid)) {
      releaseStagePending_.put(request.relayDbid, 0);
    }
    relays.push_back(request.relayDbid);
  }
  if (relays.empty()) return;
  log(QStringLiteral("outbound release stage start relays=%1").arg(relayList(relays)));
  setRunState(ProcessingRunState::releasingOutbound);
}

void ProcProcessingCoordinator::noteDeferredOutboundReleaseItemsLoaded(int64_t relayDbid,
                                                                       int64_t count) {
  if (!releaseActive_.contains(relayDbid)) return;
  const auto* pending = releaseStagePending_.find(relayDbid);
  // Batches add up: loads of 3 and 2 leave 5 results to wait for. A load must be noted before its
  // results, since a result reported at 0 is not carried over.
  const int64_t total = (pending ? *pending : 0) + count;
  releaseStagePending_.put(relayDbid, total);
  log(QStringLiteral("outbound release stage relay=%1 loaded=%2 pending=%3")
          .arg(relayDbid)
          .arg(count)
          .arg(total));
}

void ProcProcessingCoordinator::noteDeferredOutboundReleaseResult(
    int64_t relayDbid, DeferredOutboundReleaseResultSignal signal, const QString& reason) {
  // Late reports (after completion or a reset) have no stage to count against.
  if (!releaseActive_.contains(relayDbid)) return;
  const auto* pending = releaseStagePending_.find(relayDbid);
  // Each report takes one off whatever its signal, so a failed message does not keep the stage
  // open.
  const int64_t remaining = std::max<int64_t>(0, (pending ? *pending : 0) - 1);
  releaseStagePending_.put(relayDbid, remaining);
  log(QStringLiteral("outbound release stage relay=%1 result=%2 remaining=%3 (%4)")
          .arg(relayDbid)
          .arg(enumText(signal))
          .arg(remaining)
          .arg(reason));
}

void ProcProcessingCoordinator::completeDeferredOutboundReleaseStage() {
  std::vector<int64_t> done;
  for (int64_t relayDbid : releaseActive_.values()) {
    const auto* pending = releaseStagePending_.find(relayDbid);
    // A missing count or 0 means finished, even when nothing was loaded, so the loads must be
    // noted before this runs.
    if (pending && *pending > 0) continue;
    releaseActive_.erase(relayDbid);
    releaseStagePending_.erase(relayDbid);
    done.push_back(relayDbid);
  }
  if (done.empty()) return;
  log(QStringLiteral("outbound release stage complete relays=%1").arg(relayList(done)));
}
