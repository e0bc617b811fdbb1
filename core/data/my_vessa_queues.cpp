// The outgoing and pending message queues, the message-box index and the page reads of the
// store facade.
#include <algorithm>
#include <utility>

#include "core/data/my_vessa.h"
#include "core/utilz/qlog.h"

namespace {

// Shared by the catch blocks of the queue operations below. `op` is the bare function name, since
// the parentheses are added here.
void logQueueError(const char* op, const std::exception& e) {
  Qlog::log().error(std::string("[MyVessa] ") + op + "() error: " + e.what());
}

// The position of the entry with `serial` in a channel's list.
MyVessa::MsgOutList::iterator findSerial(MyVessa::MsgOutList& list, int64_t serial) {
  // Answers the first match, or `end()` when there is none. Null entries are passed over, so the
  // result can be dereferenced once it is known not to be `end()`.
  return std::find_if(list.begin(), list.end(),
                      [serial](const auto& e) { return e && e->serial == serial; });
}

// An entry taken before a suspend closed the store stays tied to the box object it was read
// from or written to; the box opened again at the resume refuses it, so a copy goes in instead.
std::shared_ptr<MsgDataOutCache> forBox(const vessa::Box<MsgDataOutCache>& box,
                                        const std::shared_ptr<MsgDataOutCache>& entry) {
  // An entry that was never in a box, or that belongs to this very box object, goes in as it is.
  // With a copy, the box and the queue hold two separate objects, so a later change to the queued
  // entry reaches the box only through another put.
  if (!entry->isInBox() || entry->isInBoxObject(&box)) return entry;
  return std::make_shared<MsgDataOutCache>(*entry);
}

}  // namespace

// ---- outgoing queue ----

std::shared_ptr<MsgDataOutCache> MyVessa::storeMsgOut(int64_t channelDbid, int64_t msgOptions,
                                                      vessa::Bytes data, int64_t timestamp,
                                                      int64_t senderCounter, std::string senderUuid,
                                                      bool storedLocally) {
  try {
    // The queue and the box are both obtained before a serial is taken, so a failure in either one
    // uses up no serial and writes nothing.
    auto& queues = loadedMap(msgDataOutMap_, "outgoing queue");
    auto& box = openBox(msgOutBox_, "outgoing message box");
    int64_t serial = takeSerial(&AppSettingsData::msgOutSerial, box, "storeMsgOut");
    auto entry = std::make_shared<MsgDataOutCache>(serial, channelDbid, msgOptions, std::move(data),
                                                   timestamp, senderCounter, std::move(senderUuid),
                                                   storedLocally);
    // The box comes first: when the put throws, the entry is not queued in memory either, and the
    // caller gets null.
    box.put(serial, entry);
    queues[channelDbid].push_back(entry);
    return entry;
  } catch (const std::exception& e) {
    logQueueError("storeMsgOut", e);
    return nullptr;
  }
}

void MyVessa::addMsgOutToQueue(const std::shared_ptr<MsgDataOutCache>& entry) {
  try {
    // Thrown into this function's own handler, so a null entry ends up in the log and not at the
    // caller.
    if (!entry) throw vessa::VessaError("No entry given.");
    // An entry with a known serial is replaced in place and keeps its position in the queue; an
    // unknown one goes to the end. The list is created when the channel has none.
    auto& list = loadedMap(msgDataOutMap_, "outgoing queue")[entry->channelDbid];
    if (auto it = findSerial(list, entry->serial); it != list.end())
      *it = entry;
    else
      list.push_back(entry);
    // Memory is already updated here. If the box fails, the entry stays queued for this session
    // and the failure is only logged.
    auto& box = openBox(msgOutBox_, "outgoing message box");
    box.put(entry->serial, forBox(box, entry));
  } catch (const std::exception& e) {
    logQueueError("addMsgOutToQueue", e);
  }
}

// Touches the in-memory queue alone: the box records stay, and a queue that is not loaded is not
// loaded for this.
void MyVessa::removeMsgOutFromMemory(int64_t channelDbid, const std::set<int64_t>& serials) {
  if (!msgDataOutMap_) return;
  if (auto q = msgDataOutMap_->find(channelDbid); q != msgDataOutMap_->end())
    std::erase_if(q->second, [&](const auto& e) { return e && serials.contains(e->serial); });
}

