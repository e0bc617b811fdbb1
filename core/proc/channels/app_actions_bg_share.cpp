/*
 * Moves channels between devices as sealed share packages. On the sending side it gathers a live
 * channel, its pool and its relays into a sanitized package, seals it with the invite code and
 * uploads it. On the receiving side a fetch opens, checks and de-duplicates a package and parks it
 * in `pendingSharePkg_`; a later accept takes it from there, stores it, builds the live state in
 * `conn_`, reports to the UI and sets up the ratchets. The device's own packages join that path at
 * the de-duplication step and skip the slot. Coroutines call `guard.check()` after an await, and
 * the resulting `TaskScopeClosed` is rethrown, not reported as a failure.
 */
#include "core/proc/channels/app_actions_bg_share.h"

#include <algorithm>
#include <set>
#include <stdexcept>

#include "core/bloc/channel_state.h"
#include "core/bloc/conn_state.h"
#include "core/bloc/relay_pool_state.h"
#include "core/data/my_vessa.h"
#include "core/data/records/channel_data.h"
#include "core/data/records/channel_share_invite_data.h"
#include "core/data/records/orch_ultra_mode_data.h"
#include "core/data/records/orchestrator_data.h"
#include "core/data/records/relay_data.h"
#include "core/data/records/relay_pool_data.h"
#include "core/data/records/share_pkg_data.h"
#include "core/data/records/share_type.h"
#include "core/data/records/somebody_data.h"
#include "core/exceptionz/qex_wtf_exception.h"
#include "core/proc/actions/ui_snapshot_maps.h"
#include "core/proc/bg/action_handler.h"
#include "core/proc/engine/proc_bg_msg.h"
#include "core/relay/grpc_service.h"
#include "core/relay/relay_state.h"
#include "core/relay/relay_target.h"
#include "core/share/invite_code.h"
#include "core/share/share_pkg_seal.h"
#include "core/utilz/id_utilz.h"
#include "core/utilz/qlog.h"
#include "core/utilz/user_text.h"

namespace {

// The live pool and relays as the share tools see them; the package keeps these to find the
// live states again after the import.
class LivePool : public RelayPoolStateAbstract {
 public:
  explicit LivePool(std::shared_ptr<RelayPoolState> state) : state(std::move(state)) {}
  std::shared_ptr<RelayPoolData> relayPoolRecord() const override { return state->relayPoolData; }
  std::shared_ptr<RelayPoolState> state;
};

// The relay counterpart of `LivePool`. `procSharePkgState` casts these back to reach the live
// relays that a new pool shares with the device.
class LiveRelay : public RelayStateAbstract {
 public:
  explicit LiveRelay(std::shared_ptr<RelayState> state) : state(std::move(state)) {}
  std::shared_ptr<RelayData> relayRecord() const override { return state->relayData; }
  std::shared_ptr<RelayState> state;
};

// Gives null both when the package has no pool state and when that state is not a `LivePool`, so
// callers must handle a package without a live pool.
std::shared_ptr<RelayPoolState> livePoolOf(const SharePkgData& pkg) {
  auto live = std::dynamic_pointer_cast<LivePool>(pkg.relayPoolState);
  return live ? live->state : nullptr;
}

// The orchestrator as a package carries it: without its CA certificate and admin identity.
std::shared_ptr<OrchestratorData> orchestratorForShare(const OrchestratorData& o) {
  // The resets below act on a separate record, so the orchestrator held by the store keeps its
  // certificates and key.
  auto copy = std::make_shared<OrchestratorData>(o.copyWith());
  copy->orchCaDer.reset();
  copy->adminClientCertDer.reset();
  copy->adminClientKeyPkcs8.reset();
  return copy;
}

// One client to the share relay for one call, closed on every path.
class ShareRelayClient {
 public:
  // Builds a `RelayState` of its own from a copy of the record. It is not added to `conn_`, so the
  // share relay does not show up among the device's relays.
  ShareRelayClient(const RelayData& record, Clock& clock)
      : state_(std::make_shared<RelayState>(std::make_shared<RelayData>(record), clock)) {}
  GrpcService& rpc() { return *state_->rpc; }
  QCoro::Task<void> close() { co_await state_->rpc->close(); }

