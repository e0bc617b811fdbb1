/*
 * Moves a relay between its object, its text-keyed map form and its indexed stored form, and
 * derives new relays from existing ones. In each path the constructor takes the identity and
 * address fields and the rest is assigned afterwards, so a field that a path does not assign
 * silently keeps its default. A new field therefore has to be considered in fromMap and toMap,
 * fromFields and toFields, copyWith and sanitize alike. Alias generation sits in the constructor,
 * so what a path passes there decides whether a fresh alias appears.
 */
#include "core/data/records/relay_data.h"

#include "core/utilz/aliasz.h"
#include "core/utilz/id_utilz.h"
#include "core/utilz/log_text.h"

namespace {

std::string textOrNull(const std::optional<std::string>& v) { return v ? *v : "null"; }

}  // namespace

// Only an absent alias is replaced by a generated one; an empty string counts as given and is
// kept, which fromMap relies on.
RelayData::RelayData(int64_t dbid, std::string name, std::string host, int64_t port,
                     std::string authToken, int64_t timeout, std::string userCUID,
                     std::optional<std::string> alias)
    : dbid(dbid),
      name(std::move(name)),
      alias(alias ? std::move(alias) : Aliasz::generateAlias2()),
      host(std::move(host)),
      port(port),
      authToken(std::move(authToken)),
      timeout(timeout),
      userCUID(std::move(userCUID)) {}

// The order here is token, host, name, while the constructor takes name before host. All are
// strings, so swapped arguments would still compile.
RelayData RelayData::blank(std::string authToken, std::string host, std::string name,
                           bool notifyEnabled, bool notifySupported, int64_t port) {
  RelayData r(-1, std::move(name), std::move(host), port, std::move(authToken), kBlankTimeout,
              IdUtilz::cuid2());
  r.notifyEnabled = notifyEnabled;
  r.notifySupported = notifySupported;
  return r;
}

RelayData RelayData::fromMap(const vessa::Map& map) {
  RelayMapForm m(map, kTypeName);
  // The empty string passed as alias keeps the constructor from generating one; the assignment
  // that follows puts in the map's alias or none. C++ does not fix the order in which the
  // arguments are evaluated, so with several bad keys the one named in the error can vary.
  RelayData r(m.required<int64_t>("dbid"), m.required<std::string>("name"),
              m.required<std::string>("host"), m.required<int64_t>("port"),
              m.required<std::string>("authToken"), m.required<int64_t>("timeout"),
              m.required<std::string>("userCUID"), std::string());
  r.alias = m.optional<std::string>("alias");
  // Required here, whereas the stored form falls back to true when the field is missing.
  r.isActive = m.required<bool>("isActive");
  r.lastConnected = m.optionalDateTime("lastConnected");
  r.notifySupported = m.valueOr<bool>("notifySupported", false);
  r.notifyEnabled = m.valueOr<bool>("notifyEnabled", false);
  r.tlsMode = m.optional<std::string>("tlsMode");
  r.serverCertDer = m.optionalBytes("serverCertDer");
  r.caCertDer = m.optionalBytes("caCertDer");
  r.clientCertDer = m.optionalBytes("clientCertDer");
  r.clientKeyPkcs8 = m.optionalBytes("clientKeyPkcs8");
  r.relayId = m.optional<std::string>("relayId");
  r.adminClientCertDer = m.optionalBytes("adminClientCertDer");
  r.adminClientKeyPkcs8 = m.optionalBytes("adminClientKeyPkcs8");
  r.priorityId = m.optional<int64_t>("priorityId");
  if (auto orch = m.optional<vessa::Map>("orch")) r.orch = RelayOrchData::fromMap(*orch);
  return r;
}

