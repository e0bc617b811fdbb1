/*
 * Builds the record of one encrypted message and maps it to and from six numbered fields. Reading
 * requires the serial and the bytes and lets the other four be absent; writing lists all six,
 * passing the optional ones through toValue.
 */
#include "core/data/records/msg_data_enc.h"

#include <utility>

#include "core/data/records/record_types.h"

MsgDataEnc::MsgDataEnc(int64_t serial, vessa::Bytes data, std::optional<int64_t> relaySequence,
                       std::optional<int64_t> relayDbid, std::optional<std::string> sender,
                       std::optional<int64_t> counter)
    : serial(serial),
      data(std::move(data)),
      relaySequence(relaySequence),
      relayDbid(relayDbid),
      sender(std::move(sender)),
      counter(counter) {}

std::string MsgDataEnc::toString() const {
  // Gives the number of encrypted bytes, not their content.
  return "MsgDataEnc{serial: " + std::to_string(serial) +
         ", dataSize: " + std::to_string(data.size()) + ", sender: " + toValue(sender).toString() +
         ", counter: " + toValue(counter).toString() + "}";
}

MsgDataEncAdapter::MsgDataEncAdapter()
    : RecordAdapter(typeIdOf(RecordType::MsgDataEnc), kFieldCount) {}

std::shared_ptr<MsgDataEnc> MsgDataEncAdapter::fromFields(const RecordFields& f) const {
  // The arguments follow the constructor's order. Fields 2 and 3 have the same type, so swapping
  // them would still compile and would mix up the two relay numbers.
  return std::make_shared<MsgDataEnc>(f.required<int64_t>(0), f.required<vessa::Bytes>(1),
                                      f.optional<int64_t>(2), f.optional<int64_t>(3),
                                      f.optional<std::string>(4), f.optional<int64_t>(5));
}

std::vector<RecordField> MsgDataEncAdapter::toFields(const MsgDataEnc& r) const {
  return {{0, r.serial},
          {1, r.data},
          {2, toValue(r.relaySequence)},
          {3, toValue(r.relayDbid)},
          {4, toValue(r.sender)},
          {5, toValue(r.counter)}};
}

void registerMsgDataEncAdapter(vessa::TypeRegistryImpl& registry) {
  registry.registerAdapter<MsgDataEnc>(std::make_shared<MsgDataEncAdapter>());
}
