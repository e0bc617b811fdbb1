// One orchestrator that the user knows: where its service listens, the CA certificate that
// the client trusts for it, and the admin client certificate and private key it is called
// with. An orchestrator without all three (as one that arrived inside a shared chat space)
// is read-only: it can be listed and shown but is never used for an action.
//
// Stored form: type id 26, 14 fields in declaration order. Map form: the field names as keys,
// byte fields as byte arrays, date-times as ISO 8601 text. The admin private key is in both
// forms (they stay on the device or travel sealed) and never in a text form.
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

struct OrchestratorDataChanges {
  std::optional<int64_t> dbid{};
  std::optional<std::string> name{};
  std::optional<bool> isActive{};
  CopyPatch<vessa::DateTime> lastSeenAt{};
};

class OrchestratorData : public vessa::Object {
 public:
  static constexpr const char* kTypeName = "OrchestratorData";

  OrchestratorData(int64_t dbid, std::string name, std::optional<std::string> alias,
                   std::string host, int64_t port, std::string uuid, bool isGlobalRouter,
                   std::optional<vessa::Bytes> orchCaDer,
                   std::optional<vessa::Bytes> adminClientCertDer,
                   std::optional<vessa::Bytes> adminClientKeyPkcs8,
                   std::optional<vessa::DateTime> adminCertExpiresAt,
                   std::optional<vessa::DateTime> lastSeenAt, bool isActive,
                   vessa::DateTime addedAt);

  int64_t dbid;  // -1 until the store numbers it
  std::string name;
  std::optional<std::string> alias;
  std::string host;
  int64_t port;
  std::string uuid;
  bool isGlobalRouter;
  std::optional<vessa::Bytes> orchCaDer;
  std::optional<vessa::Bytes> adminClientCertDer;
  std::optional<vessa::Bytes> adminClientKeyPkcs8;
  std::optional<vessa::DateTime> adminCertExpiresAt;
  std::optional<vessa::DateTime> lastSeenAt;
  bool isActive;
  vessa::DateTime addedAt;

  // Throws RecordTypeError, RecordFormatError or std::invalid_argument (byte fields).
  static OrchestratorData fromMap(const vessa::Map& map);
  vessa::Map toMap() const;

  OrchestratorData copyWith(const OrchestratorDataChanges& changes = {}) const;

  // True unless the CA certificate and both halves of the admin credential are present.
  bool isReadOnly() const;

  std::string toString() const override;
  std::string typeName() const override { return kTypeName; }
};

class OrchestratorDataAdapter : public RecordAdapter<OrchestratorData> {
 public:
  static constexpr int kFieldCount = 14;
  OrchestratorDataAdapter() : RecordAdapter(typeIdOf(RecordType::OrchestratorData), kFieldCount) {}

 protected:
  std::shared_ptr<OrchestratorData> fromFields(const RecordFields& f) const override;
  std::vector<RecordField> toFields(const OrchestratorData& r) const override;
};

void registerOrchestratorDataAdapter(vessa::TypeRegistryImpl& registry);
