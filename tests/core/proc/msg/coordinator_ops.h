// Steps for table-driven coordinator tests: each row is a list of steps that bring the
// coordinator into a state, one step under test, and what must hold afterwards.
#pragma once

#include <gtest/gtest.h>

#include <QtCore/QString>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/proc/msg/proc_processing_coordinator.h"

namespace coordinator_ops {

using C = ProcProcessingCoordinator;
using Op = std::function<void(C&)>;
using Key = InboundReplayItemKey;

constexpr int64_t kChannel = 7;

inline Op preActivate(int64_t relay) {
  return [=](C& c) { c.preActivateRelaySync(relay); };
}
inline Op announce(int64_t relay, int64_t count) {
  return [=](C& c) { c.updateRelayPendingCount(relay, count); };
}
inline Op relayAckPending(int64_t relay) {
  return [=](C& c) { c.markRelayAckPending(relay); };
}
inline Op relayFailed(int64_t relay) {
  return [=](C& c) { c.markRelayFailed(relay); };
}
inline Op relayReleased(int64_t relay, const char* reason) {
  return [=](C& c) { c.markRelayReleased(relay, QString::fromUtf8(reason)); };
}
inline Op accept(int64_t relay, int64_t seq) {
  return [=](C& c) { c.noteInboundReplayAccepted(Key{relay, seq}, kChannel); };
}
inline Op processing(int64_t relay, int64_t seq) {
  return [=](C& c) { c.noteInboundReplayProcessing(Key{relay, seq}, kChannel); };
}
inline Op commit(int64_t relay, int64_t seq) {
  return [=](C& c) { c.noteInboundReplayCommitted(Key{relay, seq}, kChannel); };
}
inline Op fail(int64_t relay, int64_t seq, InboundReplayFailureKind kind) {
  return [=](C& c) { c.noteInboundReplayFailed(Key{relay, seq}, kChannel, kind); };
}
inline Op parked(int64_t relay, int64_t seq) {
  return [=](C& c) { c.noteInboundReplayParked(Key{relay, seq}, kChannel); };
}
inline Op retry(int64_t relay, int64_t seq, const char* reason) {
  return [=](C& c) {
    c.noteInboundReplayRetryScheduled(Key{relay, seq}, kChannel, QString::fromUtf8(reason));
  };
}
inline Op releaseThrough(int64_t relay, int64_t seq) {
  return [=](C& c) { c.releaseInboundReplayItemsThrough(relay, seq); };
}
inline Op reset() {
  return [](C& c) { c.resetRelaySyncState(); };
}
inline Op settle(bool hasMoreWork) {
  return [=](C& c) { c.settleRun(hasMoreWork); };
}
inline Op workQueued() {
  return [](C& c) { c.noteInboundWorkQueued(); };
}
inline Op inboundQueued() {
  return [](C& c) { c.noteInboundQueued(); };
}
inline Op queueRelease(int64_t relay, bool requiresAck, const char* reason = "test") {
  return
      [=](C& c) { c.queueRelayForOutboundRelease(relay, QString::fromUtf8(reason), requiresAck); };
}
// Takes the ready requests and starts their stage, as one pass of the loop does.
inline Op beginStage() {
  return
      [](C& c) { c.beginDeferredOutboundReleaseStage(c.consumeRelaysReadyForOutboundRelease()); };
}
inline Op loaded(int64_t relay, int64_t count) {
  return [=](C& c) { c.noteDeferredOutboundReleaseItemsLoaded(relay, count); };
}
inline Op result(int64_t relay, DeferredOutboundReleaseResultSignal signal) {
  return [=](C& c) { c.noteDeferredOutboundReleaseResult(relay, signal, QStringLiteral("done")); };
}
inline Op completeStage() {
  return [](C& c) { c.completeDeferredOutboundReleaseStage(); };
}
// A whole replayed message stored: accepted, processing, committed.
inline Op stored(int64_t relay, int64_t seq) {
  return [=](C& c) {
    accept(relay, seq)(c);
    processing(relay, seq)(c);
    commit(relay, seq)(c);
  };
}

// A coordinator whose log lines are collected.
struct Logged {
  std::vector<std::string> lines;
  C coordinator{[this](const QString& line) { lines.push_back(line.toStdString()); }};

  void run(const std::vector<Op>& ops) {
    for (const auto& op : ops) op(coordinator);
  }
  // Runs `op` and returns only the lines it wrote.
  std::vector<std::string> linesOf(const Op& op) {
    lines.clear();
    op(coordinator);
    return lines;
  }
};

// One table row: a fresh coordinator brought into a state by `given`, then `when` must write
// exactly `lines`; `check` looks at the state it left.
template <typename Check>
void checkRow(const std::vector<Op>& given, const Op& when, const std::vector<std::string>& lines,
              Check&& check) {
  Logged t;
  t.run(given);
  EXPECT_EQ(t.linesOf(when), lines);
  check(t.coordinator);
}

}  // namespace coordinator_ops
