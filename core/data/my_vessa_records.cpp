// Channels, people, relays, relay pools and orchestrators of the store facade.
#include <algorithm>

#include "core/data/my_vessa.h"
#include "core/utilz/qlog.h"
#include "core/utilz/secret_fingerprint.h"

namespace {

// Chat-space names and members' aliases reach the log as their fingerprint.
std::string nameOf(const ChannelData& r) { return secretFingerprint(r.name); }
// A missing alias is logged as the word null, so that it can be told from a fingerprint.
std::string nameOf(const SomebodyData& r) {
  return r.alias ? secretFingerprint(*r.alias) : std::string("null");
}
// The names of relays, pools and orchestrators go to the log in plain text, unlike those above.
std::string nameOf(const RelayData& r) { return r.name; }
std::string nameOf(const RelayPoolData& r) { return r.name; }
std::string nameOf(const OrchestratorData& r) { return r.name; }

// Overload resolution picks the nameOf for the record type, so a new type passed here needs its
// own overload and a dbid member.
template <typename R>
void logStoreLine(const char* op, const R& record) {
  Qlog::log().info(std::string("[MyVessa] ") + op + "()  key: " + std::to_string(record.dbid) +
                   "  name: " + nameOf(record));
}

// Compares by content, so an equal copy passes. When at least one pointer is null the pointers
// themselves are compared, which is true only if both are null.
bool sameZaq(const std::shared_ptr<ZAQData>& a, const std::shared_ptr<ZAQData>& b) {
  if (!a || !b) return a == b;
  return a->equals(*b);
}

}  // namespace

// ---- numbering ----

template <typename M>
int64_t MyVessa::takeDbid(int64_t AppSettingsData::*counter, const M& map,
                          const vessa::BoxBase& box, const char* op, LogLevel takenLevel) {
  // Numbers cannot be handed out without the settings record, because the advanced counter could
  // not be kept. The throw ends in the catch of addRecord for records added that way.
  if (!appSettingsData_) throw vessa::VessaError("The settings record is not loaded.");
  AppSettingsData& settings = *appSettingsData_;
  int64_t dbid = settings.*counter;
  // Both places are checked, since the box may hold a number that the map lacks.
  if (map.count(dbid) || box.containsKey(dbid)) {
    // A record written before its counter reached the disk: move past every number in use
    // rather than refusing every later add.
    int64_t largest = map.empty() ? -1 : map.rbegin()->first;
    // The map may not show every number on disk, so the box's integer keys are scanned too. With
    // the counter at 3, 3 and 7 in the map and 9 in the box, largest becomes 9, the record gets 10
    // and the counter goes to 11.
    for (const vessa::Key& key : box.keys())
      if (key.isInt()) largest = std::max(largest, key.asInt());
    int64_t next = std::max(dbid, largest) + 1;
    Qlog::log().log(takenLevel, std::string("[MyVessa] ") + op +
                                    "()  key: " + std::to_string(dbid) +
                                    " already exists, taking " + std::to_string(next) + " instead");
    dbid = next;
  }
  // If the store below fails, the counter stays advanced in memory and this number is skipped. A
  // gap in the numbers does no harm, whereas a number used twice would overwrite a record.
  settings.*counter = dbid + 1;
  // The counter goes to disk before the record that uses it.
  if (!storeAppSettings()) throw vessa::VessaError("The advanced counter could not be stored.");
  return dbid;
}

int64_t MyVessa::takeSerial(int64_t AppSettingsData::*counter, const vessa::BoxBase& box,
                            const char* op) {
  // Serials have no map of records in memory, so an empty one stands in and the box alone decides
  // whether a number is taken.
  static const std::map<int64_t, int> kNoRecords;
  return takeDbid(counter, kNoRecords, box, op, LogLevel::error);
}

