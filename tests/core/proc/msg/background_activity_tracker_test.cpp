// The activity indicator in virtual time: each row is a script of timed calls and the exact
// snapshots the UI receives, with the moment each one is sent.
#include "core/proc/msg/background_activity_tracker.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using ms = std::chrono::milliseconds;
using T = BackgroundActivityTracker;

// One snapshot with the virtual time of its sending. The defaulted comparison covers the time as
// well, so a snapshot sent at the wrong moment fails a row.
struct Sent {
  ms at;
  bool busy;
  bool visible;
  std::string summary;
  std::vector<std::string> details;
  std::string totals;
  bool operator==(const Sent&) const = default;
};

// GoogleTest finds this by its name and prints mismatching snapshots with it instead of raw bytes.
void PrintTo(const Sent& s, std::ostream* os) {
  *os << "@" << s.at.count() << " busy=" << s.busy << " visible=" << s.visible << " summary='"
      << s.summary << "' details=[";
  for (const auto& d : s.details) *os << "'" << d << "' ";
  *os << "] totals='" << s.totals << "'";
}

// Reads the time from the clock that also drives the tracker, so `at` is the exact moment a timer
// or call sent the snapshot.
struct Recorder : BackgroundActivityEmitter {
  VirtualClock& clock;
  std::vector<Sent> sent;
  explicit Recorder(VirtualClock& c) : clock(c) {}
  void sendUIBgActivity(bool busy, bool visible, const QString& summary, const QStringList& details,
                        const QString& totals) override {
    std::vector<std::string> lines;
    for (const auto& d : details) lines.push_back(d.toStdString());
    sent.push_back(
        {clock.steadyNow(), busy, visible, summary.toStdString(), lines, totals.toStdString()});
  }
};

struct Step {
  ms at;
  std::function<void(T&)> call;
};

// The closure keeps the bare pointers, so the arguments must outlive the script; string literals
// do.
std::function<void(T&)> begin(const char* id, const char* detail, const char* label) {
  return [=](T& t) { t.beginActivity(id, detail, label); };
}
std::function<void(T&)> update(const char* id, const char* detail) {
  return [=](T& t) { t.updateActivity(id, detail); };
}
std::function<void(T&)> end(const char* id, std::optional<QString> totals = std::nullopt) {
  return [=](T& t) { t.endActivity(id, totals); };
}

struct Row {
  const char* name;
  std::vector<Step> script;
  std::vector<Sent> sent;
};

const char* kLoop = "Processing background messages";
const std::string kIdle = "No background work";

