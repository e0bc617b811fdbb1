// One relay server that the user can reach: where it listens, how the client proves who it
// is (an access token, or mutual TLS with a client certificate and key), how it trusts the
// relay, the user's identifier towards that relay, and for a relay that an orchestrator made,
// the orchestrator's view of it.
//
// Secrets: `authToken`, `clientKeyPkcs8` and `adminClientKeyPkcs8`. They are in the stored
// and the map form (relays cross between the workers and into share packages as maps) and
// in no text form.
//
// Stored form: type id 4, 21 fields (`priorityId` is never stored). Map form: 22 keys, byte
// fields as byte arrays, `lastConnected` as ISO 8601 text.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "core/data/records/copy_patch.h"
#include "core/data/records/record_adapter.h"
#include "core/data/records/record_types.h"
#include "core/data/records/relay_map_form.h"
#include "core/data/records/relay_orch_data.h"
#include "vessa/type_registry.h"
#include "vessa/value.h"

struct RelayDataChanges {
  std::optional<int64_t> dbid{};
  std::optional<std::string> name{};
  CopyPatch<std::string> alias{};  // given as absent: a fresh generated alias
  std::optional<std::string> host{};
  std::optional<int64_t> port{};
  std::optional<std::string> authToken{};
  std::optional<int64_t> timeout{};
  std::optional<std::string> userCUID{};
  std::optional<bool> isActive{};
  CopyPatch<vessa::DateTime> lastConnected{};
  std::optional<bool> notifySupported{};
  std::optional<bool> notifyEnabled{};
  CopyPatch<std::string> tlsMode{};
  CopyPatch<vessa::Bytes> caCertDer{};
  CopyPatch<vessa::Bytes> clientCertDer{};
  CopyPatch<vessa::Bytes> clientKeyPkcs8{};
  CopyPatch<std::string> relayId{};
  CopyPatch<RelayOrchData> orch{};
  CopyPatch<int64_t> priorityId{};
};

class RelayData : public vessa::Object {
 public:
  static constexpr const char* kTypeName = "RelayData";
  static constexpr int64_t kBlankTimeout = 60;

  // Without an alias the relay gets a freshly generated one.
  RelayData(int64_t dbid, std::string name, std::string host, int64_t port, std::string authToken,
            int64_t timeout, std::string userCUID, std::optional<std::string> alias = std::nullopt);

  int64_t dbid;  // -1 until the store numbers it
  std::string name;
  std::optional<std::string> alias;
  std::string host;
  int64_t port;
  std::string authToken;  // empty for relays that authenticate by certificate only
  int64_t timeout;        // carried through every form; nothing interprets it
  bool isActive = true;
  std::optional<vessa::DateTime> lastConnected;
  std::string userCUID;  // the user's identifier towards this relay
  bool notifySupported = false;
  bool notifyEnabled = false;
  std::optional<std::string> tlsMode;  // "insecure", "self-signed" or "ca"
  std::optional<vessa::Bytes> serverCertDer;
  std::optional<vessa::Bytes> caCertDer;
  std::optional<vessa::Bytes> clientCertDer;
  std::optional<vessa::Bytes> clientKeyPkcs8;
  std::optional<std::string> relayId;
  std::optional<vessa::Bytes> adminClientCertDer;
  std::optional<vessa::Bytes> adminClientKeyPkcs8;
  std::optional<RelayOrchData> orch;
  // The sharer's dbid in a shared copy; maps a pool's priority order onto new dbids.
  std::optional<int64_t> priorityId;

  // dbid -1, timeout 60, a fresh userCUID and a generated alias.
  static RelayData blank(std::string authToken, std::string host, std::string name,
                         bool notifyEnabled, bool notifySupported, int64_t port);

  // A missing or null alias stays absent here (no alias is generated). Throws
  // RecordTypeError, RecordFormatError or std::invalid_argument (byte fields).
  static RelayData fromMap(const vessa::Map& map);
  vessa::Map toMap() const;

  // `serverCertDer`, `adminClientCertDer` and `adminClientKeyPkcs8` are always kept.
  RelayData copyWith(const RelayDataChanges& changes = {}) const;

  // The copy of a relay that goes into a share package: unnumbered, with a fresh userCUID,
  // the source's dbid as priorityId, the client credentials kept, the admin certificate and key
  // left out, everything local reset.
  static RelayData sanitize(const RelayData& relay);

  // "|name  dbid  host  port  timeout|".
  std::string toString() const override;
  // host + ":" + port.
  std::string toStringShort() const;
  // Name, alias, ids, address, flags, TLS mode and relay id; never a token or a key.
  std::string toStringAll() const;
  std::string typeName() const override { return kTypeName; }
};

class RelayDataAdapter : public RecordAdapter<RelayData> {
 public:
  static constexpr int kFieldCount = 21;
  RelayDataAdapter() : RecordAdapter(typeIdOf(RecordType::RelayData), kFieldCount) {}

 protected:
  std::shared_ptr<RelayData> fromFields(const RecordFields& f) const override;
  std::vector<RecordField> toFields(const RelayData& r) const override;
};

// Registers the relay adapter (the nested orchestrator view's adapter is registered on its own).
void registerRelayDataAdapter(vessa::TypeRegistryImpl& registry);