// Adds in a fixed order: find map and box, take a number, build the copy, write it, then show it
// in the map. The returned object is the one the map holds, so a caller who changes it afterwards
// must call the matching store method to get the change to disk. Any standard exception is logged
// and becomes a null result.
template <typename R, typename M, typename B, typename CopyWithDbid>
std::shared_ptr<R> MyVessa::addRecord(const char* op, int64_t AppSettingsData::*counter,
                                      LogLevel takenLevel, std::optional<M>& map,
                                      const std::shared_ptr<B>& box, CopyWithDbid copyWithDbid) {
  try {
    // Map and box are fetched before the number is taken, so a failure here spends no number.
    auto& records = loadedMap(map, "record map");
    auto& b = openBox(box, "record box");
    int64_t dbid = takeDbid(counter, records, b, op, takenLevel);
    std::shared_ptr<R> copy = copyWithDbid(dbid);
    logStoreLine(op, *copy);
    // Written before the map learns of it, so a failed write leaves no record in memory that the
    // disk lacks.
    b.put(dbid, copy);
    records[dbid] = copy;
    return copy;
  } catch (const std::exception& e) {
    logError(std::string("[MyVessa] ERR: ") + op + "()", e);
    return nullptr;
  }
}

// True means that no step threw, not that a record existed: erasing an absent dbid from the map
// does nothing.
template <typename M, typename B>
bool MyVessa::deleteRecord(const char* op, int64_t dbid, std::optional<M>& map,
                           const std::shared_ptr<B>& box) {
  try {
    Qlog::log().info(std::string("[MyVessa] ") + op + "()  key: " + std::to_string(dbid));
    loadedMap(map, "record map").erase(dbid);
    openBox(box, "record box").deleteKey(dbid);
    return true;
  } catch (const std::exception& e) {
    logError(std::string("[MyVessa] ERR: ") + op + "()", e);
    return false;
  }
}

// Stores an entry under the dbid it already carries, without touching any counter. The map keeps
// the caller's own object, while boxValueOf decides what the box gets: that same object or a
// separate copy.
template <typename R, typename M, typename B, typename BoxValueOf>
bool MyVessa::storeRecord(const char* op, const std::shared_ptr<R>& entry, BoxValueOf boxValueOf,
                          std::optional<M>& map, const std::shared_ptr<B>& box) {
  try {
    // Must precede the log line, which dereferences the entry. Throwing sends a null entry through
    // the same logging as any other failure.
    if (!entry) throw vessa::VessaError("No record given.");
    logStoreLine(op, *entry);
    // The map takes the entry before the box is written, so a false result does not mean that the
    // map is unchanged.
    loadedMap(map, "record map")[entry->dbid] = entry;
    openBox(box, "record box").put(entry->dbid, boxValueOf(entry));
    return true;
  } catch (const std::exception& e) {
    logError(std::string("[MyVessa] ERR: ") + op + "()", e);
    return false;
  }
}

// ---- channels ----

bool MyVessa::storeChannel(const ChannelData& channel) {
  try {
    logStoreLine("storeChannel", channel);
    auto& map = loadedMap(channelDataMap_, "channel map");
    // Only a channel already in the map is held to its crypto settings; a dbid not seen before is
    // accepted with whatever it brings. The check comes before any change, so a rejected call
    // leaves both map and box as they were.
    if (auto it = map.find(channel.dbid);
        it != map.end() && !sameZaq(it->second->zaq, channel.zaq)) {
      Qlog::log().error("[MyVessa] storeChannel() rejected ZAQData change for channelDbid=" +
                        std::to_string(channel.dbid) +
                        ". Crypto settings are immutable once a channel is created to preserve "
                        "decryptability.");
      return false;
    }
    auto copy = channel.copyWith();
    // `channel` may be the record the map holds, which the assignment frees: only the copy is
    // read after it.
    map[copy->dbid] = copy;
    openBox(channelBox_, "channel box").put(copy->dbid, copy);
    return true;
  } catch (const std::exception& e) {
    logError("[MyVessa] ERR: storeChannel()", e);
    return false;
  }
}

std::shared_ptr<ChannelData> MyVessa::addChannel(const ChannelData& channel) {
  // The lambda runs once the number is known. It may capture the channel by reference because
  // addRecord calls it before returning.
  return addRecord<ChannelData>("addChannel", &AppSettingsData::channelDbid, LogLevel::fatal,
                                channelDataMap_, channelBox_,
                                [&](int64_t dbid) { return channel.copyWith({.dbid = dbid}); });
}

