// One outgoing message kept in the outgoing message box until a relay has taken it, under
// its outgoing serial. Lives only in the background worker; it has no map form.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "core/data/records/record_adapter.h"
#include "vessa/vessa_object.h"

class MsgDataOutCache : public vessa::VessaObject {
 public:
  static constexpr const char* kTypeName = "MsgDataOutCache";
  std::string typeName() const override { return kTypeName; }

  MsgDataOutCache(int64_t serial, int64_t channelDbid, int64_t msgOptions, vessa::Bytes data,
                  int64_t timestamp, int64_t senderCounter = 0, std::string senderUuid = "",
                  bool storedLocally = true);

  // "MsgDataOut{serial: 3, channelDbid: 1, timestamp: 1700000000000, dataSize: 120}".
  std::string toString() const override;

  // A control message (a reaction) has no copy in the channel's message boxes.
  bool isControl() const { return msgOptions != 0; }

  int64_t serial;
  int64_t channelDbid;
  int64_t msgOptions;  // relay message options sent with it: 1 for special kinds, else 0
  vessa::Bytes data;   // the encrypted message as it goes to the relay
  int64_t timestamp;   // milliseconds since the epoch; how the UI worker names the message
  int64_t senderCounter;
  std::string senderUuid;
  // False while the message has no copy in the channel's message boxes (it was queued while
  // no relay route existed); set once that copy is made.
  bool storedLocally;
};

class MsgDataOutCacheAdapter : public RecordAdapter<MsgDataOutCache> {
 public:
  static constexpr int kFieldCount = 8;
  MsgDataOutCacheAdapter();

 protected:
  std::shared_ptr<MsgDataOutCache> fromFields(const RecordFields& fields) const override;
  std::vector<RecordField> toFields(const MsgDataOutCache& record) const override;
};

void registerMsgDataOutCacheAdapter(vessa::TypeRegistryImpl& registry);
