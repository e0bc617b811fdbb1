/*
 * Holds an outgoing message and maps it to and from eight numbered fields. Fields 0 to 4 must be
 * present when a record is read, while 5 to 7 fall back to the constructor's own defaults. Whether
 * it is a control message is not stored separately but follows from msgOptions.
 */
#include "core/data/records/msg_data_out_cache.h"

#include <utility>

#include "core/data/records/record_types.h"

MsgDataOutCache::MsgDataOutCache(int64_t serial, int64_t channelDbid, int64_t msgOptions,
                                 vessa::Bytes data, int64_t timestamp, int64_t senderCounter,
                                 std::string senderUuid, bool storedLocally)
    : serial(serial),
      channelDbid(channelDbid),
      msgOptions(msgOptions),
      data(std::move(data)),
      timestamp(timestamp),
      senderCounter(senderCounter),
      senderUuid(std::move(senderUuid)),
      storedLocally(storedLocally) {}

std::string MsgDataOutCache::toString() const {
  return "MsgDataOut{serial: " + std::to_string(serial) +
         ", channelDbid: " + std::to_string(channelDbid) +
         ", timestamp: " + std::to_string(timestamp) +
         ", dataSize: " + std::to_string(data.size()) + "}";
}

MsgDataOutCacheAdapter::MsgDataOutCacheAdapter()
    : RecordAdapter(typeIdOf(RecordType::MsgDataOutCache), kFieldCount) {}

std::shared_ptr<MsgDataOutCache> MsgDataOutCacheAdapter::fromFields(const RecordFields& f) const {
  // A record without field 7 reads as already copied into the channel's message boxes. Missing
  // fields 5 and 6 give counter 0 and an empty sender.
  return std::make_shared<MsgDataOutCache>(f.required<int64_t>(0), f.required<int64_t>(1),
                                           f.required<int64_t>(2), f.required<vessa::Bytes>(3),
                                           f.required<int64_t>(4), f.valueOr<int64_t>(5, 0),
                                           f.valueOr<std::string>(6, ""), f.valueOr<bool>(7, true));
}

std::vector<RecordField> MsgDataOutCacheAdapter::toFields(const MsgDataOutCache& r) const {
  // The numbering must stay in step with fromFields: several neighbours are plain integers, so an
  // exchange would load without a type error.
  return {{0, r.serial},    {1, r.channelDbid},   {2, r.msgOptions}, {3, r.data},
          {4, r.timestamp}, {5, r.senderCounter}, {6, r.senderUuid}, {7, r.storedLocally}};
}

void registerMsgDataOutCacheAdapter(vessa::TypeRegistryImpl& registry) {
  registry.registerAdapter<MsgDataOutCache>(std::make_shared<MsgDataOutCacheAdapter>());
}
