// One chat message as the channel's message boxes keep it: still encrypted, under its
// channel-local serial. Made once when the message is stored and never changed afterwards.
// Lives only in the background worker; it has no map form.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "core/data/records/record_adapter.h"
#include "vessa/vessa_object.h"

class MsgDataEnc : public vessa::VessaObject {
 public:
  static constexpr const char* kTypeName = "MsgDataEnc";
  std::string typeName() const override { return kTypeName; }

  MsgDataEnc(int64_t serial, vessa::Bytes data, std::optional<int64_t> relaySequence = {},
             std::optional<int64_t> relayDbid = {}, std::optional<std::string> sender = {},
             std::optional<int64_t> counter = {});

  // "MsgDataEnc{serial: 42, dataSize: 300, sender: u1, counter: null}".
  std::string toString() const override;

  int64_t serial;
  vessa::Bytes data;  // the cipher chain's output for the message's map form
  // Together they recognise a relay message that is already stored.
  std::optional<int64_t> relaySequence;
  std::optional<int64_t> relayDbid;
  // Together they find the ratchet key that decrypts the stored message.
  std::optional<std::string> sender;
  std::optional<int64_t> counter;
};

class MsgDataEncAdapter : public RecordAdapter<MsgDataEnc> {
 public:
  static constexpr int kFieldCount = 6;
  MsgDataEncAdapter();

 protected:
  std::shared_ptr<MsgDataEnc> fromFields(const RecordFields& fields) const override;
  std::vector<RecordField> toFields(const MsgDataEnc& record) const override;
};

void registerMsgDataEncAdapter(vessa::TypeRegistryImpl& registry);
