/*
 * Retries lost relays in two stages that share the queues and marks of one object. reConnect()
 * puts a relay in pendingRelays_; connectOnce() takes that list, tries its relays one after
 * another and moves failures to failedRelays_. procConnectLoopBG() admits those to retryRelays_
 * and calls connect() for the ones that are due, pass after pass, until both lists are empty.
 * Cancels and deliberate disconnects can arrive while an attempt is awaited, so its result is
 * checked against them before it is used. After such an await the guard is checked before members
 * are touched again.
 */
#include "core/proc/conn/proc_bg_conn.h"

#include <algorithm>
#include <random>
#include <utility>

#include "core/async/detached.h"
#include "core/data/records/relay_data.h"
#include "core/proc/seams/proc_conn_state_abstract.h"
#include "core/relay/relay_state.h"
#include "core/utilz/qlog.h"

namespace {

// The remainder of a division, never negative.
int mod(int value, int divisor) {
  // In C++ the remainder takes the sign of the dividend: -3 % 5 is -3, which becomes 2 here.
  const int r = value % divisor;
  return r < 0 ? r + divisor : r;
}

// A relay report that nobody waits for; the relay stays alive until it ends.
void reportDetached(QCoro::Task<void> report, std::shared_ptr<RelayState> relay) {
  startDetached(
      std::move(report),
      [](const std::string& error) { Qlog::log().error("[PBC] relay report error: " + error); },
      std::move(relay));
}

}  // namespace

std::optional<ProcBgConn::Tier> ProcBgConn::tierOf(int c) {
  if (c < 0) return std::nullopt;
  if (c <= 5) return Tier::tenSeconds;
  if (c <= 65) return Tier::oneMinute;
  if (c <= 113) return Tier::fiveMinutes;
  return Tier::oneHour;
}

std::optional<ProcBgConn::Tier> ProcBgConn::dueTier(int c, int j, int p) {
  const auto tier = tierOf(c);
  if (!tier) return std::nullopt;
  // Jitter shifts the pass on which a relay is due. With 10 failed attempts and jitter 3, passes
  // 2, 7 and 12 qualify, since 3 + 2, 3 + 7 and 3 + 12 divide by 5; with jitter 0 it would be
  // passes 0, 5 and 10.
  switch (*tier) {
    case Tier::tenSeconds:
      return tier;
    case Tier::oneMinute:
      return mod(j + p, 5) == 0 ? tier : std::nullopt;
    case Tier::fiveMinutes:
      return mod(j + p, 25) == 0 ? tier : std::nullopt;
    case Tier::oneHour:
      return mod(j + p, 300) == 0 ? tier : std::nullopt;
  }
  return std::nullopt;
}

ProcBgConn::ProcBgConn(ProcConnStateAbstract& connState, RelayLookup relays, Clock& clock,
                       Random random, Reconnect reconnect, Uncaught uncaught)
    : procConnState_(connState),
      relays_(std::move(relays)),
      clock_(clock),
      random_(std::move(random)),
      reconnect_(std::move(reconnect)),
      uncaught_(std::move(uncaught)) {
  if (!random_) {
    // Jitter only spreads retries; it protects nothing, so a plain generator will do.
    auto engine = std::make_shared<std::mt19937>(std::random_device{}());
    // The engine is held by shared pointer, so copies of this function continue one sequence. The
    // bound must be at least 1, or the range is empty.
    random_ = [engine](int bound) {
      return std::uniform_int_distribution<int>(0, bound - 1)(*engine);
    };
  }
  if (!reconnect_) reconnect_ = [](RelayState& relay) { return relay.reconnect(); };
  if (!uncaught_) {
    uncaught_ = [](const std::string& error) {
      Qlog::log().error("[PBC] reconnect loop error: " + error);
    };
  }
}

ProcBgConn::~ProcBgConn() { scope_.close(); }

std::optional<int> ProcBgConn::jitterOf(const RelayState& relay) const {
  auto it = jitterByRelay_.find(&relay);
  if (it == jitterByRelay_.end()) return std::nullopt;
  return it->second;
}

