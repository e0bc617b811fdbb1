/*
 * Brings a seed package into the running background worker in two calls: dedup compares it with
 * the live channels, pools and relays and keeps the result, and complete then stores the package,
 * builds its live states and reports them to the UI worker. The pointer that dedup returns has to
 * be passed on to complete, because the priority changes kept in lastDedup_ are applied only to
 * that same object. LivePool carries the live pool inside the package, from the check through the
 * building of state to the report.
 */
#include "core/proc/debug/seed_package_import.h"

#include "core/bloc/conn_state.h"
#include "core/bloc/relay_pool_state.h"
#include "core/data/my_vessa.h"
#include "core/exceptionz/qex_wtf_exception.h"
#include "core/proc/actions/app_actions_bg.h"
#include "core/proc/actions/ui_snapshot_maps.h"
#include "core/proc/cmd/iso_cmds.h"
#include "core/proc/engine/proc_bg_msg.h"
#include "core/relay/relay_state.h"
#include "core/utilz/qlog.h"

namespace {

// The live states as the duplicate check sees them.
class LivePool : public RelayPoolStateAbstract {
 public:
  explicit LivePool(std::shared_ptr<RelayPoolState> state) : state(std::move(state)) {}
  std::shared_ptr<RelayPoolData> relayPoolRecord() const override { return state->relayPoolData; }
  // buildLiveState and reportToUI cast the package's abstract pool back to LivePool and take the
  // live state from here.
  std::shared_ptr<RelayPoolState> state;
};

class LiveRelay : public RelayStateAbstract {
 public:
  explicit LiveRelay(std::shared_ptr<RelayState> state) : state(std::move(state)) {}
  std::shared_ptr<RelayData> relayRecord() const override { return state->relayData; }
  std::shared_ptr<RelayState> state;
};

}  // namespace

// Wraps the live states for SharePkgTools, skipping null entries and channels without a record.
// Only a channel uuid that is already present refuses the package; otherwise the result is kept
// for complete.
std::pair<std::shared_ptr<SharePkgData>, SharePkgResult> SeedPackageImport::dedup(
    const SharePkgData& pkg) {
  ConnState& conn = *actions_.connState;
  SharePkgTools::LocalChannels channels;
  for (const auto& c : conn.channels())
    if (c && c->channelData) channels.push_back(c->channelData);
  SharePkgTools::LocalPools pools;
  for (const auto& p : conn.relayPools())
    if (p) pools.push_back(std::make_shared<LivePool>(p));
  SharePkgTools::LocalRelays relays;
  for (const auto& r : conn.relays())
    if (r) relays.push_back(std::make_shared<LiveRelay>(r));

  DedupResult result = SharePkgTools::dedupSharePkgData(channels, pkg, pools, relays);
  if (result.sameChannelUuid) {
    Qlog::log().warning(
        "[AABG] _procSharedPkgDedup() package has same channel UUID as existing channel, cannot "
        "add package");
    return {nullptr, SharePkgResult::sameUUID};
  }
  // The pointer is copied before the result is moved into lastDedup_, so both name the same
  // package and complete can compare them by address.
  auto adjusted = result.pkgData;
  lastDedup_ = std::move(result);
  return {adjusted, SharePkgResult::success};
}

QCoro::Task<void> SeedPackageImport::complete(std::shared_ptr<SharePkgData> pkg) {
  auto guard = scope_.enter();
  // The local relays that stand for package relays take the package's priority ids.
  if (lastDedup_ && lastDedup_->pkgData == pkg) SharePkgTools::accept(*lastDedup_);
  // The kept result serves one import; clearing it keeps its priority changes from being applied a
  // second time.
  lastDedup_.reset();
  // Decided before the store: a package without a live pool needs one built in buildLiveState.
  const bool newPool = pkg && !pkg->relayPoolState;
  auto stored = actions_.myVessa->storePkgDataAll(pkg);
  if (!stored) throw QexWtfException("procSharePkg() failed to store SharePkgData to DB");
  // The returned flag is not used: a failure was logged inside, and the report still runs.
  co_await buildLiveState(stored, newPool);
  guard.check();
  reportToUI(*stored);
}

