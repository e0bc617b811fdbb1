// The rotation state of an "ultra" relay pool: one active relay carries the traffic, warm
// relays wait to take over, rotated-out relays wait to be destroyed. The rules that act on
// it belong to the background service's ultra-pool scheduler.
//
// Stored form: type id 28, 9 fields in declaration order; 0 required. Map form: the field
// names as keys, the two times as ISO 8601 text or null.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/data/records/copy_patch.h"
#include "core/data/records/record_adapter.h"
#include "core/data/records/record_types.h"
#include "vessa/type_registry.h"
#include "vessa/value.h"

struct OrchUltraModeDataChanges {
  std::optional<int64_t> orchestratorDbid{};
  CopyPatch<int64_t> activeRelayDbid{};
  std::optional<std::vector<int64_t>> nextRelayDbids{};
  std::optional<std::vector<int64_t>> expiringRelayDbids{};
  CopyPatch<vessa::DateTime> lastRotationAt{};
  CopyPatch<vessa::DateTime> lastReplenishAt{};
};

class OrchUltraModeData : public vessa::Object {
 public:
  static constexpr const char* kTypeName = "OrchUltraModeData";
  static constexpr int64_t kDefaultTargetPoolSize = 5;
  static constexpr int64_t kDefaultRotationLeadDays = 1;
  static constexpr int64_t kDefaultDestroyGracePeriodHours = 48;
  // The bounds the three sizes are read within, whatever a record holds: a stored or imported
  // record never makes the scheduler reserve more relays, or keep retired ones longer. They are
  // the largest values the pool editor offers, so a size the user picks is the size used.
  static constexpr int64_t kMaxTargetPoolSize = 20;
  static constexpr int64_t kMaxRotationLeadDays = 30;
  static constexpr int64_t kMaxDestroyGracePeriodHours = 720;
  // The orchestrator dbid of a pool without an orchestrator of its own (a pool that came with
  // an invite): its relays are used as they are, and nothing provisions for it.
  static constexpr int64_t kNoOrchestrator = -1;

  explicit OrchUltraModeData(int64_t orchestratorDbid);

  int64_t orchestratorDbid;  // the orchestrator that provisions the pool's relays
  int64_t targetPoolSize = kDefaultTargetPoolSize;  // one active + (size - 1) warm relays
  int64_t rotationLeadDays = kDefaultRotationLeadDays;
  int64_t destroyGracePeriodHours = kDefaultDestroyGracePeriodHours;
  std::optional<int64_t> activeRelayDbid;
  std::vector<int64_t> nextRelayDbids;      // warm relays, in activation order
  std::vector<int64_t> expiringRelayDbids;  // rotated out, waiting to be destroyed
  std::optional<vessa::DateTime> lastRotationAt;
  std::optional<vessa::DateTime> lastReplenishAt;

  bool hasOrchestrator() const { return orchestratorDbid >= 0; }
  // The three sizes within their bounds (a pool holds at least its active relay).
  int64_t boundedTargetPoolSize() const;
  int64_t boundedRotationLeadDays() const;
  int64_t boundedDestroyGracePeriodHours() const;

  // Throws RecordTypeError / RecordFormatError; "orchestratorDbid" is required.
  static OrchUltraModeData fromMap(const vessa::Map& map);
  vessa::Map toMap() const;

  // The three sizes are always kept.
  OrchUltraModeData copyWith(const OrchUltraModeDataChanges& changes = {}) const;

  // "OrchUltraModeData{orchId: 3, active: 7, warm: 2, expiring: 0}".
  std::string toString() const override;
  std::string typeName() const override { return kTypeName; }
};

class OrchUltraModeDataAdapter : public RecordAdapter<OrchUltraModeData> {
 public:
  static constexpr int kFieldCount = 9;
  OrchUltraModeDataAdapter()
      : RecordAdapter(typeIdOf(RecordType::OrchUltraModeData), kFieldCount) {}

 protected:
  std::shared_ptr<OrchUltraModeData> fromFields(const RecordFields& f) const override;
  std::vector<RecordField> toFields(const OrchUltraModeData& r) const override;
};

void registerOrchUltraModeDataAdapter(vessa::TypeRegistryImpl& registry);
