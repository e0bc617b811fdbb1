// The attachment-record store of the background worker: one lazy box of MsgDataAttachments
// per channel, named by the channel's attachmentsBoxCuid and keyed by the attachment
// message's timestamp in milliseconds (decimal text). Owned by the store facade; everything
// runs synchronously on the background worker.
//
// Reads and writes pass store errors to the caller; the deletions log a failed removal from
// disk and go on.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/data/channel_lazy_boxes.h"
#include "core/data/records/msg_data_attachments.h"

class MyVessaAttachments {
 public:
  using Boxes = ChannelLazyBoxes<MsgDataAttachments>;

  // With `cipher` every box is sealed with it.
  explicit MyVessaAttachments(vessa::VessaImpl& root = vessa::Vessa(),
                              vessa::FrameCipherPtr cipher = nullptr)
      : boxes_(root, std::move(cipher)) {}

  // Puts the record under the key, replacing an earlier one.
  void storeAttachments(int64_t channelDbid, const std::string& boxName, int64_t key,
                        std::shared_ptr<MsgDataAttachments> record);
  // The record under the key, or null.
  std::shared_ptr<MsgDataAttachments> loadAttachments(int64_t channelDbid,
                                                      const std::string& boxName, int64_t key);
  void deleteAttachments(int64_t channelDbid, const std::string& boxName, int64_t key);

  // Sets the attachments of each message (a UI message wrapper with `msgData` and an
  // `attachments` member, or a shared pointer to one) that has a stored record with items;
  // other messages stay as they are.
  template <typename Messages>
  void populateMsgAttachments(int64_t channelDbid, const std::string& boxName, Messages& messages) {
    for (auto& element : messages) {
      auto& message = messageOf(element);
      auto record = loadAttachments(channelDbid, boxName, message.msgData.timestampMillis());
      if (!record || record->items.empty()) continue;
      if constexpr (std::is_assignable_v<decltype((message.attachments)),
                                         std::shared_ptr<MsgDataAttachments>>)
        message.attachments = std::move(record);
      else
        message.attachments = std::move(*record);
    }
  }

  // The keys of the channel's records, in ascending order (opens the box when needed); a key
  // that is no decimal integer is left out.
  std::vector<int64_t> keys(int64_t channelDbid, const std::string& boxName);

  // Number of records in the channel's box (opens it when needed).
  int64_t getEntryCount(int64_t channelDbid, const std::string& boxName);

  // Empties, closes and forgets the channel's cached box, then deletes the box files by name
  // (also when it was not open). A failed deletion from disk is logged, not thrown.
  void deleteChannelAttachmentVessaBox(int64_t channelDbid, const std::string& boxName);

  // Closes every cached box that is open; the cache keeps them until nullAttachmentsBoxes.
  void closeAllAttachmentsBoxes();
  void nullAttachmentsBoxes() { boxes_.forget(); }

  // Closes the cached boxes and deletes every named box from disk, logging a failed one and
  // going on; the cache is emptied in every case.
  void deleteAllChannels(const std::vector<std::string>& boxNames);

  // Channel dbid -> open box; absent before the first use and after nullAttachmentsBoxes.
  const std::optional<Boxes::BoxMap>& attachmentBoxes() const { return boxes_.boxes(); }

 private:
  Boxes::BoxPtr openBox(int64_t channelDbid, const std::string& boxName);

  Boxes boxes_;
};
