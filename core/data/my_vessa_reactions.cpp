#include "core/data/my_vessa_reactions.h"

#include <utility>

#include "core/utilz/qlog.h"

MyVessaReactions::Boxes::BoxPtr MyVessaReactions::getOrCreateReactionsBox(
    int64_t channelDbid, const std::string& boxName) {
  return boxes_.getOrOpen(channelDbid, boxName);
}

std::shared_ptr<MsgDataReactions> MyVessaReactions::loadReactions(int64_t channelDbid,
                                                                  const std::string& boxName,
                                                                  int64_t targetTimestamp) {
  return getOrCreateReactionsBox(channelDbid, boxName)->get(messageBoxKey(targetTimestamp));
}

void MyVessaReactions::storeReaction(int64_t channelDbid, const std::string& boxName,
                                     int64_t targetTimestamp,
                                     std::shared_ptr<MsgDataReactions> record) {
  getOrCreateReactionsBox(channelDbid, boxName)
      ->put(messageBoxKey(targetTimestamp), std::move(record));
}

bool MyVessaReactions::procReaction(int64_t channelDbid, const std::string& boxName,
                                    int64_t targetTimestamp, const std::string& emoji,
                                    const std::string& userUuid) {
  // Read, toggle and write in one synchronous run: nothing else on this worker can touch
  // the record in between.
  auto record = loadReactions(channelDbid, boxName, targetTimestamp);
  if (!record) record = std::make_shared<MsgDataReactions>();
  bool before = record->hasUserReacted(emoji, userUuid);
  record->toggleReaction(emoji, userUuid);
  storeReaction(channelDbid, boxName, targetTimestamp, record);
  return !before;
}

int64_t MyVessaReactions::getEntryCount(int64_t channelDbid, const std::string& boxName) {
  return getOrCreateReactionsBox(channelDbid, boxName)->length();
}

void MyVessaReactions::deleteChannelReactionVessaBox(int64_t channelDbid,
                                                     const std::string& boxName) {
  boxes_.clearCloseForget(channelDbid);
  boxes_.deleteFromDisk(
      boxName,
      "[REACT] Deleted reactions box: " + boxName + " for channel: " + std::to_string(channelDbid),
      "[REACT] Failed to delete reactions box: ");
}

void MyVessaReactions::closeAllReactionsBoxes() { boxes_.closeAll(); }

void MyVessaReactions::deleteAllChannelsData(const std::vector<std::string>& boxNames) {
  boxes_.closeAndDeleteAll(
      boxNames, "[REACT] Deleted reactions box: ", "[REACT] Failed to delete reactions box: ");
}
