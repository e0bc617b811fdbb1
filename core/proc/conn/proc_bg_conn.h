// The reconnect loop of the background worker. A relay that dropped gets one immediate attempt;
// if that fails it joins a back-off loop whose passes run every 7 to 10 s and which attempts
// each relay by tier: how many attempts have failed since the relay last connected (up to 5:
// every pass; up to 65: every 5th; up to 113: every 25th; beyond: every 300th pass), shifted by
// a per-relay jitter so relays that dropped together do not retry together.
//
// A connect error (credentials refused, nothing to register) is reported once to the
// connection state and takes the relay out of the loop; a plain disconnected result keeps it.
// Relays that the connection state no longer holds leave the loop at the next pass; a relay
// disconnected, switched off or removed on purpose leaves it at once (`cancelReConnect`), and
// an attempt that a disconnect overtook (a sleep closing every relay) is neither reported nor
// retried. A relay that was disconnected on purpose after it was queued (a sleep's close that
// found it already down) leaves the loop before its attempt: whoever disconnected it wants it
// down until it is asked for again.
//
// Runs on the background worker's event loop; nothing locks. The clock and the random source
// are injectable so the tiers run in virtual time.
#pragma once

#include <QCoro/QCoroTask>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/async/clock.h"
#include "core/async/task_scope.h"
#include "core/bloc/relay_connection_status.h"
#include "core/proc/seams/proc_conn_abstract.h"

class ProcConnStateAbstract;
class RelayState;

class ProcBgConn : public ProcConnAbstract {
 public:
  static constexpr int baseDelaySeconds = 7;
  // The pause after a pass is baseDelaySeconds plus a draw from 0..kPauseSpread-1 seconds.
  static constexpr int kPauseSpread = 4;
  // Jitters are drawn from 0..kJitterSpread-1.
  static constexpr int kJitterSpread = 5;

  // A uniform draw from 0..bound-1.
  using Random = std::function<int(int bound)>;
  // One connect attempt of a relay (the relay's own `reconnect` unless a test replaces it).
  using Reconnect = std::function<QCoro::Task<RelayConnectResult>(RelayState& relay)>;
  // The live relay of a dbid, or null once the connection state no longer holds it.
  using RelayLookup = std::function<std::shared_ptr<RelayState>(int64_t relayDbid)>;
  // What a pass or an immediate attempt threw (the worker's handler of uncaught errors).
  using Uncaught = std::function<void(const std::string& error)>;

  // The retry tier of a relay in the loop.
  enum class Tier { tenSeconds, oneMinute, fiveMinutes, oneHour };
  // The tier whose rule lets a relay with `connectAttempts` failed attempts, jitter `jitter`
  // and `retryPass` passes in the loop be attempted now; none when no rule does.
  static std::optional<Tier> dueTier(int connectAttempts, int jitter, int retryPass);
  // The tier that `connectAttempts` falls in, whatever the pass (none below 0).
  static std::optional<Tier> tierOf(int connectAttempts);

  // `connState` and `clock` outlive this object. A default random source is seeded once here.
  ProcBgConn(ProcConnStateAbstract& connState, RelayLookup relays, Clock& clock = Clock::system(),
             Random random = {}, Reconnect reconnect = {}, Uncaught uncaught = {});
  ~ProcBgConn() override;
  ProcBgConn(const ProcBgConn&) = delete;
  ProcBgConn& operator=(const ProcBgConn&) = delete;

  // Queues the relay for an immediate attempt unless it is connected, connecting or already
  // queued; returns at once.
  void reConnect(RelayState& relay) override;
  void cancelReConnect(RelayState& relay) override;
  // Empties every queue and forgets every jitter, and cancels the attempts that running passes
  // have taken but not ended; the passes end on their own.
  void cancellAll();

  // ---- steps (started by reConnect; public for tests) ----
  QCoro::Task<void> connectOnce();
  QCoro::Task<void> procConnectLoopBG();
  // One loop attempt: true when the relay leaves the loop (connected, or a connect error).
  QCoro::Task<bool> connect(std::shared_ptr<RelayState> relay);
  void printConnectAttempt(const RelayState& relay) const;

  bool connectOnceRunning = false;
  bool loopRunning = false;
  const std::vector<std::shared_ptr<RelayState>>& retryRelays() const { return retryRelays_; }
  const std::vector<std::shared_ptr<RelayState>>& failedRelays() const { return failedRelays_; }
  const std::vector<std::shared_ptr<RelayState>>& pendingRelays() const { return pendingRelays_; }
  std::optional<int> jitterOf(const RelayState& relay) const;

 private:
  bool isQueued(const RelayState& relay) const;
  // Runs a step without waiting; what it throws goes to `uncaught_`.
  void startGuarded(QCoro::Task<void> task);
  // Drops relays the connection state no longer holds (deleted while they waited).
  void dropGoneRelays();
  // Whether the relay was disconnected on purpose since it was last queued; logs and forgets
  // it when it was.
  bool disconnectedSinceQueued(const RelayState& relay);
  // Whether the relay's attempt (just ended, or still to come in this run) was cancelled;
  // clears the mark. A cancelled attempt that connected anyway is closed again.
  bool takeCancelled(const std::shared_ptr<RelayState>& relay,
                     std::optional<RelayConnectResult> result = std::nullopt);

  ProcConnStateAbstract& procConnState_;
  RelayLookup relays_;
  Clock& clock_;
  Random random_;
  Reconnect reconnect_;
  Uncaught uncaught_;
  std::vector<std::shared_ptr<RelayState>> retryRelays_;
  std::vector<std::shared_ptr<RelayState>> failedRelays_;
  std::vector<std::shared_ptr<RelayState>> pendingRelays_;
  std::map<const RelayState*, int> jitterByRelay_;
  // Relays taken by the running immediate attempts, and the one the loop attempts now.
  std::vector<std::shared_ptr<RelayState>> onceTaken_;
  const RelayState* loopAttempt_ = nullptr;
  // Relays cancelled while they were taken or attempted.
  std::set<const RelayState*> cancelled_;
  // Relays asked for again while the loop still listed them (after their attempt).
  std::set<const RelayState*> askedAgain_;
  // Each queued relay's disconnect count when it was last queued.
  std::map<const RelayState*, uint64_t> queuedAtDisconnects_;
  TaskScope scope_{"ProcBgConn"};
};