QCoro::Task<void> MyVessa::deleteChannel(int64_t dbid) {
  auto guard = scope_.enter();
  // Copied out of the record before it is erased, since the cleanup needs these names afterwards.
  // For a dbid that the map lacks they stay empty, and the cleanup still runs for what is found by
  // dbid alone.
  std::optional<std::string> reactionsBox;
  std::optional<std::string> attachmentsBox;
  std::optional<std::string> uuid;
  try {
    Qlog::log().info("[MyVessa] deleteChannel()  key: " + std::to_string(dbid));
    auto& map = loadedMap(channelDataMap_, "channel map");
    if (auto it = map.find(dbid); it != map.end()) {
      reactionsBox = it->second->reactionsBoxCuid;
      attachmentsBox = it->second->attachmentsBoxCuid;
      uuid = it->second->uuid;
    }
    map.erase(dbid);
    openBox(channelBox_, "channel box").deleteKey(dbid);
  } catch (const std::exception& e) {
    logError("[MyVessa] ERR: deleteChannel()", e);
    // If the record could not be deleted, the channel's other stores are left alone.
    co_return;
  }
  // The guard is passed by reference and stays valid because this coroutine's frame outlives the
  // awaited call. The strings are moved into the callee's own frame.
  co_await deleteChannelStores(guard, dbid, std::move(reactionsBox), std::move(attachmentsBox),
                               std::move(uuid));
}

// Each store is cleared on its own: once the record is gone nothing would ever find what a
// failed step left behind, so one failure does not keep the others' data on disk.
QCoro::Task<void> MyVessa::deleteChannelStores(const TaskScope::Guard& guard, int64_t dbid,
                                               std::optional<std::string> reactionsBox,
                                               std::optional<std::string> attachmentsBox,
                                               std::optional<std::string> channelUuid) {
  // Serves synchronous work only. A co_await has to stand in the coroutine's own body, which is
  // why the message delete below has its own try block.
  auto step = [](auto&& work) {
    try {
      work();
    } catch (const std::exception& e) {
      logError("[MyVessa] ERR: deleteChannel()", e);
    }
  };
  if (!reactionsBox)
    Qlog::log().error("[MyVessa] ERR: deleteChannel() reactionsBoxCuid is null for channel: " +
                      std::to_string(dbid));
  else
    step([&] { reactionsStore_->deleteChannelReactionVessaBox(dbid, *reactionsBox); });
  // Having no attachments box is treated as an ordinary case and only traced, while a missing
  // reactions box is logged as an error.
  if (!attachmentsBox)
    Qlog::log().trace("[MyVessa] deleteChannel() no attachmentsBoxCuid for channel: " +
                      std::to_string(dbid));
  else
    step([&] { attachmentsStore_->deleteChannelAttachmentVessaBox(dbid, *attachmentsBox); });
  // Failures are logged by the message store. It may wait behind a purge and be replaced
  // meanwhile (resume): the delete then runs again on the store that took its place.
  bool replaced = false;
  try {
    // Other exceptions are not caught here and would end the cleanup at this point.
    co_await msgBoxManager_->deleteOneChannelData(dbid);
  } catch (const TaskScopeClosed&) {
    // Tells the two closures apart: if this store's own scope has closed, the check ends the
    // delete here; otherwise it was the message store's scope, and a second try makes sense.
    guard.check();
    replaced = true;
  }
  // The retry stands outside the handler because C++ does not allow co_await inside a catch block;
  // the flag carries the decision out.
  if (replaced) {
    Qlog::log().info(
        "[MyVessa] deleteChannel() the message store was replaced while the delete waited; "
        "deleting the channel's messages in the new one");
    // msgBoxManager_ is read again here, so the call reaches the new store. A further replacement
    // is not retried.
    co_await msgBoxManager_->deleteOneChannelData(dbid);
  }
  // The awaits may have let this store close, so its scope is checked again before more members
  // are used.
  guard.check();
  if (attachmentFileManager_) step([&] { attachmentFileManager_->deleteChannelFiles(dbid); });
  // The ratchet states are keyed by the channel's uuid, known only while the channel was.
  if (channelUuid) step([&] { ratchetStateManager_->deleteChannel(*channelUuid); });
}

