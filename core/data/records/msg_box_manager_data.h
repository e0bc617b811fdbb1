// The index of one channel's message boxes: the box that takes new messages, the archived
// boxes (oldest first), the serial of the next stored message and the number of stored
// messages. One per channel, in the message-box index box under the channel's dbid.
// A plain record: it lives only inside that box and in the background worker.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/data/records/record_adapter.h"

class MsgBoxManagerData : public vessa::Object {
 public:
  static constexpr const char* kTypeName = "MsgBoxManagerData";
  std::string typeName() const override { return kTypeName; }

  MsgBoxManagerData(int64_t channel, std::string active, std::vector<std::string> archives,
                    int64_t nextIndex, int64_t totalMsgs);

  // A new index for a channel: a fresh active box, no archives, both counters 0.
  static std::shared_ptr<MsgBoxManagerData> blank(int64_t channel);

  // Moves the active box to the end of the archives and starts a fresh active box.
  MsgBoxManagerData& archiveCurrentBox();
  // One more message stored: the next serial and the message count both go up.
  void incrementMessageIndex();
  // One message fewer; serials are never reused, so the next serial stays.
  void decrementMessageCount();
  // An independent copy: a later change of either record's archives does not reach the other.
  std::shared_ptr<MsgBoxManagerData> copyWith() const;

  // "MsgBoxManagerData(channel: 1, active: <name>, archives: 2, totalMsgs: 5, nextIndex: 9)".
  std::string toString() const override;

  int64_t channel;
  std::string active;
  std::vector<std::string> archives;
  int64_t nextIndex;
  int64_t totalMsgs;
};

class MsgBoxManagerDataAdapter : public RecordAdapter<MsgBoxManagerData> {
 public:
  static constexpr int kFieldCount = 5;
  MsgBoxManagerDataAdapter();

 protected:
  std::shared_ptr<MsgBoxManagerData> fromFields(const RecordFields& fields) const override;
  std::vector<RecordField> toFields(const MsgBoxManagerData& record) const override;
};

void registerMsgBoxManagerDataAdapter(vessa::TypeRegistryImpl& registry);
