// The orchestrator's view of one relay that it provisioned, kept inside that relay's record:
// which orchestrator, the relay's id and class there, its desired and actual state, and the
// times that drive certificate renewal and the rotation of ultra pools.
//
// Stored form: type id 27, 13 fields in declaration order; 0 to 2 required. Map form: the
// field names as keys, date-times as ISO 8601 text or null.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "core/data/records/copy_patch.h"
#include "core/data/records/record_adapter.h"
#include "core/data/records/record_types.h"
#include "vessa/type_registry.h"
#include "vessa/value.h"

struct RelayOrchDataChanges {
  std::optional<int64_t> orchestratorDbid{};
  std::optional<std::string> orchRelayId{};
  std::optional<std::string> relayClass{};
  CopyPatch<std::string> nodeId{};
  CopyPatch<std::string> desiredState{};
  CopyPatch<std::string> actualState{};
  CopyPatch<vessa::DateTime> advertisedUntil{};
  CopyPatch<vessa::DateTime> certExpiresAt{};
  CopyPatch<vessa::DateTime> reservedUntil{};
  CopyPatch<std::string> ownerId{};
  CopyPatch<vessa::DateTime> lastReconciledAt{};
};

class RelayOrchData : public vessa::Object {
 public:
  static constexpr const char* kTypeName = "RelayOrchData";

  RelayOrchData(int64_t orchestratorDbid, std::string orchRelayId, std::string relayClass);

  int64_t orchestratorDbid;
  std::string orchRelayId;
  std::string relayClass;
  std::optional<std::string> nodeId;
  std::optional<std::string> desiredState;
  std::optional<std::string> actualState;
  std::optional<vessa::DateTime> advertisedUntil;
  std::optional<vessa::DateTime> certExpiresAt;
  std::optional<vessa::DateTime> reservedUntil;
  std::optional<std::string> ownerId;
  std::optional<vessa::DateTime> lastReconciledAt;
  // The hosting node, for a relay provisioned through a global router: renew and destroy
  // are retried there when the orchestrator is unavailable.
  std::optional<std::string> nodeDirectHost;
  std::optional<int64_t> nodeDirectPort;

  // Throws RecordTypeError / RecordFormatError (see RelayMapForm).
  static RelayOrchData fromMap(const vessa::Map& map);
  vessa::Map toMap() const;

  // The direct node address is always kept: nothing but the orchestrator sets it.
  RelayOrchData copyWith(const RelayOrchDataChanges& changes = {}) const;
  // The copy for a share package: the owner identity and the direct node address stay home.
  RelayOrchData sanitizeForShare() const;

  // "RelayOrchData{relayId: .., class: .., actual: .., desired: .., certExpires: ..}".
  std::string toString() const override;
  std::string typeName() const override { return kTypeName; }
};

class RelayOrchDataAdapter : public RecordAdapter<RelayOrchData> {
 public:
  static constexpr int kFieldCount = 13;
  RelayOrchDataAdapter() : RecordAdapter(typeIdOf(RecordType::RelayOrchData), kFieldCount) {}

 protected:
  std::shared_ptr<RelayOrchData> fromFields(const RecordFields& f) const override;
  std::vector<RecordField> toFields(const RelayOrchData& r) const override;
};

void registerRelayOrchDataAdapter(vessa::TypeRegistryImpl& registry);
