/*
 * Keeps attachment records in one lazily opened box per channel. Reads, writes and counts go
 * through openBox, which takes the channel's box from boxes_ or opens it on first use, so even a
 * lookup may open a box. The integer key passes through messageBoxKey on the way in, and keys()
 * parses the text back into numbers. Deleting whole boxes goes straight to boxes_, which drops the
 * cached box before its files.
 */
#include "core/data/my_vessa_attachments.h"

#include <algorithm>
#include <charconv>
#include <utility>

#include "core/utilz/qlog.h"

MyVessaAttachments::Boxes::BoxPtr MyVessaAttachments::openBox(int64_t channelDbid,
                                                              const std::string& boxName) {
  bool opened = false;
  auto box = boxes_.getOrOpen(channelDbid, boxName, &opened);
  // Logged just on the call that really opened the box; a box found in the cache passes silently.
  if (opened)
    Qlog::log().debug("[ATTACH] Opened attachments box: " + boxName +
                      " for channel: " + std::to_string(channelDbid));
  return box;
}

void MyVessaAttachments::storeAttachments(int64_t channelDbid, const std::string& boxName,
                                          int64_t key, std::shared_ptr<MsgDataAttachments> record) {
  // Counted before the move below leaves record empty. A null record counts as 0 and is still
  // handed to put.
  int64_t count = record ? record->count() : 0;
  openBox(channelDbid, boxName)->put(messageBoxKey(key), std::move(record));
  Qlog::log().trace("[ATTACH] Stored " + std::to_string(count) +
                    " attachments for key: " + std::to_string(key));
}

std::shared_ptr<MsgDataAttachments> MyVessaAttachments::loadAttachments(int64_t channelDbid,
                                                                        const std::string& boxName,
                                                                        int64_t key) {
  return openBox(channelDbid, boxName)->get(messageBoxKey(key));
}

void MyVessaAttachments::deleteAttachments(int64_t channelDbid, const std::string& boxName,
                                           int64_t key) {
  openBox(channelDbid, boxName)->deleteKey(messageBoxKey(key));
  Qlog::log().trace("[ATTACH] Deleted attachments for key: " + std::to_string(key));
}

std::vector<int64_t> MyVessaAttachments::keys(int64_t channelDbid, const std::string& boxName) {
  std::vector<int64_t> out;
  for (const vessa::Key& key : openBox(channelDbid, boxName)->keys()) {
    if (!key.isText()) continue;
    const std::string& text = key.asText();
    int64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars stops at the first character it cannot use, so end must be the end of the text:
    // "12a" parses as 12 but is left out. Empty text and a number too large for int64_t set ec and
    // are left out too.
    if (ec == std::errc() && end == text.data() + text.size()) out.push_back(value);
  }
  std::sort(out.begin(), out.end());  // text order is not number order
  return out;
}

int64_t MyVessaAttachments::getEntryCount(int64_t channelDbid, const std::string& boxName) {
  return openBox(channelDbid, boxName)->length();
}

void MyVessaAttachments::deleteChannelAttachmentVessaBox(int64_t channelDbid,
                                                         const std::string& boxName) {
  // The cache is cleared by channel, the files below are deleted by name, so both arguments must
  // belong to the same channel.
  boxes_.clearCloseForget(channelDbid);
  boxes_.deleteFromDisk(boxName,
                        "[ATTACH] Deleted attachments box: " + boxName +
                            " for channel: " + std::to_string(channelDbid),
                        "[ATTACH] Failed to delete attachments box: ");
}

void MyVessaAttachments::closeAllAttachmentsBoxes() { boxes_.closeAll(); }

void MyVessaAttachments::deleteAllChannels(const std::vector<std::string>& boxNames) {
  boxes_.closeAndDeleteAll(boxNames, "[ATTACH] Deleted attachments box: ",
                           "[ATTACH] Failed to delete attachments box: ");
}
