// The reaction store of the background worker: one lazy box of MsgDataReactions per channel,
// named by the channel's reactionsBoxCuid and keyed by the target message's timestamp in
// milliseconds (decimal text). Owned by the store facade; everything runs synchronously on
// the background worker.
//
// A toggle reads, changes and writes its record without yielding to the event loop, so two
// reactions to one message (an incoming one and the local user's) are applied one after the
// other and neither is lost.
//
// Beside it, one small box per channel (the reaction box's name + "_applied") keeps the keys of
// reaction messages already applied whose own message records are gone, with when each was
// applied. A reaction toggles, so the copy a relay hands over again (to a worker started anew
// before the relay learnt that the message was received) must be recognised after a restart
// too. The newest kMaxAppliedKeys keys per channel are kept, far more than a relay replays.
//
// procReaction, populateMsgReactions, getEntryCount and the applied keys pass store errors to the
// caller; the deletions log a failed removal from disk and go on.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/data/channel_lazy_boxes.h"
#include "core/data/records/msg_data_reactions.h"

class MyVessaReactions {
 public:
  using Boxes = ChannelLazyBoxes<MsgDataReactions>;

  // With `cipher` every box is sealed with it.
  explicit MyVessaReactions(vessa::VessaImpl& root = vessa::Vessa(),
                            vessa::FrameCipherPtr cipher = nullptr)
      : boxes_(root, cipher), applied_(root, std::move(cipher)) {}

  // Toggles the user's reaction on the target message and stores the record, also when its
  // map became empty. True when the reaction was added, false when it was withdrawn.
  bool procReaction(int64_t channelDbid, const std::string& boxName, int64_t targetTimestamp,
                    const std::string& emoji, const std::string& userUuid);

  // Sets the reaction map of each message (a UI message wrapper with `msgData` and an
  // optional `reactions` map, or a shared pointer to one) that has a stored, non-empty record;
  // other messages keep theirs.
  template <typename Messages>
  void populateMsgReactions(int64_t channelDbid, const std::string& boxName, Messages& messages) {
    for (auto& element : messages) {
      auto& message = messageOf(element);
      auto record = loadReactions(channelDbid, boxName, message.msgData.timestampMillis());
      if (!record || record->userReactions.empty()) continue;
      // The wrapper may hold the reactions in a container of its own (a map by emoji).
      using Reactions = typename std::remove_reference_t<decltype(message.reactions)>::value_type;
      message.reactions = Reactions(record->userReactions.begin(), record->userReactions.end());
    }
  }

  static constexpr int64_t kMaxAppliedKeys = 1024;

  // Records `keys` as applied at `appliedAtMs`; beyond kMaxAppliedKeys the oldest go.
  void noteApplied(int64_t channelDbid, const std::string& boxName,
                   const std::vector<std::string>& keys, int64_t appliedAtMs);
  // The channel's applied keys that start with `prefix`, without it.
  std::vector<std::string> appliedKeys(int64_t channelDbid, const std::string& boxName,
                                       const std::string& prefix);
  // Deletes the channel's applied keys that start with `prefix`; how many went.
  size_t forgetApplied(int64_t channelDbid, const std::string& boxName, const std::string& prefix);

  // Number of records in the channel's reaction box (opens it when needed).
  int64_t getEntryCount(int64_t channelDbid, const std::string& boxName);

  // Empties, closes and forgets the channel's open box and its applied keys, then deletes their
  // box files by name (also when not open). A failed deletion from disk is logged, not thrown.
  void deleteChannelReactionVessaBox(int64_t channelDbid, const std::string& boxName);

  // Closes every open reaction box; the cache keeps its entries until nullReactionsBoxes.
  void closeAllReactionsBoxes();
  void nullReactionsBoxes();

  // Closes the open boxes and deletes every named box from disk, logging a failed one and
  // going on; the cache is emptied in every case.
  void deleteAllChannelsData(const std::vector<std::string>& boxNames);

  // The channel's cached box, else the box boxName opened now.
  Boxes::BoxPtr getOrCreateReactionsBox(int64_t channelDbid, const std::string& boxName);
  std::shared_ptr<MsgDataReactions> loadReactions(int64_t channelDbid, const std::string& boxName,
                                                  int64_t targetTimestamp);
  void storeReaction(int64_t channelDbid, const std::string& boxName, int64_t targetTimestamp,
                     std::shared_ptr<MsgDataReactions> record);
  // Deletes the reactions on one message; true when it had a record.
  bool deleteReactions(int64_t channelDbid, const std::string& boxName, int64_t targetTimestamp);

  // Channel dbid -> open box; absent before the first use and after nullReactionsBoxes.
  const std::optional<Boxes::BoxMap>& reactionBoxes() const { return boxes_.boxes(); }

 private:
  static std::string appliedBoxName(const std::string& boxName) { return boxName + "_applied"; }
  // The applied keys that start with `prefix`, as stored.
  std::vector<vessa::Key> appliedKeysWith(int64_t channelDbid, const std::string& boxName,
                                          const std::string& prefix);

  Boxes boxes_;
  ChannelLazyBoxes<vessa::Value> applied_;
};