 private:
  std::shared_ptr<RelayState> state_;
};

// Returns the parsed form of the code, not the typed text. Sharer and recipient both go through
// here, so the lookup id and the sealing key are derived from the same form on both sides. Throws
// before a client is created when the text does not parse.
std::string inviteCodeOf(const std::string& text) {
  auto parsed = parseInviteCode(text);
  if (!parsed.code) throw std::invalid_argument("Invalid invite code");
  return *parsed.code;
}

}  // namespace

AppActionsBGShare::AppActionsBGShare(MyVessa& store, ConnState& conn, ProcBgMsg& engine, Send toUI,
                                     ChannelSnapshot snapshot, ShareRelay shareRelay, Clock& clock)
    : store_(store),
      conn_(conn),
      engine_(engine),
      toUI_(std::move(toUI)),
      snapshot_(std::move(snapshot)),
      shareRelay_(std::move(shareRelay)),
      clock_(clock) {}

AppActionsBGShare::~AppActionsBGShare() = default;

// ---- sharing ----

QCoro::Task<std::pair<bool, std::string>> AppActionsBGShare::shareChannel(
    int64_t channelDbid, std::string inviteCode, int64_t shareType, int64_t expirationMinutes,
    vessa::DateTime createdAt, bool keepTags) {
  auto guard = scope_.enter();
  const std::string prefix = "[AABG] shareChannel() ";
  // Logs the text and shapes it as the failed result, so the early exits below report the same
  // words to the log and to the caller.
  auto failure = [&](const std::string& text) {
    Qlog::log().error(prefix + text);
    return std::pair<bool, std::string>{false, text};
  };
  try {
    auto state = conn_.channelState(channelDbid);
    if (!state || !state->channelData)
      co_return failure("Channel not found with dbid: " + std::to_string(channelDbid));
    auto pool = state->relayPoolState ? state->relayPoolState->relayPoolData : nullptr;
    if (!pool)
      co_return failure("Relay pool not found for channel: " + std::to_string(channelDbid));
    // An unusable code throws here and ends in the general catch below, before any package is
    // built or sent.
    const std::string code = inviteCodeOf(inviteCode);

    auto pkg = std::make_shared<SharePkgData>();
    std::set<int64_t> orchestrators;
    // Works from the live relays of the pool. A relay that is not live is left out and does not
    // fail the share; only a package left with no relays at all does.
    for (int64_t relayDbid : pool->shareRelayDbids()) {
      auto live = conn_.relayState(relayDbid);
      if (!live || !live->relayData) continue;
      const RelayData& relay = *live->relayData;
      // `insert(...).second` is true only the first time a number is seen. Two relays that both
      // name orchestrator 7 therefore add it to the package once, while both relays are still
      // added.
      if (relay.orch && orchestrators.insert(relay.orch->orchestratorDbid).second) {
        const auto& known = store_.orchestratorDataMap();
        if (auto it = known.find(relay.orch->orchestratorDbid); it != known.end() && it->second)
          pkg->orchestrators.push_back(orchestratorForShare(*it->second));
      }
      pkg->relays.push_back(
          std::make_shared<RelayData>(SharePkgTools::sanitizeRelayForShare(relay)));
    }
    if (pkg->relays.empty()) co_return failure("No relays found in pool: " + pool->name);
    // The channel, the pool and the relays above go through their sanitizers before `toBytes()`. A
    // field added to one of these records travels to the recipient unless its sanitizer handles
    // it.
    pkg->channels = {ChannelData::sanitize(*state->channelData, keepTags)};
    pkg->relayPool = std::make_shared<RelayPoolData>(RelayPoolData::sanitize(*pool));
    Qlog::log().trace(prefix + "sanitized channel payload: " + pkg->channels[0]->toString());

    const vessa::Bytes bytes = pkg->toBytes();
    const std::vector<uint8_t> sealed = SharePkgSeal::seal(bytes, code);
    ShareRelayClient client(shareRelay_(), clock_);
    // The relay gets the lookup id and the sealed bytes, not the code. The recipient's fetch must
    // derive the id with the same function or it will not find the package.
    auto error = co_await client.rpc().shareChannel(
        SharePkgSeal::lookupId(code), vessa::Bytes(sealed.begin(), sealed.end()),
        static_cast<int>(shareType), static_cast<int>(expirationMinutes));
    // Closing comes before `guard.check()`, because the check may throw and would then skip the
    // close. The upload error is examined only after both.
    co_await client.close();
    guard.check();
    if (error) co_return failure("Failed to share channel: " + *error);
    // The invite joins the channel as it is live now; a channel deleted meanwhile is not
    // written back.
    if (auto live = conn_.channelState(channelDbid);
        live && live->channelData && live->channelData->uuid == state->channelData->uuid)
      persistShareInvite(*live->channelData, channelDbid, createdAt, expirationMinutes, shareType,
                         code);
    else
      Qlog::log().warning(
          prefix + "channel deleted meanwhile, invite not saved: " + std::to_string(channelDbid));
    co_return std::pair<bool, std::string>{true, ""};
  } catch (const TaskScopeClosed&) {
    throw;
  } catch (const std::exception& e) {
    const std::string text = prefix + "exception: " + e.what();
    Qlog::log().error(text);
    co_return std::pair<bool, std::string>{false, text};
  }
}

