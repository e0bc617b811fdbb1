/*
 * Keeps a pool's member relays, its channels and the extra data of its mode in step. The member
 * list says which relays belong; the mode data ranks them, by local dbid for use on this device
 * and by priority id for sharing, where dbids differ. After an import initRelayMode translates
 * between the two, and later changes go through the add, remove and reconcile methods so that the
 * lists agree. The rest converts pools to maps and stored fields and makes copies.
 */
#include "core/data/records/relay_pool_data.h"

#include <algorithm>
#include <map>
#include <set>
#include <stdexcept>

#include "core/data/records/relay_map_form.h"
#include "core/utilz/aliasz.h"
#include "core/utilz/id_utilz.h"
#include "core/utilz/qlog.h"

namespace {

bool contains(const std::vector<int64_t>& list, int64_t v) {
  return std::find(list.begin(), list.end(), v) != list.end();
}

// Removes every occurrence, so a list holding duplicates is left without the value; an absent
// value changes nothing.
void eraseAll(std::vector<int64_t>& list, int64_t v) {
  list.erase(std::remove(list.begin(), list.end(), v), list.end());
}

std::string listText(const std::vector<int64_t>& list) {
  std::string s = "[";
  for (size_t i = 0; i < list.size(); ++i) s += (i ? ", " : "") + std::to_string(list[i]);
  return s + "]";
}

// The identity of a relay across sharing: its priority id, else its dbid.
int64_t priorityKey(const RelayData& r) { return r.priorityId.value_or(r.dbid); }

// Priority key -> dbid; a later relay with the same key replaces an earlier one.
std::map<int64_t, int64_t> dbidByPriorityKey(
    const std::vector<std::shared_ptr<RelayData>>& relays) {
  std::map<int64_t, int64_t> lookup;
  for (const auto& r : relays) lookup[priorityKey(*r)] = r->dbid;
  return lookup;
}

}  // namespace

// A pool without a given uuid gets a fresh one, so code that copies or loads a pool has to pass
// the old one to keep its identity.
RelayPoolData::RelayPoolData(int64_t dbid, std::string name, RelayMode relayMode,
                             std::optional<std::string> uuid)
    : dbid(dbid),
      name(std::move(name)),
      uuid(uuid ? std::move(*uuid) : IdUtilz::cuid2()),
      relayMode(relayMode) {}

RelayPoolData RelayPoolData::blank(std::string name, RelayMode relayMode) {
  // The dbid -1 marks a pool that has no database id yet; fromMap uses the same default.
  return RelayPoolData(-1, std::move(name), relayMode);
}

RelayPoolData RelayPoolData::fromMap(const vessa::Map& map) {
  RelayMapForm m(map, kTypeName);
  RelayMode mode = RelayMode::single;
  // A missing mode falls back to single, but an unknown name is an error, so a misspelt mode does
  // not silently change how the pool sends.
  if (auto modeName = m.optional<std::string>("relayMode")) {
    auto found = relayModeByName(*modeName);
    if (!found) throw std::invalid_argument("RelayPoolData.fromMap: unknown relay mode");
    mode = *found;
  }
  RelayPoolData r(m.valueOr<int64_t>("dbid", -1), m.valueOr<std::string>("name", ""), mode,
                  m.optional<std::string>("uuid"));
  r.relayDbIdList = m.valueOr<std::vector<int64_t>>("relayDbIdList", {});
  r.channelDbIdList = m.valueOr<std::vector<int64_t>>("channelDbIdList", {});
  if (auto modeData = m.optional<vessa::Map>("relayModeData"))
    r.relayModeData = RelayPoolModeData::fromMap(*modeData);
  return r;
}

vessa::Map RelayPoolData::toMap() const {
  vessa::Map m;
  m.set("dbid", dbid);
  m.set("name", name);
  m.set("uuid", uuid);
  m.set("relayMode", std::string(relayModeName(relayMode)));
  m.set("relayDbIdList", toValue(relayDbIdList));
  m.set("channelDbIdList", toValue(channelDbIdList));
  m.set("relayModeData", relayModeData ? vessa::Value(relayModeData->toMap()) : vessa::Value());
  return m;
}

