// A relay pool: the relays that carry one or more chat spaces, and the mode that decides how
// the pool sends. Chat spaces name their pool by its dbid.
//
// The operations below keep the member and priority lists consistent, and map a shared
// pool's priority order and rotation state onto the relays' new local numbers on import.
// They change the record in place; log lines carry the tag "[RPD] ".
//
// Stored form: type id 5, 7 fields (the mode nested as type id 6, the mode data as type id
// 13). Map form: the field names, the mode by name.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/data/records/record_adapter.h"
#include "core/data/records/record_types.h"
#include "core/data/records/relay_data.h"
#include "core/data/records/relay_mode.h"
#include "core/data/records/relay_pool_mode_data.h"
#include "vessa/type_registry.h"
#include "vessa/value.h"
#include "vessa/vessa_object.h"

struct RelayPoolDataChanges {
  std::optional<int64_t> dbid{};
  std::optional<std::string> name{};
  std::optional<RelayMode> relayMode{};
  std::optional<std::vector<int64_t>> relayDbIdList{};
  std::optional<RelayPoolModeData> relayModeData{};  // cannot be cleared this way
};

class RelayPoolData : public vessa::VessaObject {
 public:
  static constexpr const char* kTypeName = "RelayPoolData";

  // Without a uuid the pool gets a fresh cuid2 one.
  RelayPoolData(int64_t dbid, std::string name, RelayMode relayMode,
                std::optional<std::string> uuid = std::nullopt);

  int64_t dbid;  // -1 until the store numbers it
  std::string name;
  std::string uuid;  // travels with the pool when it is shared
  RelayMode relayMode;
  std::optional<RelayPoolModeData> relayModeData;
  std::vector<int64_t> relayDbIdList;    // members, in the order they joined
  std::vector<int64_t> channelDbIdList;  // chat spaces carried by the pool

  static RelayPoolData blank(std::string name, RelayMode relayMode = RelayMode::single);

  // Throws RecordTypeError / RecordFormatError, and std::invalid_argument for a mode name
  // that is not one of the seven.
  static RelayPoolData fromMap(const vessa::Map& map);
  vessa::Map toMap() const;

  // `uuid` and `channelDbIdList` are always kept.
  RelayPoolData copyWith(const RelayPoolDataChanges& changes = {}) const;

  // The pool as it goes into a share package: unnumbered, a made-up name, no members and no
  // channels; the priority ids and rotation state stay, in the sharer's numbers.
  static RelayPoolData sanitize(const RelayPoolData& pool);

  // Prepares the mode data from the pool's relay records (already numbered on import, maybe
  // still -1 for seed pools); may set the relays' `priorityId`. Every pointer must be set.
  // A mirror pool sends to every member and, like a single pool, keeps no mode data. Throws
  // std::runtime_error, after clearing the mode data, for a reserved mode.
  void initRelayMode(const std::vector<std::shared_ptr<RelayData>>& relays);

  // Repairs the dbid priority list against the members: known members in their priority
  // order, each once, then the members it lacks. True when the list changed.
  bool reconcileDbIdPriorityList();

  // The relays to put into a share package. For an ultra pool: active, warm, expiring, then
  // the other members, each once.
  std::vector<int64_t> shareRelayDbids() const;

  // True when anything was added (to the members or, in `multi` mode, to the end of the
  // dbid priority list).
  bool addRelay(int64_t relayDbid);
  // Removes the dbid from the members and the dbid priority list, and the priority id (the
  // dbid when none is given) from the priority-id list.
  void removeRelay(int64_t relayDbid, std::optional<int64_t> priorityId = std::nullopt);
  void removeChannel(int64_t channelDbid);

  // "|name  dbid  RelayMode.multi  members  channels  [..]  [..]  [..] or null|".
  std::string toString() const override;
  std::string typeName() const override { return kTypeName; }

 private:
  void initMulti(const std::vector<std::shared_ptr<RelayData>>& relays);
  void remapOrchUltra(const std::vector<std::shared_ptr<RelayData>>& relays);
};

class RelayPoolDataAdapter : public RecordAdapter<RelayPoolData> {
 public:
  static constexpr int kFieldCount = 7;
  RelayPoolDataAdapter() : RecordAdapter(typeIdOf(RecordType::RelayPoolData), kFieldCount) {}

 protected:
  std::shared_ptr<RelayPoolData> fromFields(const RecordFields& f) const override;
  std::vector<RecordField> toFields(const RelayPoolData& r) const override;
};

void registerRelayPoolDataAdapter(vessa::TypeRegistryImpl& registry);