void AppActionsBGShare::persistShareInvite(ChannelData& channel, int64_t channelDbid,
                                           vessa::DateTime createdAt, int64_t expirationMinutes,
                                           int64_t shareType, const std::string& inviteCode) {
  try {
    // The number is checked before the cast, so no value outside the enum's range reaches the
    // invite. Valid values run from 0 to `kShareTypeCount` - 1; others land in the catch below,
    // and the channel stays unchanged.
    if (shareType < 0 || shareType >= kShareTypeCount)
      throw std::out_of_range("share type " + std::to_string(shareType));
    auto invite = std::make_shared<ChannelShareInviteData>(
        channelDbid, inviteCode, static_cast<ShareType>(shareType), expirationMinutes, createdAt);
    ShareInviteList invites;
    // Builds a new list instead of erasing in place; a channel without invites starts from an
    // empty one. With one expired and one valid invite stored, the result holds two: the valid
    // one, then the new one.
    for (const auto& old : channel.shareInvites.value_or(ShareInviteList{}))
      if (old && !old->isExpired()) invites.push_back(old);
    invites.push_back(invite);
    channel.shareInvites = std::move(invites);
    // The record passed in by `shareChannel` is the live one, so the new list is visible in memory
    // as well as in the store.
    store_.storeChannel(channel);
    Qlog::log().info("[AABG] _persistShareInvite() invite saved for channel: " +
                     std::to_string(channelDbid));
  } catch (const std::exception& e) {
    Qlog::log().error(std::string("[AABG] _persistShareInvite() error: ") + e.what());
  }
}

// ---- receiving ----

