/*
 * Turns the processing enums into log text and tells which lifecycle moves are expected. Each
 * `enumText` overload hands its type name and a table of value names to `nameOf`, which uses the
 * numeric value as the index. The tables therefore have to follow the declaration order of the
 * enums in the header. Nothing here keeps state.
 */
#include "core/proc/msg/processing_states.h"

#include <array>
#include <cstddef>

namespace {

template <std::size_t N, typename E>
QString nameOf(const char* type, const std::array<const char*, N>& names, E value) {
  // `RelaySyncState::draining` has the value 2, so it picks the third name and gives
  // "RelaySyncState.draining". A negative value would become a huge unsigned index and also end at
  // "unknown", so no value reads outside the table.
  const auto i = static_cast<std::size_t>(value);
  return QString::fromLatin1(type) + u'.' + QString::fromLatin1(i < N ? names[i] : "unknown");
}

}  // namespace

QString enumText(ProcessingLifecycleState value) {
  // An enum value added at the end without a name here still compiles and is logged as "unknown";
  // one inserted in the middle shifts the names after it. The size must grow with the list, as
  // surplus names do not compile.
  static constexpr std::array<const char*, 7> kNames = {
      "starting",     "online", "suspendPreparing", "suspended", "resumeReplaying",
      "shuttingDown", "error"};
  return nameOf("ProcessingLifecycleState", kNames, value);
}

QString enumText(ProcessingRunState value) {
  static constexpr std::array<const char*, 6> kNames = {
      "idle",   "ingestingInbound", "processingInbound", "releasingOutbound", "retryingOutbound",
      "blocked"};
  return nameOf("ProcessingRunState", kNames, value);
}

QString enumText(RelaySyncState value) {
  static constexpr std::array<const char*, 6> kNames = {"idle",       "replaying", "draining",
                                                        "ackPending", "released",  "failed"};
  return nameOf("RelaySyncState", kNames, value);
}

QString enumText(InboundReplayItemState value) {
  static constexpr std::array<const char*, 6> kNames = {"accepted",   "processing", "committed",
                                                        "ackPending", "released",   "failed"};
  return nameOf("InboundReplayItemState", kNames, value);
}

QString enumText(InboundReplayFailureKind value) {
  static constexpr std::array<const char*, 2> kNames = {"cryptographic", "local"};
  return nameOf("InboundReplayFailureKind", kNames, value);
}

QString enumText(ChannelBlockReason value) {
  static constexpr std::array<const char*, 3> kNames = {"relaySyncing", "releaseStageDraining",
                                                        "retryReblocked"};
  return nameOf("ChannelBlockReason", kNames, value);
}

QString enumText(DeferredOutboundReleaseResultSignal value) {
  static constexpr std::array<const char*, 4> kNames = {"sent", "queuedForRetry", "reblocked",
                                                        "failed"};
  return nameOf("DeferredOutboundReleaseResultSignal", kNames, value);
}

QString enumText(ProcLifecycleFlow value) {
  static constexpr std::array<const char*, 2> kNames = {"suspend", "resume"};
  return nameOf("ProcLifecycleFlow", kNames, value);
}

QString enumText(ProcLifecycleStep value) {
  static constexpr std::array<const char*, 14> kNames = {
      "beginSuspendPreparation", "cancelReconnects",   "pauseProcessing",        "closeRelays",
      "drainDurableWork",        "ackPendingReplay",   "closeStorage",           "markSuspended",
      "beginResumeReplay",       "reopenStorage",      "processPendingMessages", "reconnectRelays",
      "resumeProcessing",        "markLifecycleOnline"};
  return nameOf("ProcLifecycleStep", kNames, value);
}

QString enumText(ProcLifecycleOperation value) {
  static constexpr std::array<const char*, 2> kNames = {"suspend", "resume"};
  return nameOf("ProcLifecycleOperation", kNames, value);
}

bool isExpectedLifecycleTransition(ProcessingLifecycleState from, ProcessingLifecycleState to) {
  using S = ProcessingLifecycleState;
  // Tested before the switch, so it also holds for a move out of `shuttingDown` or from `error` to
  // itself.
  if (to == S::error) return true;
  switch (from) {
    case S::starting:
      return to == S::online;
    case S::online:
      // Staying in the same state is not an expected move: `online` to `online` gives false, as it
      // does for the other states except `error`.
      return to == S::suspendPreparing || to == S::shuttingDown;
    case S::suspendPreparing:
      return to == S::suspended;
    case S::suspended:
      return to == S::resumeReplaying;
    case S::resumeReplaying:
      return to == S::online;
    case S::shuttingDown:
    case S::error:
      return false;
  }
  // Reached only by a value outside the enum. The switch has no default, which lets compilers warn
  // when a new state has no case.
  return false;
}