bool ProcBgConn::isQueued(const RelayState& relay) const {
  auto holds = [&](const std::vector<std::shared_ptr<RelayState>>& list) {
    return std::any_of(list.begin(), list.end(),
                       [&](const std::shared_ptr<RelayState>& r) { return r.get() == &relay; });
  };
  return holds(pendingRelays_) || holds(retryRelays_) || holds(failedRelays_);
}

void ProcBgConn::reConnect(RelayState& relay) {
  if (procConnState_.isShuttingDown()) return;
  if (relay.status == RelayConnectionStatus::connected ||
      relay.status == RelayConnectionStatus::connecting)
    return;
  // Refreshed even for a relay already queued: the new request overrides a disconnect made before
  // it, which disconnectedSinceQueued() would otherwise take as a reason to drop the relay.
  queuedAtDisconnects_[&relay] = relay.disconnectCount();
  if (isQueued(relay)) {
    // Still listed by a pass that connected it: that pass must not drop it when it ends.
    askedAgain_.insert(&relay);
    return;
  }
  // A new request withdraws an older cancel mark, or takeCancelled() would drop the attempt asked
  // for here.
  cancelled_.erase(&relay);
  auto live = relays_ ? relays_(relay.dbid()) : nullptr;
  if (live.get() != &relay) {
    Qlog::log().warning("[PBC] reConnect() relay not held by the connection state: " +
                        std::to_string(relay.dbid()));
    return;
  }
  pendingRelays_.push_back(std::move(live));
  // If a pass is already running, this call returns at once and the relay waits in pendingRelays_
  // until that pass ends and starts another.
  startGuarded(connectOnce());
}

void ProcBgConn::cancelReConnect(RelayState& relay) {
  auto same = [&](const std::shared_ptr<RelayState>& r) { return r.get() == &relay; };
  std::erase_if(pendingRelays_, same);
  std::erase_if(failedRelays_, same);
  std::erase_if(retryRelays_, same);
  jitterByRelay_.erase(&relay);
  askedAgain_.erase(&relay);
  queuedAtDisconnects_.erase(&relay);
  const bool taken = std::any_of(onceTaken_.begin(), onceTaken_.end(), same);
  // Removal from the lists cannot reach an attempt that is already taken, so a mark is left for
  // takeCancelled(). Other relays get none, as no run would consume it.
  if (taken || loopAttempt_ == &relay) cancelled_.insert(&relay);
}

// Called without a result before an attempt, and with one after it. Only a connected result leaves
// a link to close, and that close runs detached so the pass need not wait.
bool ProcBgConn::takeCancelled(const std::shared_ptr<RelayState>& relay,
                               std::optional<RelayConnectResult> result) {
  if (!cancelled_.erase(relay.get())) return false;
  Qlog::log().info("[PBC] connect attempt cancelled: " + relay->name());
  if (result == RelayConnectResult::connected) {
    startDetached(
        relay->disconnect(),
        [](const std::string& error) {
          Qlog::log().error("[PBC] cancelled relay close: " + error);
        },
        relay);
  }
  return true;
}

void ProcBgConn::cancellAll() {
  // A running immediate pass holds its own list: the relays it has still to attempt are
  // dropped as well, or a sleep that closed every relay would see the pass connect them again
  // one by one. The attempt running now reports nothing (a connection it made is closed).
  for (const auto& relay : onceTaken_) cancelled_.insert(relay.get());
  if (loopAttempt_) cancelled_.insert(loopAttempt_);
  pendingRelays_.clear();
  retryRelays_.clear();
  failedRelays_.clear();
  jitterByRelay_.clear();
  askedAgain_.clear();
  queuedAtDisconnects_.clear();
}

bool ProcBgConn::disconnectedSinceQueued(const RelayState& relay) {
  // A relay without an entry counts as not disconnected. If it was queued at count 2 and the count
  // is now 3, the entry is removed and the relay is dropped.
  auto it = queuedAtDisconnects_.find(&relay);
  if (it == queuedAtDisconnects_.end() || it->second == relay.disconnectCount()) return false;
  queuedAtDisconnects_.erase(it);
  Qlog::log().info("[PBC] reconnect of " + relay.name() +
                   " dropped: disconnected on purpose since it was queued");
  return true;
}