void AppActionsBGShare::checkInvitePackage(SharePkgData& pkg) {
  // Later steps, here and in the fetch and the accept, use `channels[0]` without testing it again.
  // They rely on this check having passed.
  if (pkg.channels.size() != 1 || !pkg.channels[0])
    throw std::invalid_argument("the package must hold exactly one channel, it holds " +
                                std::to_string(pkg.channels.size()));
  if (!pkg.relayPool) throw std::invalid_argument("the package has no relay pool");
  // Collects the priority ids that the package's relays really have. The pool's own list is
  // filtered against this set further down, so the relay loop must run first.
  std::set<int64_t> priorityIds;
  for (const auto& relay : pkg.relays) {
    if (!relay) throw std::invalid_argument("the package holds an empty relay");
    auto target = relayDialTarget(relay->host, relay->port);
    if (!target.target)
      throw std::invalid_argument("relay \"" + relay->name +
                                  "\" has an address that cannot be "
                                  "used: " +
                                  target.error);
    if (relay->priorityId) priorityIds.insert(*relay->priorityId);
  }

  // A companion may name only an orchestrator the package carries (it is stored as a read-only
  // copy): any other number would be one of this device's own orchestrators.
  std::set<int64_t> carried;
  for (const auto& o : pkg.orchestrators)
    if (o) carried.insert(o->dbid);
  // The relay is replaced by a changed copy, not edited in place. If the package carries
  // orchestrator 4, a relay naming 4 stays as it is, while one naming 9 gets `kNoOrchestrator` and
  // keeps its other fields.
  for (auto& relay : pkg.relays)
    if (relay->orch && !carried.count(relay->orch->orchestratorDbid))
      relay = std::make_shared<RelayData>(relay->copyWith(
          {.orch =
               relay->orch->copyWith({.orchestratorDbid = OrchUltraModeData::kNoOrchestrator})}));

  // A sharer's pool names no local numbers; anything here would point at this device's own
  // relays or channels. Only the priority ids of the package's relays are kept.
  RelayPoolData& pool = *pkg.relayPool;
  pool.dbid = -1;
  pool.relayDbIdList.clear();
  pool.channelDbIdList.clear();
  if (pool.relayModeData) {
    pool.relayModeData->relayDbIdPriorityList.reset();
    // An invited member never provisions relays: an ultra pool comes without an orchestrator
    // and with its sizes in bounds, and its relays are used as the sharer keeps them.
    if (auto& ultra = pool.relayModeData->orchUltra) {
      ultra->orchestratorDbid = OrchUltraModeData::kNoOrchestrator;
      ultra->targetPoolSize = ultra->boundedTargetPoolSize();
      ultra->rotationLeadDays = ultra->boundedRotationLeadDays();
      ultra->destroyGracePeriodHours = ultra->boundedDestroyGracePeriodHours();
    }
    if (auto& ids = pool.relayModeData->relayPriorityIdList) {
      // The size is taken before the erase so that the log can tell how many ids went. With a list
      // of 1, 2, 5 and relays holding 1 and 5, id 2 is dropped and the log says 1.
      const size_t before = ids->size();
      std::erase_if(*ids, [&](int64_t id) { return !priorityIds.count(id); });
      if (ids->size() != before)
        Qlog::log().warning("[AABG] share package pool named relays it does not carry: " +
                            std::to_string(before - ids->size()) + " dropped");
    }
  }

  // The channel starts as a newcomer's: nothing local comes from the package.
  ChannelData& channel = *pkg.channels[0];
  channel.dbid = -1;
  channel.relayPoolDbid = -1;
  channel.isAdmin = false;
  channel.isReadOnly = false;
  channel.newMsgCount = 0;
  channel.others.clear();
  channel.othersDbIdList.clear();
  channel.shareInvites.reset();
  channel.alias.reset();
  channel.lastSeenDate.reset();
  channel.msgLifecycleDays.reset();
  channel.maxSeenClock = 0;
  // A member sent with the package is left in place here, and its alias survives into the accept,
  // which replaces the member itself. This line only ensures that the channel has one.
  if (!channel.me) channel.me = std::make_shared<SomebodyData>(-1, IdUtilz::cuid2());
}

std::pair<DedupResult, SharePkgResult> AppActionsBGShare::procSharedPkgDedup(
    const SharePkgData& pkg) {
  // Wraps the live states in the adapters above, so the share tools can read the records while the
  // result still leads back to the live objects. Null entries are skipped, and so are channels
  // without a record.
  SharePkgTools::LocalChannels channels;
  for (const auto& c : conn_.channels())
    if (c && c->channelData) channels.push_back(c->channelData);
  SharePkgTools::LocalPools pools;
  for (const auto& p : conn_.relayPools())
    if (p) pools.push_back(std::make_shared<LivePool>(p));
  SharePkgTools::LocalRelays relays;
  for (const auto& r : conn_.relays())
    if (r) relays.push_back(std::make_shared<LiveRelay>(r));
  DedupResult result = SharePkgTools::dedupSharePkgData(channels, pkg, pools, relays);
  // Only a channel uuid that is already on the device refuses the package here. Overlap in pools
  // or relays is left for the import to use.
  if (result.sameChannelUuid) {
    Qlog::log().warning(
        "[AABG] _procSharedPkgDedup() package has same channel UUID as existing channel, cannot "
        "add package");
    return {std::move(result), SharePkgResult::sameUUID};
  }
  return {std::move(result), SharePkgResult::success};
}