// Absent optionals are set as null instead of being left out, and fromMap reads null as absent, so
// they survive a round trip.
vessa::Map RelayData::toMap() const {
  vessa::Map m;
  m.set("dbid", dbid);
  m.set("name", name);
  m.set("alias", toValue(alias));
  m.set("host", host);
  m.set("port", port);
  m.set("authToken", authToken);
  m.set("timeout", timeout);
  m.set("userCUID", userCUID);
  m.set("isActive", isActive);
  m.set("lastConnected", RelayMapForm::isoOrNull(lastConnected));
  m.set("notifySupported", notifySupported);
  m.set("notifyEnabled", notifyEnabled);
  m.set("tlsMode", toValue(tlsMode));
  m.set("serverCertDer", toValue(serverCertDer));
  m.set("caCertDer", toValue(caCertDer));
  m.set("clientCertDer", toValue(clientCertDer));
  m.set("clientKeyPkcs8", toValue(clientKeyPkcs8));
  m.set("relayId", toValue(relayId));
  m.set("adminClientCertDer", toValue(adminClientCertDer));
  m.set("adminClientKeyPkcs8", toValue(adminClientKeyPkcs8));
  m.set("priorityId", toValue(priorityId));
  m.set("orch", orch ? vessa::Value(orch->toMap()) : vessa::Value());
  return m;
}

RelayData RelayData::copyWith(const RelayDataChanges& c) const {
  // Fields merged with value_or can be replaced but not cleared, since an empty change means
  // "keep". When applyTo yields no alias, the constructor generates one, so a copy can have an
  // alias that its source lacked.
  RelayData r(c.dbid.value_or(dbid), c.name.value_or(name), c.host.value_or(host),
              c.port.value_or(port), c.authToken.value_or(authToken), c.timeout.value_or(timeout),
              c.userCUID.value_or(userCUID), c.alias.applyTo(alias));
  r.isActive = c.isActive.value_or(isActive);
  r.lastConnected = c.lastConnected.applyTo(lastConnected);
  r.notifySupported = c.notifySupported.value_or(notifySupported);
  r.notifyEnabled = c.notifyEnabled.value_or(notifyEnabled);
  r.tlsMode = c.tlsMode.applyTo(tlsMode);
  // RelayDataChanges has no member for this certificate or for the admin pair, so they are copied
  // directly.
  r.serverCertDer = serverCertDer;
  r.caCertDer = c.caCertDer.applyTo(caCertDer);
  r.clientCertDer = c.clientCertDer.applyTo(clientCertDer);
  r.clientKeyPkcs8 = c.clientKeyPkcs8.applyTo(clientKeyPkcs8);
  r.relayId = c.relayId.applyTo(relayId);
  r.adminClientCertDer = adminClientCertDer;
  r.adminClientKeyPkcs8 = adminClientKeyPkcs8;
  r.orch = c.orch.applyTo(orch);
  r.priorityId = c.priorityId.applyTo(priorityId);
  return r;
}

RelayData RelayData::sanitize(const RelayData& relay) {
  // No alias is passed, so the shared copy gets a generated one and the sharer's own alias stays
  // behind. Other local state is reset by omission: isActive is true, lastConnected is absent and
  // notifyEnabled is false, whatever the source holds.
  RelayData r(-1, relay.name, relay.host, relay.port, relay.authToken, relay.timeout,
              IdUtilz::cuid2());
  r.tlsMode = relay.tlsMode;
  r.serverCertDer = relay.serverCertDer;
  r.caCertDer = relay.caCertDer;
  r.clientCertDer = relay.clientCertDer;
  r.clientKeyPkcs8 = relay.clientKeyPkcs8;
  r.relayId = relay.relayId;
  // The admin identity runs the relay; it never leaves the device in a share package.
  r.notifySupported = relay.notifySupported;
  // A source with dbid 7 yields dbid -1 and priorityId 7. The source's own priorityId is dropped,
  // so a relay that was itself received and is shared again carries the latest sharer's numbering.
  r.priorityId = relay.dbid;
  // The nested view makes its own share copy instead of being copied whole as in copyWith.
  if (relay.orch) r.orch = relay.orch->sanitizeForShare();
  return r;
}

