// What the per-channel message store needs of the store facade: each channel's message-box
// index (`MsgBoxManagerData`). The facade keeps one shared index object per channel in memory
// and writes copies of it to the message-box index box; the message store changes that shared
// object in place and hands it back to be written.
//
// Both calls are synchronous box work on the background worker.
#pragma once

#include <cstdint>
#include <memory>

#include "core/data/records/msg_box_manager_data.h"

class MsgBoxIndexStore {
 public:
  virtual ~MsgBoxIndexStore() = default;

  // The channel's index; a channel without one gets a blank index, kept in memory before it
  // is written. Every call for a channel gives the same object. Throws when the index cannot
  // be had (the message store then fails the operation through its own error handling).
  virtual std::shared_ptr<MsgBoxManagerData> getOrCreateMsgBoxManagerData(int64_t channelDbid) = 0;

  // Keeps `index` as its channel's in-memory record and writes a copy of it. Logs and
  // swallows its own write errors: memory then stays ahead of the box until the next write.
  virtual void storeMsgBoxManagerData(const std::shared_ptr<MsgBoxManagerData>& index) = 0;
};