QCoro::Task<SharedChannelFetch> AppActionsBGShare::getSharedChannel(std::string inviteCode) {
  auto guard = scope_.enter();
  const std::string prefix = "[AABG] getSharedChannel() ";
  // Starts with the `error` outcome, so the early returns below only need to fill in the text.
  SharedChannelFetch out;
  try {
    const std::string code = inviteCodeOf(inviteCode);
    ShareRelayClient client(shareRelay_(), clock_);
    auto [error, data] = co_await client.rpc().getChannel(SharePkgSeal::lookupId(code));
    co_await client.close();
    guard.check();
    Qlog::log().info(prefix + "received encrypted data size: " +
                     std::to_string(data ? data->size() : 0) + " bytes");
    // An absent and an empty answer are both treated as a failure, so the open step below can
    // dereference `data` without a further test.
    if (error || !data || data->empty()) {
      out.message = "Failed to get channel: " + error.value_or("No data returned");
      Qlog::log().error(prefix + out.message);
      co_return out;
    }
    auto opened = SharePkgSeal::open(*data, code);
    auto pkg =
        opened ? SharePkgData::fromBytes(vessa::Bytes(opened->begin(), opened->end())) : nullptr;
    // Reached both when the seal does not open, for example with another code, and when the opened
    // bytes do not parse. The two cases give the user the same text.
    if (!pkg) {
      Qlog::log().error(prefix + "Failed to decrypt channel data");
      out.message = "Failed to decrypt channel data";
      co_return out;
    }
    // Has its own catch so that a broken invite rule is worded as an invalid package, apart from
    // unexpected errors. It runs before de-duplication, which then compares the already cleaned
    // pool and channel.
    try {
      checkInvitePackage(*pkg);
    } catch (const std::invalid_argument& e) {
      out.message = std::string("Invalid share package: ") + e.what();
      Qlog::log().error(prefix + out.message);
      co_return out;
    }
    auto [dedup, result] = procSharedPkgDedup(*pkg);
    out.result = result;
    if (!isUsableSharePkg(result)) {
      out.message = "Error processing share package: " + std::string(sharePkgResultText(result));
      Qlog::log().error(prefix + out.message);
      co_return out;
    }
    // Must come before the move on the next line, which empties `dedup`. The channel shown to the
    // user and the pending one are the same object.
    out.channel = dedup.pkgData->channels[0];
    // Replaces a package that was still waiting. The failing paths do not touch the slot, so after
    // a failed fetch an earlier package can still be accepted.
    pendingSharePkg_ = std::move(dedup);
    co_return out;
  } catch (const TaskScopeClosed&) {
    throw;
  } catch (const std::exception& e) {
    // Clears what was already filled in, so an exception after the result was set cannot return a
    // usable outcome together with an error text.
    out = SharedChannelFetch{};
    out.message = std::string("[AABG] EXP: getSharedChannel()  ") + e.what();
    Qlog::log().error(out.message);
  }
  co_return out;
}

