/*
 * Keeps trying to store a locally failed message until it is parked or the coordinator lets go of
 * it. The failure is noted first, so the hold exists before the loop asks for it.
 */
#include "core/proc/msg/proc_inbound_failure_parker.h"

#include <algorithm>
#include <exception>

#include "core/proc/msg/proc_processing_coordinator.h"
#include "core/utilz/qlog.h"

ProcInboundFailureParker::ProcInboundFailureParker(ProcProcessingCoordinator& coordinator,
                                                   Clock& clock)
    : coordinator_(coordinator), clock_(clock) {}

QCoro::Task<bool> ProcInboundFailureParker::parkLocalFailure(InboundReplayItemKey key,
                                                             int64_t channelDbid,
                                                             ParkOperation park) {
  auto guard = scope_.enter();
  coordinator_.noteInboundReplayFailed(key, channelDbid, InboundReplayFailureKind::local);
  // One loop per key: a second call still notes its failure, then leaves the parking to the first.
  if (!inFlight_.insert(key).second) co_return false;
  const std::string keyText = key.toText().toStdString();
  auto delay = kFirstRetryDelay;
  bool parked = false;
  while (coordinator_.isInboundReplayItemHeld(key)) {
    std::string error;
    try {
      parked = co_await park();
      guard.check();
      if (!parked) error = "pending store refused the message";
    } catch (const TaskScopeClosed&) {
      // Must precede the general handlers, which would carry on into members of a parker that is
      // gone.
      throw;
    } catch (const std::exception& e) {
      error = e.what();
    } catch (...) {
      error = "unknown error";
    }
    if (parked) {
      coordinator_.noteInboundReplayParked(key, channelDbid);
      Qlog::log().info("[PMSG] inbound=" + keyText + " failed locally; parked in pending box");
      break;
    }
    Qlog::log().warning(
        "[PMSG] inbound=" + keyText +
            " failed locally and could not be parked; acknowledgement held, retry in " +
            std::to_string(delay.count()) + " ms",
        error);
    co_await clock_.sleep(delay);
    guard.check();
    // The pauses run 500, 1000, 2000, 4000, 8000 and 16000 ms, then stay at 30000.
    delay = std::min(delay * 2, kMaxRetryDelay);
  }
  inFlight_.erase(key);
  co_return parked;
}
