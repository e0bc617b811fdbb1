// One inbound relay message that arrived but was not processed before the background worker
// suspended. It waits in the pending message box under its pending serial and is fed back
// into the message pipeline on resume. Lives only in the background worker.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "core/data/records/record_adapter.h"
#include "vessa/vessa_object.h"

class PendingMsgData : public vessa::VessaObject {
 public:
  static constexpr const char* kTypeName = "PendingMsgData";
  std::string typeName() const override { return kTypeName; }

  PendingMsgData(int64_t serial, int64_t channelDbid, int64_t relayChanId, int64_t fromRelayUserId,
                 int64_t msgOptions, vessa::Bytes data, std::optional<int64_t> relayDbid = {},
                 std::optional<int64_t> relaySequence = {}, int64_t senderCounter = 0,
                 std::string senderUuid = "");

  // "PendingMsgData{serial: 4, channelDbid: 2, dataSize: 64}".
  std::string toString() const override;

  int64_t serial;
  // The rest is the inbound relay message as the pipeline received it.
  int64_t channelDbid;
  int64_t relayChanId;  // the relay's channel id the message was addressed to
  int64_t fromRelayUserId;
  int64_t msgOptions;
  vessa::Bytes data;  // encrypted, as received
  std::optional<int64_t> relayDbid;
  std::optional<int64_t> relaySequence;
  int64_t senderCounter;
  std::string senderUuid;
};

class PendingMsgDataAdapter : public RecordAdapter<PendingMsgData> {
 public:
  static constexpr int kFieldCount = 10;
  PendingMsgDataAdapter();

 protected:
  std::shared_ptr<PendingMsgData> fromFields(const RecordFields& fields) const override;
  std::vector<RecordField> toFields(const PendingMsgData& record) const override;
};

void registerPendingMsgDataAdapter(vessa::TypeRegistryImpl& registry);
