// The working data of a relay pool's mode: the priority order of the members for failover
// (`multi`), once by local dbid and once by priority id (which survives sharing), and the
// rotation state for the ultra mode.
//
// Stored form: type id 13, 3 fields; each absent gives absent. Map form: the field names.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "core/data/records/copy_patch.h"
#include "core/data/records/orch_ultra_mode_data.h"
#include "core/data/records/record_adapter.h"
#include "core/data/records/record_types.h"
#include "vessa/type_registry.h"
#include "vessa/value.h"

struct RelayPoolModeDataChanges {
  CopyPatch<std::vector<int64_t>> relayDbIdPriorityList{};
  CopyPatch<std::vector<int64_t>> relayPriorityIdList{};
  CopyPatch<OrchUltraModeData> orchUltra{};
};

class RelayPoolModeData : public vessa::Object {
 public:
  static constexpr const char* kTypeName = "RelayPoolModeData";

  RelayPoolModeData() = default;

  std::optional<std::vector<int64_t>> relayDbIdPriorityList;  // first = preferred
  std::optional<std::vector<int64_t>> relayPriorityIdList;
  std::optional<OrchUltraModeData> orchUltra;

  // All three absent: what a `multi` pool starts with.
  static RelayPoolModeData multiMode() { return RelayPoolModeData(); }

  // Throws RecordTypeError / RecordFormatError.
  static RelayPoolModeData fromMap(const vessa::Map& map);
  vessa::Map toMap() const;

  RelayPoolModeData copyWith(const RelayPoolModeDataChanges& changes = {}) const;

  std::string typeName() const override { return kTypeName; }
};

class RelayPoolModeDataAdapter : public RecordAdapter<RelayPoolModeData> {
 public:
  static constexpr int kFieldCount = 3;
  RelayPoolModeDataAdapter()
      : RecordAdapter(typeIdOf(RecordType::RelayPoolModeData), kFieldCount) {}

 protected:
  std::shared_ptr<RelayPoolModeData> fromFields(const RecordFields& f) const override;
  std::vector<RecordField> toFields(const RelayPoolModeData& r) const override;
};

void registerRelayPoolModeDataAdapter(vessa::TypeRegistryImpl& registry);
