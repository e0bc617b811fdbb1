/*
 * Builds, copies, prints and serialises the settings record, which holds the numbering counters
 * and the names of the store's files. The adapter turns a record into numbered fields and back,
 * and reading ends in the same constructor that blank uses, so the defaults for absent values live
 * in one place. The field numbers in fromFields and toFields must agree, and fromFields must also
 * follow the constructor's parameter order.
 */
#include "core/data/records/app_settings_data.h"

#include "core/data/records/record_types.h"
#include "core/utilz/id_utilz.h"

// Two absent values are filled in here: totalUnreadCount becomes 0 and orchestratorsFilename a
// fresh id. That id is new at each construction, so the name lasts only once the record has been
// stored. orchestratorDbid stays absent when not given, which nextOrchestratorDbid counts as 0.
AppSettingsData::AppSettingsData(
    std::shared_ptr<MyselfData> myself, int64_t userDbid, int64_t relayDbid, int64_t channelDbid,
    int64_t relayPoolDbid, int64_t msgOutSerial, std::string chanFilename,
    std::string relayFilename, std::string userFilename, std::string relayPoolFilename,
    std::string msgMetadataFilename, std::string msgOutFilename, std::string userSettingsFilename,
    bool isDeveloperMode, bool isFirstRun, int64_t pendingMsgSerial,
    std::string pendingMsgsFilename, std::optional<std::string> reservedFilename,
    std::optional<int64_t> totalUnreadCount, std::string chatProfilesFilename,
    std::string ratchetStateFilename, std::string orchOwnerId,
    std::optional<std::string> orchestratorsFilename, std::optional<int64_t> orchestratorDbid)
    : myself(std::move(myself)),
      userDbid(userDbid),
      relayDbid(relayDbid),
      channelDbid(channelDbid),
      relayPoolDbid(relayPoolDbid),
      msgOutSerial(msgOutSerial),
      chanFilename(std::move(chanFilename)),
      relayFilename(std::move(relayFilename)),
      userFilename(std::move(userFilename)),
      relayPoolFilename(std::move(relayPoolFilename)),
      msgMetadataFilename(std::move(msgMetadataFilename)),
      msgOutFilename(std::move(msgOutFilename)),
      userSettingsFilename(std::move(userSettingsFilename)),
      isDeveloperMode(isDeveloperMode),
      isFirstRun(isFirstRun),
      pendingMsgSerial(pendingMsgSerial),
      pendingMsgsFilename(std::move(pendingMsgsFilename)),
      reservedFilename(std::move(reservedFilename)),
      totalUnreadCount(totalUnreadCount.value_or(0)),
      chatProfilesFilename(std::move(chatProfilesFilename)),
      ratchetStateFilename(std::move(ratchetStateFilename)),
      orchOwnerId(std::move(orchOwnerId)),
      orchestratorsFilename(orchestratorsFilename ? std::move(*orchestratorsFilename)
                                                  : IdUtilz::cuid2()),
      orchestratorDbid(orchestratorDbid) {
  // this-> is essential: the parameter of the same name was moved from and is null by now, so
  // testing it would reject every record. toString relies on this check when it dereferences
  // myself.
  if (!this->myself) throw RecordTypeError("AppSettingsData: myself is required");
}

std::shared_ptr<AppSettingsData> AppSettingsData::blank(std::shared_ptr<MyselfData> myself) {
  auto id = [] { return IdUtilz::cuid2(); };
  // Arguments go by position, and many neighbours share a type, so a swapped pair would still
  // compile. Each id() call yields its own name, which keeps the files apart. The counters start
  // at 0, developer mode is off and first run is on.
  return std::make_shared<AppSettingsData>(std::move(myself), 0, 0, 0, 0, 0, id(), id(), id(), id(),
                                           id(), id(), id(), false, true, 0, id(), id(), 0, id(),
                                           id(), id(), id(), int64_t{0});
}

std::shared_ptr<AppSettingsData> AppSettingsData::copyWith(const Patch& patch) const {
  // Copies the pointer to myself, not the object behind it: original and copy share one, and a
  // change made through either shows in both.
  auto copy = std::make_shared<AppSettingsData>(*this);
  if (patch.isDeveloperMode) copy->isDeveloperMode = *patch.isDeveloperMode;
  // The test asks whether the patch holds a value, not whether that value is true, so a patch with
  // isFirstRun = false does switch the flag off.
  if (patch.isFirstRun) copy->isFirstRun = *patch.isFirstRun;
  if (patch.pendingMsgSerial) copy->pendingMsgSerial = *patch.pendingMsgSerial;
  if (patch.pendingMsgsFilename) copy->pendingMsgsFilename = *patch.pendingMsgsFilename;
  return copy;
}