std::string RelayData::toString() const {
  return "|" + name + "  " + std::to_string(dbid) + "  " + host + "  " + std::to_string(port) +
         "  " + std::to_string(timeout) + "|";
}

std::string RelayData::toStringShort() const { return host + ":" + std::to_string(port); }

// Unlike toString, this includes userCUID; an absent alias, TLS mode or relay id prints as "null".
std::string RelayData::toStringAll() const {
  return "|" + name + "  " + textOrNull(alias) + "  " + std::to_string(dbid) + "  " + host + "  " +
         std::to_string(port) + "  " + std::to_string(timeout) + "  " + userCUID + "  " +
         boolText(notifySupported) + "  " + boolText(notifyEnabled) + "  " + textOrNull(tlsMode) +
         "  " + textOrNull(relayId) + "|";
}

// The numbers are the stored indices and do not follow the constructor's order: userCUID is 9 and
// alias is 2. A generated alias lasts only once the relay is written back; until then each read of
// the same stored body generates one anew.
std::shared_ptr<RelayData> RelayDataAdapter::fromFields(const RecordFields& f) const {
  // Built like any new relay: a stored relay without an alias gets a generated one.
  auto r = std::make_shared<RelayData>(f.required<int64_t>(0), f.required<std::string>(1),
                                       f.required<std::string>(3), f.required<int64_t>(4),
                                       f.required<std::string>(5), f.required<int64_t>(6),
                                       f.required<std::string>(9), f.optional<std::string>(2));
  r->isActive = f.valueOr<bool>(7, true);
  r->lastConnected = f.optional<vessa::DateTime>(8);
  r->notifySupported = f.valueOr<bool>(10, false);
  r->notifyEnabled = f.valueOr<bool>(11, false);
  r->tlsMode = f.optional<std::string>(12);
  r->serverCertDer = f.optional<vessa::Bytes>(13);
  r->caCertDer = f.optional<vessa::Bytes>(14);
  r->clientCertDer = f.optional<vessa::Bytes>(15);
  r->clientKeyPkcs8 = f.optional<vessa::Bytes>(16);
  r->relayId = f.optional<std::string>(17);
  r->adminClientCertDer = f.optional<vessa::Bytes>(18);
  r->adminClientKeyPkcs8 = f.optional<vessa::Bytes>(19);
  // The first dereference opens the optional, the second the shared pointer, so the relay holds
  // its own copy of the view.
  if (auto orch = f.optional<std::shared_ptr<RelayOrchData>>(20)) r->orch = **orch;
  return r;
}

std::vector<RecordField> RelayDataAdapter::toFields(const RelayData& r) const {
  // Each index must name the same field as in fromFields, and the entries must ascend. The number
  // of entries must equal kFieldCount or the base's write throws: appending index 21 means raising
  // the constant to 22.
  return {
      {0, r.dbid},
      {1, r.name},
      {2, toValue(r.alias)},
      {3, r.host},
      {4, r.port},
      {5, r.authToken},
      {6, r.timeout},
      {7, r.isActive},
      {8, toValue(r.lastConnected)},
      {9, r.userCUID},
      {10, r.notifySupported},
      {11, r.notifyEnabled},
      {12, toValue(r.tlsMode)},
      {13, toValue(r.serverCertDer)},
      {14, toValue(r.caCertDer)},
      {15, toValue(r.clientCertDer)},
      {16, toValue(r.clientKeyPkcs8)},
      {17, toValue(r.relayId)},
      {18, toValue(r.adminClientCertDer)},
      {19, toValue(r.adminClientKeyPkcs8)},
      {20, r.orch ? vessa::Value(std::make_shared<RelayOrchData>(*r.orch)) : vessa::Value()},
  };
}

void registerRelayDataAdapter(vessa::TypeRegistryImpl& registry) {
  registry.registerAdapter<RelayData>(std::make_shared<RelayDataAdapter>());
}