TEST(BackgroundActivityTracker, SnapshotsInVirtualTime) {
  // The updates fall at 1100, 1110 and so on to 1190 ms, after the first snapshot at 1000 ms and
  // inside one throttle interval.
  std::vector<Step> tenUpdates = {{0ms, begin("loop", "start", "Loop")}};
  for (int i = 0; i < 10; ++i) {
    const std::string detail = "n=" + std::to_string(i);
    // Captures the string by value. The update() helper would keep a pointer into `detail`, which
    // dies at the end of each turn of the loop.
    tenUpdates.push_back({ms(1100 + 10 * i), [detail](T& t) {
                            t.updateActivity("loop", QString::fromStdString(detail));
                          }});
  }
  // The expected times follow from three delays. The first snapshot comes 1000 ms after the first
  // begin. Later changes go out together 300 ms after the first unsent one: ends at 1200 and 1300
  // give one snapshot at 1500. Hiding comes 2000 ms after the last job's end, not after the
  // snapshot that reports it: an end at 1500 is sent at 1800 and hidden at 3500. Until then the
  // last job's summary and details stay. Ending an unknown id sends nothing.
  const std::vector<Row> rows = {
      {"a job within the threshold sends nothing",
       {{0ms, begin("loop", "a", kLoop)}, {200ms, update("loop", "b")}, {500ms, end("loop", "x")}},
       {}},
      {"a 1.5 s job: shown at 1 s, kept after its end, hidden after the linger",
       {{0ms, begin("proc_msg_loop", "Inbound 1, outbound 0, retry 0", kLoop)},
        {1200ms, end("unknown")},
        {1500ms, end("proc_msg_loop", QStringLiteral("3 messages"))}},
       {{1000ms,
         true,
         true,
         kLoop,
         {"Processing background messages: Inbound 1, outbound 0, retry 0"},
         ""},
        {1800ms,
         false,
         true,
         kLoop,
         {"Processing background messages: Inbound 1, outbound 0, retry 0"},
         "3 messages"},
        {3500ms, false, false, kIdle, {}, ""}}},
      {"two jobs: counted summary, oldest first, blank detail shows the label",
       {{0ms, begin("a", "one", "A")},
        {100ms, begin("b", "  \t", "B")},
        {1200ms, end("b")},
        {1300ms, end("a")}},
       {{1000ms, true, true, "2 background tasks active", {"A: one", "B"}, ""},
        {1500ms, false, true, "A", {"A: one"}, ""},
        {3300ms, false, false, kIdle, {}, ""}}},
      {"a job begun again keeps its first start and place",
       {{0ms, begin("a", "", "A")},
        {100ms, begin("b", "", "B")},
        {200ms, begin("a", "again", "A")}},
       {{1000ms, true, true, "2 background tasks active", {"A: again", "B"}, ""}}},
      {"ten updates within the throttle interval: one snapshot with the last detail",
       tenUpdates,
       {{1000ms, true, true, "Loop", {"Loop: start"}, ""},
        {1400ms, true, true, "Loop", {"Loop: n=9"}, ""}}},
      {"an update of an unknown id begins a job",
       {{0ms, update("x", "d")}},
       {{1000ms, true, true, "Background activity", {"Background activity: d"}, ""}}},
      {"a job begun during the linger cancels it and carries the earlier totals",
       {{0ms, begin("a", "", "A")},
        {1500ms, end("a", QStringLiteral("3 done"))},
        {2000ms, begin("b", "", "B")},
        {4000ms, end("b")}},
       {{1000ms, true, true, "A", {"A"}, ""},
        {1800ms, false, true, "A", {"A"}, "3 done"},
        {2300ms, true, true, "B", {"B"}, "3 done"},
        {4300ms, false, true, "B", {"B"}, ""},
        {6000ms, false, false, kIdle, {}, ""}}},
      {"a change that returns to what was sent sends nothing",
       {{0ms, begin("a", "x", "A")}, {1100ms, update("a", "y")}, {1200ms, update("a", "x")}},
       {{1000ms, true, true, "A", {"A: x"}, ""}}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // The tracker is declared last and so destroyed first, while the recorder and clock it was
    // given still exist.
    VirtualClock clock;
    Recorder recorder(clock);
    T tracker(recorder, clock);
    for (const auto& step : row.script) {
      // Step times are absolute and must not decrease; the clock moves by the difference, so from
      // 1200 to 1500 by 300 ms. Timers due by then fire before the call.
      clock.advance(step.at - clock.steadyNow());
      step.call(tracker);
    }
    // Long enough for the threshold, throttle and linger to run out, so a surplus snapshot shows
    // up as a mismatch.
    clock.advance(10s);
    EXPECT_EQ(recorder.sent, row.sent);
  }
}

TEST(BackgroundActivityTracker, IdleOnlyOnceNoTimerIsArmed) {
  VirtualClock clock;
  Recorder recorder(clock);
  T tracker(recorder, clock);
  EXPECT_TRUE(tracker.isIdle());
  tracker.beginActivity("a", "", "A");
  // Ended before the threshold, so this job adds nothing to the count at the end.
  tracker.endActivity("a");
  EXPECT_FALSE(tracker.isIdle());  // the threshold timer is still armed
  clock.advance(1s);
  EXPECT_TRUE(tracker.isIdle());
  // Begun at 1 s, so it is shown at 2 s and ended at that same moment.
  tracker.beginActivity("a", "", "A");
  clock.advance(1s);
  tracker.endActivity("a");
  EXPECT_FALSE(tracker.isIdle());  // shown and lingering
  clock.advance(2s);
  EXPECT_TRUE(tracker.isIdle());
  // All three come from the second job: shown at 2 s, ended at 2.3 s, hidden at 4 s.
  EXPECT_EQ(recorder.sent.size(), 3u);
}

}  // namespace