// Prints a selection: the orchestrator fields, the pending message fields and msgOutSerial, among
// others, are left out. Equal texts therefore do not prove equal records.
std::string AppSettingsData::toString() const {
  auto flag = [](bool b) { return std::string(b ? "true" : "false"); };
  return "SettingsData{ myself: " + myself->toString() + ", userDbid: " + std::to_string(userDbid) +
         ", relayDbid: " + std::to_string(relayDbid) +
         ", channelDbid: " + std::to_string(channelDbid) +
         ", relayPoolDbid: " + std::to_string(relayPoolDbid) + ", chanFilename: " + chanFilename +
         ", relayFilename: " + relayFilename + ", userFilename: " + userFilename +
         ", relayPoolFilename: " + relayPoolFilename +
         ", msgMetadataFilename: " + msgMetadataFilename +
         ", isDeveloperMode: " + flag(isDeveloperMode) + ", isFirstRun: " + flag(isFirstRun) +
         ", chatProfilesFilename: " + chatProfilesFilename +
         ", ratchetStateFilename: " + ratchetStateFilename +
         ", totalUnreadCount: " + std::to_string(totalUnreadCount) + " }";
}

AppSettingsDataAdapter::AppSettingsDataAdapter()
    : RecordAdapter(typeIdOf(RecordType::AppSettingsData), kFieldCount) {}

std::shared_ptr<AppSettingsData> AppSettingsDataAdapter::fromFields(const RecordFields& f) const {
  using S = std::string;
  // The number is the stored field and the place in the list is the constructor parameter. They
  // run together up to 21; number 22 is not read, so the next parameter, orchestratorsFilename,
  // comes from 23. Fields 17, 18, 23 and 24 may be absent, and the constructor then supplies its
  // defaults or keeps them empty.
  return std::make_shared<AppSettingsData>(
      f.required<std::shared_ptr<MyselfData>>(0), f.required<int64_t>(1), f.required<int64_t>(2),
      f.required<int64_t>(3), f.required<int64_t>(4), f.required<int64_t>(5), f.required<S>(6),
      f.required<S>(7), f.required<S>(8), f.required<S>(9), f.required<S>(10), f.required<S>(11),
      f.required<S>(12), f.required<bool>(13), f.required<bool>(14), f.required<int64_t>(15),
      f.required<S>(16), f.optional<S>(17), f.optional<int64_t>(18), f.required<S>(19),
      f.required<S>(20), f.required<S>(21), f.optional<S>(23), f.optional<int64_t>(24));
}

std::vector<RecordField> AppSettingsDataAdapter::toFields(const AppSettingsData& r) const {
  // Stored records are read back by these numbers, so renumbering a field would put old data into
  // the wrong member. Fields 18 and 23 are written as plain values because the constructor has
  // always filled them, which is also how a generated orchestratorsFilename becomes permanent.
  // toValue is used where the member itself may be empty, and for the nested myself record.
  return {{0, toValue(r.myself)},
          {1, r.userDbid},
          {2, r.relayDbid},
          {3, r.channelDbid},
          {4, r.relayPoolDbid},
          {5, r.msgOutSerial},
          {6, r.chanFilename},
          {7, r.relayFilename},
          {8, r.userFilename},
          {9, r.relayPoolFilename},
          {10, r.msgMetadataFilename},
          {11, r.msgOutFilename},
          {12, r.userSettingsFilename},
          {13, r.isDeveloperMode},
          {14, r.isFirstRun},
          {15, r.pendingMsgSerial},
          {16, r.pendingMsgsFilename},
          {17, toValue(r.reservedFilename)},
          {18, r.totalUnreadCount},
          {19, r.chatProfilesFilename},
          {20, r.ratchetStateFilename},
          {21, r.orchOwnerId},
          {23, r.orchestratorsFilename},
          {24, toValue(r.orchestratorDbid)}};
}

void registerAppSettingsDataAdapter(vessa::TypeRegistryImpl& registry) {
  // Ties the record type to its adapter in the given registry, which therefore needs this call
  // before it can read or write settings through that adapter.
  registry.registerAdapter<AppSettingsData>(std::make_shared<AppSettingsDataAdapter>());
}
