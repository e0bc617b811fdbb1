/*
 * Drives one relay connection from registration to stream and back down again. `connect` lets
 * later callers join a running attempt, `reconnect` runs one attempt at a time, and `runConnect`
 * checks, registers, fills the id maps and only then opens the stream whose callbacks feed the
 * engine. The counter `disconnects_` ties it together: an attempt remembers the count it started
 * with, and a different count after a wait means a disconnect overtook it. The sends and live
 * channel changes translate local dbids through the maps a registration filled, so they depend on
 * a connect having succeeded first.
 */
#include "core/relay/relay_state.h"

#include <algorithm>
#include <limits>

#include "core/data/records/channel_data.h"
#include "core/data/records/relay_data.h"
#include "core/proc/seams/proc_conn_state_abstract.h"
#include "core/proc/seams/proc_msg_abstract.h"
#include "core/relay/grpc_status_error.h"
#include "core/relay/relay_channel_name.h"
#include "core/utilz/qlog.h"
#include "core/utilz/secret_fingerprint.h"

namespace {

// "[1, 2, 3]": the keys of a map keyed by number.
template <typename Map>
std::string keyList(const Map& map) {
  std::string out;
  for (const auto& entry : map) {
    if (!out.empty()) out += ", ";
    out += std::to_string(entry.first);
  }
  return "[" + out + "]";
}

}  // namespace

// `relayData` must not be null: the reserved check below reads through it at once, as do `dbid`
// and `name` later.
RelayState::RelayState(std::shared_ptr<RelayData> relay, Clock& clock,
                       std::chrono::milliseconds knockPeriod)
    : relayData(std::move(relay)), clock_(clock) {
  if (isReservedOrchRelay()) {
    status = RelayConnectionStatus::reserved;
    relayError = "reserved";
  }
  // The client receives `*this`, so it is built only after the record and the status are in place.
  rpc = std::make_unique<GrpcService>(*this, clock_, knockPeriod);
}

RelayState::~RelayState() = default;

int64_t RelayState::dbid() const { return relayData->dbid; }
const std::string& RelayState::name() const { return relayData->name; }
std::string RelayState::endpoint() const { return rpc->relayEndpoint(); }

bool RelayState::isReservedOrchRelay() const {
  // An `actualState` without a value compares unequal to the string, so an orchestrator relay
  // whose state is unknown does not count as reserved.
  return relayData->orch && relayData->orch->actualState == std::optional<std::string>("reserved");
}

std::string RelayState::toString() const {
  return "RelayState{ relayUserID: " + std::to_string(relayUserID) + ", " + std::to_string(dbid()) +
         ", " + name() + ", " + relayData->toStringAll() +
         ", channels: " + std::to_string(channelStatesByUuid_.size()) + "}";
}

std::vector<std::shared_ptr<ChannelState>> RelayState::channelStates() const {
  // Returns a copy of the list, so a caller can add or remove channels here while it iterates over
  // its own.
  return channelStatesByUuid_;
}

std::shared_ptr<ChannelState> RelayState::channelStateByUuid(const std::string& uuid) const {
  for (const auto& state : channelStatesByUuid_) {
    if (state->channelData && state->channelData->uuid == uuid) return state;
  }
  return nullptr;
}

std::shared_ptr<ChannelState> RelayState::channelStateByDbid(int64_t dbid) const {
  auto it = channelStatesByDbid_.find(dbid);
  return it == channelStatesByDbid_.end() ? nullptr : it->second;
}

// Keeps the two indexes in step: the vector holds the insertion order, the map serves the lookup
// by dbid for each inbound message. A null channel, or one without data, is ignored.
void RelayState::addChannelState(std::shared_ptr<ChannelState> channel) {
  if (!channel || !channel->channelData) return;
  const std::string& uuid = channel->channelData->uuid;
  auto same = std::find_if(channelStatesByUuid_.begin(), channelStatesByUuid_.end(),
                           [&](const auto& s) { return s->channelData->uuid == uuid; });
  // A channel with a known uuid replaces the old state in its place, so the order that
  // `connectChecks` later copies into `channelUuids` does not change.
  if (same != channelStatesByUuid_.end()) {
    *same = channel;
  } else {
    channelStatesByUuid_.push_back(channel);
  }
  channelStatesByDbid_[channel->channelData->dbid] = std::move(channel);
}

void RelayState::removeChannelState(const std::string& uuid) {
  auto it = std::find_if(channelStatesByUuid_.begin(), channelStatesByUuid_.end(),
                         [&](const auto& s) { return s->channelData->uuid == uuid; });
  if (it == channelStatesByUuid_.end()) return;
  // The dbid is read through `it`, so the map entry has to go before the vector erase invalidates
  // the iterator. The id maps of the registration are left alone; `removeChannelRoutingMappings`
  // clears those.
  channelStatesByDbid_.erase((*it)->channelData->dbid);
  channelStatesByUuid_.erase(it);
}

std::string RelayState::authChannelUuid() const {
  // The first channel of the list, which `connectChecks` rebuilds for each attempt on an active
  // relay; an empty string when there is none.
  return channelUuids.empty() ? std::string() : channelUuids.front();
}