void ProcBgConn::startGuarded(QCoro::Task<void> task) {
  // The handler is copied: the owner may be gone when the task fails.
  startDetached(std::move(task), uncaught_);
}

void ProcBgConn::dropGoneRelays() {
  if (!relays_) return;
  auto gone = [this](const std::shared_ptr<RelayState>& relay) {
    // Compares the objects, not just the dbid, so a relay replaced by a new one under the same
    // dbid counts as gone too.
    if (relays_(relay->dbid()).get() == relay.get()) return false;
    jitterByRelay_.erase(relay.get());
    queuedAtDisconnects_.erase(relay.get());
    return true;
  };
  retryRelays_.erase(std::remove_if(retryRelays_.begin(), retryRelays_.end(), gone),
                     retryRelays_.end());
}

QCoro::Task<void> ProcBgConn::connectOnce() {
  if (connectOnceRunning) co_return;
  auto guard = scope_.enter();
  connectOnceRunning = true;
  try {
    onceTaken_ = std::exchange(pendingRelays_, {});
    // This copy keeps the relays alive across the awaits, while onceTaken_ lets the cancel methods
    // see what the pass holds.
    const auto taken = onceTaken_;
    for (auto& relay : taken) {
      if (procConnState_.isShuttingDown()) break;
      if (takeCancelled(relay)) continue;
      if (disconnectedSinceQueued(*relay)) continue;
      const uint64_t disconnects = relay->disconnectCount();
      const RelayConnectResult result = co_await reconnect_(*relay);
      guard.check();
      if (procConnState_.isShuttingDown()) break;
      if (takeCancelled(relay, result)) continue;
      // Disconnected on purpose meanwhile (a sleep, a removal): whoever did wants it down.
      if (relay->overtaken(disconnects, "reconnect loop")) continue;
      // A connect error goes to the loop just like a plain disconnect; it is not reported here but
      // by connect(), if the loop's own attempt ends in an error again.
      if (result == RelayConnectResult::connected) {
        queuedAtDisconnects_.erase(relay.get());
        reportDetached(procConnState_.procRelayOnline(*relay), relay);
      } else {
        failedRelays_.push_back(relay);
      }
    }
  } catch (...) {
    // Once the scope is closed the object may be gone, so its members are left alone.
    if (!guard.closed()) {
      connectOnceRunning = false;
      for (const auto& relay : std::exchange(onceTaken_, {})) cancelled_.erase(relay.get());
    }
    throw;
  }
  for (const auto& relay : std::exchange(onceTaken_, {})) cancelled_.erase(relay.get());
  startGuarded(procConnectLoopBG());
  connectOnceRunning = false;
  // Picks up relays queued while the flag was set, since their own connectOnce() calls returned
  // without doing anything.
  if (!pendingRelays_.empty()) startGuarded(connectOnce());
}

