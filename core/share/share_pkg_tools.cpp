/*
 * Decides how an incoming package maps onto local records, and which relays may go out in one.
 * dedupSharePkgData compares channel uuids first, then the pool uuid, then relay by relay; a hit
 * in either of the first two ends the search. It only collects the priority changes, and accept
 * later writes them into the local relays. sanitizeRelayForShare serves the outgoing side and
 * shares no state with the other two.
 */
#include "core/share/share_pkg_tools.h"

#include <algorithm>

#include "core/utilz/qlog.h"

namespace {

// Empty bytes count as absent, the same as no value.
bool present(const std::optional<vessa::Bytes>& bytes) { return bytes && !bytes->empty(); }

bool sameRelay(const RelayData& pkgRelay, const RelayData& local) {
  // Two ids decide alone, even when host and port agree. If either side lacks an id, host and port
  // decide, so a relay at a known address still matches.
  if (pkgRelay.relayId && local.relayId) return *pkgRelay.relayId == *local.relayId;
  return pkgRelay.host == local.host && pkgRelay.port == local.port;
}

std::string text(const std::optional<int64_t>& v) { return v ? std::to_string(*v) : "null"; }

}  // namespace

DedupResult SharePkgTools::dedupSharePkgData(const LocalChannels& localChannels,
                                             const SharePkgData& pkg, const LocalPools& localPools,
                                             const LocalRelays& localRelays) {
  DedupResult result;
  for (const auto& channel : pkg.channels) {
    for (const auto& local : localChannels) {
      if (channel && local && channel->uuid == local->uuid) {
        result.sameChannelUuid = true;
        return result;
      }
    }
  }

  // A running pool is taken as a whole: the return comes before the relays are compared, so
  // priorityChanges stays empty and accept has nothing to write.
  for (const auto& poolState : localPools) {
    std::shared_ptr<RelayPoolData> local = poolState ? poolState->relayPoolRecord() : nullptr;
    if (local && pkg.relayPool && local->uuid == pkg.relayPool->uuid) {
      Qlog::log().info("[SHARE] dedup found existing relay pool (" + local->name +
                       ") uuid=" + local->uuid);
      result.pkgData = pkg.copyWith({.relayPoolState = poolState});
      return result;
    }
  }

  // The package's pool is copied, never changed in place.
  auto pool = pkg.relayPool ? std::make_shared<RelayPoolData>(pkg.relayPool->copyWith()) : nullptr;
  std::vector<int64_t> dbids = pool ? pool->relayDbIdList : std::vector<int64_t>{};
  std::optional<std::vector<int64_t>> prio;
  if (pool && pool->relayModeData) prio = pool->relayModeData->relayPriorityIdList;

  SharePkgData::Relays unique;
  SharePkgData::RelayStates matched;
  for (const auto& r : pkg.relays) {
    // A null entry goes into neither list, so the new package carries no null relays.
    if (!r) continue;
    auto match = std::find_if(localRelays.begin(), localRelays.end(), [&](const auto& state) {
      auto local = state ? state->relayRecord() : nullptr;
      return local && sameRelay(*r, *local);
    });
    if (match == localRelays.end()) {
      // Unknown here, so the relay stays in the package as it came and its priority entry is left
      // alone.
      unique.push_back(r);
      continue;
    }
    std::shared_ptr<RelayData> local = (*match)->relayRecord();
    dbids.push_back(local->dbid);
    result.priorityChanges.push_back({local, r->priorityId});
    matched.push_back(*match);
    // Swaps the package's priority id for the local dbid at the same position, so the order holds.
    // With prio {5, 7}, a relay of priority id 5 and a local dbid of 12, the list becomes {12, 7}.
    // An id that is not in the list changes nothing.
    if (prio && r->priorityId) {
      auto entry = std::find(prio->begin(), prio->end(), *r->priorityId);
      if (entry != prio->end()) *entry = local->dbid;
    }
    Qlog::log().info("[SHARE] dedup found duplicate relay (" + local->name + ") host=" +
                     local->host + ":" + std::to_string(local->port) + ", replaced priorityId " +
                     text(r->priorityId) + " -> " + std::to_string(local->dbid));
  }

  if (pool) {
    pool->relayDbIdList = dbids;
    if (pool->relayModeData) pool->relayModeData->relayPriorityIdList = prio;
  }
  Qlog::log().info(unique.empty() ? "[SHARE] dedup found all relays are duplicates"
                                  : "[SHARE] dedup completed with some unique relays");
  result.pkgData = pkg.copyWith({.relayPool = pool, .relays = unique, .relayStates = matched});
  return result;
}

std::shared_ptr<SharePkgData> SharePkgTools::accept(const DedupResult& result) {
  // Must come before the loop: a refused package may not touch any local relay.
  if (result.sameChannelUuid || !result.pkgData) return nullptr;
  for (const auto& change : result.priorityChanges)
    if (change.localRelay) change.localRelay->priorityId = change.priorityId;
  return result.pkgData;
}

RelayData SharePkgTools::sanitizeRelayForShare(const RelayData& relay) {
  // A client identity needs both certificate and key, while one half of an admin identity is
  // enough to count. A relay with neither identity passes.
  const bool clientIdentity = present(relay.clientCertDer) && present(relay.clientKeyPkcs8);
  const bool adminIdentity =
      present(relay.adminClientCertDer) || present(relay.adminClientKeyPkcs8);
  if (adminIdentity && !clientIdentity)
    throw ShareRefusedError("Relay \"" + relay.name +
                            "\" cannot be shared: it has only an admin client certificate. Add a "
                            "client certificate and key for invitees to this relay first.");
  return RelayData::sanitize(relay);
}
