// The local user: its own person record, the channels it belongs to and a push-registration
// token. Stored only inside the application settings record; copies of that record share
// one MyselfData.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/data/records/record_adapter.h"
#include "core/data/records/somebody_data.h"
#include "vessa/vessa_object.h"

class MyselfData : public vessa::VessaObject {
 public:
  static constexpr const char* kTypeName = "MyselfData";

  MyselfData(std::shared_ptr<SomebodyData> user, std::vector<int64_t> channelDbIdList,
             std::vector<int64_t> relayDbIdList, std::optional<std::string> fcmToken = {});

  // A new user: dbid -1, a fresh id as uuid, no aliases, no channels, no token.
  static std::shared_ptr<MyselfData> blank();

  // "user" must be a person map (RecordTypeError when missing or not a map). The other keys
  // fall back to their defaults (empty lists, no token) with a fatal-level log line.
  static std::shared_ptr<MyselfData> fromMap(const vessa::Map& map);
  // "user", "channelDbIdList", "relayDbIdList", "fcmToken" (null when absent).
  vessa::Map toMap() const;

  // "MyselfData{user: <user>, channelDbIdList: [1, 2], relayDbIdList: []}". Never shows the
  // push token.
  std::string toString() const override;

  std::shared_ptr<SomebodyData> user;
  std::vector<int64_t> channelDbIdList;
  std::vector<int64_t> relayDbIdList;
  std::optional<std::string> fcmToken;
};

class MyselfDataAdapter : public RecordAdapter<MyselfData> {
 public:
  static constexpr int kFieldCount = 4;
  MyselfDataAdapter();

 protected:
  std::shared_ptr<MyselfData> fromFields(const RecordFields& fields) const override;
  std::vector<RecordField> toFields(const MyselfData& record) const override;
};

void registerMyselfDataAdapter(vessa::TypeRegistryImpl& registry);