std::string RelayState::lastError() const {
  // Tested first, so an error text left in the client from an earlier failure does not show on a
  // working connection.
  if (status == RelayConnectionStatus::connected) return {};
  if (!relayError.empty()) return relayError;
  return rpc->lastError();
}

QCoro::Task<RelayConnectResult> RelayState::connect(ProcMsgAbstract* engine,
                                                    ProcConnStateAbstract* connectionState) {
  // Stored before the join below, so a caller that only joins still replaces the seams, and the
  // running attempt uses the new ones from then on.
  procMsg = engine;
  connState = connectionState;
  if (auto running = connectFuture_) {
    // `running` holds a share of the flight, so the result can be read after the wait even when a
    // disconnect has dropped `connectFuture_` meanwhile. `land` stores the result before it
    // resumes anyone.
    co_await FlightAwaiter{running.get()};
    co_return *running->result;
  }
  auto flight = std::make_shared<ConnectFlight>();
  connectFuture_ = flight;
  RelayConnectResult result = co_await reconnect();
  // A disconnect or `abandon` may have let this flight go, and a newer `connect` may have put its
  // own there. Clearing without the comparison would take that newer flight away from its joiners.
  if (connectFuture_ == flight) connectFuture_.reset();
  land(*flight, result);
  co_return result;
}

void RelayState::land(ConnectFlight& flight, RelayConnectResult result) {
  // The result goes in before the waiters wake, because each reads it as soon as it runs.
  // `FlightAwaiter` also finds it there and does not suspend on a flight that has ended.
  flight.result = result;
  // The waiters run right here, one after the other, inside this call. The list is moved out
  // first, so the loop does not depend on what the resumed coroutines do to the flight.
  for (auto h : std::exchange(flight.waiters, {})) h.resume();
}

QCoro::Task<RelayConnectResult> RelayState::reconnect() {
  // Taken before the wait below, so that a disconnect during the wait also counts against this
  // attempt; `runConnect` compares it before it registers.
  const uint64_t disconnectsBefore = disconnects_;
  // A registration answered after its attempt was overtaken is closed by that attempt; one
  // started meanwhile would be refused by the client ("already registered|connecting").
  while (auto earlier = attempt_) {
    Qlog::log().info("[RLY] connect() " + name() + " waits for an earlier attempt to end");
    // Shows the user that a connect is pending while the earlier one ends. `runConnect` turns it
    // back to disconnected if a disconnect cancels this attempt during the wait.
    if (status == RelayConnectionStatus::disconnected) status = RelayConnectionStatus::connecting;
    // The loop tests `attempt_` again after each wake. With two callers waiting, the first one
    // resumed installs its own attempt and suspends in the registration; the second then finds
    // that attempt and waits once more instead of registering beside it.
    co_await FlightAwaiter{earlier.get()};
  }
  auto mine = std::make_shared<ConnectFlight>();
  attempt_ = mine;
  RelayConnectResult result = RelayConnectResult::disconnected;
  try {
    result = co_await runConnect(disconnectsBefore);
  } catch (const TaskScopeClosed&) {
    throw;  // the relay state is gone with its client
  } catch (const std::exception& e) {
    // Registration reports its own failures; anything else still ends the attempt cleanly.
    relayError = std::string("connect failed: ") + e.what();
    status = RelayConnectionStatus::disconnected;
    Qlog::log().error("[RLY] connect() unexpected failure " + name() + "  " + relayError);
  }
  // Cleared before `land`, since the waiters resume inside it and test `attempt_` immediately;
  // still set, it would send them back to wait on a flight that has already ended.
  attempt_.reset();
  land(*mine, result);
  co_return result;
}

bool RelayState::overtaken(uint64_t disconnectsBefore, const std::string& by) const {
  // A connected relay is not overtaken even when the count moved, because a newer attempt has
  // succeeded since. For example, a count of 3 before and 4 now gives true while the status is
  // disconnected, and false once it is connected.
  if (disconnects_ == disconnectsBefore || status == RelayConnectionStatus::connected) return false;
  Qlog::log().info("[RLY] connect of " + name() + " (" + by +
                   ") overtaken by a disconnect, not reported");
  return true;
}

// Without a connection state, before the first `connect` or after `abandon`, this answers false.
bool RelayState::shuttingDown() const { return connState && connState->isShuttingDown(); }

// The order decides which status wins: shutdown, already connected, reserved, inactive, then no
// channels. A false answer is not always a failure, as the caller derives its result from the
// status left here.
bool RelayState::connectChecks() {
  const std::string prefix = "[RLY] Relay " + name();
  if (shuttingDown()) {
    Qlog::log().info(prefix + " is shutting down, skipping connection");
    status = RelayConnectionStatus::disconnected;
    return false;
  }
  // The status stays connected, so `runConnect` returns `connected` to a caller that asks again,
  // without a second registration.
  if (status == RelayConnectionStatus::connected) {
    Qlog::log().info(prefix + " is already connected");
    return false;
  }
  if (isReservedOrchRelay()) {
    Qlog::log().info(prefix + " is reserved, skipping connection");
    status = RelayConnectionStatus::reserved;
    relayError = "reserved";
    return false;
  }
  if (relayData->isActive) {
    // Rebuilt for each attempt from the channels held now. The order matters beyond this list:
    // `processResponse` pairs the relay's answer with it by position.
    channelUuids.clear();
    for (const auto& state : channelStatesByUuid_) channelUuids.push_back(state->channelData->uuid);
    if (!channelUuids.empty()) return true;
    Qlog::log().info(prefix + " has no channels, cannot connect");
    status = RelayConnectionStatus::fatal_error_no_channels;
    relayError = "no channels assigned to this relay";
    return false;
  }
  Qlog::log().info(prefix + " is not active, skipping connection");
  status = RelayConnectionStatus::not_active;
  relayError = "relay is not active";
  return false;
}

