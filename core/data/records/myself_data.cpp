/*
 * Builds the local user's record and converts it to and from a keyed map and the numbered fields
 * of the type registry. Both readers and the blank factory go through the constructor, which
 * refuses a missing person record; toMap and toString dereference the user unchecked and rely on
 * that. The map reader tolerates missing lists, while the field reader requires them.
 */
#include "core/data/records/myself_data.h"

#include "core/data/records/record_map.h"
#include "core/data/records/record_types.h"
#include "core/utilz/id_utilz.h"
#include "core/utilz/map_utilz.h"

MyselfData::MyselfData(std::shared_ptr<SomebodyData> user, std::vector<int64_t> channelDbIdList,
                       std::vector<int64_t> relayDbIdList, std::optional<std::string> fcmToken)
    : user(std::move(user)),
      channelDbIdList(std::move(channelDbIdList)),
      relayDbIdList(std::move(relayDbIdList)),
      fcmToken(std::move(fcmToken)) {
  // The parameter of the same name has already been moved from and is null here, so the check must
  // go through this->user.
  if (!this->user) throw RecordTypeError("MyselfData: user is required");
}

std::shared_ptr<MyselfData> MyselfData::blank() {
  return std::make_shared<MyselfData>(std::make_shared<SomebodyData>(-1, IdUtilz::cuid2()),
                                      std::vector<int64_t>{}, std::vector<int64_t>{});
}

std::shared_ptr<MyselfData> MyselfData::fromMap(const vessa::Map& map) {
  RecordMap m(map, kTypeName);
  // The person map is read in its own statement, so a bad one throws before the fallback keys are
  // looked at.
  auto user = SomebodyData::fromMap(m.required<vessa::Map>("user"));
  return std::make_shared<MyselfData>(
      std::move(user), MapUtilz::getValOrDef<std::vector<int64_t>>(map, "channelDbIdList", {}),
      MapUtilz::getValOrDef<std::vector<int64_t>>(map, "relayDbIdList", {}),
      MapUtilz::getValOrDef<std::optional<std::string>>(map, "fcmToken", std::nullopt));
}

vessa::Map MyselfData::toMap() const {
  return {{"user", user->toMap()},
          {"channelDbIdList", toValue(channelDbIdList)},
          {"relayDbIdList", toValue(relayDbIdList)},
          {"fcmToken", toValue(fcmToken)}};
}

std::string MyselfData::toString() const {
  return "MyselfData{user: " + user->toString() +
         ", channelDbIdList: " + toValue(channelDbIdList).toString() +
         ", relayDbIdList: " + toValue(relayDbIdList).toString() + "}";
}

MyselfDataAdapter::MyselfDataAdapter()
    : RecordAdapter(typeIdOf(RecordType::MyselfData), kFieldCount) {}

// The two lists must be present even when empty; just the token at index 3 may be absent. Indexes
// have to match toFields.
std::shared_ptr<MyselfData> MyselfDataAdapter::fromFields(const RecordFields& f) const {
  return std::make_shared<MyselfData>(
      f.required<std::shared_ptr<SomebodyData>>(0), f.required<std::vector<int64_t>>(1),
      f.required<std::vector<int64_t>>(2), f.optional<std::string>(3));
}

std::vector<RecordField> MyselfDataAdapter::toFields(const MyselfData& r) const {
  return {{0, toValue(r.user)},
          {1, toValue(r.channelDbIdList)},
          {2, toValue(r.relayDbIdList)},
          {3, toValue(r.fcmToken)}};
}

void registerMyselfDataAdapter(vessa::TypeRegistryImpl& registry) {
  registry.registerAdapter<MyselfData>(std::make_shared<MyselfDataAdapter>());
}