QCoro::Task<bool> SeedPackageImport::buildLiveState(std::shared_ptr<SharePkgData> pkg,
                                                    bool newPool) {
  auto guard = scope_.enter();
  try {
    ConnState& conn = *actions_.connState;
    std::vector<std::shared_ptr<ChannelState>> added;
    std::shared_ptr<RelayPoolState> pool;
    // A new pool needs its channels and relays in the live lists first, because initState picks
    // from those lists; only then is the pool added and connected.
    if (newPool) {
      pool = std::make_shared<RelayPoolState>(pkg->relayPool);
      for (const auto& channel : pkg->channels) {
        auto state = std::make_shared<ChannelState>(ChannelState{channel, pool});
        conn.addChannel(state);
        added.push_back(state);
      }
      for (const auto& relay : pkg->relays) {
        co_await conn.addRelay(std::make_shared<RelayState>(relay, actions_.clock()));
        guard.check();
      }
      // The pool takes its relays (new and already known) and channels from the live lists.
      pool->initState(conn.relays(), conn.channels());
      conn.addRelayPool(pool);
      auto live = std::make_shared<LivePool>(pool);
      // Hands the new pool to reportToUI, which finds it through this field and so can report live
      // relay states.
      pkg->relayPoolState = live;
      const bool connected = co_await pool->connect(actions_.procMsg.get(), &conn);
      guard.check();
      Qlog::log().info("[AABG] _procSharePkgState() connected new relay pool " + pool->name() +
                       ", isConnected: " + (connected ? "true" : "false"));
    } else {
      auto live = std::dynamic_pointer_cast<LivePool>(pkg->relayPoolState);
      if (!live) throw QexWtfException("the package's live relay pool is not this worker's");
      pool = live->state;
      for (const auto& channel : pkg->channels) {
        auto state = std::make_shared<ChannelState>(ChannelState{channel, pool});
        conn.addChannel(state);
        pool->addImportChannelLive(state);
        added.push_back(state);
      }
    }
    // Covers both branches, but only the channels just added, not those the pool already had.
    co_await pool->ensureChannelsRegistered(added);
    guard.check();
    co_return true;
  } catch (const TaskScopeClosed&) {
    // A closed scope has to end complete as well, so it is not turned into a false result.
    throw;
  } catch (const std::exception& e) {
    Qlog::log().error(std::string("[AABG] _procSharePkgState() error:\n") + e.what());
    co_return false;
  }
}

bool SeedPackageImport::reportToUI(const SharePkgData& pkg) {
  try {
    auto live = std::dynamic_pointer_cast<LivePool>(pkg.relayPoolState);
    std::optional<vessa::Map> poolUI;
    std::vector<vessa::Map> relays;
    // Without a live pool, as after a failure before it was attached, the stored pool record is
    // reported as not connected and with no relays.
    if (live && live->state) {
      poolUI = UISnapshotMaps::relayPoolUI(*live->state->relayPoolData, live->state->isConnected);
      for (const auto& relay : live->state->relayStates())
        relays.push_back(
            UISnapshotMaps::relayStateUI(*relay->relayData, relay->status, relay->lastError()));
    } else if (pkg.relayPool) {
      poolUI = UISnapshotMaps::relayPoolUI(*pkg.relayPool, false);
    }
    std::vector<vessa::Map> channels;
    for (const auto& channel : pkg.channels) {
      auto map = actions_.channelState2UI(*channel);
      if (!map) {
        // The least the UI needs to list the channel.
        vessa::Map minimal;
        minimal.set(vessa::Value("dbid"), vessa::Value(channel->dbid));
        minimal.set(vessa::Value("uuid"), vessa::Value(channel->uuid));
        minimal.set(vessa::Value("name"), vessa::Value(channel->name));
        minimal.set(vessa::Value("relayPoolDbid"), vessa::Value(channel->relayPoolDbid));
        map = std::move(minimal);
      }
      channels.push_back(std::move(*map));
    }
    std::vector<OrchestratorData> orchestrators;
    for (const auto& [dbid, orch] : actions_.myVessa->orchestratorDataMap())
      if (orch) orchestrators.push_back(*orch);
    actions_.senders().sendRelayStateResult(IsoSharePkgResult::fromObjects(
        std::move(channels), orchestrators, std::move(poolUI), std::move(relays)));
    return true;
  } catch (const std::exception& e) {
    Qlog::log().error(std::string("[AABG] _procSharePkgUI() error:\n") + e.what());
    return false;
  }
}