QCoro::Task<RelayConnectResult> RelayState::runConnect(uint64_t disconnectsBefore) {
  Qlog::log().info("[RLY] connect() " + name() + "  " + endpoint() + "  " +
                   std::to_string(channelUuids.size()) + "chs  " +
                   relayConnectionStatusName(status).toStdString());
  // `connectChecks` must not run first here: it could replace the status with another refusal, and
  // passing it would start a registration that the disconnect already called off.
  if (disconnects_ != disconnectsBefore) {
    // Disconnected while it waited for an earlier attempt: there is nothing to register.
    Qlog::log().info("[RLY] connect() " + name() + " dropped: disconnected meanwhile");
    // Only the connecting status set during the wait is undone; a status such as disconnecting
    // belongs to the disconnect that is still running and stays.
    if (status == RelayConnectionStatus::connecting) status = RelayConnectionStatus::disconnected;
    co_return RelayConnectResult::disconnected;
  }
  if (connectChecks()) {
    // Counts the attempts that got past the checks. A success sets it back to zero, and so does a
    // disconnect that has something to close.
    ++connectAttempts;
    status = RelayConnectionStatus::connecting;
    // Read after the answer without the connection state, which may be gone by then.
    const std::shared_ptr<const bool> shutdown = connState ? connState->shutdownFlag() : nullptr;
    GrpcService::RegisterOutcome outcome = co_await rpc->registerClient();
    // The flag is shared, so it still tells of a shutdown after `abandon` has set `connState` to
    // null during the wait.
    const bool erased = shutdown && *shutdown;
    if (erased || disconnects_ != disconnectsBefore) {
      // The data was erased, or the relay disconnected (or removed), while the relay answered:
      // the close found no connection yet, so a registration that succeeded is closed here
      // rather than left connected without a stream.
      Qlog::log().info("[RLY] connect() " + name() +
                       " dropped: " + (erased ? "shutting down" : "disconnected meanwhile"));
      // Without a response there is no registration to undo, and only the fields are reset. With
      // one, the disconnecting status and `disconnectRunning_` are set before the close, so that a
      // stream end reported during it is not taken for a lost connection.
      if (outcome.second) {
        status = RelayConnectionStatus::disconnecting;
        disconnectRunning_ = true;
        co_await rpc->close();
        disconnectRunning_ = false;
      }
      relayUserID = -1;
      status = RelayConnectionStatus::disconnected;
    } else if (!outcome.second) {
      // The client's state decides how final the failure is. `error_register_client` becomes
      // `fatal_error_auth` and is returned as `error`, while `error_timeout` becomes
      // `error_connect` and is returned as `disconnected`.
      status = processGrpcState(rpc->grpcState());
      relayError = rpc->lastError();
      Qlog::log().warning("[RLY] connect() failed " + name() + "  " + endpoint() +
                          "  grpcState=" + grpcStateText(rpc->grpcState()) +
                          "  relayState=" + relayConnectionStatusName(status).toStdString() +
                          "  error=" + rpc->lastError());
    } else {
      // The id maps must be filled before the stream opens, or the first messages would find no
      // channel and be dropped.
      processResponse(*outcome.second);
      highestRelaySeq = 0;
      missingSeqCount = 0;
      connectedAt = clock_.steadyNow();
      // Equal to `disconnects_` at this point, since the branch above took every other case.
      // `streamCloseCallback` uses it to tell a lost connection from a requested one.
      disconnectsAtConnect_ = disconnectsBefore;
      connectAttempts = 0;
      reconnectPasses = 0;
      relayError.clear();
      status = RelayConnectionStatus::connected;
      // Connected before the stream opens: a stream that ends at once (its client was closed
      // meanwhile) reports the loss here, and that report must stand, or the relay would look
      // connected with no stream and the reconnect loop would pass it by for good.
      if (procMsg) procMsg->noteRelayRegistered(dbid());
      // Installed before the stream is created, so that the headers of the new stream find their
      // handler.
      rpc->onHeaders = [this](int64_t totalCount, int64_t lastSeq) {
        if (procMsg) procMsg->noteRelayStreamHeaders(dbid(), totalCount, lastSeq);
      };
      rpc->createMessageStream([this] { streamCloseCallback(); },
                               [this](int64_t count) { totalMsgCallback(count); },
                               [this](const messaging::Message& m) { streamMsgCallback(m); });
    }
  }
  // Read from the status and not from the outcome: if the stream ended while it was being created,
  // the callback has already set the status to disconnected, and the caller hears that.
  co_return convertStatusToConnectResult(status);
}

