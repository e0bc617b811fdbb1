/*
 * Keeps one orchestrator's address, credentials and status, and converts it to and from a keyed
 * map and numbered stored fields. Both readers pass their values through the one positional
 * constructor, so its parameter order ties keys and indexes to members. A missing required entry
 * makes a read fail, while a missing active flag is taken as true. Whether the record is read-only
 * is worked out from the credentials when asked, not stored.
 */
#include "core/data/records/orchestrator_data.h"

#include "core/data/records/record_time.h"
#include "core/data/records/relay_map_form.h"

// The three byte fields sit side by side with the same type, as do the two optional times, so
// swapped arguments compile and would put, say, the private key where the certificate belongs.
OrchestratorData::OrchestratorData(int64_t dbid, std::string name, std::optional<std::string> alias,
                                   std::string host, int64_t port, std::string uuid,
                                   bool isGlobalRouter, std::optional<vessa::Bytes> orchCaDer,
                                   std::optional<vessa::Bytes> adminClientCertDer,
                                   std::optional<vessa::Bytes> adminClientKeyPkcs8,
                                   std::optional<vessa::DateTime> adminCertExpiresAt,
                                   std::optional<vessa::DateTime> lastSeenAt, bool isActive,
                                   vessa::DateTime addedAt)
    : dbid(dbid),
      name(std::move(name)),
      alias(std::move(alias)),
      host(std::move(host)),
      port(port),
      uuid(std::move(uuid)),
      isGlobalRouter(isGlobalRouter),
      orchCaDer(std::move(orchCaDer)),
      adminClientCertDer(std::move(adminClientCertDer)),
      adminClientKeyPkcs8(std::move(adminClientKeyPkcs8)),
      adminCertExpiresAt(adminCertExpiresAt),
      lastSeenAt(lastSeenAt),
      isActive(isActive),
      addedAt(addedAt) {}

OrchestratorData OrchestratorData::fromMap(const vessa::Map& map) {
  RelayMapForm m(map, kTypeName);
  // C++ leaves the evaluation order of these arguments open, so when several keys are bad, which
  // one the exception reports is not fixed.
  return OrchestratorData(
      m.required<int64_t>("dbid"), m.required<std::string>("name"),
      m.optional<std::string>("alias"), m.required<std::string>("host"),
      m.required<int64_t>("port"), m.required<std::string>("uuid"),
      m.required<bool>("isGlobalRouter"), m.optionalBytes("orchCaDer"),
      m.optionalBytes("adminClientCertDer"), m.optionalBytes("adminClientKeyPkcs8"),
      m.optionalDateTime("adminCertExpiresAt"), m.optionalDateTime("lastSeenAt"),
      m.valueOr<bool>("isActive", true), m.requiredDateTime("addedAt"));
}

vessa::Map OrchestratorData::toMap() const {
  vessa::Map m;
  m.set("dbid", dbid);
  m.set("name", name);
  m.set("alias", toValue(alias));
  m.set("host", host);
  m.set("port", port);
  m.set("uuid", uuid);
  m.set("isGlobalRouter", isGlobalRouter);
  m.set("orchCaDer", toValue(orchCaDer));
  m.set("adminClientCertDer", toValue(adminClientCertDer));
  m.set("adminClientKeyPkcs8", toValue(adminClientKeyPkcs8));
  m.set("adminCertExpiresAt", RelayMapForm::isoOrNull(adminCertExpiresAt));
  m.set("lastSeenAt", RelayMapForm::isoOrNull(lastSeenAt));
  m.set("isActive", isActive);
  m.set("addedAt", RelayMapForm::isoText(addedAt));
  return m;
}

// Just the id, name, active flag and last-seen time can change; address and credentials come over
// with the full copy. The last-seen time uses a patch because null is one of its valid values.
OrchestratorData OrchestratorData::copyWith(const OrchestratorDataChanges& c) const {
  OrchestratorData r = *this;
  r.dbid = c.dbid.value_or(dbid);
  r.name = c.name.value_or(name);
  r.isActive = c.isActive.value_or(isActive);
  r.lastSeenAt = c.lastSeenAt.applyTo(lastSeenAt);
  return r;
}

// Tests presence alone: a certificate and key without the CA give true, and so does a CA by
// itself. An empty byte list counts as present, and adminCertExpiresAt plays no part in the
// answer.
bool OrchestratorData::isReadOnly() const {
  return !(orchCaDer && adminClientCertDer && adminClientKeyPkcs8);
}

std::string OrchestratorData::toString() const {
  return "OrchestratorData{dbid: " + std::to_string(dbid) + ", name: " + name + ", host: " + host +
         ":" + std::to_string(port) + ", isGlobalRouter: " + (isGlobalRouter ? "true" : "false") +
         ", isActive: " + (isActive ? "true" : "false") +
         ", lastSeenAt: " + RecordTime::textOrNull(lastSeenAt) + "}";
}

std::shared_ptr<OrchestratorData> OrchestratorDataAdapter::fromFields(const RecordFields& f) const {
  return std::make_shared<OrchestratorData>(
      f.required<int64_t>(0), f.required<std::string>(1), f.optional<std::string>(2),
      f.required<std::string>(3), f.required<int64_t>(4), f.required<std::string>(5),
      f.required<bool>(6), f.optional<vessa::Bytes>(7), f.optional<vessa::Bytes>(8),
      f.optional<vessa::Bytes>(9), f.optional<vessa::DateTime>(10), f.optional<vessa::DateTime>(11),
      f.valueOr<bool>(12, true), f.required<vessa::DateTime>(13));
}

// These indexes are the stored layout. Each must match the one fromFields reads for the same
// member, or existing records would load into the wrong members.
std::vector<RecordField> OrchestratorDataAdapter::toFields(const OrchestratorData& r) const {
  return {
      {0, r.dbid},
      {1, r.name},
      {2, toValue(r.alias)},
      {3, r.host},
      {4, r.port},
      {5, r.uuid},
      {6, r.isGlobalRouter},
      {7, toValue(r.orchCaDer)},
      {8, toValue(r.adminClientCertDer)},
      {9, toValue(r.adminClientKeyPkcs8)},
      {10, toValue(r.adminCertExpiresAt)},
      {11, toValue(r.lastSeenAt)},
      {12, r.isActive},
      {13, r.addedAt},
  };
}

void registerOrchestratorDataAdapter(vessa::TypeRegistryImpl& registry) {
  registry.registerAdapter<OrchestratorData>(std::make_shared<OrchestratorDataAdapter>());
}