QCoro::Task<void> AppActionsBGShare::setSharedChannelAccept(bool accept,
                                                            std::optional<std::string> channelAlias,
                                                            std::optional<std::string> notifyAlias,
                                                            std::optional<bool> notifyEnabled) {
  auto guard = scope_.enter();
  // Declining and accepting with an empty slot share this path. Both leave the slot empty and
  // answer the UI; only the accept carries an error text.
  if (!accept || !pendingSharePkg_) {
    pendingSharePkg_.reset();
    // An accept with nothing to import joins nothing: it must not read as a join.
    IsoSharePkgResult answer;
    if (accept) answer.error = kNoPendingInviteText;
    if (toUI_) toUI_(answer);
    co_return;
  }
  Qlog::log().trace("[AABG] setSharedChannelAccept() alias=" + userTextLogForm(channelAlias) +
                    " notifyAlias=" + userTextLogForm(notifyAlias) + " notifyEnabled=" +
                    (notifyEnabled ? (*notifyEnabled ? "true" : "false") : "null"));
  // The package leaves the slot for this accept: a second accept meanwhile finds nothing to
  // import, and a fetch meanwhile fills the slot anew.
  DedupResult pending = std::move(*pendingSharePkg_);
  // Moving out of an optional leaves it engaged, so without this reset `hasPendingSharePkg()`
  // would still be true and a second accept would import a moved-from package. Both steps happen
  // before the first await.
  pendingSharePkg_.reset();
  // Shares the object held by `pending`, so the edits below are part of what is imported, and also
  // of what returns to the slot after a failure.
  std::shared_ptr<SharePkgData> pkg = pending.pkgData;
  ChannelData& channel = *pkg->channels[0];
  // Each recipient is a member and a relay client of its own.
  const std::optional<std::string> memberAlias =
      channel.me ? channel.me->alias : std::optional<std::string>();
  // The alias had to be read above, because this replaces the member that holds it.
  channel.me = std::make_shared<SomebodyData>(-1, IdUtilz::cuid2(), memberAlias);
  for (const auto& relay : pkg->relays)
    if (relay) relay->userCUID = IdUtilz::cuid2();
  // Only values that were given override the package. An absent one keeps what the package says,
  // while an explicit `false` for the notification switch is applied.
  if (channelAlias) channel.alias = channelAlias;
  if (notifyAlias) channel.notifyAlias = notifyAlias;
  if (notifyEnabled) channel.notifyEnabledUser = *notifyEnabled;

  try {
    // The ratchets are set up from the stored records and only after the import is complete. An
    // exception from either step puts the package back below, so the user can try again.
    auto stored = co_await procSharePkgComplete(SharePkgTools::accept(pending));
    guard.check();
    co_await initializeRatchets(*stored);
    guard.check();
  } catch (const TaskScopeClosed&) {
    throw;
  } catch (...) {
    // A failed accept leaves its package pending, unless a later fetch took the slot.
    if (!pendingSharePkg_) pendingSharePkg_ = std::move(pending);
    throw;
  }
}

QCoro::Task<void> AppActionsBGShare::initializeRatchets(const SharePkgData& stored) {
  auto guard = scope_.enter();
  // Channels are handled one after another with a check after each, so closing the scope stops the
  // loop between two channels.
  for (const auto& channel : stored.channels) {
    co_await engine_.initializeChannelRatchet(channel->zaq, channel->uuid);
    guard.check();
  }
}

QCoro::Task<std::shared_ptr<SharePkgData>> AppActionsBGShare::procSharePkgComplete(
    std::shared_ptr<SharePkgData> pkg) {
  auto guard = scope_.enter();
  // No pool state means that de-duplication matched no local pool. This has to be read before
  // `procSharePkgState`, which fills in that field for a new pool.
  const bool newPool = !pkg->relayPoolState;
  auto stored = store_.storePkgDataAll(pkg);
  if (!stored) throw QexWtfException("procSharePkg() failed to store SharePkgData to DB");
  // The returned flag is not used: the records are already stored, so trouble while building the
  // live state is logged there and the import carries on to the report.
  co_await procSharePkgState(stored, newPool);
  guard.check();
  // If the full report could not be built, an empty one goes out instead, so the UI still gets an
  // answer to its accept.
  if (!procSharePkgUI(*stored) && toUI_) toUI_(IsoSharePkgResult());
  co_return stored;
}