RelayConnectResult RelayState::convertStatusToConnectResult(RelayConnectionStatus s) {
  switch (s) {
    case RelayConnectionStatus::connected:
      return RelayConnectResult::connected;
    case RelayConnectionStatus::fatal_error_auth:
    case RelayConnectionStatus::fatal_error_no_channels:
      return RelayConnectResult::error;
    // Covers relays that are inactive or reserved as well as timeouts and unknown states. Only a
    // refused registration and a relay without channels count as `error`.
    default:
      return RelayConnectResult::disconnected;
  }
}

RelayConnectionStatus RelayState::processGrpcState(GrpcState state) const {
  switch (state) {
    case GrpcState::none:
      return RelayConnectionStatus::unknown;
    case GrpcState::connecting:
      return RelayConnectionStatus::connecting;
    case GrpcState::registered:
      return RelayConnectionStatus::connected;
    case GrpcState::disconnected:
      return RelayConnectionStatus::disconnected;
    case GrpcState::error_register_client:
      return RelayConnectionStatus::fatal_error_auth;
    case GrpcState::error_timeout:
      return RelayConnectionStatus::error_connect;
    // These two are not expected as the end of a registration, so they are logged and give
    // `unknown`, which the caller receives as `disconnected`.
    case GrpcState::reconnect:
    case GrpcState::error_exception:
      break;
  }
  Qlog::log().error("[RelayState] ERR: connect() unknown state: " + grpcStateText(state));
  return RelayConnectionStatus::unknown;
}

void RelayState::mapChannel(int64_t dbid, int64_t relayChanId) {
  dbidToRelayChanId[dbid] = relayChanId;
  relayChanIdToDbid[relayChanId] = dbid;
}

void RelayState::processResponse(const messaging::RegisterResponse& response) {
  relayUserID = response.relay_client_id();
  // Ids from an earlier registration are not carried over: a channel missing from this answer must
  // look unregistered rather than keep its old number.
  dbidToRelayChanId.clear();
  relayChanIdToDbid.clear();
  if (readFcmStatus(response) == messaging::FCM_ERROR) {
    Qlog::log().warning("[RLY] FCM_ERROR status received from relay " + name() +
                        " - requesting token refresh");
    // Only asks for a new token; the registration still stands and the channels are mapped below.
    if (connState) connState->requestFcmTokenRefresh(dbid());
  }
  // One id per subscription, in the order sent; a short answer leaves the rest unmapped.
  const size_t answered = static_cast<size_t>(response.channels_size());
  if (answered != channelUuids.size()) {
    Qlog::log().warning("[RLY] relay " + name() + " answered " + std::to_string(answered) +
                        " channel ids for " + std::to_string(channelUuids.size()) +
                        " channels; mapping the first " +
                        std::to_string(std::min(answered, channelUuids.size())));
  }
  // With three uuids and two ids in the answer, the first two are mapped and the third stays
  // unmapped, so sends on it are refused and `updateChannelOnRelay` returns an error.
  for (size_t i = 0; i < std::min(answered, channelUuids.size()); ++i) {
    auto state = channelStateByUuid(channelUuids[i]);
    // A channel removed while the relay was answering is skipped, but its position still uses up
    // its id, so those after it stay paired correctly.
    if (!state) continue;
    mapChannel(state->channelData->dbid, response.channels(static_cast<int>(i)));
  }
}

void RelayState::streamCloseCallback() {
  // Kept before the status is overwritten below, because the suppression check needs to know
  // whether a disconnect was in progress.
  const RelayConnectionStatus previous = status;
  Qlog::log().info("[RLY]  GRPC connection closed, stream done");
  status = RelayConnectionStatus::disconnected;
  const int64_t seconds =
      connectedAt
          ? std::chrono::duration_cast<std::chrono::seconds>(clock_.steadyNow() - *connectedAt)
                .count()
          : 0;
  Qlog::log().info("[RLY]  " + name() + " was connected for: " + std::to_string(seconds) +
                   " seconds");
  // A requested disconnect is not a lost connection, also when the report arrives late in it
  // or after it (a close the client began on its own that ended later): reported, it would
  // bring the relay back into the reconnect loop, during a sleep too.
  if (previous == RelayConnectionStatus::disconnecting || disconnectRunning_ ||
      disconnects_ != disconnectsAtConnect_) {
    Qlog::log().info("[RLY]  suppressing procRelayOffline() for intentional disconnect: " + name());
    Qlog::log().info(
        "[RLY]  suppressed stream close: relay=" + name() + " relayDbid=" + std::to_string(dbid()) +
        " rlyUser=" + std::to_string(relayUserID) + " stream=#" +
        std::to_string(rpc->streamGeneration()) +
        " previous=" + relayConnectionStatusName(previous).toStdString() +
        " disconnectRunning=" + (disconnectRunning_ ? "true" : "false") +
        " disconnectsSinceConnect=" + std::to_string(disconnects_ - disconnectsAtConnect_));
    return;
  }
  // Reached only when no disconnect was asked for since the relay connected. If it connected at
  // count 2 and a disconnect made it 3, a late close sees 3 against 2 and stops above.
  if (connState) connState->procRelayOffline(*this);
}

void RelayState::totalMsgCallback(int64_t count) {
  Qlog::log().info("[RLY] _totalMsgCallback() totalMsgCount: " + std::to_string(count));
  if (procMsg) procMsg->procMsgOutTotalCount(dbid(), count);
}

