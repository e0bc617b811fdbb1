/*
 * Toggles, reads and deletes emoji reactions per message, and tracks which reaction messages were
 * applied, with a time for each. Calls for reactions reach their box through
 * getOrCreateReactionsBox and a key made by messageBoxKey; calls for applied keys go through a
 * second cache, under a box name derived from the same boxName. Both caches are looked up by
 * channelDbid, so deleting, closing and forgetting must treat the two alike. Closing and
 * forgetting are separate steps, with closing first.
 */
#include "core/data/my_vessa_reactions.h"

#include <algorithm>
#include <utility>

#include "core/utilz/qlog.h"

MyVessaReactions::Boxes::BoxPtr MyVessaReactions::getOrCreateReactionsBox(
    int64_t channelDbid, const std::string& boxName) {
  // The cache is searched by channelDbid; boxName matters just when the box has to be opened. A
  // different name for a channel already cached still yields the cached box.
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

bool MyVessaReactions::deleteReactions(int64_t channelDbid, const std::string& boxName,
                                       int64_t targetTimestamp) {
  auto box = getOrCreateReactionsBox(channelDbid, boxName);
  const auto key = messageBoxKey(targetTimestamp);
  // The answer comes from this read, so it must precede the delete. A record whose reactions were
  // all withdrawn still counts as present and gives true.
  if (!box->get(key)) return false;
  box->deleteKey(key);
  return true;
}

bool MyVessaReactions::procReaction(int64_t channelDbid, const std::string& boxName,
                                    int64_t targetTimestamp, const std::string& emoji,
                                    const std::string& userUuid) {
  // Read, toggle and write in one synchronous run: nothing else on this worker can touch
  // the record in between.
  auto record = loadReactions(channelDbid, boxName, targetTimestamp);
  if (!record) record = std::make_shared<MsgDataReactions>();
  // Taken before the toggle, because the result is its opposite: a user who had not reacted gives
  // before = false and the call returns true.
  bool before = record->hasUserReacted(emoji, userUuid);
  record->toggleReaction(emoji, userUuid);
  storeReaction(channelDbid, boxName, targetTimestamp, record);
  return !before;
}

void MyVessaReactions::noteApplied(int64_t channelDbid, const std::string& boxName,
                                   const std::vector<std::string>& keys, int64_t appliedAtMs) {
  auto box = applied_.getOrOpen(channelDbid, appliedBoxName(boxName));
  // A key noted again gets the new time and so counts as recent again when the oldest are dropped.
  for (const auto& key : keys) box->put(vessa::Key(key), vessa::Value(appliedAtMs));
  if (box->length() <= kMaxAppliedKeys) return;
  // Down to three quarters at once, so that a full box is not sorted for every new key.
  std::vector<std::pair<int64_t, vessa::Key>> byAge;
  std::vector<vessa::Key> all;
  // The keys are copied out first, so that neither the reads nor the deletion below happen while
  // the box's own key list is being walked.
  for (const vessa::Key& key : box->keys()) all.push_back(key);
  for (const vessa::Key& key : all) {
    const vessa::Value at = box->get(key);
    // A value that is not an integer counts as time 0 and so sorts ahead of entries with a real
    // time, to be dropped first.
    byAge.emplace_back(at.isInt() ? at.asInt() : 0, key);
  }
  std::sort(byAge.begin(), byAge.end(),
            [](const auto& l, const auto& r) { return l.first < r.first; });
  std::vector<vessa::Key> oldest;
  const size_t keep = static_cast<size_t>(kMaxAppliedKeys * 3 / 4);
  // With 1025 entries keep is 768, so indexes 0 to 256 go: the 257 oldest. Adding keep on the left
  // avoids the unsigned wrap that byAge.size() - keep would give for a shorter list.
  for (size_t i = 0; i + keep < byAge.size(); ++i) oldest.push_back(byAge[i].second);
  box->deleteAll(oldest);
}

std::vector<vessa::Key> MyVessaReactions::appliedKeysWith(int64_t channelDbid,
                                                         const std::string& boxName,
                                                         const std::string& prefix) {
  std::vector<vessa::Key> keys;
  auto box = applied_.getOrOpen(channelDbid, appliedBoxName(boxName));
  // rfind with position 0 matches at the start of the key only. An empty prefix therefore selects
  // every text key; keys of another kind are skipped.
  for (const vessa::Key& key : box->keys())
    if (key.isText() && key.asText().rfind(prefix, 0) == 0) keys.push_back(key);
  return keys;
}

std::vector<std::string> MyVessaReactions::appliedKeys(int64_t channelDbid,
                                                       const std::string& boxName,
                                                       const std::string& prefix) {
  std::vector<std::string> keys;
  for (const vessa::Key& key : appliedKeysWith(channelDbid, boxName, prefix))
    keys.push_back(key.asText().substr(prefix.size()));
  return keys;
}

size_t MyVessaReactions::forgetApplied(int64_t channelDbid, const std::string& boxName,
                                       const std::string& prefix) {
  // Deletion needs the keys as stored, prefix included, hence appliedKeysWith and not appliedKeys.
  const std::vector<vessa::Key> gone = appliedKeysWith(channelDbid, boxName, prefix);
  if (!gone.empty()) applied_.getOrOpen(channelDbid, appliedBoxName(boxName))->deleteAll(gone);
  return gone.size();
}

int64_t MyVessaReactions::getEntryCount(int64_t channelDbid, const std::string& boxName) {
  // Records emptied by a withdrawn reaction are counted too, since procReaction stores them.
  return getOrCreateReactionsBox(channelDbid, boxName)->length();
}

void MyVessaReactions::deleteChannelReactionVessaBox(int64_t channelDbid,
                                                     const std::string& boxName) {
  // The open box is found by channelDbid and let go before its file is deleted by name; the
  // applied box follows the same order below.
  boxes_.clearCloseForget(channelDbid);
  boxes_.deleteFromDisk(
      boxName,
      "[REACT] Deleted reactions box: " + boxName + " for channel: " + std::to_string(channelDbid),
      "[REACT] Failed to delete reactions box: ");
  applied_.clearCloseForget(channelDbid);
  applied_.deleteFromDisk(
      appliedBoxName(boxName),
      "[REACT] Deleted applied reactions box for channel: " + std::to_string(channelDbid),
      "[REACT] Failed to delete applied reactions box: ");
}

void MyVessaReactions::closeAllReactionsBoxes() {
  boxes_.closeAll();
  applied_.closeAll();
}

void MyVessaReactions::nullReactionsBoxes() {
  // Drops the cached boxes without closing them, so closeAllReactionsBoxes has to come first.
  boxes_.forget();
  applied_.forget();
}

void MyVessaReactions::deleteAllChannelsData(const std::vector<std::string>& boxNames) {
  boxes_.closeAndDeleteAll(
      boxNames, "[REACT] Deleted reactions box: ", "[REACT] Failed to delete reactions box: ");
  std::vector<std::string> appliedNames;
  // Callers pass reaction box names alone; the applied names are derived here exactly as when
  // those boxes were opened.
  for (const auto& name : boxNames) appliedNames.push_back(appliedBoxName(name));
  applied_.closeAndDeleteAll(appliedNames, "[REACT] Deleted applied reactions box: ",
                             "[REACT] Failed to delete applied reactions box: ");
}