QCoro::Task<bool> AppActionsBGShare::procSharePkgState(std::shared_ptr<SharePkgData> pkg,
                                                       bool newPool) {
  auto guard = scope_.enter();
  try {
    std::vector<std::shared_ptr<ChannelState>> channels;
    // For a matched pool the adapter is unwrapped to join the running one. If it cannot be, the
    // throw below ends in this method's own catch and the result is false.
    std::shared_ptr<RelayPoolState> pool = newPool ? nullptr : livePoolOf(*pkg);
    if (newPool) {
      pool = std::make_shared<RelayPoolState>(pkg->relayPool);
    } else if (!pool) {
      throw std::runtime_error("the package's local pool is not live");
    }
    for (const auto& record : pkg->channels) {
      auto state = std::make_shared<ChannelState>(ChannelState{record, pool});
      conn_.addChannel(state);
      channels.push_back(state);
      // A running pool is told about each channel as it is added. A new pool gets all of them at
      // once through `initState` below.
      if (!newPool) pool->addImportChannelLive(state);
    }
    if (newPool) {
      std::vector<std::shared_ptr<RelayState>> relays;
      for (const auto& record : pkg->relays) {
        auto relay = std::make_shared<RelayState>(record, clock_);
        co_await conn_.addRelay(relay);
        guard.check();
        // A record that is live already keeps its live state.
        relays.push_back(conn_.relayState(record->dbid));
      }
      // These are the device's own relays that the package matched. They join the new pool with
      // their existing live state, after the relays the package brought itself.
      for (const auto& local : pkg->relayStates)
        if (auto live = std::dynamic_pointer_cast<LiveRelay>(local)) relays.push_back(live->state);
      // The lookup after `addRelay` may yield null. Such entries must go before the pool takes the
      // list.
      std::erase(relays, nullptr);
      pool->initState(relays, channels);
      conn_.addRelayPool(pool);
      // `procSharePkgUI` finds the pool through this field. Without it the report for a new pool
      // would carry neither the pool nor its relays.
      pkg->relayPoolState = std::make_shared<LivePool>(pool);
      // One relay after another, awaited: the report that follows shows whether the pool is
      // up, and no attempt outlives these actions.
      const bool connected = co_await pool->connect(&engine_, &conn_, true);
      guard.check();
      Qlog::log().info("[AABG] _procSharePkgState() connected new relay pool " + pool->name() +
                       ", isConnected: " + (connected ? "true" : "false"));
    }
    // Runs for both cases: after the connect for a new pool, and as the step that registers the
    // added channels on a pool that was already running.
    co_await pool->ensureChannelsRegistered(channels);
    guard.check();
    co_return true;
  } catch (const TaskScopeClosed&) {
    throw;
  } catch (const std::exception& e) {
    Qlog::log().error(std::string("[AABG] _procSharePkgState() error:\n") + e.what());
  }
  co_return false;
}

bool AppActionsBGShare::procSharePkgUI(const SharePkgData& pkg) {
  try {
    auto pool = livePoolOf(pkg);
    std::optional<vessa::Map> poolUI;
    std::vector<vessa::Map> relays;
    // Without a live pool the report still goes out, with no pool and an empty relay list, so the
    // stored channels reach the UI even when the live state could not be built.
    if (pool) {
      poolUI = UISnapshotMaps::relayPoolUI(*pool->relayPoolData, pool->isConnected);
      for (const auto& relay : pool->relayStates())
        relays.push_back(
            UISnapshotMaps::relayStateUI(*relay->relayData, relay->status, relay->lastError()));
    }
    std::vector<vessa::Map> channels;
    for (const auto& channel : pkg.channels) {
      auto map = snapshot_ ? snapshot_(*channel) : std::nullopt;
      // Taken when no snapshot function is set or when it yields nothing. The channel is then
      // reported with just its identifying fields and zero as its count, instead of being missing
      // from the list.
      if (!map) {
        ChannelData minimal({.dbid = channel->dbid,
                             .uuid = channel->uuid,
                             .name = channel->name,
                             .me = std::make_shared<SomebodyData>(-1, ""),
                             .zaq = channel->zaq,
                             .relayPoolDbid = channel->relayPoolDbid});
        map = UISnapshotMaps::channelStateUI(minimal, 0, std::nullopt);
      }
      channels.push_back(std::move(*map));
    }
    std::vector<OrchestratorData> orchestrators;
    // Reports the orchestrators known to the store, not only those of this package.
    for (const auto& [dbid, o] : store_.orchestratorDataMap())
      if (o) orchestrators.push_back(*o);
    if (toUI_)
      toUI_(IsoSharePkgResult::fromObjects(std::move(channels), orchestrators, std::move(poolUI),
                                           std::move(relays)));
    return true;
  } catch (const std::exception& e) {
    Qlog::log().error(std::string("[AABG] _procSharePkgUI() error:\n") + e.what());
  }
  return false;
}