// Zero, which is also what an unset field reads as, and values beyond the signed 64-bit range
// count as missing. If the highest sequence is 41, a message without one gets 42 with `local` set.
// A relay sequence of 40 after that is returned as 40, and the highest stays 42.
std::optional<int64_t> RelayState::resolveRelaySequence(const messaging::Message& message,
                                                        bool& local) {
  const uint64_t serverSeq = message.server_seq();
  if (serverSeq > 0 && serverSeq <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
    local = false;
    const int64_t seq = static_cast<int64_t>(serverSeq);
    highestRelaySeq = std::max(highestRelaySeq, seq);
    return seq;
  }
  local = true;
  // A relay that sent the highest sequence there is leaves no stand-in above it.
  if (highestRelaySeq == std::numeric_limits<int64_t>::max()) return std::nullopt;
  ++missingSeqCount;
  ++highestRelaySeq;
  // Limits the log: the first five are reported, then numbers 25, 50, 75 and so on, so a relay
  // that sends no sequences does not flood it.
  if (missingSeqCount <= 5 || missingSeqCount % 25 == 0) {
    Qlog::log().warning("[RLY] Missing serverSeq from relay stream relay=" + name() +
                        " relayDbid=" + std::to_string(dbid()) +
                        " chanId=" + std::to_string(message.to_rly_chan_id()) + " sender=" +
                        message.sender_uuid() + " fallbackSeq=" + std::to_string(highestRelaySeq) +
                        " missingCount=" + std::to_string(missingSeqCount));
  }
  return highestRelaySeq;
}

void RelayState::streamMsgCallback(const messaging::Message& message) {
  bool local = false;
  const std::optional<int64_t> resolved = resolveRelaySequence(message, local);
  const int64_t relayChanId = message.to_rly_chan_id();
  if (!resolved) {
    Qlog::log().error("[RLY] _streamMsgCallback() DROPPED msg — no relay sequence: serverSeq "
                      "missing after the highest sequence " +
                      std::to_string(highestRelaySeq) + "  relay=" + name() +
                      "  relayChanId=" + std::to_string(relayChanId));
    return;
  }
  const int64_t sequence = *resolved;
  // Routing takes two steps, relay channel id to dbid and dbid to channel state. They can fail
  // separately, because the registration fills the first map while `addChannelState` and
  // `removeChannelState` keep the second.
  auto dbidIt = relayChanIdToDbid.find(relayChanId);
  if (dbidIt == relayChanIdToDbid.end()) {
    Qlog::log().error("[RLY] _streamMsgCallback() DROPPED msg — no chanDbid for relayChanId=" +
                      std::to_string(relayChanId) + "  relay=" + name() +
                      "  known relay chan IDs: " + keyList(relayChanIdToDbid));
    return;
  }
  auto channel = channelStateByDbid(dbidIt->second);
  if (!channel) {
    Qlog::log().error("[RLY] _streamMsgCallback() DROPPED msg — no channelState for chanDbid=" +
                      std::to_string(dbidIt->second) +
                      "  relayChanId=" + std::to_string(relayChanId) + "  relay=" + name() +
                      "  known chan dbids: " + keyList(channelStatesByDbid_));
    return;
  }
  // The engine is gone after `abandon`; a message that still arrives is then dropped without a log
  // line.
  if (!procMsg) return;
  InMsgData in;
  in.channelState = channel;
  in.relayChanId = relayChanId;
  in.fromRelayUserId = message.from_rly_user_id();
  in.options = message.options();
  in.data.assign(message.data().begin(), message.data().end());
  in.relayDbid = dbid();
  in.relayName = name();
  in.relaySequence = sequence;
  // Tells the engine that the number was made up here. Such a sequence must not reach
  // `ackReplayThrough`, as the relay never gave it out.
  in.relaySequenceIsLocal = local;
  in.senderCounter = message.sender_counter();
  in.senderUuid = message.sender_uuid();
  in.isCacheReplay = rpc->lastMsgCached();
  in.retryCount = 0;
  procMsg->procMsgIn(std::move(in));
}

QCoro::Task<std::optional<std::pair<int64_t, int64_t>>> RelayState::ackPendingReplayIfAny() {
  auto acked = co_await rpc->ackPendingReplayIfAny();
  if (!acked) co_return std::nullopt;
  // The first half of the client's pair is replaced by the local dbid, which identifies the relay
  // on this side.
  co_return std::make_pair(dbid(), acked->second);
}

QCoro::Task<bool> RelayState::ackReplayThrough(int64_t sequence) {
  // The id is -1 before a registration and again after a disconnect, so no acknowledgement goes
  // out under a number that is not valid.
  if (relayUserID < 1) co_return false;
  co_return co_await rpc->ackReplayThrough(relayUserID, sequence);
}

// Closes nothing itself and leaves the status as it is. Raising the count is what makes a
// registration under way close itself in `runConnect`; callers that joined it hold the flight
// themselves and still get its result.
void RelayState::abandon() {
  procMsg = nullptr;
  connState = nullptr;
  ++disconnects_;
  connectFuture_.reset();
}

