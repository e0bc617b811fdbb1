/*
 * Converts a pool's mode data between memory, the map form and the numbered stored fields. The two
 * priority lists pass through as they are, while the rotation state is itself a record, so it is
 * handed to its own map conversion or stored as a nested object. A part that is absent on one side
 * stays absent on the other.
 */
#include "core/data/records/relay_pool_mode_data.h"

#include "core/data/records/relay_map_form.h"

RelayPoolModeData RelayPoolModeData::fromMap(const vessa::Map& map) {
  RelayMapForm m(map, kTypeName);
  RelayPoolModeData r;
  r.relayDbIdPriorityList = m.optional<std::vector<int64_t>>("relayDbIdPriorityList");
  r.relayPriorityIdList = m.optional<std::vector<int64_t>>("relayPriorityIdList");
  if (auto orch = m.optional<vessa::Map>("orchUltra"))
    r.orchUltra = OrchUltraModeData::fromMap(*orch);
  return r;
}

vessa::Map RelayPoolModeData::toMap() const {
  vessa::Map m;
  m.set("relayDbIdPriorityList", toValue(relayDbIdPriorityList));
  m.set("relayPriorityIdList", toValue(relayPriorityIdList));
  m.set("orchUltra", orchUltra ? vessa::Value(orchUltra->toMap()) : vessa::Value());
  return m;
}

// Starts from an empty record, so a field added to the class needs its own line here or copies
// lose it.
RelayPoolModeData RelayPoolModeData::copyWith(const RelayPoolModeDataChanges& c) const {
  RelayPoolModeData r;
  r.relayDbIdPriorityList = c.relayDbIdPriorityList.applyTo(relayDbIdPriorityList);
  r.relayPriorityIdList = c.relayPriorityIdList.applyTo(relayPriorityIdList);
  r.orchUltra = c.orchUltra.applyTo(orchUltra);
  return r;
}

std::shared_ptr<RelayPoolModeData> RelayPoolModeDataAdapter::fromFields(
    const RecordFields& f) const {
  auto r = std::make_shared<RelayPoolModeData>();
  r->relayDbIdPriorityList = f.optional<std::vector<int64_t>>(0);
  r->relayPriorityIdList = f.optional<std::vector<int64_t>>(1);
  // The first star opens the optional and the second copies the object out of the shared pointer,
  // so the pool keeps its own value.
  if (auto orch = f.optional<std::shared_ptr<OrchUltraModeData>>(2)) r->orchUltra = **orch;
  return r;
}

std::vector<RecordField> RelayPoolModeDataAdapter::toFields(const RelayPoolModeData& r) const {
  return {
      {0, toValue(r.relayDbIdPriorityList)},
      {1, toValue(r.relayPriorityIdList)},
      {2, r.orchUltra ? vessa::Value(std::make_shared<OrchUltraModeData>(*r.orchUltra))
                      : vessa::Value()},
  };
}

void registerRelayPoolModeDataAdapter(vessa::TypeRegistryImpl& registry) {
  registry.registerAdapter<RelayPoolModeData>(std::make_shared<RelayPoolModeDataAdapter>());
}