void MyVessa::updateMsgOut(const std::shared_ptr<MsgDataOutCache>& entry) {
  try {
    if (!entry) throw vessa::VessaError("No entry given.");
    auto& queues = loadedMap(msgDataOutMap_, "outgoing queue");
    // Replaces the entry only where it is still queued. One already handed out by
    // `takeMsgOutQueue` is not queued again, but its record is still written to the box below.
    if (auto q = queues.find(entry->channelDbid); q != queues.end())
      if (auto it = findSerial(q->second, entry->serial); it != q->second.end()) *it = entry;
    auto& box = openBox(msgOutBox_, "outgoing message box");
    box.put(entry->serial, forBox(box, entry));
  } catch (const std::exception& e) {
    logQueueError("updateMsgOut", e);
  }
}

void MyVessa::deleteMsgOut(const MsgDataOutCache& entry) {
  try {
    // Copied before the erase: `entry` may be the object the list itself owns, and erasing its
    // last pointer would leave the reference dangling. For the same reason nothing reads `entry`
    // after the erase.
    int64_t serial = entry.serial;
    auto& queues = loadedMap(msgDataOutMap_, "outgoing queue");
    if (auto q = queues.find(entry.channelDbid); q != queues.end())
      std::erase_if(q->second, [serial](const auto& e) { return e && e->serial == serial; });
    openBox(msgOutBox_, "outgoing message box").deleteKey(serial);
  } catch (const std::exception& e) {
    logQueueError("deleteMsgOut", e);
  }
}

int64_t MyVessa::deleteMsgOutForChannel(int64_t channelDbid) {
  try {
    auto& queues = loadedMap(msgDataOutMap_, "outgoing queue");
    // The in-memory list decides which records are deleted. It is copied, so the entries are still
    // there to count after the queue is erased.
    MsgOutList entries;
    if (auto q = queues.find(channelDbid); q != queues.end()) entries = q->second;
    auto& box = openBox(msgOutBox_, "outgoing message box");
    for (const auto& e : entries) box.deleteKey(e->serial);
    // Erased only after every box delete went through; if one throws, the queue stays as it was
    // and the answer is 0.
    queues.erase(channelDbid);
    return static_cast<int64_t>(entries.size());
  } catch (const std::exception& e) {
    logQueueError("deleteMsgOutForChannel", e);
    return 0;
  }
}

// Hands the whole list to the caller and leaves an empty one under the channel. The box records
// stay until `deleteMsgOut` removes them one by one.
MyVessa::MsgOutList MyVessa::takeMsgOutQueue(int64_t channelDbid) {
  if (!msgDataOutMap_) return {};
  auto q = msgDataOutMap_->find(channelDbid);
  if (q == msgDataOutMap_->end()) return {};
  return std::exchange(q->second, MsgOutList{});
}

// ---- pending inbound messages ----

bool MyVessa::storePendingMsg(int64_t channelDbid, int64_t relayChanId, int64_t fromRelayUserId,
                              int64_t msgOptions, vessa::Bytes data,
                              std::optional<int64_t> relayDbid,
                              std::optional<int64_t> relaySequence, int64_t senderCounter,
                              std::string senderUuid) {
  try {
    auto& box = openBox(pendingMsgBox_, "pending message box");
    // The serial is both the record's own field and its box key, which is what lets
    // `deletePendingMsg` delete by serial.
    int64_t serial = takeSerial(&AppSettingsData::pendingMsgSerial, box, "storePendingMsg");
    box.put(serial,
            std::make_shared<PendingMsgData>(serial, channelDbid, relayChanId, fromRelayUserId,
                                             msgOptions, std::move(data), relayDbid, relaySequence,
                                             senderCounter, std::move(senderUuid)));
    return true;
  } catch (const std::exception& e) {
    logQueueError("storePendingMsg", e);
    return false;
  }
}

void MyVessa::deletePendingMsg(int64_t serial) {
  try {
    openBox(pendingMsgBox_, "pending message box").deleteKey(serial);
  } catch (const std::exception& e) {
    logQueueError("deletePendingMsg", e);
  }
}

namespace {

// Every pending record with its key, in ascending key order (read from the box file).
template <typename Box>
std::vector<std::pair<vessa::Key, std::shared_ptr<PendingMsgData>>> readPending(Box& box) {
  // The keys are copied before any record is read, so the loop does not depend on the box's own
  // key list. Keys without a record are left out of the result.
  std::vector<vessa::Key> keys(box.keys().begin(), box.keys().end());
  std::vector<std::pair<vessa::Key, std::shared_ptr<PendingMsgData>>> out;
  for (const vessa::Key& key : keys)
    if (auto record = box.get(key)) out.emplace_back(key, std::move(record));
  return out;
}

}  // namespace

