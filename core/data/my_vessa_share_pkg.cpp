// Import of share packages (and of the first-run seed) into the store facade.
#include <map>

#include "core/data/my_vessa.h"
#include "core/utilz/id_utilz.h"
#include "core/utilz/qlog.h"

namespace {

// A failed step of the import; the import logs it once and answers none.
[[noreturn]] void importFailed(const std::string& what) {
  throw vessa::VessaError("Import failed: " + what);
}

}  // namespace

std::shared_ptr<SharePkgData> MyVessa::storePkgDataAll(std::shared_ptr<SharePkgData> pkg) {
  try {
    if (!pkg) importFailed("no package");
    storeSharedOrchestratorsAndRemapRelays(*pkg);

    std::shared_ptr<RelayPoolData> pool;
    if (pkg->relayPoolState) {
      // The pool runs here already: only the channels join it.
      pool = pkg->relayPoolState->relayPoolRecord();
      if (!pool) importFailed("the live relay pool holds no pool record");
    } else {
      if (!pkg->relayPool) importFailed("the package has no relay pool");
      pool = addRelayPool(*pkg->relayPool);
      if (!pool) importFailed("addRelayPool() stored nothing");
      SharePkgData::Relays stored;
      for (const auto& relay : pkg->relays) {
        if (!relay) importFailed("the package holds an empty relay");
        auto added = addRelay(*relay);
        if (!added) importFailed("addRelay() stored nothing");
        pool->relayDbIdList.push_back(added->dbid);
        stored.push_back(added);
      }
      pkg->relays = stored;
      // Local relays that the package shares are members already; they count for the mode.
      SharePkgData::Relays members = stored;
      for (const auto& state : pkg->relayStates)
        if (auto record = state ? state->relayRecord() : nullptr) members.push_back(record);
      pool->initRelayMode(members);
    }
    pkg->relayPool = pool;

    std::vector<std::shared_ptr<ChannelData>> channels;
    for (const auto& channel : pkg->channels) {
      if (!channel) importFailed("the package holds an empty channel");
      auto local = channel->copyWith({.relayPoolDbid = pool->dbid});
      // Box names in a package are the sender's (or anybody's): this store names its own boxes,
      // so an imported channel can never point at, or later delete, a box it does not own.
      local->reactionsBoxCuid = IdUtilz::cuid2();
      local->attachmentsBoxCuid = IdUtilz::cuid2();
      auto added = addChannel(*local);
      if (!added) importFailed("addChannel() stored nothing");
      pool->channelDbIdList.push_back(added->dbid);
      channels.push_back(added);
    }
    pkg->channels = channels;

    if (!storeRelayPool(pool)) importFailed("storeRelayPool() wrote nothing");
    if (!storeAppSettings()) importFailed("storeAppSettings() wrote nothing");
    return pkg;
  } catch (const std::exception& e) {
    // C++ exceptions carry no stack trace; the error text names the failed step.
    logError("[MyVessa] ERR: storePkgDataAll()", e);
    return nullptr;
  }
}

void MyVessa::storeSharedOrchestratorsAndRemapRelays(SharePkgData& pkg) {
  if (pkg.orchestrators.empty()) return;
  std::map<int64_t, int64_t> remap;
  for (const auto& o : pkg.orchestrators) {
    if (!o) continue;
    if (auto local = findExistingOrchestrator(*o)) {
      remap[o->dbid] = local->dbid;
      continue;
    }
    // Without the CA certificate and the admin credential: a shared orchestrator is read-only.
    OrchestratorData readOnly(o->dbid, o->name, o->alias, o->host, o->port, o->uuid,
                              o->isGlobalRouter, std::nullopt, std::nullopt, std::nullopt,
                              o->adminCertExpiresAt, o->lastSeenAt, o->isActive, o->addedAt);
    if (auto added = addOrchestrator(readOnly)) remap[o->dbid] = added->dbid;
  }
  if (remap.empty()) return;

  for (auto& relay : pkg.relays) {
    if (!relay || !relay->orch) continue;
    auto it = remap.find(relay->orch->orchestratorDbid);
    if (it == remap.end()) continue;
    relay = std::make_shared<RelayData>(
        relay->copyWith({.orch = relay->orch->copyWith({.orchestratorDbid = it->second})}));
  }
  const auto& pool = pkg.relayPool;
  if (pool && pool->relayModeData && pool->relayModeData->orchUltra) {
    const OrchUltraModeData& ultra = *pool->relayModeData->orchUltra;
    // A pool without an orchestrator of its own stays without one.
    if (auto it = remap.find(ultra.orchestratorDbid);
        ultra.hasOrchestrator() && it != remap.end()) {
      RelayPoolModeData mode = pool->relayModeData->copyWith(
          {.orchUltra = ultra.copyWith({.orchestratorDbid = it->second})});
      pkg.relayPool = std::make_shared<RelayPoolData>(pool->copyWith({.relayModeData = mode}));
    }
  }
}