QCoro::Task<void> RelayState::disconnect() {
  Qlog::log().info("[RLY] disconnect() " + name() + "  " + std::to_string(channelUuids.size()) +
                   "  " + relayConnectionStatusName(status).toStdString());
  // Raised even when the early return below follows. A connect may be waiting behind an earlier
  // attempt while the status is still disconnecting, and this count is all that tells it to give
  // up.
  ++disconnects_;
  if (status == RelayConnectionStatus::disconnected ||
      status == RelayConnectionStatus::disconnecting) {
    co_return;
  }
  // Set before the close, so that a stream end reported while it runs is recognised as requested
  // and not passed on as offline.
  status = RelayConnectionStatus::disconnecting;
  disconnectRunning_ = true;
  connectAttempts = 0;
  reconnectPasses = 0;
  co_await rpc->close();
  relayUserID = -1;
  // Lets go of the overtaken attempt, so the next `connect` starts its own instead of joining one
  // that can only end as disconnected.
  connectFuture_.reset();
  status = RelayConnectionStatus::disconnected;
  disconnectRunning_ = false;
}

QCoro::Task<std::optional<std::string>> RelayState::sendMsgRPC(RelayMsgData msg) {
  Qlog::log().info("[RLY] sendMsg:  relayUserID: " + std::to_string(relayUserID) +
                   "  relay: " + endpoint());
  auto it = dbidToRelayChanId.find(msg.channelDbid);
  // Both throw RelayMsgDataError for an id this relay never gave: nothing is sent then.
  msg.setRelayUserId(relayUserID);
  // A channel without an entry is passed on as -1, which makes the setter throw, so an unknown
  // channel surfaces as an exception and not as returned error text.
  msg.setRelayChanId(it == dbidToRelayChanId.end() ? -1 : it->second);
  co_return co_await rpc->sendMessage(msg);
}

QCoro::Task<std::optional<std::string>> RelayState::registerMoreChannelsLive(
    std::vector<std::shared_ptr<ChannelData>> channels) {
  if (channels.empty()) co_return std::nullopt;
  const ChannelData& first = *channels.front();
  Qlog::log().info("[RLY] registerMoreChannelsLive:  " + secretFingerprint(first.name) + "  " +
                   std::to_string(first.dbid));
  // None means "no error", not "registered": it is also returned when the relay is not connected.
  // The first channel stands for the whole batch, so if it has an id already, nothing is sent for
  // the others either.
  if (status != RelayConnectionStatus::connected || dbidToRelayChanId.count(first.dbid)) {
    co_return std::nullopt;
  }
  auto answer = co_await rpc->registerMoreChannels(channels);
  const std::vector<int64_t>& ids = answer.first;
  // An error from the relay ends this before the mapping, so ids that came along with it are not
  // used.
  if (answer.second) co_return answer.second;
  if (ids.size() != channels.size()) {
    Qlog::log().warning("[RLY] registerMoreChannelsLive: relay answered " +
                        std::to_string(ids.size()) + " channel ids for " +
                        std::to_string(channels.size()) + " channels");
  }
  for (size_t i = 0; i < std::min(ids.size(), channels.size()); ++i) {
    // Only positive ids are taken. An answer of 7, 0, 9 for three channels maps the first and the
    // third and leaves the second unregistered.
    if (ids[i] > 0) mapChannel(channels[i]->dbid, ids[i]);
  }
  co_return std::nullopt;
}

QCoro::Task<std::optional<std::string>> RelayState::addChannelToRelayServerLive(
    std::shared_ptr<ChannelState> channel) {
  const ChannelData& data = *channel->channelData;
  Qlog::log().info("[RLY] addChannelToRelayServerLive:  " + secretFingerprint(data.name) + "  " +
                   std::to_string(data.dbid));
  // Nothing is sent while unconnected, and no error is returned: a channel held by this state is
  // picked up by `connectChecks` at the next connect.
  if (status != RelayConnectionStatus::connected) co_return std::nullopt;
  std::vector<std::shared_ptr<ChannelData>> one{channel->channelData};
  auto answer = co_await rpc->registerMoreChannels(std::move(one));
  const std::vector<int64_t>& ids = answer.first;
  if (!ids.empty() && ids.front() >= 0) {
    mapChannel(data.dbid, ids.front());
    // Keeps the list in line with what the relay now carries, until the next attempt rebuilds it.
    channelUuids.push_back(data.uuid);
  }
  co_return answer.second;
}

QCoro::Task<std::optional<std::string>> RelayState::removeChannelFromRelayServerLive(
    std::shared_ptr<ChannelState> channel) {
  const ChannelData& data = *channel->channelData;
  Qlog::log().info("[RLY] removeChannelFromRelayServerLive:  " + secretFingerprint(data.name) + "  " +
                   std::to_string(data.dbid));
  std::optional<std::string> error = co_await rpc->removeChannel(data.uuid);
  // The routing goes only once the relay has confirmed the removal. If the call fails, the relay
  // may still deliver for the channel, and its messages keep finding their way.
  if (!error) removeChannelRoutingMappings(data.dbid);
  co_return error;
}

