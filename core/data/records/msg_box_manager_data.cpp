/*
 * Keeps the bookkeeping for one channel's message boxes: which box is active, which are archived,
 * and the two counters. Archiving changes the boxes and leaves the counters alone, so serials run
 * on across boxes. The adapter maps the record to numbered fields and back.
 */
#include "core/data/records/msg_box_manager_data.h"

#include <utility>

#include "core/data/records/record_types.h"
#include "core/utilz/id_utilz.h"

MsgBoxManagerData::MsgBoxManagerData(int64_t channel, std::string active,
                                     std::vector<std::string> archives, int64_t nextIndex,
                                     int64_t totalMsgs)
    : channel(channel),
      active(std::move(active)),
      archives(std::move(archives)),
      nextIndex(nextIndex),
      totalMsgs(totalMsgs) {}

std::shared_ptr<MsgBoxManagerData> MsgBoxManagerData::blank(int64_t channel) {
  return std::make_shared<MsgBoxManagerData>(channel, IdUtilz::cuid2(), std::vector<std::string>{},
                                             0, 0);
}

MsgBoxManagerData& MsgBoxManagerData::archiveCurrentBox() {
  // The active name must be saved before the next line replaces it. With archives [a] and active
  // b, the result is archives [a, b] and a new name as active.
  archives.push_back(active);
  active = IdUtilz::cuid2();
  return *this;
}

void MsgBoxManagerData::incrementMessageIndex() {
  // The counters part once a message is removed: after three stores, one removal and one more
  // store, `nextIndex` is 4 and `totalMsgs` is 3.
  ++nextIndex;
  ++totalMsgs;
}

// Expects one call for each counted message that is removed; the count is not held at 0.
void MsgBoxManagerData::decrementMessageCount() { --totalMsgs; }

std::shared_ptr<MsgBoxManagerData> MsgBoxManagerData::copyWith() const {
  return std::make_shared<MsgBoxManagerData>(*this);
}

std::string MsgBoxManagerData::toString() const {
  return "MsgBoxManagerData(channel: " + std::to_string(channel) + ", active: " + active +
         ", archives: " + std::to_string(archives.size()) +
         ", totalMsgs: " + std::to_string(totalMsgs) + ", nextIndex: " + std::to_string(nextIndex) +
         ")";
}

MsgBoxManagerDataAdapter::MsgBoxManagerDataAdapter()
    : RecordAdapter(typeIdOf(RecordType::MsgBoxManagerData), kFieldCount) {}

std::shared_ptr<MsgBoxManagerData> MsgBoxManagerDataAdapter::fromFields(
    const RecordFields& f) const {
  // All five fields are required, and their positions must match those in `toFields`.
  return std::make_shared<MsgBoxManagerData>(f.required<int64_t>(0), f.required<std::string>(1),
                                             f.required<std::vector<std::string>>(2),
                                             f.required<int64_t>(3), f.required<int64_t>(4));
}

std::vector<RecordField> MsgBoxManagerDataAdapter::toFields(const MsgBoxManagerData& r) const {
  return {
      {0, r.channel}, {1, r.active}, {2, toValue(r.archives)}, {3, r.nextIndex}, {4, r.totalMsgs}};
}

void registerMsgBoxManagerDataAdapter(vessa::TypeRegistryImpl& registry) {
  registry.registerAdapter<MsgBoxManagerData>(std::make_shared<MsgBoxManagerDataAdapter>());
}