RelayPoolData RelayPoolData::copyWith(const RelayPoolDataChanges& c) const {
  // The uuid is passed on explicitly; otherwise the constructor would generate a new one for the
  // copy.
  RelayPoolData r(c.dbid.value_or(dbid), c.name.value_or(name), c.relayMode.value_or(relayMode),
                  uuid);
  r.relayDbIdList = c.relayDbIdList.value_or(relayDbIdList);
  // The changes offer no channel list here, so the copy keeps the current one.
  r.channelDbIdList = channelDbIdList;
  // An empty change keeps the present mode data, so it cannot be removed through copyWith.
  r.relayModeData = c.relayModeData ? c.relayModeData : relayModeData;
  return r;
}

RelayPoolData RelayPoolData::sanitize(const RelayPoolData& pool) {
  // The shared pool keeps its mode and uuid but gets a generated name and no dbid. Its relay and
  // channel lists stay empty, as they hold ids of this device.
  RelayPoolData r(-1, Aliasz::generateAlias3(), pool.relayMode, pool.uuid);
  if (pool.relayModeData)
    r.relayModeData = pool.relayModeData->copyWith({.relayDbIdPriorityList = std::nullopt});
  return r;
}

void RelayPoolData::initRelayMode(const std::vector<std::shared_ptr<RelayData>>& relays) {
  switch (relayMode) {
    case RelayMode::single:
    // Mirror sends to every connected member: nothing to prepare, and a shared mirror chat
    // space must be joinable.
    case RelayMode::mirror:
      relayModeData.reset();
      return;
    case RelayMode::multi:
      initMulti(relays);
      return;
    case RelayMode::orchUltra:
      remapOrchUltra(relays);
      return;
    default:
      // Reached by split, backup and random. The mode data is already cleared when the exception
      // leaves, so a caller that catches it finds the pool without any.
      relayModeData.reset();
      throw std::runtime_error("RelayPoolData.initRelayMode: relay mode " +
                               relayModeToString(relayMode) + " not implemented yet");
  }
}

void RelayPoolData::initMulti(const std::vector<std::shared_ptr<RelayData>>& relays) {
  if (!relayModeData) relayModeData = RelayPoolModeData::multiMode();
  Qlog::log().trace("[RPD] _relayModeMulti() relays: " + std::to_string(relays.size()));
  for (const auto& r : relays) Qlog::log().trace("[RPD]   " + r->toStringAll());

  // Unnumbered relays (seed pools) are told apart by their position.
  for (size_t i = 0; i < relays.size(); ++i)
    if (!relays[i]->priorityId)
      relays[i]->priorityId = relays[i]->dbid == -1 ? static_cast<int64_t>(i) : relays[i]->dbid;

  // A reference into the mode data, so assigning to it below changes the pool itself.
  auto& priorityIds = relayModeData->relayPriorityIdList;
  bool rebuild = true;
  if (priorityIds && !priorityIds->empty()) {
    std::set<int64_t> known;
    for (const auto& r : relays) known.insert(priorityKey(*r));
    // One stored id that matches no relay makes the whole list stale. With relays 1 and 2, the
    // stored list 2, 1 is kept, while 2, 9 is rebuilt.
    rebuild = !std::all_of(priorityIds->begin(), priorityIds->end(),
                           [&](int64_t id) { return known.count(id) != 0; });
    if (rebuild) Qlog::log().warning("[RPD] Priority ID list contains stale entries, rebuilding");
  }
  if (rebuild) {
    Qlog::log().info("[RPD] Building sequential priority ID list from " +
                     std::to_string(relays.size()) + " relays");
    // Ranks the relays in the order they were passed in; the earlier ranking is lost.
    priorityIds = std::vector<int64_t>();
    for (const auto& r : relays) priorityIds->push_back(priorityKey(*r));
  }

  // Without local dbids there is nothing to translate. The first relay stands for all, so saved
  // and unsaved relays should not be mixed in one call.
  if (relays.empty() || relays.front()->dbid == -1) return;
  // Carries the ranking over to local ids: relays with keys 0, 1, 2 and dbids 11, 12, 13, ranked
  // 2, 0, 1, give the dbid list 13, 11, 12.
  auto lookup = dbidByPriorityKey(relays);
  std::vector<int64_t> dbids;
  for (int64_t id : *priorityIds) {
    auto it = lookup.find(id);
    if (it == lookup.end()) {
      Qlog::log().error("[RPD] priorityId " + std::to_string(id) +
                        " not found in relay list during dbid sync");
      continue;
    }
    dbids.push_back(it->second);
  }
  relayModeData->relayDbIdPriorityList = std::move(dbids);
}