// ---- people ----

bool MyVessa::storeSomebody(const SomebodyData& person) {
  // The map and the box hold one copy; the caller's object stays its own.
  return storeRecord(
      "storeSomebody", person.copyWith(), [](const auto& copy) { return copy; }, somebodyDataMap_,
      somebodyBox_);
}

std::shared_ptr<SomebodyData> MyVessa::addSomebody(const SomebodyData& person) {
  // People are numbered by the counter named userDbid.
  return addRecord<SomebodyData>("addSomebody", &AppSettingsData::userDbid, LogLevel::error,
                                 somebodyDataMap_, somebodyBox_,
                                 [&](int64_t dbid) { return person.copyWith({.dbid = dbid}); });
}

// ---- relays ----

bool MyVessa::storeRelay(std::shared_ptr<RelayData> relay) {
  // The box gets its own copy, so later changes to the caller's relay show in the map at once but
  // reach the box only through another store call.
  return storeRecord(
      "storeRelay", relay, [](const auto& r) { return std::make_shared<RelayData>(*r); },
      relayDataMap_, relayBox_);
}

std::shared_ptr<RelayData> MyVessa::addRelay(const RelayData& relay) {
  return addRecord<RelayData>(
      "addRelay", &AppSettingsData::relayDbid, LogLevel::fatal, relayDataMap_, relayBox_,
      [&](int64_t dbid) { return std::make_shared<RelayData>(relay.copyWith({.dbid = dbid})); });
}

bool MyVessa::deleteRelay(int64_t dbid) {
  // Removes the relay's record alone; a pool that lists this dbid in relayDbIdList is not touched.
  return deleteRecord("deleteRelay", dbid, relayDataMap_, relayBox_);
}

// ---- relay pools ----

bool MyVessa::storeRelayPool(std::shared_ptr<RelayPoolData> pool) {
  return storeRecord(
      "storeRelayPool", pool,
      [](const auto& p) { return std::make_shared<RelayPoolData>(p->copyWith()); },
      relayPoolDataMap_, relayPoolBox_);
}

std::shared_ptr<RelayPoolData> MyVessa::addRelayPool(const RelayPoolData& pool) {
  // The import fills the relay and channel lists of the returned pool and then calls
  // storeRelayPool, since this first write holds the pool as it was passed in.
  return addRecord<RelayPoolData>(
      "addRelayPool", &AppSettingsData::relayPoolDbid, LogLevel::fatal, relayPoolDataMap_,
      relayPoolBox_,
      [&](int64_t dbid) { return std::make_shared<RelayPoolData>(pool.copyWith({.dbid = dbid})); });
}

bool MyVessa::deleteRelayPool(int64_t dbid) {
  // Member relays and channels keep their records.
  return deleteRecord("deleteRelayPool", dbid, relayPoolDataMap_, relayPoolBox_);
}

// ---- orchestrators ----

bool MyVessa::storeOrchestrator(std::shared_ptr<OrchestratorData> orchestrator) {
  return storeRecord(
      "storeOrchestrator", orchestrator, [](const auto& o) { return o; }, orchestratorDataMap_,
      orchestratorBox_);
}

// Works out the next number without reserving it. With 0 and 4 in the map and no counter it gives
// 5; with the counter at 9 it gives 9, which keeps numbers of deleted orchestrators out of use.
// With neither it gives 0.
int64_t MyVessa::nextOrchestratorDbid() const {
  const auto& map = orchestratorDataMap();
  const int64_t afterLargest = map.empty() ? 0 : map.rbegin()->first + 1;
  const std::optional<int64_t> counter =
      appSettingsData_ ? appSettingsData_->orchestratorDbid : std::nullopt;
  return std::max(counter.value_or(0), afterLargest);
}

