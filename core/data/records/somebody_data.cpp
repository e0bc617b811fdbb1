#include "core/data/records/somebody_data.h"

#include <random>

#include "core/data/records/record_map.h"
#include "core/data/records/record_types.h"
#include "core/utilz/aliasz.h"
#include "core/utilz/map_utilz.h"
#include "core/utilz/secret_fingerprint.h"

SomebodyData::SomebodyData(int64_t dbid, std::string uuid, std::optional<std::string> alias,
                           std::optional<std::string> alias2, std::optional<std::string> aliasPhoto)
    : dbid(dbid),
      uuid(std::move(uuid)),
      alias(std::move(alias)),
      alias2(std::move(alias2)),
      aliasPhoto(std::move(aliasPhoto)) {}

// Every map without a uuid gets the same kMissingUuid text, so that uuid does not tell two such
// people apart.
std::shared_ptr<SomebodyData> SomebodyData::fromMap(const vessa::Map& map) {
  RecordMap m(map, kTypeName);
  return std::make_shared<SomebodyData>(
      m.valueOr<int64_t>("dbid", -1), MapUtilz::getValOrDef<std::string>(map, "uuid", kMissingUuid),
      m.optional<std::string>("alias"), m.optional<std::string>("alias2"),
      m.optional<std::string>("aliasPhoto"));
}

vessa::Map SomebodyData::toMap() const {
  return {{"dbid", dbid},
          {"uuid", uuid},
          {"alias", toValue(alias)},
          {"alias2", toValue(alias2)},
          {"aliasPhoto", toValue(aliasPhoto)}};
}

// Only the dbid and alias2 can differ in the copy; the rest is carried over. A patch with dbid 12
// on a record numbered -1 gives a copy numbered 12 and leaves this record at -1.
std::shared_ptr<SomebodyData> SomebodyData::copyWith(const Patch& patch) const {
  return std::make_shared<SomebodyData>(patch.dbid.value_or(dbid), uuid, alias,
                                        patch.alias2.applyTo(alias2), aliasPhoto);
}

std::string SomebodyData::getRandoAlias() {
  const auto& names = Aliasz::names1168List();
  // Each thread has its own generator, seeded on its first call, so concurrent calls need no lock.
  static thread_local std::mt19937 generator{std::random_device{}()};
  // Both bounds are inclusive, hence the minus one: four names give 0 to 3. The list must not be
  // empty, since 0 - 1 wraps to the largest size_t.
  std::uniform_int_distribution<size_t> pick(0, names.size() - 1);
  return names[pick(generator)];
}

std::string SomebodyData::toString() const {
  // Shown in log lines: the alias as its fingerprint.
  return "|" + (alias ? secretFingerprint(*alias) : std::string("null")) + "  " + uuid + "  " +
         std::to_string(dbid) + "|";
}

SomebodyDataAdapter::SomebodyDataAdapter()
    : RecordAdapter(typeIdOf(RecordType::SomebodyData), kFieldCount) {}

std::shared_ptr<SomebodyData> SomebodyDataAdapter::fromFields(const RecordFields& f) const {
  return std::make_shared<SomebodyData>(f.required<int64_t>(0), f.required<std::string>(1),
                                        f.optional<std::string>(2), f.optional<std::string>(3),
                                        f.optional<std::string>(4));
}

// The numbers are the stored positions that fromFields reads, so the two must change together,
// along with kFieldCount.
std::vector<RecordField> SomebodyDataAdapter::toFields(const SomebodyData& r) const {
  return {{0, r.dbid},
          {1, r.uuid},
          {2, toValue(r.alias)},
          {3, toValue(r.alias2)},
          {4, toValue(r.aliasPhoto)}};
}

void registerSomebodyDataAdapter(vessa::TypeRegistryImpl& registry) {
  registry.registerAdapter<SomebodyData>(std::make_shared<SomebodyDataAdapter>());
}
