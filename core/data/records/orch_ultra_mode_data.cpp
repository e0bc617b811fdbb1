/*
 * Holds a pool's rotation state and carries it between the object, a keyed map and numbered stored
 * fields. Both readers need just the orchestrator id and fill in defaults for the sizes and lists.
 * Sizes are kept exactly as read and clamped by the bounded accessors, so code that acts on a size
 * should call those, not read the raw member. Times are text in the map but stay date-time values
 * in the stored fields.
 */
#include "core/data/records/orch_ultra_mode_data.h"

#include <algorithm>

#include "core/data/records/relay_map_form.h"

OrchUltraModeData::OrchUltraModeData(int64_t orchestratorDbid)
    : orchestratorDbid(orchestratorDbid) {}

// A stored 0 gives 1 and a stored 50 gives 20, while the raw member keeps its value. The explicit
// int64_t lets the int literal pair with the 64-bit maximum, which template deduction would
// reject.
int64_t OrchUltraModeData::boundedTargetPoolSize() const {
  return std::clamp<int64_t>(targetPoolSize, 1, kMaxTargetPoolSize);
}

// Zero is allowed here, unlike for the pool size: -3 becomes 0 and 45 becomes 30.
int64_t OrchUltraModeData::boundedRotationLeadDays() const {
  return std::clamp<int64_t>(rotationLeadDays, 0, kMaxRotationLeadDays);
}

int64_t OrchUltraModeData::boundedDestroyGracePeriodHours() const {
  return std::clamp<int64_t>(destroyGracePeriodHours, 0, kMaxDestroyGracePeriodHours);
}

OrchUltraModeData OrchUltraModeData::fromMap(const vessa::Map& map) {
  RelayMapForm m(map, kTypeName);
  OrchUltraModeData r(m.required<int64_t>("orchestratorDbid"));
  r.targetPoolSize = m.valueOr<int64_t>("targetPoolSize", kDefaultTargetPoolSize);
  r.rotationLeadDays = m.valueOr<int64_t>("rotationLeadDays", kDefaultRotationLeadDays);
  r.destroyGracePeriodHours =
      m.valueOr<int64_t>("destroyGracePeriodHours", kDefaultDestroyGracePeriodHours);
  r.activeRelayDbid = m.optional<int64_t>("activeRelayDbid");
  r.nextRelayDbids = m.valueOr<std::vector<int64_t>>("nextRelayDbids", {});
  r.expiringRelayDbids = m.valueOr<std::vector<int64_t>>("expiringRelayDbids", {});
  r.lastRotationAt = m.optionalDateTime("lastRotationAt");
  r.lastReplenishAt = m.optionalDateTime("lastReplenishAt");
  return r;
}

// Writes the raw sizes, not the bounded ones, so an out-of-range value survives a round trip
// through fromMap unchanged.
vessa::Map OrchUltraModeData::toMap() const {
  vessa::Map m;
  m.set("orchestratorDbid", orchestratorDbid);
  m.set("targetPoolSize", targetPoolSize);
  m.set("rotationLeadDays", rotationLeadDays);
  m.set("destroyGracePeriodHours", destroyGracePeriodHours);
  m.set("activeRelayDbid", toValue(activeRelayDbid));
  m.set("nextRelayDbids", toValue(nextRelayDbids));
  m.set("expiringRelayDbids", toValue(expiringRelayDbids));
  m.set("lastRotationAt", RelayMapForm::isoOrNull(lastRotationAt));
  m.set("lastReplenishAt", RelayMapForm::isoOrNull(lastReplenishAt));
  return m;
}

// The full copy is what carries the three sizes over, since the change set has no entries for
// them. A list that is given but empty replaces the old one; value_or falls back just when no list
// was given.
OrchUltraModeData OrchUltraModeData::copyWith(const OrchUltraModeDataChanges& c) const {
  OrchUltraModeData r = *this;
  r.orchestratorDbid = c.orchestratorDbid.value_or(orchestratorDbid);
  // This field may itself be null, and a plain std::optional could not tell "leave it" from "clear
  // it", hence the patch type.
  r.activeRelayDbid = c.activeRelayDbid.applyTo(activeRelayDbid);
  r.nextRelayDbids = c.nextRelayDbids.value_or(nextRelayDbids);
  r.expiringRelayDbids = c.expiringRelayDbids.value_or(expiringRelayDbids);
  r.lastRotationAt = c.lastRotationAt.applyTo(lastRotationAt);
  r.lastReplenishAt = c.lastReplenishAt.applyTo(lastReplenishAt);
  return r;
}

std::string OrchUltraModeData::toString() const {
  return "OrchUltraModeData{orchId: " + std::to_string(orchestratorDbid) +
         ", active: " + (activeRelayDbid ? std::to_string(*activeRelayDbid) : std::string("null")) +
         ", warm: " + std::to_string(nextRelayDbids.size()) +
         ", expiring: " + std::to_string(expiringRelayDbids.size()) + "}";
}

std::shared_ptr<OrchUltraModeData> OrchUltraModeDataAdapter::fromFields(
    const RecordFields& f) const {
  using Self = OrchUltraModeData;
  // Index 0 is the sole required field; a record holding nothing else becomes a pool of size 5,
  // lead 1 day and grace 48 hours, with no active relay.
  auto r = std::make_shared<Self>(f.required<int64_t>(0));
  r->targetPoolSize = f.valueOr<int64_t>(1, Self::kDefaultTargetPoolSize);
  r->rotationLeadDays = f.valueOr<int64_t>(2, Self::kDefaultRotationLeadDays);
  r->destroyGracePeriodHours = f.valueOr<int64_t>(3, Self::kDefaultDestroyGracePeriodHours);
  r->activeRelayDbid = f.optional<int64_t>(4);
  r->nextRelayDbids = f.valueOr<std::vector<int64_t>>(5, {});
  r->expiringRelayDbids = f.valueOr<std::vector<int64_t>>(6, {});
  r->lastRotationAt = f.optional<vessa::DateTime>(7);
  r->lastReplenishAt = f.optional<vessa::DateTime>(8);
  return r;
}

std::vector<RecordField> OrchUltraModeDataAdapter::toFields(const OrchUltraModeData& r) const {
  return {
      {0, r.orchestratorDbid},
      {1, r.targetPoolSize},
      {2, r.rotationLeadDays},
      {3, r.destroyGracePeriodHours},
      {4, toValue(r.activeRelayDbid)},
      {5, toValue(r.nextRelayDbids)},
      {6, toValue(r.expiringRelayDbids)},
      {7, toValue(r.lastRotationAt)},
      {8, toValue(r.lastReplenishAt)},
  };
}

void registerOrchUltraModeDataAdapter(vessa::TypeRegistryImpl& registry) {
  registry.registerAdapter<OrchUltraModeData>(std::make_shared<OrchUltraModeDataAdapter>());
}