QCoro::Task<std::pair<std::shared_ptr<SharePkgData>, SharePkgResult>>
AppActionsBGShare::importSharePkg(std::shared_ptr<SharePkgData> pkg) {
  auto guard = scope_.enter();
  auto [dedup, result] = procSharedPkgDedup(*pkg);
  // A refused package returns here before anything is stored, with a null package and the reason.
  if (!isUsableSharePkg(result)) co_return std::pair{nullptr, result};
  auto stored = co_await procSharePkgComplete(SharePkgTools::accept(dedup));
  guard.check();
  co_await initializeRatchets(*stored);
  guard.check();
  co_return std::pair{stored, result};
}

// ---- handlers ----

QCoro::Task<void> AppActionsBGShare::shareChannelCmd(const ShareChannelCmd& cmd, Send reply) {
  auto [ok, error] = co_await shareChannel(cmd.channelDbid, cmd.inviteCode, cmd.shareType,
                                           cmd.expirationMinutes, cmd.createdAt, cmd.keepTags);
  // An empty text becomes an absent error, so the receiver can test for presence alone.
  reply(ShareChannelResult(cmd.id, ok, error.empty() ? std::nullopt : std::optional(error)));
}

QCoro::Task<void> AppActionsBGShare::getSharedChannelCmd(const GetSharedChannelCmd& cmd,
                                                         Send reply) {
  SharedChannelFetch fetch = co_await getSharedChannel(cmd.inviteCode);
  // A failed fetch is still a normal reply: it carries the outcome and text but no channel map.
  // The pending package stays in this object and is not sent along.
  reply(GetSharedChannelResult(
      cmd.id, fetch.result, fetch.message.empty() ? std::nullopt : std::optional(fetch.message),
      fetch.channel ? std::optional(fetch.channel->toMap()) : std::nullopt));
}

QCoro::Task<void> AppActionsBGShare::setSharedChannelConfirmationCmd(
    const SetSharedChannelConfirmationCmd& cmd, Send) {
  // The import reports to the UI itself, with id 0.
  co_await setSharedChannelAccept(cmd.accept, cmd.channelAlias, cmd.notifyAlias, cmd.notifyEnabled);
}

QCoro::Task<void> AppActionsBGShare::getChannelDetailsCmd(const GetChannelDetailsCmd& cmd,
                                                          Send reply) {
  // Starts as a failure, so an unknown channel is answered with `success` false and no details.
  GetChannelDetailsResult answer(cmd.id, false, {}, std::nullopt);
  try {
    const auto& channels = store_.channelDataMap();
    auto it = channels.find(cmd.channelDbid);
    if (it != channels.end() && it->second) {
      const ChannelData& channel = *it->second;
      answer.success = true;
      // Expired invites are hidden from the answer but stay in the record. They are removed when
      // the next invite is saved.
      for (const auto& invite : channel.shareInvites.value_or(ShareInviteList{}))
        if (invite && !invite->isExpired()) answer.shareInvites.push_back(invite->toMap());
      if (channel.media) answer.media = channel.media->toMap();
    }
  } catch (const std::exception& e) {
    Qlog::log().error(std::string("[PBGi] _getChannelDetailsCmd() error: ") + e.what());
    // Rebuilt from scratch, because the exception may have come after `success` was set and some
    // invites were added.
    answer = GetChannelDetailsResult(cmd.id, false, {}, std::nullopt);
  }
  reply(answer);
  co_return;
}

void AppActionsBGShare::registerHandlers(ProcBgEntry& entry,
                                         std::function<AppActionsBGShare*()> actions) {
  // The instance is handed over as a getter, not a pointer, so registering needs no existing
  // object.
  registerActionHandler(entry, actions, &AppActionsBGShare::shareChannelCmd);
  registerActionHandler(entry, actions, &AppActionsBGShare::getSharedChannelCmd);
  registerActionHandler(entry, actions, &AppActionsBGShare::setSharedChannelConfirmationCmd);
  registerActionHandler(entry, actions, &AppActionsBGShare::getChannelDetailsCmd);
}
