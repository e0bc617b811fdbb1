/*
 * Converts one relay's orchestrator data between three shapes: the object, a map keyed by field
 * name, and numbered fields for the stored form. Both readers construct the object from the three
 * required values and then fill in the optional ones. Date-times become ISO text in the map but
 * stay typed in the numbered fields. A new field has to be added to both pairs of conversions, and
 * to the sharing copy if it must not leave the device.
 */
#include "core/data/records/relay_orch_data.h"

#include "core/data/records/record_time.h"
#include "core/data/records/relay_map_form.h"

RelayOrchData::RelayOrchData(int64_t orchestratorDbid, std::string orchRelayId,
                             std::string relayClass)
    : orchestratorDbid(orchestratorDbid),
      orchRelayId(std::move(orchRelayId)),
      relayClass(std::move(relayClass)) {}

RelayOrchData RelayOrchData::fromMap(const vessa::Map& map) {
  // The reader carries the type name so that an error in any key below tells which record failed.
  RelayMapForm m(map, kTypeName);
  RelayOrchData r(m.required<int64_t>("orchestratorDbid"), m.required<std::string>("orchRelayId"),
                  m.required<std::string>("relayClass"));
  r.nodeId = m.optional<std::string>("nodeId");
  r.desiredState = m.optional<std::string>("desiredState");
  r.actualState = m.optional<std::string>("actualState");
  r.advertisedUntil = m.optionalDateTime("advertisedUntil");
  r.certExpiresAt = m.optionalDateTime("certExpiresAt");
  r.reservedUntil = m.optionalDateTime("reservedUntil");
  r.ownerId = m.optional<std::string>("ownerId");
  r.lastReconciledAt = m.optionalDateTime("lastReconciledAt");
  r.nodeDirectHost = m.optional<std::string>("nodeDirectHost");
  r.nodeDirectPort = m.optional<int64_t>("nodeDirectPort");
  return r;
}

vessa::Map RelayOrchData::toMap() const {
  vessa::Map m;
  m.set("orchestratorDbid", orchestratorDbid);
  m.set("orchRelayId", orchRelayId);
  m.set("relayClass", relayClass);
  // Optional keys are set even when the field is empty, so the map has the same set of keys for
  // every object.
  m.set("nodeId", toValue(nodeId));
  m.set("desiredState", toValue(desiredState));
  m.set("actualState", toValue(actualState));
  m.set("advertisedUntil", RelayMapForm::isoOrNull(advertisedUntil));
  m.set("certExpiresAt", RelayMapForm::isoOrNull(certExpiresAt));
  m.set("reservedUntil", RelayMapForm::isoOrNull(reservedUntil));
  m.set("ownerId", toValue(ownerId));
  m.set("lastReconciledAt", RelayMapForm::isoOrNull(lastReconciledAt));
  m.set("nodeDirectHost", toValue(nodeDirectHost));
  m.set("nodeDirectPort", toValue(nodeDirectPort));
  return m;
}

RelayOrchData RelayOrchData::copyWith(const RelayOrchDataChanges& c) const {
  // Starting from a full copy is what preserves the direct node address, which has no counterpart
  // in the changes.
  RelayOrchData r = *this;
  // For the three required fields an empty change means keep the old value; there is no way to
  // clear them.
  r.orchestratorDbid = c.orchestratorDbid.value_or(orchestratorDbid);
  r.orchRelayId = c.orchRelayId.value_or(orchRelayId);
  r.relayClass = c.relayClass.value_or(relayClass);
  // Optional fields go through a patch together with their current value, because a plain optional
  // could not tell "leave it" from "set it to none".
  r.nodeId = c.nodeId.applyTo(nodeId);
  r.desiredState = c.desiredState.applyTo(desiredState);
  r.actualState = c.actualState.applyTo(actualState);
  r.advertisedUntil = c.advertisedUntil.applyTo(advertisedUntil);
  r.certExpiresAt = c.certExpiresAt.applyTo(certExpiresAt);
  r.reservedUntil = c.reservedUntil.applyTo(reservedUntil);
  r.ownerId = c.ownerId.applyTo(ownerId);
  r.lastReconciledAt = c.lastReconciledAt.applyTo(lastReconciledAt);
  return r;
}

RelayOrchData RelayOrchData::sanitizeForShare() const {
  // Works on a copy, so the stored record keeps its owner and node address. Everything not reset
  // below goes into the share, including nodeId and the states.
  RelayOrchData r = *this;
  r.ownerId.reset();
  r.nodeDirectHost.reset();
  r.nodeDirectPort.reset();
  return r;
}

std::string RelayOrchData::toString() const {
  // Leaves out the owner and the direct node address, the same fields that sanitizeForShare
  // removes. The label relayId shows orchRelayId.
  return "RelayOrchData{relayId: " + orchRelayId + ", class: " + relayClass +
         ", actual: " + actualState.value_or("null") +
         ", desired: " + desiredState.value_or("null") +
         ", certExpires: " + RecordTime::textOrNull(certExpiresAt) + "}";
}

std::shared_ptr<RelayOrchData> RelayOrchDataAdapter::fromFields(const RecordFields& f) const {
  // The numbers are positions in the stored form and must match those in toFields. Changing one
  // would make existing records load a value into the wrong field.
  auto r = std::make_shared<RelayOrchData>(f.required<int64_t>(0), f.required<std::string>(1),
                                           f.required<std::string>(2));
  r->nodeId = f.optional<std::string>(3);
  r->desiredState = f.optional<std::string>(4);
  r->actualState = f.optional<std::string>(5);
  r->advertisedUntil = f.optional<vessa::DateTime>(6);
  r->certExpiresAt = f.optional<vessa::DateTime>(7);
  r->reservedUntil = f.optional<vessa::DateTime>(8);
  r->ownerId = f.optional<std::string>(9);
  r->lastReconciledAt = f.optional<vessa::DateTime>(10);
  r->nodeDirectHost = f.optional<std::string>(11);
  r->nodeDirectPort = f.optional<int64_t>(12);
  return r;
}

std::vector<RecordField> RelayOrchDataAdapter::toFields(const RelayOrchData& r) const {
  // Empty optional fields are listed too, so the list has 13 entries, matching kFieldCount.
  return {
      {0, r.orchestratorDbid},
      {1, r.orchRelayId},
      {2, r.relayClass},
      {3, toValue(r.nodeId)},
      {4, toValue(r.desiredState)},
      {5, toValue(r.actualState)},
      {6, toValue(r.advertisedUntil)},
      {7, toValue(r.certExpiresAt)},
      {8, toValue(r.reservedUntil)},
      {9, toValue(r.ownerId)},
      {10, toValue(r.lastReconciledAt)},
      {11, toValue(r.nodeDirectHost)},
      {12, toValue(r.nodeDirectPort)},
  };
}

void registerRelayOrchDataAdapter(vessa::TypeRegistryImpl& registry) {
  registry.registerAdapter<RelayOrchData>(std::make_shared<RelayOrchDataAdapter>());
}