QCoro::Task<std::optional<std::string>> RelayState::updateChannelOnRelay(
    std::shared_ptr<ChannelState> channel) {
  const ChannelData& data = *channel->channelData;
  Qlog::log().info("[RLY] updateChannelOnRelay:  " + secretFingerprint(data.name) + "  " +
                   std::to_string(data.dbid));
  auto it = dbidToRelayChanId.find(data.dbid);
  // The relay is addressed by its own channel id here, unlike the removal, which goes by uuid, so
  // an unregistered channel cannot be updated and the error returns without a call.
  if (it == dbidToRelayChanId.end()) {
    Qlog::log().error("[RLY] updateChannelOnRelay:  No relay channel ID for channel dbid: " +
                      std::to_string(data.dbid));
    co_return std::optional<std::string>("No relay channel ID");
  }
  co_return co_await rpc->updateChannel(it->second, channel->channelData);
}

void RelayState::removeChannelRoutingMappings(int64_t channelDbid) {
  auto it = dbidToRelayChanId.find(channelDbid);
  if (it != dbidToRelayChanId.end()) {
    // The reverse entry is erased first, because its key is read through `it`, which the next
    // erase invalidates.
    relayChanIdToDbid.erase(it->second);
    dbidToRelayChanId.erase(it);
    return;
  }
  // Without a forward entry the relay's id is unknown, so the reverse map is searched by value for
  // anything still pointing at this channel.
  std::erase_if(relayChanIdToDbid, [&](const auto& entry) { return entry.second == channelDbid; });
}