std::vector<std::shared_ptr<PendingMsgData>> MyVessa::getAllPendingMsgs(int64_t channelDbid) {
  try {
    std::vector<std::shared_ptr<PendingMsgData>> out;
    for (auto& [key, record] : readPending(openBox(pendingMsgBox_, "pending message box")))
      if (record->channelDbid == channelDbid) out.push_back(record);
    // The records arrive in key order; this orders them by the serial they carry, and equal
    // serials keep their key order.
    std::stable_sort(out.begin(), out.end(),
                     [](const auto& a, const auto& b) { return a->serial < b->serial; });
    return out;
  } catch (const std::exception& e) {
    logQueueError("getAllPendingMsgs", e);
    // Callers cannot tell a failure from a channel with nothing pending; only the log shows it.
    return {};
  }
}

std::map<int64_t, int64_t> MyVessa::getPendingMsgCountsByChannel() {
  try {
    // A channel with nothing pending has no entry here, not a zero.
    std::map<int64_t, int64_t> counts;
    for (auto& [key, record] : readPending(openBox(pendingMsgBox_, "pending message box")))
      ++counts[record->channelDbid];
    return counts;
  } catch (const std::exception& e) {
    logQueueError("getPendingMsgCountsByChannel", e);
    return {};
  }
}

int64_t MyVessa::deletePendingMsgsForChannel(int64_t channelDbid) {
  try {
    auto& box = openBox(pendingMsgBox_, "pending message box");
    // Matching keys are gathered first and deleted afterwards. With keys 4, 7 and 9, of which 4
    // and 9 belong to the channel, the list is {4, 9} and the answer 2.
    std::vector<vessa::Key> keys;
    for (auto& [key, record] : readPending(box))
      if (record->channelDbid == channelDbid) keys.push_back(key);
    for (const vessa::Key& key : keys) box.deleteKey(key);
    return static_cast<int64_t>(keys.size());
  } catch (const std::exception& e) {
    logQueueError("deletePendingMsgsForChannel", e);
    return 0;
  }
}

// ---- message-box index ----

std::shared_ptr<MsgBoxManagerData> MyVessa::getOrCreateMsgBoxManagerData(int64_t channelDbid) {
  try {
    auto& map = loadedMap(msgBoxManagerDataMap_, "message-box index");
    if (auto it = map.find(channelDbid); it != map.end()) return it->second;
    auto index = MsgBoxManagerData::blank(channelDbid);
    // In the map before the write, so that a caller in between gets this same record.
    map[channelDbid] = index;
    // The box gets a copy, so changes made to the shared record, such as the totals the purge
    // lowers, reach the box only through `storeMsgBoxManagerData`.
    openBox(msgBoxManagerBox_, "message-box index box").put(channelDbid, index->copyWith());
    return index;
  } catch (const std::exception& e) {
    logError("[MyVessa] ERR: getOrCreateMsgBoxManagerData()", e);
    // Passed on after logging, because there is no index to return; `purgeMessagesOlderThan` turns
    // it into an empty result, while `diagBoxReadback` lets it through.
    throw;
  }
}

void MyVessa::storeMsgBoxManagerData(const std::shared_ptr<MsgBoxManagerData>& index) {
  try {
    if (!index) throw vessa::VessaError("No index given.");
    // The map takes the caller's own object and the box a copy. A failing write is logged only, so
    // memory can be ahead of the box until the next successful store.
    loadedMap(msgBoxManagerDataMap_, "message-box index")[index->channel] = index;
    openBox(msgBoxManagerBox_, "message-box index box").put(index->channel, index->copyWith());
  } catch (const std::exception& e) {
    logError("[MyVessa] ERR: storeMsgBoxManagerData()", e);
  }
}

// ---- pages ----

QCoro::Task<MsgEncList> MyVessa::getChannelRecentMsgs(int64_t channelDbid, int64_t limit) {
  co_return co_await msgBoxManager_->getRecentMsgsEnc(channelDbid, limit);
}

QCoro::Task<MsgEncList> MyVessa::getChannelPrevMsgs(int64_t channelDbid, int64_t pageSize,
                                                    std::optional<int64_t> oldestUISerial) {
  // Nothing is caught here, unlike in the queue operations, so an error from the page read reaches
  // the caller.
  co_return co_await msgBoxManager_->getPrevMsgsEnc(channelDbid, pageSize, oldestUISerial);
}