void RelayPoolData::remapOrchUltra(const std::vector<std::shared_ptr<RelayData>>& relays) {
  // Without relays no id could be resolved, so the data is left as it is instead of being emptied.
  if (!relayModeData || !relayModeData->orchUltra || relays.empty()) return;
  auto lookup = dbidByPriorityKey(relays);
  // The ids in the mode data are still the sharer's, and an imported relay carries that id as its
  // priority id. Sharer id 5 thus finds the relay with priorityId 5 and yields its local dbid, say
  // 42. After this has run the ids are local, so a second run would look up the wrong kind of id.
  auto mapOne = [&](int64_t sharerDbid) -> std::optional<int64_t> {
    auto it = lookup.find(sharerDbid);
    if (it != lookup.end()) return it->second;
    Qlog::log().error("[RPD] orchUltra relay dbid " + std::to_string(sharerDbid) +
                      " not found during import remap");
    return std::nullopt;
  };
  // Keeps the order and drops ids that have no local relay.
  auto mapAll = [&](const std::vector<int64_t>& list) {
    std::vector<int64_t> out;
    for (int64_t v : list)
      if (auto mapped = mapOne(v)) out.push_back(*mapped);
    return out;
  };
  // Refers into the mode data that the last statement replaces, so it must not be used after that.
  const OrchUltraModeData& ultra = *relayModeData->orchUltra;
  std::optional<int64_t> active;
  if (ultra.activeRelayDbid) active = mapOne(*ultra.activeRelayDbid);
  OrchUltraModeData mapped =
      ultra.copyWith({.activeRelayDbid = active,
                      .nextRelayDbids = mapAll(ultra.nextRelayDbids),
                      .expiringRelayDbids = mapAll(ultra.expiringRelayDbids)});
  relayModeData = relayModeData->copyWith({.orchUltra = std::move(mapped)});
}

bool RelayPoolData::reconcileDbIdPriorityList() {
  // An absent list is not created here; false means that nothing changed.
  if (!relayModeData || !relayModeData->relayDbIdPriorityList) return false;
  const std::vector<int64_t>& old = *relayModeData->relayDbIdPriorityList;
  std::vector<int64_t> rebuilt;
  // Surviving entries keep their rank, then members not yet ranked go to the end. The old list 5,
  // 9, 5, 3 with members 3, 5, 7 becomes 5, 3 and then 5, 3, 7.
  for (int64_t id : old)
    if (contains(relayDbIdList, id) && !contains(rebuilt, id)) rebuilt.push_back(id);
  for (int64_t id : relayDbIdList)
    if (!contains(rebuilt, id)) rebuilt.push_back(id);
  if (rebuilt == old) return false;
  // Overwrites the list that the reference above points to, so the comparison has to come first.
  relayModeData->relayDbIdPriorityList = std::move(rebuilt);
  return true;
}

std::vector<int64_t> RelayPoolData::shareRelayDbids() const {
  if (relayMode != RelayMode::orchUltra) return relayDbIdList;
  std::vector<int64_t> out;
  // Skips ids already taken, so each relay keeps its earliest place although the lists below
  // overlap.
  auto add = [&](int64_t id) {
    if (!contains(out, id)) out.push_back(id);
  };
  if (relayModeData && relayModeData->orchUltra) {
    // Active, next and expiring relays lead, then the remaining members. With 4 active, 6 next, 2
    // expiring and members 2, 4, 6, 8, the result is 4, 6, 2, 8.
    const OrchUltraModeData& ultra = *relayModeData->orchUltra;
    if (ultra.activeRelayDbid) add(*ultra.activeRelayDbid);
    for (int64_t id : ultra.nextRelayDbids) add(id);
    for (int64_t id : ultra.expiringRelayDbids) add(id);
  }
  for (int64_t id : relayDbIdList) add(id);
  return out;
}