// Does by hand what addRecord does for the other types, because this counter is optional and does
// not fit a pointer to a plain int64_t member.
std::shared_ptr<OrchestratorData> MyVessa::addOrchestrator(const OrchestratorData& orchestrator) {
  try {
    auto& map = loadedMap(orchestratorDataMap_, "orchestrator map");
    auto& box = openBox(orchestratorBox_, "orchestrator box");
    // nextOrchestratorDbid accepts missing settings, but the advanced counter has to be stored in
    // them, so the check is made here.
    if (!appSettingsData_) throw vessa::VessaError("The settings record is not loaded.");
    int64_t dbid = nextOrchestratorDbid();
    // The counter goes to disk before the record that uses it, so that the dbid of an
    // orchestrator deleted later is never taken again, also after a restart.
    appSettingsData_->orchestratorDbid = dbid + 1;
    if (!storeAppSettings()) throw vessa::VessaError("The advanced counter could not be stored.");
    auto copy = std::make_shared<OrchestratorData>(orchestrator.copyWith({.dbid = dbid}));
    // In the map before the write, so that an add in between takes a larger dbid.
    map[dbid] = copy;
    logStoreLine("addOrchestrator", *copy);
    try {
      box.put(dbid, copy);
    } catch (...) {
      // Takes back the early map entry, so that a failed write leaves no orchestrator in memory;
      // the rethrow then reaches the outer handler for logging.
      map.erase(dbid);
      throw;
    }
    return copy;
  } catch (const std::exception& e) {
    logError("[MyVessa] ERR: addOrchestrator()", e);
    return nullptr;
  }
}

void MyVessa::deleteOrchestrator(int64_t dbid) {
  // The result is dropped, so a failure shows only in the log.
  deleteRecord("deleteOrchestrator", dbid, orchestratorDataMap_, orchestratorBox_);
}

std::map<std::string, vessa::Map> MyVessa::orchPendingDestroys() const {
  std::map<std::string, vessa::Map> entries;
  try {
    auto& box = openBox(orchPendingDestroyBox_, "pending destroy box");
    // Keys are gathered first, so that the reads below do not run during the walk over the box's
    // keys.
    std::vector<vessa::Key> keys;
    for (const vessa::Key& key : box.keys()) keys.push_back(key);
    for (const vessa::Key& key : keys) {
      vessa::Value value = box.get(key);
      // Entries with another kind of key or value are passed over, so one odd entry does not hide
      // the rest.
      if (key.isText() && value.isMap()) entries[key.asText()] = value.asMap();
    }
  } catch (const std::exception& e) {
    logError("[MyVessa] ERR: orchPendingDestroys()", e);
  }
  // After an error this holds whatever was read until then, possibly nothing; callers cannot tell
  // that from an empty box.
  return entries;
}

bool MyVessa::storeOrchPendingDestroy(const std::string& key, const vessa::Map& entry) {
  try {
    // Wrapped as a map value, the form that orchPendingDestroys accepts when reading back.
    openBox(orchPendingDestroyBox_, "pending destroy box").put(key, vessa::Value(entry));
    return true;
  } catch (const std::exception& e) {
    logError("[MyVessa] ERR: storeOrchPendingDestroy()", e);
    return false;
  }
}

bool MyVessa::deleteOrchPendingDestroy(const std::string& key) {
  try {
    openBox(orchPendingDestroyBox_, "pending destroy box").deleteKey(key);
    return true;
  } catch (const std::exception& e) {
    logError("[MyVessa] ERR: deleteOrchPendingDestroy()", e);
    return false;
  }
}

std::shared_ptr<OrchestratorData> MyVessa::findExistingOrchestrator(
    const OrchestratorData& o) const {
  const auto& map = orchestratorDataMap();
  // The whole map is searched by uuid before any address is compared. If entry 0 shares host and
  // port with o but entry 4 has its uuid, 4 is returned; a single combined loop would have stopped
  // at 0.
  for (const auto& [dbid, local] : map)
    if (local->uuid == o.uuid) return local;
  // Reached only when no uuid matches. Both host and port must be equal, and of several matches
  // the smallest dbid wins.
  for (const auto& [dbid, local] : map)
    if (local->host == o.host && local->port == o.port) return local;
  // For the import, null means that the orchestrator is new here and has to be added.
  return nullptr;
}