QCoro::Task<void> ProcBgConn::procConnectLoopBG() {
  if (loopRunning) co_return;
  auto guard = scope_.enter();
  loopRunning = true;
  try {
    while (!procConnState_.isShuttingDown() && (!retryRelays_.empty() || !failedRelays_.empty())) {
      // Admission: a fresh jitter for every newcomer.
      for (const auto& relay : failedRelays_) jitterByRelay_[relay.get()] = random_(kJitterSpread);
      retryRelays_.insert(retryRelays_.end(), failedRelays_.begin(), failedRelays_.end());
      failedRelays_.clear();
      dropGoneRelays();

      // Attempts, by position: the list may shrink (cancellAll) while an attempt waits.
      std::vector<const RelayState*> finished;
      for (size_t i = 0; i < retryRelays_.size() && !procConnState_.isShuttingDown(); ++i) {
        // Holding a share of its own keeps the relay alive if a cancel removes it from the list
        // during the attempt.
        std::shared_ptr<RelayState> relay = retryRelays_[i];
        const int j = jitterOf(*relay).value_or(0);
        if (dueTier(relay->connectAttempts, j, relay->reconnectPasses)) {
          const bool done = co_await connect(relay);
          guard.check();
          if (done) finished.push_back(relay.get());
        }
        // Counts passes, not attempts: it also rises when the relay was not due, which is what
        // brings the next due pass closer.
        relay->reconnectPasses += 1;
      }

      for (const RelayState* done : finished) {
        // Connected in this pass and lost again before it ended: it stays for the next one.
        if (askedAgain_.erase(done)) continue;
        auto it =
            std::find_if(retryRelays_.begin(), retryRelays_.end(),
                         [&](const std::shared_ptr<RelayState>& r) { return r.get() == done; });
        if (it != retryRelays_.end()) retryRelays_.erase(it);
        jitterByRelay_.erase(done);
        queuedAtDisconnects_.erase(done);
      }

      const int r = random_(kPauseSpread);
      // The pause is 7 to 10 seconds, as r is 0 to 3. Relays that fail meanwhile are admitted when
      // the next pass starts, because loopRunning still holds off a second loop.
      co_await scope_.sleep(clock_, std::chrono::seconds(baseDelaySeconds + r));
      guard.check();
    }
  } catch (...) {
    if (!guard.closed()) loopRunning = false;
    throw;
  }
  loopRunning = false;
}

QCoro::Task<bool> ProcBgConn::connect(std::shared_ptr<RelayState> relay) {
  if (procConnState_.isShuttingDown()) co_return true;
  if (disconnectedSinceQueued(*relay)) co_return true;
  auto guard = scope_.enter();
  printConnectAttempt(*relay);
  loopAttempt_ = relay.get();
  // This attempt answers earlier requests; only one that arrives after this point may keep the
  // relay listed once the pass ends.
  askedAgain_.erase(relay.get());
  // Taken before the await so that overtaken() can tell whether a disconnect came in during the
  // attempt.
  const uint64_t disconnects = relay->disconnectCount();
  const RelayConnectResult result = co_await reconnect_(*relay);
  guard.check();
  loopAttempt_ = nullptr;
  // An attempt that ends after the shutdown began reports nothing.
  if (procConnState_.isShuttingDown()) co_return true;
  if (takeCancelled(relay, result)) co_return true;
  if (relay->overtaken(disconnects, "reconnect loop")) co_return true;
  switch (result) {
    case RelayConnectResult::connected:
      reportDetached(procConnState_.procRelayOnline(*relay), relay);
      co_return true;
    case RelayConnectResult::error:
      // Awaited, unlike the online report, so the pass goes on only after the error has been
      // handled. No member is used after it here, and the loop checks its guard next.
      co_await procConnState_.procRelayError(*relay);
      co_return true;
    case RelayConnectResult::disconnected:
      break;
  }
  // Only this outcome keeps the relay in the loop for later passes.
  co_return false;
}

void ProcBgConn::printConnectAttempt(const RelayState& relay) const {
  const int c = relay.connectAttempts;
  const auto tier = tierOf(c);
  if (!tier) return;
  // A relay with no stored jitter is shown with 0, the same fallback that the loop uses to decide
  // whether it is due.
  const std::string j = std::to_string(jitterOf(relay).value_or(0));
  const std::string head = "  retrying connection for  [[" + relay.name() + "]]  " +
                           relay.relayData->host + ":" + std::to_string(relay.relayData->port) +
                           "  " + std::to_string(c);
  switch (*tier) {
    case Tier::tenSeconds:
      Qlog::log().info("[PBC] [10sec]" + head + "  every 10 seconds");
      break;
    case Tier::oneMinute:
      Qlog::log().info("[PBC] [1min]" + head + "  every minute (jitter=" + j + ")");
      break;
    case Tier::fiveMinutes:
      Qlog::log().info("[PBC] [5min]" + head + "  every 5 minutes (jitter=" + j + ")");
      break;
    case Tier::oneHour:
      Qlog::log().info("[PBC] [1hr]" + head + "  every hour (jitter=" + j + ")");
      break;
  }
}
