// One participant of a channel: its identity (the sender identifier of its messages), the
// alias it announces, an alias the local user gives it, and its number in the people box
// when it is stored there (-1 while it lives only inside a channel record).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "core/data/records/copy_patch.h"
#include "core/data/records/record_adapter.h"
#include "vessa/value.h"
#include "vessa/vessa_object.h"

class SomebodyData : public vessa::VessaObject {
 public:
  static constexpr const char* kTypeName = "SomebodyData";
  // The uuid of a person map that has none. Kept as it stands: earlier data carries it.
  static constexpr const char* kMissingUuid = "ERR: check user_data:20 UserData.fromMap()";

  SomebodyData(int64_t dbid, std::string uuid, std::optional<std::string> alias = {},
               std::optional<std::string> alias2 = {}, std::optional<std::string> aliasPhoto = {});

  // "dbid" an integer (-1 when missing or null); "uuid" falls back to kMissingUuid with a
  // fatal-level log line; the aliases optional texts. RecordTypeError for a wrong kind.
  static std::shared_ptr<SomebodyData> fromMap(const vessa::Map& map);
  // "dbid", "uuid", "alias", "alias2", "aliasPhoto" (absent aliases as null).
  vessa::Map toMap() const;

  struct Patch {
    std::optional<int64_t> dbid{};
    CopyPatch<std::string> alias2{};
  };
  std::shared_ptr<SomebodyData> copyWith(const Patch& patch) const;
  std::shared_ptr<SomebodyData> copyWith() const { return copyWith(Patch{}); }

  // A suggested alias: a place name drawn uniformly from the alias tables.
  static std::string getRandoAlias();

  // "|" + alias + "  " + uuid + "  " + dbid + "|" (an absent alias as "null").
  std::string toString() const override;

  int64_t dbid;
  std::string uuid;
  std::optional<std::string> alias;
  // Shown in place of `alias` when present.
  std::optional<std::string> alias2;
  std::optional<std::string> aliasPhoto;
};

class SomebodyDataAdapter : public RecordAdapter<SomebodyData> {
 public:
  static constexpr int kFieldCount = 5;
  SomebodyDataAdapter();

 protected:
  std::shared_ptr<SomebodyData> fromFields(const RecordFields& fields) const override;
  std::vector<RecordField> toFields(const SomebodyData& record) const override;
};

void registerSomebodyDataAdapter(vessa::TypeRegistryImpl& registry);