bool RelayPoolData::addRelay(int64_t relayDbid) {
  // The result tells whether either list changed. In a multi pool a relay that is already a member
  // but has no rank is still added to the priority list, and that returns true.
  bool appended = !contains(relayDbIdList, relayDbid);
  if (appended) relayDbIdList.push_back(relayDbid);
  if (relayMode != RelayMode::multi) return appended;
  if (!relayModeData) relayModeData = RelayPoolModeData::multiMode();
  auto& priority = relayModeData->relayDbIdPriorityList;
  if (!priority) priority = std::vector<int64_t>();
  if (contains(*priority, relayDbid)) return appended;
  priority->push_back(relayDbid);  // a new member starts with the lowest priority
  return true;
}

void RelayPoolData::removeRelay(int64_t relayDbid, std::optional<int64_t> priorityId) {
  eraseAll(relayDbIdList, relayDbid);
  if (!relayModeData) return;
  if (relayModeData->relayDbIdPriorityList)
    eraseAll(*relayModeData->relayDbIdPriorityList, relayDbid);
  // This list holds priority ids, not dbids. Without one the dbid is used, the same fallback as in
  // priorityKey.
  if (relayModeData->relayPriorityIdList)
    eraseAll(*relayModeData->relayPriorityIdList, priorityId.value_or(relayDbid));
}

void RelayPoolData::removeChannel(int64_t channelDbid) { eraseAll(channelDbIdList, channelDbid); }

std::string RelayPoolData::toString() const {
  // Points into this object without copying; null stands for a missing list and is printed as
  // such.
  const auto* priority = relayModeData && relayModeData->relayDbIdPriorityList
                             ? &*relayModeData->relayDbIdPriorityList
                             : nullptr;
  return "|" + name + "  " + std::to_string(dbid) + "  " + relayModeToString(relayMode) + "  " +
         std::to_string(relayDbIdList.size()) + "  " + std::to_string(channelDbIdList.size()) +
         "  " + listText(relayDbIdList) + "  " + listText(channelDbIdList) + "  " +
         (priority ? listText(*priority) : std::string("null")) + "|";
}

std::shared_ptr<RelayPoolData> RelayPoolDataAdapter::fromFields(const RecordFields& f) const {
  // The constructor takes the mode before the uuid, but they are stored as fields 3 and 2, hence
  // the swapped numbers. A record without a uuid gets a new one on loading.
  auto r = std::make_shared<RelayPoolData>(f.required<int64_t>(0), f.required<std::string>(1),
                                           f.valueOr<RelayMode>(3, RelayMode::single),
                                           f.optional<std::string>(2));
  r->relayDbIdList = f.valueOr<std::vector<int64_t>>(4, {});
  r->channelDbIdList = f.valueOr<std::vector<int64_t>>(5, {});
  // The stored mode data comes as a shared object; the pool takes its own copy, so later changes
  // to the pool do not reach it.
  if (auto modeData = f.optional<std::shared_ptr<RelayPoolModeData>>(6))
    r->relayModeData = **modeData;
  return r;
}

std::vector<RecordField> RelayPoolDataAdapter::toFields(const RelayPoolData& r) const {
  // The mode data is likewise wrapped in a fresh copy, so the field does not share state with the
  // pool.
  return {
      {0, r.dbid},
      {1, r.name},
      {2, r.uuid},
      {3, toValue(r.relayMode)},
      {4, toValue(r.relayDbIdList)},
      {5, toValue(r.channelDbIdList)},
      {6, r.relayModeData ? vessa::Value(std::make_shared<RelayPoolModeData>(*r.relayModeData))
                          : vessa::Value()},
  };
}

void registerRelayPoolDataAdapter(vessa::TypeRegistryImpl& registry) {
  registry.registerAdapter<RelayPoolData>(std::make_shared<RelayPoolDataAdapter>());
}
