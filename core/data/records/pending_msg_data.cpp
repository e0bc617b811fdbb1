/*
 * Saves an unprocessed relay message as ten numbered fields and rebuilds it later. The adapter
 * writes all ten; reading insists on the first six, up to the payload, and lets the relay
 * reference and sender details be absent. There is no keyed map form here, so the field indexes
 * alone define the layout.
 */
#include "core/data/records/pending_msg_data.h"

#include <utility>

#include "core/data/records/record_types.h"

PendingMsgData::PendingMsgData(int64_t serial, int64_t channelDbid, int64_t relayChanId,
                               int64_t fromRelayUserId, int64_t msgOptions, vessa::Bytes data,
                               std::optional<int64_t> relayDbid,
                               std::optional<int64_t> relaySequence, int64_t senderCounter,
                               std::string senderUuid)
    : serial(serial),
      channelDbid(channelDbid),
      relayChanId(relayChanId),
      fromRelayUserId(fromRelayUserId),
      msgOptions(msgOptions),
      data(std::move(data)),
      relayDbid(relayDbid),
      relaySequence(relaySequence),
      senderCounter(senderCounter),
      senderUuid(std::move(senderUuid)) {}

// Reports the payload by its length alone and leaves out the sender.
std::string PendingMsgData::toString() const {
  return "PendingMsgData{serial: " + std::to_string(serial) +
         ", channelDbid: " + std::to_string(channelDbid) +
         ", dataSize: " + std::to_string(data.size()) + "}";
}

PendingMsgDataAdapter::PendingMsgDataAdapter()
    : RecordAdapter(typeIdOf(RecordType::PendingMsgData), kFieldCount) {}

// The fallbacks at 8 and 9 repeat the constructor's defaults, so a record without them equals one
// built without those arguments. A missing 6 or 7 becomes an empty optional, which stays distinct
// from 0.
std::shared_ptr<PendingMsgData> PendingMsgDataAdapter::fromFields(const RecordFields& f) const {
  return std::make_shared<PendingMsgData>(f.required<int64_t>(0), f.required<int64_t>(1),
                                          f.required<int64_t>(2), f.required<int64_t>(3),
                                          f.required<int64_t>(4), f.required<vessa::Bytes>(5),
                                          f.optional<int64_t>(6), f.optional<int64_t>(7),
                                          f.valueOr<int64_t>(8, 0), f.valueOr<std::string>(9, ""));
}

std::vector<RecordField> PendingMsgDataAdapter::toFields(const PendingMsgData& r) const {
  return {{0, r.serial},
          {1, r.channelDbid},
          {2, r.relayChanId},
          {3, r.fromRelayUserId},
          {4, r.msgOptions},
          {5, r.data},
          {6, toValue(r.relayDbid)},
          {7, toValue(r.relaySequence)},
          {8, r.senderCounter},
          {9, r.senderUuid}};
}

void registerPendingMsgDataAdapter(vessa::TypeRegistryImpl& registry) {
  registry.registerAdapter<PendingMsgData>(std::make_shared<PendingMsgDataAdapter>());
}