QCoro::Task<std::optional<std::string>> RelayState::sendAttachmentRPC(AttachmentUploadData upload) {
  Qlog::log().info("[RLY] sendAttachment: transferId=" + secretFingerprint(upload.transferId) +
                   " relayUserID=" + std::to_string(relayUserID) + " relay=" + endpoint());
  // The wire's total is 32 bits: a larger upload is refused whole rather than announced with
  // a wrong size.
  if (upload.totalBytes < 0 || upload.totalBytes > kMaxAttachmentUploadBytes) {
    co_return std::optional<std::string>(
        "Attachment too large for the relay: " + std::to_string(upload.totalBytes) +
        " bytes (at most " + std::to_string(kMaxAttachmentUploadBytes) + ")");
  }
  auto it = dbidToRelayChanId.find(upload.channelDbid);
  if (it == dbidToRelayChanId.end()) {
    co_return std::optional<std::string>("Channel not registered on relay");
  }
  // State shared by the two functions handed to the client: one produces the chunks, the other
  // checks and counts them. Both hold the same pointer, so it lives as long as either. `next` is
  // the index of the chunk to produce, `sent` the bytes counted so far.
  struct Source {
    AttachmentUploadData upload;
    int64_t relayUserId;
    int64_t relayChanId;
    std::string relayName;
    size_t next = 0;
    int64_t sent = 0;
  };
  // Derived before `upload` is moved into the source below, as it reads the transfer id from it.
  std::string relayName = relayTransferName(upload.transferId);
  // The relay's ids are copied at the start, so a reconnect that renumbers the channels during the
  // upload does not mix two registrations.
  auto source = std::make_shared<Source>(
      Source{std::move(upload), relayUserID, it->second, std::move(relayName)});
  const int64_t totalBytes = source->upload.totalBytes;
  // Both functions named, not temporaries of the await: GCC 12 destroys those twice.
  GrpcService::AttachmentChunkSource chunks =
      [source]() -> std::optional<messaging::AttachmentChunk> {
    AttachmentUploadData& u = source->upload;
    // An empty result marks the end of the upload. The count is read again on each call, so `take`
    // has to leave the size of the list unchanged.
    if (source->next >= u.chunks.size()) return std::nullopt;
    const size_t i = source->next++;
    messaging::AttachmentChunk chunk;
    chunk.set_transfer_id(source->relayName);
    chunk.set_sequence_number(static_cast<uint32_t>(i));
    chunk.set_total_chunks(static_cast<uint32_t>(u.chunks.size()));
    // Taken chunks are not needed again (a retry collects its own): their memory goes to
    // the next chunk instead of new pages.
    const vessa::Bytes bytes = u.chunks.take(i);
    // One block copy: a string made from the byte vector's iterators copies byte by byte.
    chunk.set_chunk_data(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    // The addressing, metadata, thumbnail and total size travel once, with the first chunk; the
    // later ones carry only the transfer name, their position and their data.
    if (i == 0) {
      // An unregistered client holds -1, which the unsigned field would turn into 4294967295; it
      // is sent as 0 instead.
      chunk.set_from_rly_user_id(static_cast<uint32_t>(std::max<int64_t>(source->relayUserId, 0)));
      chunk.set_to_rly_chan_id(static_cast<uint32_t>(source->relayChanId));
      chunk.set_metadata_json(u.metadataJson);
      chunk.set_thumbnail_data(reinterpret_cast<const char*>(u.thumbnail.data()),
                               u.thumbnail.size());
      chunk.set_total_bytes(static_cast<uint32_t>(u.totalBytes));
    }
    return chunk;
  };
  GrpcService::AttachmentWriteCheck beforeWrite =
      [source](const messaging::AttachmentChunk& chunk) {
        AttachmentUploadData& u = source->upload;
        // Checked before the count, so a cancelled upload reports no progress for the chunk it
        // stops at.
        if (u.cancelToken.isCancelled()) {
          throw GrpcStatusError(
              grpc::Status(grpc::StatusCode::CANCELLED, "Attachment upload cancelled"));
        }
        source->sent += static_cast<int64_t>(chunk.chunk_data().size());
        if (u.onProgress) u.onProgress(source->sent);
      };
  auto sending = rpc->sendAttachment(std::move(chunks), std::move(beforeWrite), totalBytes);
  co_return co_await std::move(sending);
}

QCoro::Task<std::vector<vessa::Bytes>> RelayState::getAttachmentRPC(
    std::string transferId, AttachmentTransferCancelToken cancelToken,
    AttachmentProgress onProgress, std::optional<int64_t> expectedBytes) {
  Qlog::log().info("[RLY] getAttachment: transferId=" + secretFingerprint(transferId) +
                   " relay=" + endpoint());
  auto stream = rpc->getAttachment(relayTransferName(transferId));
  // An expected size of 0 is a real limit and refuses any chunk with data. A missing or negative
  // one falls back to the ceiling of 1,059,061,760 bytes.
  const int64_t bound =
      expectedBytes && *expectedBytes >= 0 ? *expectedBytes : kAttachmentDownloadCeilingBytes;
  std::vector<vessa::Bytes> chunks;
  int64_t received = 0;
  uint32_t totalChunks = 0;
  for (;;) {
    GrpcStreamEvent<messaging::AttachmentChunk> event = co_await stream->next();
    using Kind = GrpcStreamEvent<messaging::AttachmentChunk>::Kind;
    if (event.kind == Kind::headers) continue;
    if (event.kind == Kind::done) {
      // The relay's own failure is passed on first; only a stream that ended well goes on to the
      // completeness check after the loop.
      if (!event.status.ok()) throw GrpcStatusError(event.status);
      break;
    }
    std::optional<grpc::Status> failure;
    const messaging::AttachmentChunk& chunk = event.message;
    if (cancelToken.isCancelled()) {
      failure = grpc::Status(grpc::StatusCode::CANCELLED, "Attachment download cancelled");
    } else if (chunk.sequence_number() != chunks.size()) {
      // The number of chunks held is also the next number due. With two stored, 2 must follow; a
      // repeated 1 or a skip to 3 ends the download.
      failure =
          grpc::Status(grpc::StatusCode::DATA_LOSS, "Attachment chunk out of order: expected " +
                                                        std::to_string(chunks.size()) + ", got " +
                                                        std::to_string(chunk.sequence_number()));
    } else if (received + static_cast<int64_t>(chunk.chunk_data().size()) > bound) {
      // Tested before the chunk is stored, so the collected data never exceeds the bound. With 900
      // bytes received and a bound of 1000, a chunk of 100 still fits and one of 101 fails.
      failure =
          grpc::Status(grpc::StatusCode::OUT_OF_RANGE, "Attachment download exceeds its expected " +
                                                           std::to_string(bound) + " bytes");
    }
    if (failure) {
      // Ends the call before the exception leaves, so the relay does not go on sending chunks that
      // nobody reads.
      stream->cancel();
      throw GrpcStatusError(*failure);
    }
    chunks.emplace_back(chunk.chunk_data().begin(), chunk.chunk_data().end());
    received += static_cast<int64_t>(chunk.chunk_data().size());
    // The latest chunk's figure counts. It stays 0 when no chunk came, so an empty stream that
    // ended well returns an empty list.
    totalChunks = chunk.total_chunks();
    if (onProgress) onProgress(received);
  }
  // Catches a stream that closes normally but early: three chunks held of an announced five are
  // refused rather than returned as a whole file.
  if (totalChunks > chunks.size()) {
    throw GrpcStatusError(
        grpc::Status(grpc::StatusCode::DATA_LOSS,
                     "Attachment download incomplete: " + std::to_string(chunks.size()) + " of " +
                         std::to_string(totalChunks) + " chunks"));
  }
  Qlog::log().info("[RLY] getAttachment complete: " + std::to_string(chunks.size()) +
                   " chunks received");
  co_return chunks;
}

QCoro::Task<std::optional<std::string>> RelayState::cancelAttachmentRPC(std::string transferId) {
  Qlog::log().info("[RLY] cancelAttachment: transferId=" + secretFingerprint(transferId) +
                   " relay=" + endpoint());
  // The transfer is named as `sendAttachmentRPC` and `getAttachmentRPC` name it; under the plain
  // id the relay would not find it.
  co_return co_await rpc->cancelAttachment(relayTransferName(transferId));
}

QCoro::Task<RelayConnectionStatus> RelayState::testConnection() {
  // Awaited outside the switch: GCC 12 miscompiles an await in a switch condition.
  const KnockKnockStatus knock = co_await rpc->knockKnock();
  switch (knock) {
    case KnockKnockStatus::success:
      co_return RelayConnectionStatus::connected;
    case KnockKnockStatus::failed_auth:
      co_return RelayConnectionStatus::fatal_error_auth;
    case KnockKnockStatus::failed_timeout:
      break;
  }
  // A timed-out knock ends up here. The value is only returned: `status` and `relayError` keep
  // describing the real connection.
  co_return RelayConnectionStatus::error_connect;
}
